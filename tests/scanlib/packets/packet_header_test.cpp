/*
 * Exercises packet_id_codes, the table from one-byte codes to packet ids, together with the header
 * decoder and encoder built on it. load places a list of id words after 12 text words, as in a
 * header body, and runs packet_id_codes::load over an untouched view of it. The decode rows cover
 * each start-word form: 0xFFFFFFFF followed by an id word, the one-word 0xFFFFFFFE and 0xFFFFFFFD
 * forms, and 0xFFFFFFxx, whose low byte is a table code. The encode rows show which form each id
 * gets.
 */
#include "packets/packet_header.hpp"
#include "packets/views.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

using namespace scanlib;

namespace {

// The id word of a header list: entry(10, 2) is 0x000A0002.
std::uint32_t entry(std::uint32_t id, std::uint32_t version) { return id << 16 | version; }

// Loads `list` as the id list of a header body (12 text words, then the list).
void load(packet_id_codes& codes, const std::vector<std::uint32_t>& list)
{
    std::vector<std::uint32_t> body(12, 0x41414141u);
    body.insert(body.end(), list.begin(), list.end());
    const auto view = make_view<header_view>(body.data(), body.data() + body.size(), false);
    codes.load(view);
    // Loading touches the list only when it has entries, and reads it up to the last one.
    EXPECT_EQ(view.seq.touched, !list.empty());
    if (!list.empty()) {
        EXPECT_EQ(view.seq.max_index, list.size() - 1);
    }
}

packet_id_codes loaded(const std::vector<std::uint32_t>& list)
{
    packet_id_codes codes;
    load(codes, list);
    return codes;
}

} // namespace

TEST(PacketHeader, DecodesTheFourForms)
{
    const packet_id_codes five = loaded({entry(10, 2), entry(1, 0), entry(3, 0), entry(4, 0),
                                         entry(61, 0)});
    struct row {
        std::vector<std::uint32_t> words;
        const packet_id_codes* codes;
        packet_id expected;
        // Words from the packet start to the body: 2 for the explicit form, 1 for the others.
        std::ptrdiff_t body;
    };
    const packet_id_codes empty;
    // A code with no table entry, such as 5 with the empty table, or 6 and 0xFC past five entries,
    // decodes to id 0 with the code as version. With five entries, code 5 is the fifth entry, {61,
    // 0}.
    const row rows[] = {
        {{0xFFFFFFFFu, 0x00010000u, 7}, &empty, {1, 0}, 2},
        {{0xFFFFFFFFu, entry(10, 2)}, &empty, {10, 2}, 2},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, &empty, {65535, 65535}, 2},
        {{0xFFFFFFFEu, 1}, &empty, {65535, 65535}, 1},
        {{0xFFFFFFFEu}, &five, {65535, 65535}, 1},
        {{0xFFFFFFFDu, 1}, &empty, {50, 0}, 1},
        {{0xFFFFFFFDu}, &five, {50, 0}, 1},
        {{0xFFFFFF05u, 1}, &empty, {0, 5}, 1},
        {{0xFFFFFF05u, 1}, &five, {61, 0}, 1},
        {{0xFFFFFF01u}, &five, {10, 2}, 1},
        {{0xFFFFFF06u}, &five, {0, 6}, 1},
        {{0xFFFFFFFCu}, &five, {0, 0xFC}, 1},
    };
    for (const row& r : rows) {
        const std::uint32_t* begin = r.words.data();
        const std::uint32_t* end = begin + r.words.size();
        const packet_frame f = decode_packet_header(begin, end, *r.codes);
        EXPECT_EQ(f.packet(), r.expected) << std::hex << r.words[0];
        EXPECT_EQ(f.body - begin, r.body) << std::hex << r.words[0];
        EXPECT_EQ(f.end, end);
        // All three field cursors sit at bit 0 of the start word, whatever the form.
        EXPECT_EQ(f.start_escape.word, begin);
        EXPECT_EQ(f.version_field.word, begin);
        EXPECT_EQ(f.id_field.word, begin);
        EXPECT_EQ(f.start_escape.bit + f.version_field.bit + f.id_field.bit, 0u);
    }
}

TEST(PacketHeader, AHeaderCutShortDecodesToAnEmptyUnknownPacket)
{
    // Heap copies so that AddressSanitizer sees any read past the packet.
    const packet_id_codes codes = loaded({entry(10, 2)});
    // An explicit escape whose id word is missing: the decoder stops at end instead of reading on.
    const std::vector<std::uint32_t> lone_explicit{0xFFFFFFFFu};
    const packet_frame f =
        decode_packet_header(lone_explicit.data(), lone_explicit.data() + 1, codes);
    EXPECT_EQ(f.packet(), (packet_id{0, 0}));
    EXPECT_EQ(f.body, f.end);
    EXPECT_EQ(f.end, lone_explicit.data() + 1);

    const packet_frame none = decode_packet_header(lone_explicit.data(), lone_explicit.data(), codes);
    EXPECT_EQ(none.packet(), (packet_id{0, 0}));
    EXPECT_EQ(none.body, none.end);

    // Kind 0 is no start escape; it must not index the table.
    const std::vector<std::uint32_t> not_an_escape{0x00000000u};
    // The body still starts after the single start word.
    const packet_frame zero = decode_packet_header(not_an_escape.data(), not_an_escape.data() + 1, codes);
    EXPECT_EQ(zero.packet(), (packet_id{0, 0}));
    EXPECT_EQ(zero.body, not_an_escape.data() + 1);
}

TEST(PacketIdCodes, LoadKeepsEveryCodeForDecodingAndTheLastForEncoding)
{
    packet_id_codes codes = loaded({entry(10, 2), entry(1, 0), entry(10, 2)});
    // by_code keeps every position, so codes 1 and 3 both decode to {10, 2}. code_of keeps an id's
    // last position, hence 3.
    EXPECT_EQ(codes.by_code, (std::vector<packet_id>{{10, 2}, {1, 0}, {10, 2}}));
    EXPECT_EQ(codes.code_of, (std::map<packet_id, std::uint8_t>{{{1, 0}, 2}, {{10, 2}, 3}}));
    for (const std::uint32_t kind : {0xFFFFFF01u, 0xFFFFFF03u})
        EXPECT_EQ(decode_packet_header(&kind, &kind + 1, codes).packet(), (packet_id{10, 2}));
    std::array<std::uint32_t, 2> out{};
    encode_packet_header({10, 2}, codes, out.data(), out.data() + out.size());
    EXPECT_EQ(out[0], 0xFFFFFF03u);

    // A later list overwrites only the positions it lists.
    load(codes, {entry(7, 0)});
    EXPECT_EQ(codes.by_code, (std::vector<packet_id>{{7, 0}, {1, 0}, {10, 2}}));
    const std::uint32_t one = 0xFFFFFF01u;
    EXPECT_EQ(decode_packet_header(&one, &one + 1, codes).packet(), (packet_id{7, 0}));
}

TEST(PacketIdCodes, LongListsSkipCode255AndWrapAt256)
{
    std::vector<std::uint32_t> list;
    for (std::uint32_t i = 1; i <= 258; ++i)
        list.push_back(entry(1000 + i, 0));
    // Position 256 names an id listed before: it keeps that id's code.
    list[255] = entry(1003, 0);
    const packet_id_codes codes = loaded(list);
    // Only codes 1 to 254 exist: position 253 holds code 253, which is by_code[252].
    ASSERT_EQ(codes.by_code.size(), 254u);
    EXPECT_EQ(codes.by_code[252], (packet_id{1253, 0}));
    EXPECT_EQ(codes.by_code[253], (packet_id{1254, 0}));
    EXPECT_EQ(codes.code_of.count({1255, 0}), 0u); // position 255: no code
    // Positions 257 and 258 restart at codes 1 and 2 and take them over for
    // decoding; the earlier ids keep their codes for encoding.
    EXPECT_EQ(codes.by_code[0], (packet_id{1257, 0}));
    EXPECT_EQ(codes.by_code[1], (packet_id{1258, 0}));
    // code_of still sends id 1001 to code 1, although code 1 now decodes to 1257.
    EXPECT_EQ(codes.code_of.at({1001, 0}), 1);
    EXPECT_EQ(codes.code_of.at({1257, 0}), 1);
    EXPECT_EQ(codes.code_of.at({1003, 0}), 3);
    EXPECT_EQ(codes.by_code[2], (packet_id{1003, 0}));

    // A new id at position 256 finds all 254 codes taken and gets none.
    std::vector<std::uint32_t> fresh_id(256, entry(2, 0));
    fresh_id[255] = entry(77, 1);
    const packet_id_codes full = loaded(fresh_id);
    EXPECT_EQ(full.by_code.size(), 254u);
    EXPECT_EQ(full.code_of.count({77, 1}), 0u);
    EXPECT_EQ(full.code_of.at({2, 0}), 254);
}

TEST(PacketHeader, EncodingChoosesTheShortestForm)
{
    // Ids 2001 to 2254 at positions 1 to 254, with version i % 3.
    std::vector<std::uint32_t> list;
    for (std::uint32_t i = 1; i <= 254; ++i)
        list.push_back(entry(2000 + i, i % 3));
    const packet_id_codes codes = loaded(list);
    struct row {
        packet_id id;
        std::vector<std::uint32_t> words;
    };
    // Fixed ids use their one-word forms, and ids with a usable code use 0xFFFFFFxx. All others
    // fall back to the explicit form. Only the low 16 bits of id and version are written, so
    // 0x12345 and 0x10007 become 0x2345 and 0x0007.
    const row rows[] = {
        {{65535, 65535}, {0xFFFFFFFEu}},
        {{50, 0}, {0xFFFFFFFDu}},
        {{65535, 0}, {0xFFFFFFFFu, 0xFFFF0000u}},
        {{50, 1}, {0xFFFFFFFFu, (50u << 16) + 1}},
        {{2001, 1}, {0xFFFFFF01u}},
        {{2252, 0}, {0xFFFFFFFCu}},
        // Positions 253 and 254 have codes that are never written.
        {{2253, 1}, {0xFFFFFFFFu, entry(2253, 1)}},
        {{2254, 2}, {0xFFFFFFFFu, entry(2254, 2)}},
        {{1, 0}, {0xFFFFFFFFu, 0x00010000u}},
        {{0x12345, 0x10007}, {0xFFFFFFFFu, 0x23450007u}},
    };
    for (const row& r : rows) {
        // The third word must keep its value, since the encoder writes only the header words.
        std::array<std::uint32_t, 3> out{0, 0, 0xABCDu};
        const packet_header_view h =
            encode_packet_header(r.id, codes, out.data(), out.data() + out.size());
        EXPECT_EQ(h.body - out.data(), static_cast<std::ptrdiff_t>(r.words.size()));
        EXPECT_EQ(std::vector<std::uint32_t>(static_cast<const std::uint32_t*>(out.data()), h.body), r.words);
        EXPECT_EQ(out[2], 0xABCDu);
        EXPECT_EQ(h.end, out.data() + out.size());
        EXPECT_EQ(h.start_escape.word, out.data());
    }
}
