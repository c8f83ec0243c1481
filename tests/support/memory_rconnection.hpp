#pragma once

// A read connection over bytes in memory that hands them out in chunks the test
// chooses, so that reads split the stream wherever the test wants.

#include "input/connection.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

class memory_rconnection : public scanlib::basic_rconnection {
public:
    // Each fresh read returns at most the next chunk size (at least 1); an empty list
    // serves as much as is asked for. The sizes repeat from the start when used up.
    explicit memory_rconnection(std::vector<char> bytes, std::vector<std::size_t> chunk_sizes = {},
                                std::string override_text = {},
                                scanlib::override_applier applier = {});
    // Each fresh read returns at most next_chunk() bytes (taken as 1 when 0).
    memory_rconnection(std::vector<char> bytes, std::function<std::size_t()> next_chunk,
                       std::string override_text = {}, scanlib::override_applier applier = {});

    // How often read asked for fresh bytes.
    std::size_t more_input_calls = 0;

protected:
    std::size_t more_input(char* buffer, std::size_t n) override;

private:
    std::vector<char> bytes;
    std::size_t offset = 0;
    std::function<std::size_t()> next_chunk;
};

} // namespace test_support
