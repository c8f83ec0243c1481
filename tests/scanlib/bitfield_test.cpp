/*
 * Checks the bit readers and writers of bitfield.hpp on arrays of 32-bit words, where bit k of the
 * array is bit k % 32 of word k / 32, so a field may straddle two words. Fixed cases pin exact
 * word contents. A seeded sweep covers every width from 1 to 64, signed and unsigned, at each
 * offset within a word, and checks that the guard bits around each field stay as they were.
 */
#include "bitfield.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>

using namespace scanlib;

TEST(Bitfield, ReadersAcrossWordBoundaries)
{
    // Bit 31 of the first word and bit 0 of the second form 0b11: that is 3 unsigned, or -1 once
    // its top bit is read as the sign.
    const std::uint32_t two_bits[] = {0x80000000u, 0x00000001u};
    EXPECT_EQ((get_bits<2, true>(two_bits, 31)), -1);
    EXPECT_EQ(get_bits<2>(two_bits, 31), 3);

    const std::uint32_t twelve[] = {0x800u};
    EXPECT_EQ((get_bits<12, true>(twelve, 0)), -2048);
    EXPECT_EQ(get_bits<12>(twelve, 0), 2048);

    const std::uint32_t words[] = {0x11111111u, 0xAABBCCDDu, 0x01234567u, 0x89ABCDEFu};
    // From bit 40 the field takes the top 24 bits of the second word (0xAABBCC), all of the third,
    // then the low byte 0xEF of the fourth.
    EXPECT_EQ(get_bits<64>(words, 40), 0xEF01234567AABBCCull);
    EXPECT_EQ(get_bits<32>(words, 8), 0xDD111111u);
}

TEST(Bitfield, WritersTouchOnlyTheirField)
{
    std::uint32_t w[] = {0x0F0F0F0Fu, 0xF0F0F0F0u};
    // The five low bits of -1 set bits 30 and 31 of the first word and bits 0 to 2 of the second
    // (7).
    put_bits<5>(std::int8_t{-1}, w, 30);
    EXPECT_EQ(w[0], 0xCF0F0F0Fu);
    EXPECT_EQ(w[1], 0xF0F0F0F7u);

    std::uint32_t a[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xDEADBEEFu};
    put_bits<64>(0x0123456789ABCDEFull, a, 0);
    EXPECT_EQ(a[0], 0x89ABCDEFu);
    EXPECT_EQ(a[1], 0x01234567u);
    EXPECT_EQ(a[2], 0xDEADBEEFu);

    std::uint32_t b[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x5A5A5A5Au};
    // Bits 8 to 71 are cleared: the first word keeps its low byte, the third keeps its top 24
    // bits, and the fourth lies past the field.
    put_bits<64>(std::uint64_t{0}, b, 8);
    EXPECT_EQ(b[0], 0x000000FFu);
    EXPECT_EQ(b[1], 0u);
    EXPECT_EQ(b[2], 0xFFFFFF00u);
    EXPECT_EQ(b[3], 0x5A5A5A5Au);

    std::uint32_t c[] = {0};
    // A value wider than the field is cut to its 16 low bits.
    put_bits<16>(std::uint32_t{0x12345u}, c, 0);
    EXPECT_EQ(c[0], 0x2345u);
}

namespace {

// Writes a random value at every offset 0..31 between guard words and checks that
// it reads back (sign-extended for signed fields) and that no other bit moved.
template <unsigned N, bool Signed>
void round_trip_width(std::mt19937_64& rng)
{
    using value_type = bits_container_t<N, Signed>;
    for (std::uint32_t offset = 0; offset < 32; ++offset) {
        for (int trial = 0; trial < 4; ++trial) {
            std::array<std::uint32_t, 5> words;
            for (auto& w : words)
                w = static_cast<std::uint32_t>(rng());
            const auto before = words;
            const std::uint64_t raw = rng();
            const auto value = static_cast<value_type>(raw);
            // With offsets up to 31 and widths up to 64, a field ends by bit 126, so words[0] and
            // words[4] always lie wholly outside it.
            const std::uint32_t bit = 32 + offset; // words[0] is a guard
            put_bits<N>(value, words.data(), bit);

            // A shift by 64 would be undefined, so a 64-bit field takes all of raw.
            const std::uint64_t low = raw & ((N == 64) ? ~0ull : ((1ull << N) - 1));
            std::uint64_t expected = low;
            if (Signed && N < 64 && ((low >> (N - 1)) & 1))
                expected |= ~0ull << N; // sign-extended
            const auto read = get_bits<N, Signed>(words.data(), bit);
            ASSERT_EQ(static_cast<std::uint64_t>(static_cast<std::int64_t>(read)),
                      Signed ? expected : static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                              static_cast<value_type>(low))))
                << "N=" << N << " offset=" << offset;

            for (unsigned k = 0; k < words.size() * 32; ++k) {
                const bool inside = k >= bit && k < bit + N;
                if (inside)
                    continue;
                ASSERT_EQ((words[k / 32] >> (k % 32)) & 1u, (before[k / 32] >> (k % 32)) & 1u)
                    << "N=" << N << " offset=" << offset << " bit " << k << " changed";
            }
        }
    }
}

// The sequence 0..63 gives widths 1 to 64, each run unsigned and then signed.
template <unsigned... N>
void round_trip_all(std::mt19937_64& rng, std::integer_sequence<unsigned, N...>)
{
    (round_trip_width<N + 1, false>(rng), ...);
    (round_trip_width<N + 1, true>(rng), ...);
}

} // namespace

TEST(Bitfield, EveryWidthRoundTripsAtEveryOffsetWithoutTouchingOtherBits)
{
    std::mt19937_64 rng(20261214);
    round_trip_all(rng, std::make_integer_sequence<unsigned, 64>{});
}

TEST(Bitfield, FloatPatternsSurviveUnalignedFields)
{
    std::uint32_t w[4] = {0, 0, 0, 0};
    put_bits_float(-1.5f, w, 8);
    EXPECT_EQ(get_bits_float(w, 8), -1.5f);
    put_bits_double(3.141592653589793, w, 40);
    EXPECT_EQ(get_bits_double(w, 40), 3.141592653589793);
    // The double fills bits 40 to 103, right after the float's bits 8 to 39, so the float must
    // still read back unchanged.
    EXPECT_EQ(get_bits_float(w, 8), -1.5f);
}
