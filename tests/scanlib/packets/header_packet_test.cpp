/*
 * Checks that decode_header_packet turns a header body into a header_record, and that
 * make_header_output_view lays a new header packet into free buffer space. header_body builds
 * bodies the way the decoder reads them: three 16-byte texts in words 0 to 11, then one word per
 * id with the id in the upper 16 bits and the version in the lower 16. The tests fix the accepted
 * body lengths, from 12 words up to 12 plus 254 ids, and the range_error texts for bodies outside
 * them.
 */
#include "packets/header_packet.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;

namespace {

// A header body: three 16-byte texts, then one word per listed id.
std::vector<std::uint32_t> header_body(const std::string& type_id, const std::string& build,
                                       const std::string& serial, std::size_t ids)
{
    // Zero-filled, so a text shorter than 16 bytes is followed by NULs: "ABC-1" leaves bytes 5 to
    // 15 zero.
    std::vector<std::uint32_t> body(12 + ids);
    auto* bytes = reinterpret_cast<char*>(body.data());
    std::memcpy(bytes, type_id.data(), type_id.size());
    std::memcpy(bytes + 16, build.data(), build.size());
    std::memcpy(bytes + 32, serial.data(), serial.size());
    // Id i becomes (100 + i) << 16 | i % 4, so i = 2 gives id 102, version 2.
    for (std::uint32_t i = 0; i < ids; ++i)
        body[12 + i] = (100 + i) << 16 | (i % 4);
    return body;
}

} // namespace

TEST(HeaderRecord, CopiesTextsAndIds)
{
    // The build text fills its field: no NUL follows it.
    const auto body = header_body("ABC-1", "0123456789abcdef", "S/N 42", 3);
    const header_record r = decode_header_packet(body.data(), body.data() + body.size());
    EXPECT_EQ(std::string(r.type_id), "ABC-1");
    EXPECT_EQ(std::string(r.build, 16), "0123456789abcdef");
    EXPECT_EQ(std::string(r.serial), "S/N 42");
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.ids[0].id, 100);
    EXPECT_EQ(r.ids[0].version, 0);
    EXPECT_EQ(r.ids[2].id, 102);
    EXPECT_EQ(r.ids[2].version, 2);

    // An untouched view: reading the record must mark its id list touched up to the last id read,
    // index 2 of three.
    const auto view = make_view<header_view>(body.data(), body.data() + body.size(), false);
    get_header_record(view);
    EXPECT_TRUE(view.seq.touched);
    EXPECT_EQ(view.seq.max_index, 2u);
}

TEST(HeaderRecord, BodyLengthLimits)
{
    const auto texts_only = header_body("", "", "", 0);
    EXPECT_EQ(decode_header_packet(texts_only.data(), texts_only.data() + 12).count, 0u);
    try {
        // One word short of the 12 text words, so it fails with the same error a view gives for a
        // body shorter than its fixed part.
        decode_header_packet(texts_only.data(), texts_only.data() + 11);
        ADD_FAILURE() << "an 11-word body was accepted";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Missing data for sequence.");
    }

    // The largest list a record holds: 254 ids, the last being 100 + 253.
    const auto full = header_body("", "", "", 254);
    const header_record r = decode_header_packet(full.data(), full.data() + full.size());
    EXPECT_EQ(r.count, 254u);
    EXPECT_EQ(r.ids[253].id, 353);

    // A record holds 254 ids; a longer list is refused rather than written past it.
    const auto too_long = header_body("", "", "", 255);
    try {
        decode_header_packet(too_long.data(), too_long.data() + too_long.size());
        ADD_FAILURE() << "255 ids were accepted";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "get_header_record: header lists 255 packet ids, more than 254");
    }
}

TEST(HeaderPacket, OutputViewOverFreeSpace)
{
    // Two header words plus the 12-word fixed body, with no room for ids; the fill shows which
    // words were written.
    std::vector<std::uint32_t> space(14, 0xDEADBEEFu);
    basic_buffer buffer{space.data(), space.data() + space.size(), space.data() + space.size()};
    const header_output_view out = make_header_output_view(buffer);
    EXPECT_EQ(space[0], 0xFFFFFFFFu);
    // The first two words are the explicit escape and an id word naming id 1, version 0.
    EXPECT_EQ(space[1], 0x00010000u);
    EXPECT_EQ(out.header.body, space.data() + 2);
    EXPECT_EQ(out.header.end, space.data() + 14);
    // 14 − 2 − 12 leaves no id slots, and the new body starts untouched.
    EXPECT_EQ(out.body.size(), 0u);
    EXPECT_FALSE(out.body.seq.touched);
    EXPECT_EQ(&out.buffer, &buffer);

    space.assign(20, 0);
    buffer = {space.data(), space.data() + space.size(), space.data() + space.size()};
    // 20 − 2 − 12 = 6 id slots.
    EXPECT_EQ(make_header_output_view(buffer).body.size(), 6u);

    // 13 words miss one of the 14 needed; 1 and 0 words are shorter still.
    for (const std::size_t words : {13u, 1u, 0u}) {
        std::vector<std::uint32_t> small(words, 0xDEADBEEFu);
        basic_buffer b{small.data(), small.data() + small.size(), small.data() + small.size()};
        try {
            make_header_output_view(b);
            ADD_FAILURE() << words << " words were taken";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "Missing data for sequence.");
        }
    }
}
