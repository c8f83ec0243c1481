/*
 * Round-trips packet records through rxp_ostream and rxp_istream over in-memory connections. The
 * writer's output is decoded back with decoder_rxpmarker. This checks when a record gets the
 * one-word coded start from the last header's id list, when it goes out explicitly, and which
 * records are refused. The reader checks cover the id each packet is named by, and the raw bytes
 * still buffered after the connection is dropped.
 */
#include "override_fixture.hpp"
#include "text/packet_record.hpp"
#include "override/rxp_stream.hpp"

#include "memory_rconnection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace override_test;
using scanlib::packet_id;
using scanlib::packet_record;

packet_record record_of(std::uint32_t id, std::uint32_t version, const words& body)
{
    packet_record r;
    r.id = id;
    r.version = version;
    r.assign(words(body));
    return r;
}

// The packets an rxp_ostream wrote, as the decoder reads them back.
std::vector<rxp_packet> packets_of(const std::vector<char>& bytes)
{
    auto c = std::make_shared<test_support::memory_rconnection>(bytes);
    scanlib::decoder_rxpmarker decoder(c, 1024, 340, false);
    std::vector<rxp_packet> result;
    for (scanlib::basic_buffer block;;) {
        decoder.get(block);
        if (block.empty())
            return result;
        result.emplace_back(block.begin, block.end);
    }
}

TEST(RxpOstream, EncodesAgainstTheIdListOfTheHeaderItWrote)
{
    std::vector<char> bytes;
    {
        scanlib::rxp_ostream out;
        out.open(std::make_shared<scanlib::mem_wconnection>(&bytes));
        const rxp_packet header = header_packet("T", "B", "S", {0x00010000, 0x000A0002, 0x000B0000});
        out.write(record_of(1, 0, words(header.begin() + 2, header.end())));
        // Code 2, since 10.2 is second in the header's id list: codes count positions from 1. The
        // body word 0xFFFFFF00 comes back unchanged after decoding.
        out.expect({10, 2}).write(record_of(10, 2, {0xFFFFFF00, 4}));
        // 2.0 is not in the id list, so it goes out explicitly: 0xFFFFFFFF, then id << 16 |
        // version, here 0x00020000.
        out.expect({0, 0}).write(record_of(2, 0, {}));
        out.write(record_of(65535, 65535, {1}));
        // A header without ids leaves no codes.
        out.write(record_of(1, 0, words(12, 0)));
        out.write(record_of(10, 2, {5}));
        out.close();
    }
    const std::vector<rxp_packet> expected = {
        header_packet("T", "B", "S", {0x00010000, 0x000A0002, 0x000B0000}),
        {0xFFFFFF02, 0xFFFFFF00, 4},
        {0xFFFFFFFF, 0x00020000},
        {0xFFFFFFFE, 1},
        header_packet("", "", "", {}),
        {0xFFFFFFFF, 0x000A0002, 5},
    };
    EXPECT_EQ(packets_of(bytes), expected);
}

TEST(RxpOstream, RefusesPacketsItCannotWrite)
{
    std::vector<char> bytes;
    scanlib::rxp_ostream out;
    out.open(std::make_shared<scanlib::mem_wconnection>(&bytes));
    // The next write must carry exactly 13.0; the same id with another version counts as a
    // mismatch.
    out.expect({13, 0});
    try {
        out.write(record_of(13, 1, {}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "rxp_ostream: id mismatch: expected 13.0 got 13.1");
    }
    out.expect({0, 0});
    // 65535 body words plus the two start words make 65537, past the 65535-word packet that the
    // last write below just fits.
    EXPECT_THROW(out.write(record_of(13, 0, words(65535, 1))), std::out_of_range);
    // A header of 11 words is one short of the 12 that come before its id list.
    EXPECT_THROW(out.write(record_of(1, 0, words(11, 0))), std::range_error);
    out.write(record_of(13, 0, words(65533, 1)));
    out.close();
    const std::vector<rxp_packet> written = packets_of(bytes);
    // Neither the mismatch nor the two refused writes left bytes behind: only the last record, 2 +
    // 65533 = 65535 words, was written.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 65535u);
}

TEST(RxpIstream, NamesPacketsByTheCodesOfTheHeadersItPasses)
{
    scanlib::rxp_istream in;
    packet_id id{7, 7};
    in.next(id);
    EXPECT_TRUE(in.end);
    EXPECT_EQ(id, (packet_id{7, 7}));

    const std::vector<rxp_packet> packets = {
        {0xFFFFFF01, 1},
        header_packet("T", "B", "S", {0x000D0000}),
        {0xFFFFFF01, 2, 3},
        {0xFFFFFFFF, 0x00150001, 4},
        {0xFFFFFF01, 5},
    };
    in.open(std::make_shared<test_support::memory_rconnection>(
        test_support::rxp_bytes(packets, false)));
    EXPECT_TRUE(in.is_open());
    std::vector<packet_id> ids;
    packet_record r;
    // Code 1 before any header names 0.1, id 0 with the code as version; after the header, code 1
    // names 13.0, even after the explicit 21.1 between them.
    for (in.next(id); !in.end; in.next(id)) {
        ids.push_back(id);
        in.get(r);
    }
    const std::vector<packet_id> expected = {{0, 1}, {1, 0}, {13, 0}, {21, 1}, {13, 0}};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(words(r.begin, r.end), words{5});
}

TEST(RxpIstream, ADetachedStreamStillHandsOutWhatItReadAhead)
{
    const std::vector<rxp_packet> packets = {{0xFFFFFF01, 1}, {0xFFFFFF02, 0xFFFFFF00}};
    scanlib::rxp_istream in;
    in.open(std::make_shared<test_support::memory_rconnection>(
        test_support::rxp_bytes(packets, false)));
    packet_id id{};
    // next reads the first packet and keeps the bytes it read past it.
    in.next(id);
    EXPECT_NE(in.open(nullptr), nullptr);
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.end);
    std::uint32_t raw[4] = {};
    // read_raw counts bytes: 4 hands out one word, 0xFFFFFF02, the start of the second packet.
    EXPECT_EQ(in.read_raw(raw, 4), 4u);
    EXPECT_EQ(raw[0], 0xFFFFFF02u);
    // The remaining 8 bytes are the two words of 0xFFFFFF00 in its escaped form.
    EXPECT_EQ(in.read_raw(raw, 100), 8u);
    EXPECT_EQ(raw[0], 0xFFFFFF00u); // still escaped
    EXPECT_EQ(raw[1], 0x000000FFu);
    EXPECT_EQ(in.read_raw(raw, 100), 0u);
}

} // namespace
