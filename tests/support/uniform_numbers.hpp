#pragma once

#include <cstdint>
#include <random>

namespace test_support {

// Whole numbers from lo to hi, both included, all equally likely, from a
// generator seeded for a repeatable test: uniform(lo, hi).
class uniform_numbers {
public:
    explicit uniform_numbers(unsigned seed) : random(seed) {}
    std::uint32_t operator()(std::uint32_t lo, std::uint32_t hi)
    {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
    }

private:
    std::mt19937 random;
};

} // namespace test_support
