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
    if constexpr (Signed && N < 64) {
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

// The named members: thin aliases of the templates above.
#define SCANLIB_GET_BITS(name, n, is_signed)                                                   \
    inline bits_container_t<n, is_signed> get_bits_##name(const std::uint32_t* words,         \
                                                          std::uint32_t bit) noexcept         \
    {                                                                                          \
        return get_bits<n, is_signed>(words, bit);                                             \
    }
SCANLIB_GET_BITS(u2, 2, false)
SCANLIB_GET_BITS(s2, 2, true)
SCANLIB_GET_BITS(u4, 4, false)
SCANLIB_GET_BITS(u5, 5, false)
SCANLIB_GET_BITS(s5, 5, true)
SCANLIB_GET_BITS(u7, 7, false)
SCANLIB_GET_BITS(u8, 8, false)
SCANLIB_GET_BITS(u9, 9, false)
SCANLIB_GET_BITS(u10, 10, false)
SCANLIB_GET_BITS(u12, 12, false)
SCANLIB_GET_BITS(s12, 12, true)
SCANLIB_GET_BITS(u14, 14, false)
SCANLIB_GET_BITS(u15, 15, false)
SCANLIB_GET_BITS(u16, 16, false)
SCANLIB_GET_BITS(u18, 18, false)
SCANLIB_GET_BITS(u20, 20, false)
SCANLIB_GET_BITS(s20, 20, true)
SCANLIB_GET_BITS(u22, 22, false)
SCANLIB_GET_BITS(u24, 24, false)
SCANLIB_GET_BITS(s24, 24, true)
SCANLIB_GET_BITS(u26, 26, false)
SCANLIB_GET_BITS(u28, 28, false)
SCANLIB_GET_BITS(u30, 30, false)
SCANLIB_GET_BITS(u31, 31, false)
SCANLIB_GET_BITS(u32, 32, false)
SCANLIB_GET_BITS(f32, 32, false)
SCANLIB_GET_BITS(u64, 64, false)
#undef SCANLIB_GET_BITS

#define SCANLIB_PUT_BITS(n, type, ctype)                                                       \
    inline void put_bits_##n##_##type(const ctype& value, std::uint32_t* words,                \
                                      std::uint32_t bit) noexcept                              \
    {                                                                                          \
        put_bits<n>(value, words, bit);                                                        \
    }
SCANLIB_PUT_BITS(2, u8, std::uint8_t)
SCANLIB_PUT_BITS(2, s8, std::int8_t)
SCANLIB_PUT_BITS(4, u8, std::uint8_t)
SCANLIB_PUT_BITS(5, u8, std::uint8_t)
SCANLIB_PUT_BITS(5, s8, std::int8_t)
SCANLIB_PUT_BITS(7, u8, std::uint8_t)
SCANLIB_PUT_BITS(8, u8, std::uint8_t)
SCANLIB_PUT_BITS(8, s8, std::int8_t)
SCANLIB_PUT_BITS(9, u16, std::uint16_t)
SCANLIB_PUT_BITS(10, u16, std::uint16_t)
SCANLIB_PUT_BITS(12, u16, std::uint16_t)
SCANLIB_PUT_BITS(12, s16, std::int16_t)
SCANLIB_PUT_BITS(14, u16, std::uint16_t)
SCANLIB_PUT_BITS(15, u16, std::uint16_t)
SCANLIB_PUT_BITS(16, u16, std::uint16_t)
SCANLIB_PUT_BITS(16, s16, std::int16_t)
SCANLIB_PUT_BITS(16, u32, std::uint32_t)
SCANLIB_PUT_BITS(18, u32, std::uint32_t)
SCANLIB_PUT_BITS(20, u32, std::uint32_t)
SCANLIB_PUT_BITS(20, s32, std::int32_t)
SCANLIB_PUT_BITS(22, u32, std::uint32_t)
SCANLIB_PUT_BITS(24, u32, std::uint32_t)
SCANLIB_PUT_BITS(24, s32, std::int32_t)
SCANLIB_PUT_BITS(26, u32, std::uint32_t)
SCANLIB_PUT_BITS(28, u32, std::uint32_t)
SCANLIB_PUT_BITS(30, u32, std::uint32_t)
SCANLIB_PUT_BITS(31, u32, std::uint32_t)
SCANLIB_PUT_BITS(32, u32, std::uint32_t)
SCANLIB_PUT_BITS(32, s32, std::int32_t)
SCANLIB_PUT_BITS(64, u64, std::uint64_t)
SCANLIB_PUT_BITS(64, s64, std::int64_t)
#undef SCANLIB_PUT_BITS

} // namespace scanlib
