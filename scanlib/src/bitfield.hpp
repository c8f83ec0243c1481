#pragma once

// Readers and writers of bit fields at any bit offset of a run of 32-bit words.
// Field bit k of an N-bit field at offset b is bit (b + k) % 32 of word (b + k) / 32,
// least significant bit first; a field that passes a word's end continues at bit 0
// of the next word. No member checks the array's length: the caller guarantees
// that the words the field touches exist, and no other word is read or written.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "packet words are little-endian and are read in place");

namespace scanlib {

namespace bitfield_detail {

template <unsigned N, bool Signed>
struct container {
    static_assert(N >= 1 && N <= 64, "fields are 1 to 64 bits wide");
    using unsigned_type = std::conditional_t<
        (N <= 8), std::uint8_t,
        std::conditional_t<(N <= 16), std::uint16_t,
                           std::conditional_t<(N <= 32), std::uint32_t, std::uint64_t>>>;
    using type = std::conditional_t<Signed, std::make_signed_t<unsigned_type>, unsigned_type>;
};

template <unsigned N>
constexpr std::uint64_t low_mask = (N >= 64) ? ~std::uint64_t{0} : ((std::uint64_t{1} << N) - 1);

} // namespace bitfield_detail

template <unsigned N, bool Signed = false>
using bits_container_t = typename bitfield_detail::container<N, Signed>::type;

// The N bits at `bit`, zero-extended, or sign-extended from field bit N - 1 when Signed.
template <unsigned N, bool Signed = false>
inline bits_container_t<N, Signed> get_bits(const std::uint32_t* words, std::uint32_t bit) noexcept
{
    const std::uint32_t* w = words + (bit >> 5);
    const unsigned shift = bit & 31u;
    std::uint64_t acc = std::uint64_t{w[0]} >> shift;
    unsigned have = 32u - shift;
    if (have < N) {
        acc |= std::uint64_t{w[1]} << have;
        have += 32u;
        if (have < N)
            acc |= std::uint64_t{w[2]} << have;
    }
    acc &= bitfield_detail::low_mask<N>;
    // A field as wide as its type takes its sign from the conversion below.
    if constexpr (Signed && N < 8 * sizeof(bits_container_t<N, Signed>)) {
        const std::uint64_t sign = std::uint64_t{1} << (N - 1);
        acc = (acc ^ sign) - sign;
    }
    return static_cast<bits_container_t<N, Signed>>(acc);
}

// Stores the low N bits of value (two's-complement bits for signed types) at `bit`;
// every bit outside the field keeps its value.
template <unsigned N, typename T>
inline void put_bits(const T& value, std::uint32_t* words, std::uint32_t bit) noexcept
{
    static_assert(std::is_integral_v<T>, "fields are written from integers");
    static_assert(N >= 1 && N <= 64, "fields are 1 to 64 bits wide");
    const std::uint64_t v =
        static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)) &
        bitfield_detail::low_mask<N>;
    std::uint32_t* w = words + (bit >> 5);
    unsigned offset = bit & 31u;
    unsigned done = 0;
    while (done < N) {
        const unsigned take = (32u - offset < N - done) ? 32u - offset : N - done;
        const std::uint32_t mask =
            static_cast<std::uint32_t>(bitfield_detail::low_mask<32>
                                       >> (32u - take)) << offset;
        const std::uint32_t part = static_cast<std::uint32_t>(v >> done) << offset;
        *w = (*w & ~mask) | (part & mask);
        done += take;
        offset = 0;
        ++w;
    }
}

// IEEE 754 values kept as their bit patterns.
inline float get_bits_float(const std::uint32_t* words, std::uint32_t bit) noexcept
{
    return std::bit_cast<float>(get_bits<32>(words, bit));
}
inline double get_bits_double(const std::uint32_t* words, std::uint32_t bit) noexcept
{
    return std::bit_cast<double>(get_bits<64>(words, bit));
}
inline void put_bits_float(float value, std::uint32_t* words, std::uint32_t bit) noexcept
{
    put_bits<32>(std::bit_cast<std::uint32_t>(value), words, bit);
}
inline void put_bits_double(double value, std::uint32_t* words, std::uint32_t bit) noexcept
{
    put_bits<64>(std::bit_cast<std::uint64_t>(value), words, bit);
}

} // namespace scanlib
