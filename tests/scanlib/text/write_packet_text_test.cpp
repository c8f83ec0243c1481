// The frame around every packet's text: layout choice, raw words of unknown ids,
// field-less packets, body length checks and the stream's own settings.

#include "packets/views.hpp"
#include "text_fixture.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <stdexcept>

using namespace scanlib;
using namespace scanlib::text_test;

namespace {

// Prints the body as a packet of id 9999, first checking that the catalogue has no entry for it,
// so the raw-word path is the one taken.
bool raw_text(const std::vector<std::uint32_t>& body, std::ostream& os)
{
    constexpr std::uint32_t unknown_id = 9999;
    EXPECT_EQ(packet_index_of({unknown_id, 0}), catalogue_index::unknown);
    return write_packet_text(body.data(), body.data() + body.size(), unknown_id, 0, os);
}

// Looks the layout up from an id and version rather than a catalogue index, so versions absent
// from the catalogue can be tried.
std::string text_of(packet_id id, const std::vector<std::uint32_t>& body)
{
    std::ostringstream os;
    write_packet_text(body.data(), body.data() + body.size(), id.id, id.version, os);
    return os.str();
}

// The text a too-short body leaves: the range error's message, and no output.
std::string refusal(packet_index index, std::size_t words)
{
    const std::vector<std::uint32_t> body(words, 0x41414141u);
    std::ostringstream os;
    const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
    try {
        write_packet_text(body.data(), body.data() + body.size(), e.id, e.version, os);
    } catch (const std::range_error& error) {
        // A refused body must write nothing before the throw, so partial text cannot pass.
        EXPECT_EQ(os.str(), "");
        return error.what();
    }
    // A body that is not refused returns its text behind a prefix, so the failed comparison shows
    // what was printed.
    return "printed: " + os.str();
}

} // namespace

TEST(WritePacketText, UnknownIdPrintsItsWordsInHexAndRestoresTheStream)
{
    std::ostringstream os;
    os << std::setprecision(3);
    EXPECT_TRUE(raw_text({0x00000000, 0xFFFFFFFF, 0x1A}, os));
    // Each word is preceded by a comma and a space and printed in hex with a 0x prefix, except
    // zero, which prints bare.
    EXPECT_EQ(os.str(), ", 0, 0xffffffff, 0x1a");
    // After the call, the caller's decimal base and precision 3 are in force again: 26 and 1.25.
    os << ' ' << 26 << ' ' << 1.25;
    EXPECT_EQ(os.str(), ", 0, 0xffffffff, 0x1a 26 1.25");

    std::ostringstream upper;
    upper << std::uppercase;
    raw_text({0xABCDEF}, upper);
    // The caller's uppercase flag stays in force inside the call, giving 0X and capital digits.
    EXPECT_EQ(upper.str(), ", 0XABCDEF");

    std::ostringstream empty;
    EXPECT_TRUE(raw_text({}, empty));
    // An empty body of an unknown id prints nothing and still reports success.
    EXPECT_EQ(empty.str(), "");
}

TEST(WritePacketText, PacketsWithoutFieldsPrintNothing)
{
    int fieldless = 0;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        // Entries with the frame_start layout have no fields; the loop starts after index 0.
        if (packet_layouts[static_cast<std::size_t>(i)].layout != layout_index::frame_start)
            continue;
        ++fieldless;
        // For these entries, neither extra words nor an empty body is refused, and nothing is
        // printed.
        EXPECT_EQ(body_text(i, {1, 2, 3}), "") << packet_catalogue[i].name;
        EXPECT_EQ(body_text(i, {}), "") << packet_catalogue[i].name;
    }
    EXPECT_EQ(fieldless, 17);
}

TEST(WritePacketText, NewerVersionsPrintWithTheNewestKnownLayout)
{
    const std::vector<std::uint32_t> body(16, 0x3FC00000u);
    const auto& newest = packet_catalogue[catalogue_index::inclination_device_4axes_offset];
    ASSERT_EQ(newest.id, 6u);
    // Version 5 of id 6 is not in the catalogue; it prints like the newest id 6 entry, not like
    // the older inclination_device.
    EXPECT_EQ(text_of({6, 5}, body), body_text(catalogue_index::inclination_device_4axes_offset, body));
    EXPECT_NE(text_of({6, 5}, body), body_text(catalogue_index::inclination_device, body));

    // The 42 prints in decimal, not as the 0x2a of the raw path, so a catalogue layout for id
    // 65226 serves version 3.
    EXPECT_EQ(text_of({65226, 3}, {42}), ", 42");
}

TEST(WritePacketText, SequenceHoldsEveryWholeElementOfTheBody)
{
    // arange_table: a float, then 16-bit elements from bit 32.
    const packet_index arange = catalogue_index::arange_table;
    // One word holds only the float; no element follows, so the sequence prints empty.
    EXPECT_EQ(body_text(arange, {0}), ", 0.0000000000000000e+00, []");
    // Each word after the float holds two elements, low half first: 0x00020001 gives 1 and then 2.
    EXPECT_EQ(body_text(arange, {0, 0x00020001, 0x00040003}),
              ", 0.0000000000000000e+00, [{1}, {2}, {3}, {4}]");
    // With no words even the float is missing, and the refusal still names the sequence.
    EXPECT_EQ(refusal(arange, 0), "Missing data for sequence.");

    // device_geometry: fixed part 424 bits, elements 96 bits
    const packet_index geometry = catalogue_index::device_geometry;
    // 13 words are 416 bits, short of the 424-bit fixed part.
    EXPECT_EQ(refusal(geometry, 13), "Missing data for sequence.");
    // 14 and 17 words both print an empty sequence, while 18 words print at least one element,
    // which closes in a float field.
    EXPECT_TRUE(body_text(geometry, std::vector<std::uint32_t>(14)).ends_with(", []"));
    EXPECT_TRUE(body_text(geometry, std::vector<std::uint32_t>(17)).ends_with(", []"));
    EXPECT_TRUE(body_text(geometry, std::vector<std::uint32_t>(18)).ends_with("00e+00}]"));
}

// Fixed fields are read at their positions without a length of their own: a body
// that ends inside them is refused before anything is read, as a sequence body
// shorter than its fixed part is.
TEST(WritePacketText, FixedBodyShorterThanItsFieldsIsRefused)
{
    // Fixed layouts are refused with the sequence message too.
    EXPECT_EQ(refusal(catalogue_index::IMU_data, 3), "Missing data for sequence.");
    EXPECT_EQ(refusal(catalogue_index::IMU_data, 0), "Missing data for sequence.");
    EXPECT_EQ(refusal(catalogue_index::sbl_dg_filter, 74), "Missing data for sequence.");
    EXPECT_EQ(refusal(catalogue_index::unsolicited_message_2, 63), "Missing data for sequence.");
    EXPECT_EQ(body_text(catalogue_index::IMU_data, {1, 2, 3, 4, 5, 6}), ", 1, 2, 0, 3, 0, 4, 0");
}

TEST(WritePacketText, JsonParametersText)
{
    const packet_index json = catalogue_index::json_parameters;
    // One word and no words are both refused, with the utf8seq message.
    EXPECT_EQ(refusal(json, 1), "Buffer too small for utf8seq.");
    EXPECT_EQ(refusal(json, 0), "Buffer too small for utf8seq.");
    EXPECT_EQ(body_text(json, {7, 0x00007D7B}), ", 7, {}");
    // The flat form writes the brace pair as {, }.
    EXPECT_EQ(flat_text(json, {7, 0x00007D7B}), ", 7, {, }");
    // The string stops at the first zero byte: four nonzero bytes print whole, and in the next
    // case the third word's zero bytes end it before the fourth word is reached.
    EXPECT_EQ(body_text(json, {7, 0x64636261}), ", 7, abcd");
    EXPECT_EQ(body_text(json, {7, 0x64636261, 0x00006665, 0x68676665}), ", 7, abcdef");
    // A string whose first byte is zero prints empty, in flat form or not.
    EXPECT_EQ(body_text(json, {7, 0}), ", 7, ");
    EXPECT_EQ(flat_text(json, {7, 0}), ", 7, ");
}

TEST(WritePacketText, PrintsInItsOwnFormatAndLeavesTheCallersInForce)
{
    std::ostringstream os;
    os << std::hex << std::setprecision(3) << std::showpos;
    const auto flags = os.flags();
    const auto& e = packet_catalogue[catalogue_index::gimbal_angles];
    const std::vector<std::uint32_t> three{255, 0x3FC00000, 0xBF800000};
    EXPECT_TRUE(write_packet_text(three.data(), three.data() + 3, e.id, e.version, os));
    // Inside the call, hex and precision 3 do not apply, but the caller's showpos still signs the
    // floats.
    EXPECT_EQ(os.str(), ", 255, +1.5000000000000000e+00, -1.0000000000000000e+00");
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.precision(), 3);
}

TEST(WritePacketText, StreamThatIsNotGoodGetsNothing)
{
    for (const packet_index index :
         {catalogue_index::IMU_data, catalogue_index::arange_table, catalogue_index::unknown}) {
        std::ostringstream os;
        // With badbit set, the call returns false and writes nothing, for a fixed, a sequence and
        // an unknown layout alike.
        os.setstate(std::ios_base::badbit);
        const auto& e = packet_catalogue[static_cast<std::size_t>(index)];
        const std::vector<std::uint32_t> body(4, 1);
        // The unknown case uses id 9999, as raw_text does, so the raw-word path is taken.
        const std::uint32_t id = index == catalogue_index::unknown ? 9999 : e.id;
        EXPECT_FALSE(write_packet_text(body.data(), body.data() + 4, id, e.version, os));
        EXPECT_EQ(os.str(), "");
    }
}

TEST(WritePacketText, StreamExceptionLeavesTheCallersSettings)
{
    // A plain streambuf's overflow returns eof, so the first character written sets badbit, and
    // exceptions() turns that into std::ios_base::failure.
    struct refusing_buffer : std::streambuf {
    } refusing;
    for (const std::uint32_t id : {61u /* IMU_data */, 9999u /* unknown */}) {
        std::ostream os(&refusing);
        os << std::hex << std::setprecision(3);
        const auto flags = os.flags();
        os.exceptions(std::ios_base::badbit);
        const std::vector<std::uint32_t> body(4, 1);
        EXPECT_THROW(write_packet_text(body.data(), body.data() + 4, id, 0, os),
                     std::ios_base::failure);
        // The caller's flags and precision are back even though the call left by an exception.
        EXPECT_EQ(os.flags(), flags);
        EXPECT_EQ(os.precision(), 3);
    }
}
