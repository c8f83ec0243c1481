/*
 * Builders for the bodies of packed packets, written field by field into vectors of 32-bit words
 * at fixed bit offsets through put_bits. Key bodies carry absolute values, and frame bodies carry
 * a head of base differences followed by per-element differences. The stream struct appends
 * shot-echo stream sub-packages for either version; each starts with a 3-bit code, and its fields
 * are set relative to the sub-package's first word. The offsets here must agree with what
 * packed_expander reads, since the tests compare its output against values chosen through these
 * builders.
 */
#pragma once

// Bodies of packed packets, built field by field for the tests of the expansion.

#include "bitfield.hpp"
#include "compressed/packed_expander.hpp"

#include <cstdint>
#include <vector>

namespace packed_test {

using namespace scanlib;

using words = std::vector<std::uint32_t>;

// Writes the low N bits of v at `bit` of a body.
template <unsigned N, typename T>
inline void put(words& body, std::uint64_t bit, T v)
{
    // bit / 32 picks the word and bit % 32 the offset inside it, so a field may run into the next
    // word. The body must already hold every word the field covers; put never resizes it.
    put_bits<N>(v, body.data() + bit / 32, static_cast<std::uint32_t>(bit % 32));
}

// --- Key and frame bodies ----------------------------------------------------

inline words echo_key(std::int32_t f1, std::uint16_t f2, std::uint16_t f3, std::uint16_t f4,
                      std::uint16_t f5)
{
    // 32 + 4 × 16 = 96 bits, exactly three words.
    words b(3);
    put<32>(b, 0, f1);
    put<16>(b, 32, f2);
    put<16>(b, 48, f3);
    put<16>(b, 64, f4);
    put<16>(b, 80, f5);
    return b;
}

// 32-bit counter, 8-bit count of echoes the shot owes, a 24-bit field (0xABCDEF fits whole) and a
// 32-bit field: 96 bits.
inline words shot_key(std::uint32_t f1, std::uint8_t echoes, std::uint32_t f2,
                      std::uint32_t f3)
{
    words b(3);
    put<32>(b, 0, f1);
    put<8>(b, 32, echoes);
    put<24>(b, 40, f2);
    put<32>(b, 64, f3);
    return b;
}

// The shot key layout plus a 16-bit value at bit 96, so four words with the top half of the last
// left zero.
inline words rad_shot_key(std::uint32_t f1, std::uint8_t echoes, std::uint32_t f2,
                          std::uint32_t f3, std::uint16_t f4)
{
    words b(4);
    put<32>(b, 0, f1);
    put<8>(b, 32, echoes);
    put<24>(b, 40, f2);
    put<32>(b, 64, f3);
    put<16>(b, 96, f4);
    return b;
}

// The counter widens to 64 bits, so every later field moves up by 32 and the body takes four
// words.
inline words hr_shot_key(std::uint64_t f1, std::uint8_t echoes, std::uint32_t f2,
                         std::uint32_t f3)
{
    words b(4);
    put<64>(b, 0, f1);
    put<8>(b, 64, echoes);
    put<24>(b, 72, f2);
    put<32>(b, 96, f3);
    return b;
}

// Per-element differences of an echo frame; f4 goes in as an unsigned 4-bit field, while the
// others are signed and added by the expander.
struct echo_step {
    int d1, d2, d3;
    unsigned f4;
    int d5;
};

inline words echo_frame(const std::vector<echo_step>& steps)
{
    // Each element fills exactly 64 bits: 23 + 14 + 14 + 4 + 9.
    words b(2 * steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::uint64_t at = 64 * i;
        put<23>(b, at, steps[i].d1);
        put<14>(b, at + 23, steps[i].d2);
        put<14>(b, at + 37, steps[i].d3);
        put<4>(b, at + 51, steps[i].f4);
        put<9>(b, at + 55, steps[i].d5);
    }
    return b;
}

struct shot_step {
    int c1, c2, c3;
    unsigned n;
    unsigned f4 = 0; // rad frames only
};

inline words shot_frame(std::uint8_t dt, std::uint8_t echoes, std::int16_t da, std::int16_t db,
                        const std::vector<shot_step>& steps)
{
    // A 48-bit head and 16-bit elements, rounded up to whole words. One element takes (48 + 16 +
    // 31) / 32 = 2 words. Two elements take (48 + 32 + 31) / 32 = 3 words, leaving 16 spare bits.
    words b((48 + 16 * steps.size() + 31) / 32);
    put<8>(b, 0, dt);
    put<8>(b, 8, echoes);
    put<16>(b, 16, da);
    put<16>(b, 32, db);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::uint64_t at = 48 + 16 * i;
        put<2>(b, at, steps[i].c1);
        put<5>(b, at + 2, steps[i].c2);
        put<5>(b, at + 7, steps[i].c3);
        put<4>(b, at + 12, steps[i].n);
    }
    // An even number of elements leaves half a word, which the body's length makes
    // one more element: a terminator keeps it from standing for a shot.
    if (steps.size() % 2 == 0)
        put<2>(b, 48 + 16 * steps.size(), -2);
    return b;
}

inline words rad_shot_frame(std::uint8_t dt, std::uint8_t echoes, std::int16_t da,
                            std::int16_t db, std::uint16_t f4,
                            const std::vector<shot_step>& steps)
{
    // A 64-bit head that includes the frame's own field 4, then one full word per element, whose
    // upper half carries that element's field 4.
    words b(2 + steps.size());
    put<8>(b, 0, dt);
    put<8>(b, 8, echoes);
    put<16>(b, 16, da);
    put<16>(b, 32, db);
    put<16>(b, 48, f4);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::uint64_t at = 64 + 32 * i;
        put<2>(b, at, steps[i].c1);
        put<5>(b, at + 2, steps[i].c2);
        put<5>(b, at + 7, steps[i].c3);
        put<4>(b, at + 12, steps[i].n);
        put<16>(b, at + 16, steps[i].f4);
    }
    return b;
}

// The wide frame packs dt into 28 bits and the echo count into 4; the elements' c1 widens to 18
// bits.
inline words hr_shot_frame(std::uint32_t dt, std::uint8_t echoes, std::int16_t da,
                           std::int16_t db, const std::vector<shot_step>& steps)
{
    words b(2 + steps.size());
    put<28>(b, 0, dt);
    put<4>(b, 28, echoes);
    put<16>(b, 32, da);
    put<16>(b, 48, db);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::uint64_t at = 64 + 32 * i;
        put<18>(b, at, steps[i].c1);
        put<5>(b, at + 18, steps[i].c2);
        put<5>(b, at + 23, steps[i].c3);
        put<4>(b, at + 28, steps[i].n);
    }
    return b;
}

// --- Shot-echo streams -------------------------------------------------------

enum class sp { end, shot_key, full, short_diff, echo_key, echo_diff, header, data };

// Builds a stream body sub-package by sub-package, in either format.
struct stream {
    int version;
    words body;

    // Maps a kind to its code in each version; kinds a version lacks are listed as 99 and the
    // tests never build them for it.
    std::size_t begin(sp kind, std::size_t n)
    {
        static const unsigned v2[] = {0, 1, 2, 3, 4, 5, 99, 99};
        static const unsigned v3[] = {99, 0, 1, 2, 3, 4, 5, 7};
        const unsigned code = (version == 2 ? v2 : v3)[static_cast<int>(kind)];
        return raw(code, n);
    }
    // Appends n zeroed words and writes the code into the low 3 bits of the first. It returns that
    // word's index, which set uses as its base; raw also lets tests write codes no builder uses.
    std::size_t raw(unsigned code, std::size_t n)
    {
        const std::size_t at = body.size();
        body.resize(at + n);
        put<3>(body, 32 * at, code);
        return at;
    }
    // bit counts from the sub-package's first word and may exceed 31 to reach its later words.
    template <unsigned N, typename T>
    void set(std::size_t at, unsigned bit, T v)
    {
        put<N>(body, 32 * at + bit, v);
    }
    stream& shot(std::uint64_t t, std::uint32_t f2, std::uint32_t f3)
    {
        // Three words: the code, a 49-bit time at bits 3 to 51, then two 22-bit fields ending
        // exactly at bit 96.
        const auto at = begin(sp::shot_key, 3);
        set<49>(at, 3, t);
        set<22>(at, 52, f2);
        set<22>(at, 74, f3);
        return *this;
    }
    stream& full(std::uint32_t dt, std::int16_t da, std::int16_t db)
    {
        const auto at = begin(sp::full, 2);
        set<29>(at, 3, dt);
        set<16>(at, 32, da);
        set<16>(at, 48, db);
        return *this;
    }
    // One word: 3 + 18 + 6 + 5 = 32 bits.
    stream& brief(int c1, int c2, int c3)
    {
        const auto at = begin(sp::short_diff, 1);
        set<18>(at, 3, c1);
        set<6>(at, 21, c2);
        set<5>(at, 27, c3);
        return *this;
    }
    // The fields fill bits 3 to 95 of three words, and the last 19 bits are set to ones.
    stream& echo(std::int32_t g1, std::uint16_t g2, std::uint16_t g3, std::uint16_t g5)
    {
        const auto at = begin(sp::echo_key, 3);
        set<26>(at, 3, g1);
        set<16>(at, 29, g2);
        set<16>(at, 45, g3);
        set<16>(at, 61, g5);
        set<19>(at, 77, 0x7FFFFu); // not interpreted
        return *this;
    }
    stream& echo_diff(int h1, int h2, int h3, int h5)
    {
        const auto at = begin(sp::echo_diff, 2);
        set<26>(at, 3, h1);
        set<14>(at, 29, h2);
        set<10>(at, 43, h3);
        set<11>(at, 53, h5);
        return *this;
    }
    // One head word, then one word per entry; the entry count has 3 bits at bit 29, so at most
    // seven entries can be announced.
    stream& header(std::uint16_t v, const std::vector<channel_header_entry>& entries)
    {
        const auto at = begin(sp::header, 1 + entries.size());
        set<16>(at, 3, v);
        set<10>(at, 19, 0x3FFu); // not interpreted
        set<3>(at, 29, static_cast<unsigned>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            set<4>(at + 1 + i, 0, entries[i].channel);
            set<18>(at + 1 + i, 4, entries[i].unread_e2);
            set<10>(at + 1 + i, 22, entries[i].unread_e3);
        }
        return *this;
    }
    // Two head words, then one whole word per sample; the sample count has 10 bits, so at most
    // 1023 samples, the number the tests' largest blocks use.
    stream& data(std::int16_t v, unsigned a, unsigned b, unsigned c,
                 const std::vector<std::uint32_t>& samples)
    {
        const auto at = begin(sp::data, 2 + samples.size());
        set<10>(at, 3, static_cast<unsigned>(samples.size()));
        set<19>(at, 13, 0x7FFFFu); // not interpreted
        set<16>(at, 32, v);
        set<4>(at, 48, a);
        set<5>(at, 52, b);
        set<7>(at, 57, c);
        for (std::size_t i = 0; i < samples.size(); ++i)
            body[at + 2 + i] = samples[i];
        return *this;
    }
};


} // namespace packed_test
