// Exact text of packets of every field kind, in the normal and the flat form.

#include "text_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace scanlib;
using namespace scanlib::text_test;

namespace {

// One row of the table below: the body words handed to the printers and the exact text expected
// from body_text (normal) and from flat_text. Every expected text starts with ", ", so no flat
// text is ever empty and an empty string can stand for "as normal".
struct text_case {
    const char* what;
    packet_index index;
    std::vector<std::uint32_t> body;
    std::string normal;
    std::string flat; // empty: as normal
};

// Concatenates n copies of s, so repeat(", 0", 3) is ", 0, 0, 0". An n of zero or less gives an
// empty string.
std::string repeat(std::string_view s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The printed forms of 0.0 and 1.0: scientific notation with 16 digits after the point, the form
// every float field in the table is expected to take.
const std::string zero_f = "0.0000000000000000e+00";
const std::string one_f = "1.0000000000000000e+00";
// A one-character string holding a zero byte, built by count because a string literal would end at
// the NUL. Char elements print that byte as it is.
const std::string nul(1, '\0');

// word with byte values b0 (lowest) to b3
constexpr std::uint32_t bytes(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3)
{
    // Each byte lands in its own eight bits, so bytes(0, 1, 2, 3) is 0x03020100. An argument above
    // 255 would spill into the next byte.
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

// Each expected text follows from its words traced through the layout. For "s16 halves" the second
// word 0x0001FFFF holds -1 in its low half and 1 in its high half, printed low half first. For
// "f32", 0x3DCCCCCD is the binary32 nearest 0.1, and its exact widening prints
// 1.0000000149011612e-01.
const std::vector<text_case> cases = {
    // integers: width, signedness, sign extension of odd widths, 8 bits as numbers
    {"s16 halves", catalogue_index::IMU_data, {0, 0x0001FFFF, 0, 0}, ", 0, -1, 1, 0, 0, 0, 0", ""},
    {"s12 and s20 across a word", catalogue_index::S10DOF_data,
     {0, 0, 0, 0, 0, 0, 0xFFFF0000, 0x0000FFFF}, repeat(", 0", 11) + ", -1, -1", ""},
    {"u16 and s8", catalogue_index::hk_extended_internal, {~0u, ~0u, ~0u, ~0u},
     ", 65535, 65535" + repeat(", -1", 9), ""},
    {"u8 then s8 in one word", catalogue_index::hk_gps,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}, repeat(", 0", 11) + ", 255, 255, 255, -1", ""},
    {"u8 holding 65 is a number", catalogue_index::hk_extended_external, {bytes(0, 0, 65, 0)},
     ", 0, 0, 65, 0", ""},
    {"u1 and u31", catalogue_index::pwm_sync, {1, 2, 0xFFFFFFFF}, ", 1, 2, 1, 2147483647", ""},
    {"u64", catalogue_index::counter_sync_2angles_hr, {~0u, ~0u, 0, 0, 0, 0},
     ", 18446744073709551615, 0, 0, 0, 0", ""},
    {"s32 printed signed, u32 unsigned", catalogue_index::ttip_config,
     {~0u, 0, 0, 0, ~0u, 0, 0}, ", 4294967295, 0, 0, 0, 0, 0, 0, -1, 0, 0, " + zero_f, ""},
    // floats: binary32 widened exactly, binary64, 16 digits after the point
    {"f32", catalogue_index::beam_geometry, {0x3FC00000, 0x3DCCCCCD, 0},
     ", 1.5000000000000000e+00, 1.0000000149011612e-01, " + zero_f, ""},
    {"f64", catalogue_index::pulse_model_expsum, {0, 0x3FF00000, 0, 0xC0000000},
     ", " + one_f + ", -2.0000000000000000e+00, []", ", " + one_f + ", -2.0000000000000000e+00, "},
    {"f64 across three words", catalogue_index::range_finder_program_2,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0000000, 0x3F},
     ", 0, \"\", " + one_f, ""},
    // character arrays: quoted up to the first NUL, quotes kept in the flat form
    {"c32 at bit 4", catalogue_index::sbl_dg_channel,
     {5 | 'A' << 4 | 'B' << 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     ", 5, \"AB\", 0, " + zero_f + ", " + zero_f + ", " + zero_f, ""},
    {"c9 without NUL, and u8 and u16 fields", catalogue_index::range_finder_settings,
     std::vector<std::uint32_t>(15, 0x41414141u),
     ", 65, 16705, 1.2078431129455566e+01, 65, 16705, 16705, 65, 65, 1.2078431129455566e+01, "
     "\"AAAAAAAAA\", \"AAAAAAAAA\", 16705, \"AAAAAAAAA\", \"AAAAAAAAA\", 16705",
     ""},
    // fixed arrays: "[ a, b ]", flat without brackets
    {"u8[3]", catalogue_index::hk_pwr, {0, 0, 0, 0, 0, bytes(0, 1, 2, 3)},
     repeat(", 0", 11) + ", [ 1, 2, 3 ]", repeat(", 0", 11) + ", 1, 2, 3"},
    {"f32[3] of gimbal_axes", catalogue_index::gimbal_axes, std::vector<std::uint32_t>(12),
     repeat(", [ " + zero_f + ", " + zero_f + ", " + zero_f + " ]", 4), repeat(", " + zero_f, 12)},
    // sequences: "[{..}, {..}]", flat a plain run; empty: "[]" and nothing
    {"s16 elements", catalogue_index::arange_table, {0, 0xFFFE0005},
     ", " + zero_f + ", [{5}, {-2}]", ", " + zero_f + ", 5, -2"},
    {"empty sequence", catalogue_index::arange_table, {0}, ", " + zero_f + ", []",
     ", " + zero_f + ", "},
    {"no fixed part, empty", catalogue_index::packed_sdf, {}, ", []", ", "},
    {"no fixed part", catalogue_index::packed_sdf, {5, 6}, ", [{5}, {6}]", ", 5, 6"},
    {"two-float elements", catalogue_index::rel_refl_table, {0x3FC00000, 0x40000000},
     ", [{1.5000000000000000e+00, 2.0000000000000000e+00}]",
     ", 1.5000000000000000e+00, 2.0000000000000000e+00"},
    {"char elements, NULs included", catalogue_index::rxp_parameters, {7, 0x00006261},
     ", 7, [{a}, {b}, {" + nul + "}, {" + nul + "}]", ", 7, a, b, " + nul + ", " + nul},
    {"byte elements print as numbers", catalogue_index::hk_string_param,
     {bytes(5, 0, 65, 0), bytes(66, 67, 0, 0)}, ", 5, [{65}, {0}, {66}, {67}, {0}, {0}]",
     ", 5, 65, 0, 66, 67, 0, 0"},
    {"one-bit elements", catalogue_index::m_sequence_mta, {3u | 1u << 16 | 1u << 31},
     ", 3, [{1}" + repeat(", {0}", 14) + ", {1}]", ", 3, 1" + repeat(", 0", 14) + ", 1"},
    {"36-bit elements from bit 4", catalogue_index::trigger_debug_stattrig_table,
     {0x3u | 0x12345u << 4 | 0xABu << 24, 0xFFFFFFCD}, ", 3, [{74565, 52651}]",
     ", 3, 74565, 52651"},
    {"64-bit elements from bit 8, none whole", catalogue_index::trigger_debug_dyntrig_table,
     {0xFFFFFF21, 0xFFFFFFFF}, ", 1, 2, []", ", 1, 2, "},
    {"signed sub-word element fields", catalogue_index::packed_frame_laser_shot_2angles,
     {0x80000201, 0x0001FFFF, 0xFFFFF007},
     ", 1, 2, -32768, -1, [{1, 0, 0, 0}, {-1, 1, 0, 15}, {-1, -1, -1, 15}]",
     ", 1, 2, -32768, -1, 1, 0, 0, 0, -1, 1, 0, 15, -1, -1, -1, 15"},
    {"sign bit of a 23-bit field", catalogue_index::packed_frame_echo, {1u << 22, 0},
     ", [{-4194304, 0, 0, 0, 0}]", ", -4194304, 0, 0, 0, 0"},
    {"same bit in a 25-bit field", catalogue_index::packed_frame_echo_hr, {1u << 22, 0},
     ", [{4194304, 0, 0, 0, 0}]", ", 4194304, 0, 0, 0, 0"},
    {"all ones", catalogue_index::packed_frame_echo_hr_1, {~0u, ~0u}, ", [{-1, -1, -1, 3, -1}]", ", -1, -1, -1, 3, -1"},
    {"element fields across words", catalogue_index::packed_frame_echo_hr_1,
     {1u | 1u << 26, 1u << 8 | 1u << 10 | 0xFFF00000u}, ", [{1, 1, 5, 2, -1}]", ", 1, 1, 5, 2, -1"},
    {"80-bit elements", catalogue_index::hk_float64_param, {7, 0, 0x00093FF0, 0, 0},
     ", [{7, " + one_f + "}, {9, " + zero_f + "}]", ", 7, " + one_f + ", 9, " + zero_f},
    {"80-bit elements, none whole", catalogue_index::hk_float64_param, {7, 0}, ", []", ", "},
    {"signed fixed field before a sequence", catalogue_index::sbl_dg_channel_data, {~0u, 3},
     ", -1, 15, 31, 127, [{3}]", ", -1, 15, 31, 127, 3"},
    {"192-bit elements", catalogue_index::ublox_lea5t_rxm, std::vector<std::uint32_t>(8),
     ", 0, 0, 0, 0, []", ", 0, 0, 0, 0, "},
};

} // namespace

// Runs every row through both printers. The trace names the packet and the row, so a failing
// expectation points at one case.
TEST(PacketLayoutsText, ExactTextOfEveryFieldKind)
{
    for (const text_case& c : cases) {
        SCOPED_TRACE(std::string(packet_catalogue[c.index].name) + ": " + c.what);
        EXPECT_EQ(body_text(c.index, c.body), c.normal);
        // No row expects an empty flat text (an empty sequence still prints ", "), so the fallback
        // to the normal text never hides a case.
        EXPECT_EQ(flat_text(c.index, c.body), c.flat.empty() ? c.normal : c.flat);
    }
}

TEST(PacketLayoutsText, SplitCharactersOfSbl_dg_filter)
{
    // c256 at bit 322: character k is bits 322 + 8k to 329 + 8k
    std::vector<std::uint32_t> body(75, 0);
    // put_bytes writes from byte 40, which is bit 320. Character 0 is bits 322 to 329: bits 2 to 7
    // of 0x04 give 1, and bits 0 and 1 of 0x01 give 64, so it is 65, 'A'. Character 1 falls on
    // zero bits and ends the text.
    put_bytes(body, 40, std::string("\x04\x01\x00", 3));
    const std::string text = body_text(catalogue_index::sbl_dg_filter, body);
    EXPECT_NE(text.find(", \"A\", "), std::string::npos) << text;

    put_bytes(body, 40, std::string(2, '\x03')); // bits 320, 321 and 328, 329
    EXPECT_NE(body_text(catalogue_index::sbl_dg_filter, body).find(", \"\", "), std::string::npos);

    // The pattern repeats every two bits and the field starts at an even bit, so every character
    // read off the byte grid is still 0x55, 'U'.
    std::fill(body.begin(), body.end(), 0x55555555u); // every character 0x55, no NUL
    const std::string full = body_text(catalogue_index::sbl_dg_filter, body);
    // With no NUL among its 256 characters, the quoted text runs the whole field.
    EXPECT_NE(full.find(", \"" + std::string(256, 'U') + "\", "), std::string::npos);
}

// Each listed mask covers body bits that no printed field reads, so setting them must leave the
// text of an all-zero body unchanged.
TEST(PacketLayoutsText, UnprintedBitsLeaveTheTextAlone)
{
    struct gap {
        packet_index index;
        // Number of words in the body handed to the printer.
        std::size_t words;
        std::vector<std::pair<std::size_t, std::uint32_t>> bits; // word, mask
    };
    const std::vector<gap> gaps = {
        {catalogue_index::slt_dg, 4, {{0, 0xF0003C00}}},
        {catalogue_index::slt_dg_3, 10, {{0, 0xF0003C00}}},
        {catalogue_index::tgt_dg, 4, {{0, 0xF0003C00}}},
        {catalogue_index::sbl_dg_data, 3, {{0, 0xFFF80000}}},
        {catalogue_index::ublox_lea5t_rxm, 9, {{2, 0xFF000000}}},
        {catalogue_index::wfm_dg_hp, 4, {{0, 0xFFFFFF00}}},
        {catalogue_index::wfm_dg_shp, 4, {{0, 0xFFFF0000}}},
        {catalogue_index::laser_shot_2angles_hr, 4, {{2, 0x000000FF}}},
        {catalogue_index::sbl_dg_channel_header_1, 5, {{3, 0xFC000000}}},
        {catalogue_index::crc32_header, 2, {{0, 0xFFFFFF00}}},
    };
    for (const gap& g : gaps) {
        SCOPED_TRACE(packet_catalogue[g.index].name);
        std::vector<std::uint32_t> body(g.words, 0);
        // The text of the all-zero body is the reference.
        const std::string clear = body_text(g.index, body);
        // ORing in the masks changes only the listed bits.
        for (const auto& [word, mask] : g.bits)
            body[word] |= mask;
        EXPECT_EQ(body_text(g.index, body), clear);
    }
}

TEST(PacketLayoutsText, SignedAndUnsignedSixteenBitFields)
{
    // hk_rngx keeps the positions of hk_rng_9 but prints three of its fields unsigned
    std::vector<std::uint32_t> body(21, 0);
    // Each bit is 0 or 16 modulo 32, so the shifted 0xFFFF fills exactly one half-word. For
    // example, bit 208 is the upper half of word 6 and bit 512 the lower half of word 16.
    for (const std::uint32_t bit : {208u, 336u, 512u})
        body[bit / 32] |= 0xFFFFu << (bit % 32);
    std::string rng9 = body_text(catalogue_index::hk_rng_9, body);
    std::string rngx = body_text(catalogue_index::hk_rngx, body);
    // Every other field is zero and prints no '-', so exactly the three filled fields print -1 in
    // hk_rng_9.
    EXPECT_EQ(std::count(rng9.begin(), rng9.end(), '-'), 3);
    // Turning each -1 into 65535 must give hk_rngx's text, so the two layouts differ only in the
    // signedness of those three fields.
    for (std::size_t p; (p = rng9.find("-1")) != std::string::npos;)
        rng9.replace(p, 2, "65535");
    EXPECT_EQ(rng9, rngx);

    // slt_dg_4: 0x8000 at bits 240 and 256 signed, at 224 and 272 unsigned
    std::vector<std::uint32_t> slt(13, 0);
    // 0x80008000 puts 0x8000 in both halves, so the 16-bit fields at 224 and 240 each hold bit 15
    // alone. Printed signed that is -32768, unsigned 32768.
    slt[7] = 0x80008000; // bits 224 and 240
    slt[8] = 0x80008000; // bits 256 and 272
    EXPECT_EQ(body_text(catalogue_index::slt_dg_4, slt),
              repeat(", 0", 14) + ", 32768, -32768, -32768, 32768" + repeat(", 0", 8));
}

TEST(PacketLayoutsText, ArraysPrintedAsBracketedGroups)
{
    // 24 words of 0x01010101 are 96 bytes of value 1, filling two u8 arrays of 32 and 64. The
    // normal form brackets each array, while the flat form runs all 96 together.
    const std::string versions = body_text(catalogue_index::versions, std::vector<std::uint32_t>(24, 0x01010101u));
    EXPECT_EQ(versions, ", [ 1" + repeat(", 1", 31) + " ], [ 1" + repeat(", 1", 63) + " ]");
    EXPECT_EQ(flat_text(catalogue_index::versions, std::vector<std::uint32_t>(24, 0x01010101u)),
              repeat(", 1", 96));

    // u32 elements from bit 48: the upper half of one word and the lower half of the next
    std::vector<std::uint32_t> sfrb(43, 0);
    // Element 0 is bits 48 to 79. Its low half is the upper half of word 1 (5) and its high half
    // is the lower half of word 2 (0), so it prints 5 while the other 39 elements stay 0.
    sfrb[1] = 0x00050000;
    sfrb[2] = 0x00000000;
    EXPECT_EQ(body_text(catalogue_index::ublox_lea5t_rxm_sfrb, sfrb),
              ", 0, 0, 0, [ 5" + repeat(", 0", 39) + " ]");
}
