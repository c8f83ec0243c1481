/*
 * Tests the generated packet views over bodies of 32-bit words: the layout table and how catalogue
 * types map onto it, which named accessors each type's view offers, and the bit positions that
 * getters, putters and element cursors use. A sequence view's seq holds a capacity computed from
 * the body length, a size, and touched and max_index, which element access raises. extent then
 * ends the body after the fixed part and every element up to max_index, or after the fixed part
 * alone when nothing was touched. Bodies shorter than the fixed part throw std::range_error.
 */
#include "packets/views.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace scanlib;

namespace {
using words = std::vector<std::uint32_t>;

// Whether the view a handler of catalogue index I receives offers a name.
template <packet_index I>
constexpr bool offers_notch_range_low = requires(const packet_view_t<I>& v) {
    v.notch_range_low();
};
template <packet_index I>
constexpr bool offers_zone = requires(const packet_view_t<I>& v) { v.zone(); };
template <packet_index I>
constexpr bool offers_line_count = requires(const packet_view_t<I>& v) { v.line_count(); };
template <packet_index I>
constexpr bool offers_counter = requires(const packet_view_t<I>& v) { v.counter(); };
template <packet_index I>
constexpr bool offers_reflectance = requires(const packet_view_t<I>& v) { v.reflectance(); };
} // namespace

TEST(PacketViews, TableCoversTheCatalogue)
{
    // Sums over every layout in the table; the totals pin its size.
    std::size_t fields = 0, elements = 0, fieldless = 0;
    for (const layout_info& l : layout_table) {
        fields += l.fields.size();
        elements += l.elements.size();
    }
    EXPECT_EQ(layout_count, 236);
    EXPECT_EQ(fields, 2213u);
    EXPECT_EQ(elements, 154u);

    // A layout is named after its first packet type in catalogue order.
    std::vector<int> first(layout_count, 0);
    // Walking from the last type down leaves first[l] at the lowest catalogue index that uses
    // layout l; index 0 has no layout.
    for (int i = packet_type_count; i >= 1; --i) {
        const int l = packet_layouts[i].layout;
        ASSERT_GE(l, 0);
        ASSERT_LT(l, layout_count);
        first[l] = i;
        // Counts catalogue types, not layouts, whose layout has no fields.
        if (layout_table[l].kind == layout_kind::empty)
            ++fieldless;
    }
    for (int l = 0; l < layout_count; ++l)
        EXPECT_EQ(packet_catalogue[first[l]].name, layout_table[l].name);
    EXPECT_EQ(fieldless, 17u);
    EXPECT_EQ(packet_layouts[0].layout, -1);
}

TEST(PacketViews, LayoutsWithoutFixedPart)
{
    std::set<std::string_view> empty_fixed;
    // Sequences whose first element starts at bit 0 of the body.
    for (const layout_info& l : layout_table)
        if (l.kind == layout_kind::sequence && l.fixed_bits == 0)
            empty_fixed.insert(l.name);
    const std::set<std::string_view> expected{
        "channel_combination_table", "header_ext", "packed_sdf", "hk_float64_param",
        "hk_uint64_param", "hk_float_param", "packed_frame_echo", "packed_frame_echo_hr",
        "packed_frame_echo_hr_1", "rel_refl_table", "scan_segments_fov"};
    EXPECT_EQ(empty_fixed, expected);
    // packed_shot_echos_hr and packed_shot_echos_sbl_hr share packed_sdf's layout.
    EXPECT_TRUE((std::is_same_v<packet_layout_of<catalogue_index::packed_shot_echos_hr>::view,
                                packed_sdf_view>));
    EXPECT_TRUE(
        (std::is_same_v<packet_layout_of<catalogue_index::packed_shot_echos_sbl_hr>::view,
                        packed_sdf_view>));
}

TEST(PacketViews, DispatchFindsViewTypeAndLimitsPerPacket)
{
    EXPECT_TRUE((std::is_same_v<packet_layout_of<catalogue_index::mta_settings_3>::view,
                                imu_timing_view>));
    EXPECT_TRUE((std::is_same_v<packet_layout_of<catalogue_index::scan_trail_fov>::view,
                                datagram_separator_view>));
    EXPECT_TRUE((std::is_same_v<packet_layout_of<catalogue_index::void_data>::view,
                                frame_start_view>));
    // Limits are looked up per catalogue type.
    EXPECT_EQ(packet_layout_of<catalogue_index::device_geometry_7D>::max_elements, 128u);
    EXPECT_EQ(packet_layout_of<catalogue_index::device_geometry_7N>::max_elements, 64u);
    EXPECT_EQ(packet_layout_of<catalogue_index::blob_uint32>::max_elements, 262144u);
    EXPECT_EQ(packet_layout_of<catalogue_index::debug_hw_dg>::max_elements, 256u);
    EXPECT_EQ(packet_layout_of<catalogue_index::fp_trace2ampl>::max_elements, 256u);
    EXPECT_EQ(packet_layout_of<catalogue_index::dyntrig_pre>::max_elements, 2080u);
    EXPECT_EQ(packet_layout_of<catalogue_index::json_parameters>::max_elements, 0u);
    EXPECT_EQ(packet_layouts[catalogue_index::rxp_parameters].max_elements, 4194304u);
    EXPECT_EQ(packet_layout_of<catalogue_index::sbl_dg_filter>::view::fixed_words, 75u);
    EXPECT_EQ(packet_layout_of<catalogue_index::header>::view::fixed_words, 12u);
}

TEST(PacketViews, TypesOfOneLayoutOfferOnlyTheNamesThatHoldForThem)
{
    namespace ci = catalogue_index;
    // beam_geometry's layout is the notch filter's, but not its meaning.
    EXPECT_TRUE(offers_notch_range_low<ci::notch_filter>);
    EXPECT_FALSE(offers_notch_range_low<ci::beam_geometry>);
    EXPECT_FALSE(offers_notch_range_low<ci::units_IMU>);
    // mta_settings_3 uses imu_timing's layout, but only mta_settings_3 names the field zone.
    EXPECT_TRUE(offers_zone<ci::mta_settings_3>);
    EXPECT_FALSE(offers_zone<ci::imu_timing>);
    // A shot's field 2 is its line count; a counter_sync's is not.
    EXPECT_TRUE(offers_line_count<ci::laser_shot_1angle>);
    EXPECT_FALSE(offers_line_count<ci::counter_sync>);
    EXPECT_FALSE(offers_line_count<ci::pps_sync>);
    EXPECT_TRUE(offers_counter<ci::counter_sync>);
    EXPECT_TRUE(offers_counter<ci::laser_shot>);
    EXPECT_FALSE(offers_counter<ci::datagram_separator>);
    EXPECT_FALSE(offers_counter<ci::scan_trail_fov>);
    // echo_1 and packed_key_echo_hr_1 hold the reflectance less the amplitude.
    EXPECT_TRUE(offers_reflectance<ci::echo>);
    EXPECT_FALSE(offers_reflectance<ci::echo_1>);
    EXPECT_TRUE(offers_reflectance<ci::packed_key_echo_hr>);
    EXPECT_FALSE(offers_reflectance<ci::packed_key_echo_hr_1>);
    // A type's own view is its layout's view and reads the same words.
    EXPECT_TRUE((std::is_base_of_v<beam_geometry_view, packet_view_t<ci::notch_filter>>));
    EXPECT_TRUE((std::is_same_v<packet_view_t<ci::dyntrig_pre>, packet_view_t<ci::dyntrig_post>>));
    EXPECT_TRUE((std::is_same_v<packet_view_t<ci::beam_geometry>, beam_geometry_view>));
}

TEST(PacketViews, ShortSequenceBodyHoldsNoElements)
{
    // channeled_shot_echoes: F = 64, E = 32.
    const words body{1, 2, 3};
    for (bool touched : {true, false}) {
        const auto v = make_channeled_shot_echoes_view(body.data(), body.data() + 2, touched);
        EXPECT_EQ(v.seq.capacity, 0);
        EXPECT_EQ(v.size(), 0u);
        // With no elements, the extent is the end of the fixed part.
        EXPECT_EQ(channeled_shot_echoes_extent(v), body.data() + 2);
    }
    const auto one = make_channeled_shot_echoes_view(body.data(), body.data() + 3, true);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(one.seq.max_index, 0u);
    EXPECT_EQ(channeled_shot_echoes_extent(one), body.data() + 3);

    // A touched view of no elements: max_index is all ones, and needs the fixed part.
    const auto none = make_channeled_shot_echoes_view(body.data(), body.data() + 2, true);
    EXPECT_EQ(none.seq.max_index, ~std::uint64_t{0});
}

TEST(PacketViews, ElementCountsFollowTheBodyLength)
{
    // One 32-word body; only the end passed in varies.
    const words body(32, 0);
    const std::uint32_t* b = body.data();
    struct {
        std::size_t words;
        std::int64_t stattrig; // F = 4, E = 36
        std::int64_t mta;      // F = 16, E = 1
        std::int64_t ublox;    // F = 96, E = 192
        std::int64_t blob8;    // F = 32, E = 8
        std::int64_t combos;   // F = 0, E = 32
        std::int64_t f64param; // F = 0, E = 80
    } const cases[] = {
        {1, 0, 16, -1, 0, 1, 0},   {2, 1, 48, -1, 4, 2, 0},    {5, 4, 144, 0, 16, 5, 2},
        {8, 7, 240, 0, 28, 8, 3},  {9, 7, 272, 1, 32, 9, 3},   {14, 12, 432, 1, 52, 14, 5},
        {15, 13, 464, 2, 56, 15, 6},
    };
    // capacity is (32 · words − F) / E rounded down: stattrig at 14 words gives (448 − 4) / 36 =
    // 12, and f64param at 15 gives 480 / 80 = 6. A ublox entry of −1 marks bodies shorter than its
    // 96-bit fixed part, which the view refuses, so those rows skip it.
    for (const auto& c : cases) {
        const std::uint32_t* end = b + c.words;
        EXPECT_EQ(make_trigger_debug_stattrig_table_view(b, end, true).seq.capacity, c.stattrig)
            << c.words;
        // mta elements are one bit wide, so 1 word gives 32 − 16 = 16.
        EXPECT_EQ(make_m_sequence_mta_view(b, end, true).seq.capacity, c.mta) << c.words;
        if (c.ublox >= 0) {
            EXPECT_EQ(make_ublox_lea5t_rxm_view(b, end, true).size(),
                      static_cast<std::uint64_t>(c.ublox))
                << c.words;
        }
        EXPECT_EQ(make_blob_uint8_view(b, end, true).size(), static_cast<std::uint64_t>(c.blob8));
        EXPECT_EQ(make_channel_combination_table_view(b, end, true).size(),
                  static_cast<std::uint64_t>(c.combos));
        EXPECT_EQ(make_hk_float64_param_view(b, end, true).size(),
                  static_cast<std::uint64_t>(c.f64param));
    }
}

TEST(PacketViews, BodyShorterThanTheFixedPartIsRefused)
{
    const words body(20, 0);
    const std::uint32_t* b = body.data();
    // Returns the range_error text, or "no exception" when build throws nothing.
    auto message = [](auto&& build) {
        try {
            build();
        } catch (const std::range_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // calib_table's fixed part needs 9 words: 8 throw and 9 pass.
    EXPECT_EQ(message([&] { make_calib_table_view(b, b + 8, true); }),
              "Missing data for sequence.");
    // The fixed part is required even for an untouched view.
    EXPECT_EQ(message([&] { make_ublox_lea5t_rxm_view(b, b + 2, false); }),
              "Missing data for sequence.");
    EXPECT_EQ(message([&] { make_header_view(b, b, true); }), "Missing data for sequence.");
    // json_parameters is a text layout: one word or none is refused with its own message, while 2
    // words are accepted.
    EXPECT_EQ(message([&] { make_json_parameters_view(b, b + 1, true); }),
              "Buffer too small for utf8seq.");
    EXPECT_EQ(message([&] { make_json_parameters_view(b, b, false); }),
              "Buffer too small for utf8seq.");
    // A layout without fixed part accepts an empty body and needs no words.
    const auto v = make_packed_sdf_view(b, b, true);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(packed_sdf_extent(v), b);
    EXPECT_NO_THROW(make_calib_table_view(b, b + 9, true));
}

TEST(PacketViews, UntouchedViewWithoutFixedPartNeedsNoWords)
{
    const words body(6, 0x12345678u);
    // An untouched view reports its capacity, 6 one-word elements, as size(). Its extent stops at
    // the empty fixed part until an element is read; reading e1(3) sets max_index to 3, so the
    // extent then covers 4 words.
    const auto v = make_packed_sdf_view(body.data(), body.data() + 6, false);
    EXPECT_EQ(v.size(), 6u);
    EXPECT_EQ(packed_sdf_extent(v), body.data());
    EXPECT_EQ(v.e1(3), 0x12345678u);
    EXPECT_EQ(packed_sdf_extent(v), body.data() + 4);
}

TEST(PacketViews, ElementAccessRaisesMaxIndexOnly)
{
    const words body(20, 0);
    auto v = make_header_ext_view(body.data(), body.data() + 20, false);
    // Set by hand: element access may only raise max_index, as e2(1) below shows.
    v.seq.max_index = 2;
    v.e1(5);
    EXPECT_TRUE(v.seq.touched);
    EXPECT_EQ(v.seq.max_index, 5u);
    v.e2(1);
    EXPECT_EQ(v.seq.max_index, 5u);
    // max_index 5 covers elements 0 to 5 at one word each, 6 words.
    EXPECT_EQ(header_ext_extent(v), body.data() + 6);
}

// Element indices are the caller's to check; a debug build stops at the first one
// past what the view's body holds, wherever the words behind it end.
TEST(PacketViewsDeathTest, AccessPastTheCapacityStopsADebugBuild)
{
    const words body(20, 0);
    // Capacity comes from the 4 words passed, not from the 20 behind them, so e1(4) is past it
    // although memory is there.
    const auto v = make_header_ext_view(body.data(), body.data() + 4, false);
    ASSERT_EQ(v.seq.capacity, 4);
    v.e1(3);
    EXPECT_DEBUG_DEATH(v.e1(4), "capacity");
    // note applies the same bound.
    EXPECT_DEBUG_DEATH(v.seq.note(4), "capacity");

    // One fixed word leaves one text word, 4 characters.
    const auto text = make_json_parameters_view(body.data(), body.data() + 2, false);
    ASSERT_EQ(text.text.capacity, 4);
    text.character(3);
    EXPECT_DEBUG_DEATH(text.character(4), "capacity");
}

TEST(PacketViews, TextReaderGrowsASequence)
{
    // The text reader sizes a buffer for the maximum, builds an untouched view, then
    // counts the elements it stores and trims the buffer to the extent.
    constexpr auto max = packet_layout_of<catalogue_index::nrange_table>::max_elements;
    // Fixed part plus max 16-bit elements, rounded up to whole words.
    words buffer(nrange_table_view::fixed_words + (max * 16 + 31) / 32, 0);
    auto v = make_nrange_table_view(buffer.data(), buffer.data() + buffer.size(), false);
    // The view is untouched, so size() is the capacity, which here is max.
    EXPECT_EQ(v.size(), max);
    nrange_table_view::put_f1(buffer.data(), -7);
    // size restarts at 0, and note raises max_index to each stored index, so the extent below
    // covers just the three elements.
    v.seq.size = 0;
    for (std::int16_t x : {-1, 2, -3}) {
        nrange_table_view::put_e1(buffer.data(), v.seq.size, x);
        v.seq.note(v.seq.size++);
    }
    // The extent follows max_index 2, not the buffer's end.
    EXPECT_EQ(nrange_table_extent(v), buffer.data() + 4);
    EXPECT_EQ(v.f1(), -7);
    EXPECT_EQ(v.e1(0), -1);
    EXPECT_EQ(v.e1(1), 2);
    EXPECT_EQ(v.e1(2), -3);
}

TEST(PacketViews, JsonParametersTextRunsToItsNulOrTheBodyEnd)
{
    // Word 0 holds f1; characters are written into the text that follows it.
    auto body_of = [](std::uint32_t first, const std::string& text, std::size_t n) {
        words body(n, 0);
        body[0] = first;
        for (std::size_t c = 0; c < text.size(); ++c)
            json_parameters_view::put_character(body.data(), c, text[c]);
        return body;
    };
    // Two words: f1 and four characters with no NUL, so size is the capacity, 4.
    const words two = body_of(7, "{\"a\"", 2);
    const auto touched = make_json_parameters_view(two.data(), two.data() + 2, true);
    EXPECT_EQ(touched.f1(), 7u);
    EXPECT_EQ(touched.text.capacity, 4);
    EXPECT_EQ(touched.text.size, 4u);
    EXPECT_EQ(utf8seq_to_string(touched.text), "{\"a\"");
    EXPECT_EQ(json_parameters_extent(touched), two.data() + 2);
    // Untouched, the text reads as empty and the extent ends after f1.
    const auto untouched = make_json_parameters_view(two.data(), two.data() + 2, false);
    EXPECT_EQ(untouched.text.size, 0u);
    EXPECT_EQ(utf8seq_to_string(untouched.text), "");
    EXPECT_EQ(json_parameters_extent(untouched), two.data() + 1);

    // Eight characters fill both text words exactly.
    const words three = body_of(0, "abcdefgh", 3);
    const auto eight = make_json_parameters_view(three.data(), three.data() + 3, true);
    EXPECT_EQ(eight.text.size, 8u);
    EXPECT_EQ(eight.string(), "abcdefgh");
    EXPECT_EQ(eight.character(5), 'f');

    // Three text words give capacity 12. The NUL after the fifth character ends size at 5, and
    // those characters need two text words, so the extent is 3 words.
    const words with_nul = body_of(0, "abcde", 4);
    const auto five = make_json_parameters_view(with_nul.data(), with_nul.data() + 4, true);
    EXPECT_EQ(five.text.capacity, 12);
    EXPECT_EQ(five.text.size, 5u);
    EXPECT_EQ(five.string(), "abcde");
    EXPECT_EQ(json_parameters_extent(five), with_nul.data() + 3);

    // A text reader may set size past a NUL: the string still ends there.
    utf8seq_cursor past = five.text;
    past.size = 9;
    EXPECT_EQ(utf8seq_to_string(past), "abcde");
}

TEST(PacketViews, FieldlessPacketsNeedNoBody)
{
    const words body{0xDEADBEEFu};
    // A fieldless view takes only a start pointer; its extent is that start.
    const auto v = make_frame_start_view(body.data());
    EXPECT_EQ(v.cursor.word, body.data());
    EXPECT_EQ(frame_start_extent(v), body.data());
    EXPECT_EQ(frame_start_view::fixed_words, 0u);
    int fieldless = 0;
    // Each of the 17 types with no fields maps to frame_start's layout.
    for (int i = 1; i <= packet_type_count; ++i)
        if (packet_layouts[i].layout == layout_index::frame_start)
            ++fieldless;
    EXPECT_EQ(fieldless, 17);
}

TEST(PacketViews, FixedExtentsFollowTheLastField)
{
    const words body(8, 0);
    const std::uint32_t* b = body.data();
    // Each extent is the last field's end bit, rounded up to whole words.
    EXPECT_EQ(IMU_data_extent(make_IMU_data_view(b)), b + 4);
    EXPECT_EQ(scan_rect_fov_1_extent(make_scan_rect_fov_1_view(b)), b + 7);
    EXPECT_EQ(hk_rtc_extent(make_hk_rtc_view(b)), b + 2);
    EXPECT_EQ(range_finder_program_extent(make_range_finder_program_view(b)), b + 1);
    EXPECT_EQ(crc32_header_view::fixed_bits, 32u); // reserved bits after the last field
    EXPECT_EQ(sbl_dg_channel_header_1_view::fixed_bits, 128u);
}

TEST(PacketViews, ShotAndEchoLayouts)
{
    // laser_shot_2angles_hr: field 2 is bits 72..95; bits 64..71 belong to no field.
    const words shot{0x89ABCDEFu, 0x01234567u, 0x665544FFu, 0x00000042u};
    // f1 is 64 bits over words 0 and 1, with word 0 as the low half. f2 is the top 24 bits of word
    // 2, so that word's low byte 0xFF is read by no field; f3 starts in word 3.
    const auto s = make_laser_shot_2angles_hr_view(shot.data());
    EXPECT_EQ(s.f1(), 0x0123456789ABCDEFull);
    EXPECT_EQ(s.f2(), 0x665544u);
    EXPECT_EQ(s.f3(), 0x42u);

    // packed_frame_laser_shot_2angles elements: e1..e3 signed, e4 unsigned.
    words frame(3, 0);
    frame[1] = 0x00030000u; // element 0 at bit 48: its bits 0 and 1 set
    const auto f = make_packed_frame_laser_shot_2angles_view(frame.data(), frame.data() + 3, true);
    EXPECT_EQ(f.size(), 3u); // (96 - 48) / 16
    // A signed field with all its bits set reads −1: e1 spans bits 0 and 1, since e2 reads 0.
    EXPECT_EQ(f.e1(0), -1);
    EXPECT_EQ(f.e2(0), 0);
    words ones(3, 0xFFFFFFFFu);
    const auto g = make_packed_frame_laser_shot_2angles_view(ones.data(), ones.data() + 3, true);
    EXPECT_EQ(g.e2(0), -1);
    EXPECT_EQ(g.e3(0), -1);
    // All ones: signed e2 and e3 read −1, and unsigned e4 reads 15, its four bits set.
    EXPECT_EQ(g.e4(0), 15u);

    // trigger_debug_stattrig_table: element 1 occupies bits 40..75.
    words table(3, 0);
    // Element 1 starts at 4 + 36 = 40: e1 takes bits 40 to 59, and e2 takes bits 60 to 75.
    trigger_debug_stattrig_table_view::put_e1(table.data(), 1, 0xABCDEu);
    trigger_debug_stattrig_table_view::put_e2(table.data(), 1, 0x1234u);
    EXPECT_EQ(get_bits<20>(table.data(), 40), 0xABCDEu);
    EXPECT_EQ(get_bits<16>(table.data(), 60), 0x1234u);
    // The putters leave bits 0 to 7 and bits 76 to 95 zero.
    EXPECT_EQ(table[0] & 0xFFu, 0u);
    EXPECT_EQ(table[2] >> 12, 0u);
    const auto t = make_trigger_debug_stattrig_table_view(table.data(), table.data() + 3, true);
    // Three words: (96 − 4) / 36 = 2 elements.
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.e1(1), 0xABCDEu);
    EXPECT_EQ(t.e2(1), 0x1234u);
}

TEST(PacketViews, HousekeepingLayouts)
{
    // hk_ph_data field 27 (s16[8] at 456): value 1 is bits 472..487, across words 14 and 15.
    words ph(29, 0);
    // Value 1 starts at 456 + 16 = 472, bit 24 of word 14. Its low byte comes from word 14's top
    // byte and its high byte from word 15's low byte, giving 0xFFAB.
    ph[14] = 0xAB000000u;
    ph[15] = 0x000000FFu;
    const auto v = make_hk_ph_data_view(ph.data());
    EXPECT_EQ(v.f27(1), static_cast<std::int16_t>(0xFFAB));
    EXPECT_EQ(v.f27(0), 0);
    EXPECT_EQ(v.f27(2), 0);
    // Element 1 of 16-bit values from a word start lies at bit 16 of that word.
    EXPECT_EQ(element_cursor<16>(ph.data(), 1).bit, 16u);

    // hk_float64_param: the second 80-bit element starts at bit 16 of word 2.
    words params(5, 0);
    // 80-bit elements with no fixed part: element 1 starts at bit 80, bit 16 of word 2, where e1
    // lands.
    hk_float64_param_view::put_e1(params.data(), 1, 0xBEEF);
    hk_float64_param_view::put_e2(params.data(), 1, -2.5);
    EXPECT_EQ(params[2], 0xBEEFu << 16);
    // Five words: 160 / 80 = 2 elements.
    const auto p = make_hk_float64_param_view(params.data(), params.data() + 5, true);
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p.e1(1), 0xBEEFu);
    EXPECT_EQ(p.e2(1), -2.5);
    EXPECT_EQ(p.e2(0), 0.0);
}

TEST(PacketViews, SensorLayouts)
{
    // S10DOF_calib_indexed: float vectors at bit 8, every float across two words.
    words calib(52, 0);
    // f1 comes before the float array at bit 8. f2 value 2 starts at 8 + 2 · 32 = 72, bit 8 of
    // word 2, so it spans words 2 and 3.
    S10DOF_calib_indexed_view::put_f1(calib.data(), 9);
    S10DOF_calib_indexed_view::put_f2(calib.data(), 2, 1.5f);
    const auto c = make_S10DOF_calib_indexed_view(calib.data());
    EXPECT_EQ(c.f1(), 9u);
    EXPECT_EQ(c.f2(2), 1.5f);
    EXPECT_EQ(get_bits_float(calib.data(), 72), 1.5f);
    EXPECT_NE(calib[2], 0u);
    EXPECT_NE(calib[3], 0u);

    // mta_settings_3 shares imu_timing's layout; fields 2 and 3 out of line too.
    words timing(6, 0);
    imu_timing_view::put_f2(timing.data(), 3.25f);
    imu_timing_view::put_f3(timing.data(), -0.5f);
    const auto t = make_imu_timing_view(timing.data());
    EXPECT_EQ(t.f2(), 3.25f);
    // The out-of-line readers take a cursor and read relative to its bit.
    EXPECT_EQ(float_at_bit8(t.cursor), 3.25f);
    EXPECT_EQ(float_at_bit40(t.cursor), -0.5f);
    words shifted(7, 0);
    put_bits_float(3.25f, shifted.data(), 3 + 8);
    // A cursor at bit 3 moves the read to bit 11.
    EXPECT_EQ(float_at_bit8(field_cursor{shifted.data(), 3}), 3.25f);
}

TEST(PacketViews, WaveformLayouts)
{
    // sbl_dg_channel_expsum: elements from bit 132, every f64 across three words.
    words expsum(5 + 8, 0);
    // Element 0 begins at bit 132, bit 4 of word 4, so e1 reaches into word 6.
    sbl_dg_channel_expsum_view::put_e1(expsum.data(), 0, 1.0 / 3.0);
    sbl_dg_channel_expsum_view::put_e4(expsum.data(), 0, -1e300);
    EXPECT_NE(expsum[4], 0u);
    EXPECT_NE(expsum[6], 0u);
    const auto e = make_sbl_dg_channel_expsum_view(expsum.data(), expsum.data() + 13, true);
    // Thirteen words hold a single element.
    EXPECT_EQ(e.size(), 1u);
    EXPECT_EQ(e.e1(0), 1.0 / 3.0);
    EXPECT_EQ(e.e4(0), -1e300);
    EXPECT_EQ(e.element(0).bit, 4u);

    // sbl_dg_filter field 11: char[256] at bit 322, not byte-aligned.
    words filter(75, 0);
    // Field 11 starts at bit 322, bit 2 of word 10, so character 1 lies at bit 330.
    const std::string text = "low-pass";
    for (std::size_t j = 0; j < text.size(); ++j)
        sbl_dg_filter_view::put_f11(filter.data(), j, text[j]);
    sbl_dg_filter_view::put_f12(filter.data(), 0xFFFF);
    const auto f = make_sbl_dg_filter_view(filter.data());
    // f11_text stops at the first NUL, here after eight characters.
    EXPECT_EQ(f.f11_text(), "low-pass");
    EXPECT_EQ(get_bits<8>(filter.data(), 322 + 8), static_cast<std::uint8_t>('o'));
    EXPECT_EQ(f.f12(), 0xFFFFu);
    EXPECT_EQ(f.f10(), 0u);
    // The fixed part is all 75 words.
    EXPECT_EQ(sbl_dg_filter_extent(f), filter.data() + 75);

    // A character array without NUL yields all its characters.
    words fw(96, 0x41414141u);
    EXPECT_EQ(make_firmware_view(fw.data()).f3_text(), std::string(16, 'A'));
}

TEST(PacketViews, ArrayElementCursors)
{
    const std::uint32_t a[4] = {};
    // 8-bit value 5 lies at bit 40: word 1, bit 8. 24-bit value 2 lies at bit 48: word 1, bit 16.
    // 64-bit value 1 lies at word 2.
    EXPECT_EQ(element_cursor_8(a, 5).word, a + 1);
    EXPECT_EQ(element_cursor_8(a, 5).bit, 8u);
    EXPECT_EQ(element_cursor_24(a, 2).word, a + 1);
    EXPECT_EQ(element_cursor_24(a, 2).bit, 16u);
    EXPECT_EQ(element_cursor_32(a, 3).word, a + 3);
    EXPECT_EQ(element_cursor_32(a, 3).bit, 0u);
    EXPECT_EQ(element_cursor_64(a, 1).word, a + 2);

    // laser_shot_utctime_origin_direction field 4: s24[3] at 120.
    words body(6, 0);
    // Value 2 of f4 starts at 120 + 2 · 24 = 168.
    laser_shot_utctime_origin_direction_view::put_f4(body.data(), 2, -5);
    const auto v = make_laser_shot_utctime_origin_direction_view(body.data());
    EXPECT_EQ(v.f4(2), -5);
    EXPECT_EQ(v.f4(1), 0);
    EXPECT_EQ((get_bits<24, true>(body.data(), 168)), -5);
}
