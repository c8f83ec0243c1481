/*
 * Tests how reading a scan applies its override file beside it: the header must be verified before
 * any entry applies, matched packets are replaced or deleted, new packets are appended, and the
 * stretch up to the header's context_end is re-encoded. Each test builds the fixture's packets,
 * may change them, and has read_scan write scan.rxp and scan.pxp into a temporary folder before
 * reading the scan back. Results are compared packet by packet, and read_error catches the
 * exception text. The packets after the rewrite stay as the file holds them.
 */
#include "override_fixture.hpp"

#include <boost/property_tree/json_parser/error.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace override_test;

// The header's context_end {0xFFFFFF03, 0x00010000} as the rewrite gives it back: under code 3,
// with nine body words, the first kept and the eight added ones zero.
const rxp_packet rewritten_context_end{0xFFFFFF03, 0x00010000, 0, 0, 0, 0, 0, 0, 0, 0};

// The explicit counter_sync ahead of the header's context_end comes back under its code 1, while
// in[4] after the context_end stays explicit.
TEST(ApplyOverride, AnEmptyOverrideReencodesTheStartAndLeavesTheRestAsItStood)
{
    test_support::temp_folder folder;
    const std::vector<rxp_packet> in = scan_packets();
    const std::vector<rxp_packet> expected = {
        in[0],
        {0xFFFFFF01, 7, 8}, // now under its code
        in[2],
        rewritten_context_end,
        in[4], // read ahead: still explicit, its escaped word intact
        in[5],
    };
    // Even "{}" makes read_scan write scan.pxp, so the rewrite runs with no entries at all; an
    // empty text writes no file.
    EXPECT_EQ(read_scan(folder, in, "{}"), expected);
}

TEST(ApplyOverride, WithoutOverrideFileTheScanReadsUnchanged)
{
    test_support::temp_folder folder;
    // With no scan.pxp in a fresh folder the packets, context_end included, come back just as they
    // were written.
    EXPECT_EQ(read_scan(folder, scan_packets(), ""), scan_packets());
}

TEST(ApplyOverride, VerifiesThenReplacesDeletesAndAppendsBeforeTheHeaderContextEnd)
{
    test_support::temp_folder folder;
    const std::vector<rxp_packet> in = scan_packets();
    // The verification checks header field 0 and field 2; version -1 in the header_device
    // identification still matches its version 0; "80" and "2.5" show that numbers may come as
    // strings; the empty new_packet adds nothing.
    const std::string text = R"({
        "file_verification": [{"ID": [1, 0], "contentID": [[0, "VZ-TEST"], [2, "S123"]]}],
        "packets": [
            {"existing_packet_identification": {"ID": [13, 0], "contentID": [[0, "7"], [1, "8"]]},
             "new_packet": {"ID": [13, 0], "content": [70, "80"]}},
            {"existing_packet_identification": {"ID": [111, -1], "contentID": [[2, "ABCD"], [3, "dev"]]}},
            {"new_packet": {"ID": [2, 0], "content": [0.5, 1, 2, "2.5"]}},
            {"new_packet": {}}
        ]})";
    // The expected body words of units hold the bit patterns of its floats, copied into integers.
    const float half = 0.5f;
    const float two_and_half = 2.5f;
    std::uint32_t half_bits, two_and_half_bits;
    std::memcpy(&half_bits, &half, 4);
    std::memcpy(&two_and_half_bits, &two_and_half, 4);
    // The counter_sync becomes 70, 80 under code 1, header_device is deleted, and units goes in
    // before the context_end, written with explicit id 0x00020000 because the header does not list
    // it.
    const std::vector<rxp_packet> expected = {
        in[0],
        {0xFFFFFF01, 70, 80},
        {0xFFFFFFFF, 0x00020000, half_bits, 1, 2, two_and_half_bits}, // units: not in the list
        rewritten_context_end,
        in[4],
        in[5],
    };
    EXPECT_EQ(read_scan(folder, in, text), expected);
}

TEST(ApplyOverride, EntriesApplyOnlyOnceVerificationHasCompleted)
{
    test_support::temp_folder folder;
    const std::vector<rxp_packet> in = scan_packets();
    // Once it has been re-encoded, the untouched counter_sync keeps its values under code 1.
    const rxp_packet coded_counter_sync{0xFFFFFF01, 7, 8};

    // The header completes the verification, so the counter_sync after it is deleted.
    EXPECT_EQ(read_scan(folder, in, R"({
        "file_verification": [{"ID": [1, -1], "contentID": []}],
        "packets": [{"existing_packet_identification": {"ID": [13, 0], "contentID": []}}]})")[1],
              in[2]);

    // Two entries: the counter_sync is only verified, and its replacement is
    // appended instead.
    const std::vector<rxp_packet> appended = {
        in[0], coded_counter_sync, in[2], {0xFFFFFF01, 1, 2}, rewritten_context_end, in[4], in[5]};
    // The second verification entry takes the counter_sync, so the replacement entry never finds
    // it, and its new packet (1, 2) is appended before the context_end.
    EXPECT_EQ(read_scan(folder, in, R"({
        "file_verification": [{"ID": [1, 0], "contentID": []}, {"ID": [13, 0], "contentID": []}],
        "packets": [{"existing_packet_identification": {"ID": [13, 0], "contentID": []},
                     "new_packet": {"ID": [13, 0], "content": [1, 2]}}]})"),
              appended);

    // A verification that never completes changes no content and adds nothing.
    const std::vector<rxp_packet> unchanged = {
        in[0], coded_counter_sync, in[2], rewritten_context_end, in[4], in[5]};
    // The serial S124 fails against S123, so both the deletion and the addition are dropped,
    // although the start is still re-encoded.
    EXPECT_EQ(read_scan(folder, in, R"({
        "file_verification": [{"ID": [1, 0], "contentID": [[2, "S124"]]}],
        "packets": [{"existing_packet_identification": {"ID": [13, 0], "contentID": []}},
                    {"new_packet": {"ID": [13, 0], "content": [1, 2]}}]})"),
              unchanged);
}

TEST(ApplyOverride, EachEntryReplacesTheFirstPacketItMatchesAndNoOther)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // A second counter_sync (7, 9) now stands at index 2, after the first one (7, 8).
    in.insert(in.begin() + 2, {0xFFFFFF01, 7, 9});
    // Both entries match 7 at field 0; the pair with field -1 does not stop the first entry from
    // matching.
    const std::string text = R"({"packets": [
        {"existing_packet_identification": {"ID": [13, -1], "contentID": [[0, "7"], [-1, "x"]]},
         "new_packet": {"ID": [13, 0], "content": [1, 1]}},
        {"existing_packet_identification": {"ID": [13, -1], "contentID": [[0, "7"]]},
         "new_packet": {"ID": [13, 0], "content": [2, 2]}}]})";
    const std::vector<rxp_packet> out = read_scan(folder, in, text);
    // Replacements keep the count: nothing is deleted or added here.
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[1], (rxp_packet{0xFFFFFF01, 1, 1}));
    // The second entry would also match (7, 8), but the first entry has already taken that packet,
    // so it replaces (7, 9).
    EXPECT_EQ(out[2], (rxp_packet{0xFFFFFF01, 2, 2}));
}

TEST(ApplyOverride, ANewHeaderMayChangeTheBuildAndTheIdList)
{
    test_support::temp_folder folder;
    // After the three texts the content gives version then id for each listed id: 0, 111 codes
    // 111.0 as 1 and 0, 13 codes 13.0 as 2.
    const std::vector<rxp_packet> in = scan_packets();
    // counter_sync and header_device swap codes.
    const std::string text = R"({"packets": [
        {"existing_packet_identification": {"ID": [1, 0], "contentID": [[1, "1.0"]]},
         "new_packet": {"ID": [1, 0],
                        "content": ["VZ-TEST", "B2", "S123", 0, 111, 0, 13, 1, 21, 2, 10]}}]})";
    const std::vector<rxp_packet> out = read_scan(folder, in, text);
    // Guards the indexing below.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], header_packet("VZ-TEST", "B2", "S123",
                                    {0x006F0000, 0x000D0000, 0x00150001, 0x000A0002}));
    // counter_sync is now written under code 2.
    EXPECT_EQ(out[1], (rxp_packet{0xFFFFFF02, 7, 8}));
    // header_device keeps its body, under code 1.
    rxp_packet device = in[2];
    device[0] = 0xFFFFFF01;
    EXPECT_EQ(out[2], device);
}

TEST(ApplyOverride, TheRewriteEndsAtTheFirstShotStartPacket)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // After the erase, in[3] is the code 4 shot {0xFFFFFF04, 1, 2, 3}; the pushed explicit
    // counter_sync (3, 4) follows it as in[4].
    in.erase(in.begin() + 3, in.begin() + 5); // no context_end: the shot comes first
    in.push_back({0xFFFFFFFF, 0x000D0000, 3, 4});
    const std::string text = R"({"packets": [
        {"new_packet": {"ID": [13, 0], "content": [5, 6]}},
        {"existing_packet_identification": {"ID": [13, 0], "contentID": [[0, "3"]]}}]})";
    // The addition goes in before the shot, and the counter_sync (3, 4) after the shot is neither
    // matched nor re-encoded.
    const std::vector<rxp_packet> expected = {
        in[0], {0xFFFFFF01, 7, 8}, in[2], {0xFFFFFF01, 5, 6}, in[3], in[4]};
    EXPECT_EQ(read_scan(folder, in, text), expected);
}

TEST(ApplyOverride, AnotherContextEndIsRewrittenAndTheRewriteGoesOn)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // Another context's end with surplus words, and one without any body word.
    in.insert(in.begin() + 1, {0xFFFFFF03, 0x00020003, 0xFFFFFFFF, 5});
    in.insert(in.begin() + 1, {0xFFFFFF03});
    const std::string text = R"({"packets": [
        {"existing_packet_identification": {"ID": [13, 0], "contentID": []}}]})";
    // Both foreign ends are padded or cut to nine body words, with only the first kept: 0x00020003
    // survives and 0xFFFFFFFF, 5 become zero. The counter_sync is deleted and the rewrite goes on
    // to the header's end.
    const std::vector<rxp_packet> expected = {
        in[0],
        {0xFFFFFF03, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFFFFFF03, 0x00020003, 0, 0, 0, 0, 0, 0, 0, 0},
        in[4],
        rewritten_context_end,
        in[6],
        in[7]};
    EXPECT_EQ(read_scan(folder, in, text), expected);
}

TEST(ApplyOverride, AStreamWithoutEndOfContextIsRewrittenWholeWithoutAdditions)
{
    test_support::temp_folder folder;
    // Only the header and one explicit counter_sync.
    const std::vector<rxp_packet> in = {scan_packets()[0], {0xFFFFFFFF, 0x000D0000, 7, 8}};
    // The deletion applies, but with no context_end there is nowhere to append, so (1, 2) is
    // dropped.
    const std::vector<rxp_packet> expected = {in[0]};
    EXPECT_EQ(read_scan(folder, in, R"({"packets": [
        {"existing_packet_identification": {"ID": [13, 0], "contentID": []}},
        {"new_packet": {"ID": [13, 0], "content": [1, 2]}}]})"),
              expected);
}

TEST(ApplyOverride, ALongScanReadsWholeAfterTheRewrite)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // Third words from 0xFFFFFF00 to 0xFFFFFFFF look like packet starts; they must come back
    // unchanged inside the bodies.
    for (std::uint32_t i = 0; i < 3000; ++i)
        in.push_back({0xFFFFFF04, i, 0xFFFFFF00 + (i & 0xFF), i});
    std::vector<rxp_packet> expected = in;
    // Only the two words that the empty override re-encodes differ from the input.
    expected[1] = {0xFFFFFF01, 7, 8};
    expected[3] = rewritten_context_end;
    EXPECT_EQ(read_scan(folder, in, "{}"), expected);
}

// Every failure ends the reading of the scan with its own text.
TEST(ApplyOverride, ErrorTexts)
{
    struct error_case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // An unclosed prefix that each case finishes with its own new_packet.
    const std::string replace_counter_sync =
        R"({"packets": [{"existing_packet_identification": {"ID": [13, 0], "contentID": []}, )";
    // Missing nodes give the property tree's "No such node" text. contentID is needed only once
    // the ID matches, and versions must lie from 0 to 65535. Ids outside 16 bits, such as 65549
    // and -13, read as unknown.
    const std::vector<error_case> cases = {
        {"verification without ID", R"({"file_verification": [{"contentID": []}]})",
         "No such node (ID)"},
        {"matching verification without contentID", R"({"file_verification": [{"ID": [1, 0]}]})",
         "No such node (contentID)"},
        {"identification without ID",
         R"({"packets": [{"existing_packet_identification": {"contentID": []}}]})",
         "No such node (ID)"},
        {"new packet without content", replace_counter_sync + R"("new_packet": {"ID": [13, 0]}}]})",
         "No such node (content)"},
        {"new packet without ID", R"({"packets": [{"new_packet": {"content": [1, 2]}}]})",
         "No such node (ID)"},
        {"contentID beyond the fields",
         R"({"packets": [{"existing_packet_identification": {"ID": [13, 0], "contentID": [[0, "x"], [2, "y"]]}}]})",
         "error: bad contentID in pxp file"},
        {"unknown replacement id", replace_counter_sync + R"("new_packet": {"ID": [9999, 0], "content": []}}]})",
         "error: unknown id for new packet in pxp file"},
        {"unknown added id", R"({"packets": [{"new_packet": {"ID": [], "content": []}}]})",
         "error: unknown id for new packet in pxp file"},
        {"header for another packet",
         replace_counter_sync + R"("new_packet": {"ID": [1, 0], "content": ["VZ-TEST", "B", "S123"]}}]})",
         "error: cannot replace arbitrary package with a header package"},
        {"header of another serial",
         R"({"packets": [{"existing_packet_identification": {"ID": [1, 0], "contentID": []},
             "new_packet": {"ID": [1, 0], "content": ["VZ-TEST", "B", "S124"]}}]})",
         "error: cannot modify serial number or instrument type"},
        {"header of another type",
         R"({"packets": [{"existing_packet_identification": {"ID": [1, 0], "contentID": []},
             "new_packet": {"ID": [1, 0], "content": ["VZ-TESTS", "B", "S123"]}}]})",
         "error: cannot modify serial number or instrument type"},
        {"header that does not read",
         R"({"packets": [{"existing_packet_identification": {"ID": [1, 0], "contentID": []},
             "new_packet": {"ID": [1, 0], "content": ["VZ-TEST", 1234, "S123"]}}]})",
         "override: content does not match packet id: header (1.0)"},
        {"added header", R"({"packets": [{"new_packet": {"ID": [1, 0], "content": []}}]})",
         "error: cannot append a new header packet"},
        {"replacement that does not read", replace_counter_sync + R"("new_packet": {"ID": [13, 0], "content": [1]}}]})",
         "override: content does not match packet id: counter_sync (13.0)"},
        {"addition that does not read", R"({"packets": [{"new_packet": {"ID": [13, 0], "content": ["x", 2]}}]})",
         "override: content does not match packet id: counter_sync (13.0)"},
        // characters are read whole or not at all
        {"json_parameters text in one value",
         R"({"packets": [{"new_packet": {"ID": [155, 0], "content": [7, "{\"a\":1}"]}}]})",
         "override: content does not match packet id: json_parameters (155.0)"},
        {"rxp_parameters characters in quotes",
         R"({"packets": [{"new_packet": {"ID": [119, 0], "content": [2, "a", "b"]}}]})",
         "override: content does not match packet id: rxp_parameters (119.0)"},
        {"rxp_parameters number as one character",
         R"({"packets": [{"new_packet": {"ID": [119, 0], "content": [7, 12]}}]})",
         "override: content does not match packet id: rxp_parameters (119.0)"},
        // ids and versions are 16 bits on the stream: none is cut
        {"version above 16 bits", replace_counter_sync + R"("new_packet": {"ID": [13, 70000], "content": [1, 2]}}]})",
         "error: bad version for new packet 13 in pxp file: \"70000\" (0 to 65535)"},
        {"negative version", R"({"packets": [{"new_packet": {"ID": [57, -1], "content": []}}]})",
         "error: bad version for new packet 57 in pxp file: \"-1\" (0 to 65535)"},
        {"version that is no number", R"({"packets": [{"new_packet": {"ID": [57, "x"], "content": []}}]})",
         "error: bad version for new packet 57 in pxp file: \"x\" (0 to 65535)"},
        {"id above 16 bits", R"({"packets": [{"new_packet": {"ID": [65549, 0], "content": [1, 2]}}]})",
         "error: unknown id for new packet in pxp file"},
        {"negative id", R"({"packets": [{"new_packet": {"ID": [-13, 0], "content": [1, 2]}}]})",
         "error: unknown id for new packet in pxp file"},
        {"deleted header",
         R"({"packets": [{"existing_packet_identification": {"ID": [1, 0], "contentID": []}}]})",
         "internal error: parameter replacement 2"},
    };
    // One folder serves every case; each text is nonempty, so scan.rxp and scan.pxp are both
    // rewritten before each read.
    test_support::temp_folder folder;
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(folder, scan_packets(), c.text), c.expected);
    }
}

TEST(ApplyOverride, ScanErrorTexts)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // The header lists 21.1, so an explicit 21.2 is a mismatch.
    in[3] = {0xFFFFFFFF, 0x00150002, 0x00010000};
    EXPECT_EQ(read_error(folder, in, "{}"), "rxp_istream: id mismatch: expected 21.1 got 21.2");

    // A header without its texts, and one listing more ids than a header can code.
    in = scan_packets();
    // Three body words are too few for the header's texts.
    in[0] = {0xFFFFFFFF, 0x00010000, 1, 2, 3};
    EXPECT_EQ(read_error(folder, in, "{}"), "Missing data for sequence.");
    // Only asks that some error is raised.
    in[0] = header_packet("VZ-TEST", "1.0", "S123", words(300, 0x000D0000));
    EXPECT_NE(read_error(folder, in, "{}"), "");
}

TEST(ApplyOverride, BadJsonIsTheReadersErrorNamingTheOverrideFile)
{
    test_support::temp_folder folder;
    // Covers an unclosed array, text that is not JSON, very deep nesting and a key that is not a
    // string.
    for (const std::string& text :
         {std::string("{\"packets\": ["), std::string("not json"), std::string(100000, '['),
          "{\"a\": " + std::string(50000, '{'), std::string("{\n\n1}")}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THROW(read_scan(folder, scan_packets(), text),
                     boost::property_tree::json_parser::json_parser_error);
        const std::string error = read_error(folder, scan_packets(), text);
        // The text must begin with the scan.pxp path and an opening bracket for the line.
        EXPECT_EQ(error.rfind(folder.file("scan.pxp") + "(", 0), 0u) << error;
    }
    // "{\n\n1}" fails on its third line.
    EXPECT_EQ(read_error(folder, scan_packets(), "{\n\n1}"),
              folder.file("scan.pxp") + "(3): expected key string");
}

// A packet too short for its fields cannot be compared; the entry that names it is
// named with it, since the scan reads without that entry.
TEST(ApplyOverride, ATruncatedPacketNamedByAnEntryIsReportedWithTheEntry)
{
    test_support::temp_folder folder;
    std::vector<rxp_packet> in = scan_packets();
    // The second body word is missing.
    in[1] = {0xFFFFFFFF, 0x000D0000, 7}; // counter_sync: one of its two words
    // Without entries the short packet raises nothing.
    EXPECT_EQ(read_error(folder, in, "{}"), "");
    // Entries count from 1: entry 1 deletes header_device, and entry 2 is the one that names the
    // short counter_sync.
    EXPECT_EQ(read_error(folder, in, R"({"packets": [
        {"existing_packet_identification": {"ID": [111, 0], "contentID": [[0, "5"]]}},
        {"existing_packet_identification": {"ID": [13, 0], "contentID": [[0, "7"]]},
         "new_packet": {"ID": [13, 0], "content": [1, 2]}}]})"),
              "error: entry 2 of \"packets\" in pxp file names packet counter_sync (13.0), whose "
              "body of 1 words is too short for its fields: Missing data for sequence.");
    // The same holds for a verification entry naming it.
    EXPECT_EQ(read_error(folder, in, R"({"file_verification": [
        {"ID": [1, 0], "contentID": []}, {"ID": [13, 0], "contentID": [[1, "8"]]}]})"),
              "error: entry 2 of \"file_verification\" in pxp file names packet counter_sync "
              "(13.0), whose body of 1 words is too short for its fields: Missing data for "
              "sequence.");
}

// The characters of json_parameters and rxp_parameters that an override file can give:
// one value per character, and only those values that it does not quote (digits).
TEST(ApplyOverride, CharacterPacketsAreBuiltFromOneValuePerCharacter)
{
    test_support::temp_folder folder;
    const std::vector<rxp_packet> in = scan_packets();
    // 155 and 119 are not in the header's list, so they come back explicit. The first value is the
    // count, and each digit stands for one character.
    const std::vector<rxp_packet> out = read_scan(folder, in, R"({"packets": [
        {"new_packet": {"ID": [155, 0], "content": [3, 1, 2, 3]}},
        {"new_packet": {"ID": [119, 0], "content": [5, 4, 0, 9, 8, 7]}}]})");
    ASSERT_EQ(out.size(), in.size() + 2);
    // The digits 1, 2, 3 give the bytes 0x31, 0x32, 0x33, packed little-endian into 0x00333231.
    EXPECT_EQ(out[3], (rxp_packet{0xFFFFFFFF, 0x009B0000, 3, 0x00333231}));
    // The five characters "40987" fill one word and spill 0x37 into a second, zero-padded one.
    EXPECT_EQ(out[4], (rxp_packet{0xFFFFFFFF, 0x00770000, 5, 0x38393034, 0x00000037}));
}

} // namespace
