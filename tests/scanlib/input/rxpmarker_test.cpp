/*
 * Tests the RXP framing in scanlib. The decoder reads a byte connection as little-endian 32-bit
 * words into a ring, checks an optional 16-byte preamble, starts a packet at each word above
 * 0xFFFFFF00, and replaces each 0xFFFFFF00 plus the word after it with that word's complement; the
 * encoder reverses this. The `decoding` helper pairs an in-memory connection, which can hand out
 * bytes in fixed chunks, with a decoder, and drains it with get, optionally calling get_run after
 * each get. Expected errors are compared as the what() text built by framing_error. model_framing
 * recomputes the framing from the whole stream, so random streams can be checked against it, along
 * with bounds on how far the ring and headroom grow.
 */
#include "input/rxpmarker.hpp"

#include "exceptions.hpp"
#include "error_of.hpp"
#include "memory_rconnection.hpp"
#include "open/create_connection.hpp"
#include "rxp_writer.hpp"
#include "temp_folder.hpp"
#include "uniform_numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using scanlib::basic_buffer;
using scanlib::decoder_rxpmarker;
using scanlib::encoder_rxpmarker;
using test_support::memory_rconnection;
using test_support::rxp_packet;

namespace {

// Lays out each word least significant byte first, so 0x00010000 becomes the bytes 00 00 01 00;
// every expected stream in these tests is built this way.
std::vector<char> le_bytes(const std::vector<std::uint32_t>& words)
{
    std::vector<char> out;
    for (std::uint32_t v : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// Copies scanlib::rxp_preamble into chars so it can be joined to other byte streams; model_framing
// treats it as exactly 16 bytes.
std::vector<char> preamble()
{
    return std::vector<char>(scanlib::rxp_preamble.begin(), scanlib::rxp_preamble.end());
}

// Concatenates byte streams; `a` is taken by value, so the copy is what gets extended and
// returned.
std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the exact what() text that a throw in the framing code produces for a given source line
// and message, so errors can be compared as strings; a test fails if the line passed here differs
// from the one the exception carries.
std::string framing_error(int line, const std::string& message)
{
    return scanlib::scanlib_exception(message, "scanlib\\src\\rxpmarker", line).what();
}

using test_support::error_of;

// Reads of at most `chunk` bytes; 0: as much as asked for.
std::vector<std::size_t> chunks_of(std::size_t chunk)
{
    return chunk == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{chunk};
}

// Copies the words between block.begin and block.end, so the packet outlives the next get, which
// can reuse the ring.
rxp_packet packet_of(const basic_buffer& block)
{
    return rxp_packet(block.begin, block.end);
}

// What a test tells get_run of every packet: its length in words.
struct length {
    std::size_t words;
};

// The connection member is declared before the decoder, so it is constructed first and can be
// handed to the decoder's constructor; the decoder and the test share it through the shared_ptr.
struct decoding {
    std::shared_ptr<memory_rconnection> connection;
    decoder_rxpmarker decoder;

    // `size` counts ring words plus headroom, so the defaults give a ring of 684 words with 340 of
    // headroom.
    decoding(std::vector<char> bytes, bool expect_preamble, std::size_t size = 1024,
             std::size_t headroom = 340, std::vector<std::size_t> chunks = {})
        : connection(std::make_shared<memory_rconnection>(std::move(bytes), std::move(chunks))),
          decoder(connection, size, headroom, expect_preamble)
    {
    }

    // Every packet up to the end of the input, the last one included when not empty.
    // With `runs`, every get is followed by get_run, which takes what it can;
    // told, with `expected` other than 0, that packets have that many words.
    std::vector<rxp_packet> all(bool runs = false, std::size_t expected = 0)
    {
        std::vector<rxp_packet> packets;
        basic_buffer block;
        // Sink for get_run: each range it receives becomes one packet, after the packets already
        // taken by get.
        const auto take = [&packets](const std::uint32_t* begin, const std::uint32_t* end) {
            packets.emplace_back(begin, end);
        };
        // The get that sets at_end also delivers the last packet, so that packet is pushed before
        // the loop stops.
        while (!decoder.at_end) {
            decoder.get(block);
            // A get can return an empty block, for example when the stream holds only the preamble
            // or nothing; it adds no packet.
            if (!block.empty())
                packets.push_back(packet_of(block));
            // After at_end there are no packets left for a run; another get would only set
            // past_end.
            if (!runs || decoder.at_end)
                continue;
            // With no expected length, get_run gets only the sink; otherwise a second callable
            // reports `expected` words for any first word, and the sink checks that this told
            // length is passed through.
            if (expected == 0)
                decoder.get_run(take);
            else
                decoder.get_run(
                    [&take, expected](const std::uint32_t* begin, const std::uint32_t* end,
                            length told) {
                        EXPECT_EQ(told.words, expected);
                        take(begin, end);
                    },
                    [expected](std::uint32_t) { return length{expected}; });
        }
        return packets;
    }
};

// A write connection that takes at most `bite` bytes per write, counts closes and
// can be made to fail.
class recording_wconnection : public scanlib::basic_wconnection {
public:
    // The default bite of SIZE_MAX makes every write take all it is given.
    explicit recording_wconnection(std::size_t bite_ = SIZE_MAX) : bite(bite_) {}
    std::size_t write(const char* data, std::size_t n) override
    {
        // A failing write throws before keeping any bytes, so the bytes seen so far stay
        // unchanged.
        if (failing)
            throw std::runtime_error("write failed");
        // A write may take fewer than n bytes; with bites of 3 or 5 the encoder's output stays
        // whole only if the encoder writes again for the remainder.
        const std::size_t k = std::min(n, bite);
        bytes.insert(bytes.end(), data, data + k);
        return k;
    }
    // close only counts, so tests can check how often the encoder closed, even after its
    // destructor has run.
    void close() override { ++closes; }

    std::vector<char> bytes;
    std::size_t bite;
    int closes = 0;
    bool failing = false;
};

// The block must have room for the packet: it is the area the previous put handed back, which is
// the encoder's headroom in words (16 for an encoder built with 64 and 16). The words are copied
// in before the block is shrunk to the packet's length and put.
void put_packet(encoder_rxpmarker& encoder, basic_buffer& block, const rxp_packet& packet)
{
    std::copy(packet.begin(), packet.end(), block.begin);
    block.resize(packet.size());
    encoder.put(block);
}

} // namespace

// With only the preamble, the first get gives nothing and sets at_end, the second sets past_end,
// and only a third get is refused.
TEST(RxpDecoder, PreambleOnlyEndsThenPassesTheEndThenRefuses)
{
    decoding d(preamble(), true);
    basic_buffer block;
    d.decoder.get(block);
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(d.decoder.at_end);
    EXPECT_FALSE(d.decoder.past_end);
    d.decoder.get(block);
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(d.decoder.past_end);
    EXPECT_EQ(error_of([&] { d.decoder.get(block); }),
              framing_error(521, "Attempt to read beyond end of input."));
}

TEST(RxpDecoder, TheLastPacketComesWithAtEnd)
{
    // One packet and no more input: at_end is already set by the get that hands it out.
    decoding d(preamble() + le_bytes({0xFFFFFFFF, 0x00010000, 7}), true);
    basic_buffer block;
    d.decoder.get(block);
    EXPECT_TRUE(d.decoder.at_end);
    EXPECT_EQ(packet_of(block), (rxp_packet{0xFFFFFFFF, 0x00010000, 7}));
    d.decoder.get(block);
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(d.decoder.past_end);
}

TEST(RxpDecoder, ChecksThePreambleWhenExpected)
{
    const auto packet = le_bytes({0xFFFFFFFF, 1});
    // Flipping bit 5 of any one of the 16 preamble bytes is refused as a bad preamble when one is
    // expected. Without a preamble, the same bytes are read as packet words, and the stream is
    // refused for lacking a start escape.
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        auto stream = preamble() + packet;
        stream[i] = static_cast<char>(stream[i] ^ 0x20);
        EXPECT_EQ(error_of([&] { decoding(stream, true).all(); }), framing_error(514, "Bad preamble."));
        EXPECT_EQ(error_of([&] { decoding(stream, false).all(); }),
                  framing_error(594, "Start escape missing!"));
    }
    const auto whole = preamble();
    // Every prefix of the preamble shorter than 16 bytes is a bad preamble, read 3 bytes at a
    // time; n = 0, the empty stream, included.
    for (std::size_t n = 0; n < 16; ++n) {
        const auto cut = std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(error_of([&] { decoding(cut, true, 1024, 340, {3}).all(); }),
                  framing_error(514, "Bad preamble."))
            << n;
    }
}

TEST(RxpDecoder, RemovesEscapesAndSplitsAtStartEscapes)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> stream;
        std::vector<rxp_packet> packets;
    };
    // Traces: 0xFFFFFF00 then 0xFFFFFFFE decodes to ~0xFFFFFFFE = 1, and 0xFFFFFF00 then 0xFF
    // decodes to 0xFFFFFF00. An escape with no word after it adds nothing. In the long case, the
    // escaped words 0, 1 and 0xFA give 0xFFFFFFFF, 0xFFFFFFFE and 0xFFFFFF05.
    const Case cases[] = {
        {"escaped all-ones", {0xFFFFFFFF, 0xFFFFFF00, 0x00000000}, {{0xFFFFFFFF, 0xFFFFFFFF}}},
        {"escaped word looks like a start escape",
         {0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFE, 3},
         {{0xFFFFFFFF, 0x00000001, 3}}},
        {"escaped escape", {0xFFFFFF41, 0xFFFFFF00, 0x000000FF, 2}, {{0xFFFFFF41, 0xFFFFFF00, 2}}},
        {"trailing escape dropped", {0xFFFFFFFF, 5, 0xFFFFFF00}, {{0xFFFFFFFF, 5}}},
        {"two start escapes", {0xFFFFFFFF, 0xFFFFFF01, 7}, {{0xFFFFFFFF}, {0xFFFFFF01, 7}}},
        {"escapes in several packets",
         {0xFFFFFF02, 0xFFFFFF00, 0, 0xFFFFFF00, 1, 9, 0xFFFFFF03, 8, 0xFFFFFF00, 0xFA},
         {{0xFFFFFF02, 0xFFFFFFFF, 0xFFFFFFFE, 9}, {0xFFFFFF03, 8, 0xFFFFFF05}}},
        {"empty stream", {}, {}},
    };
    for (const auto& c : cases) {
        // A ring of 12 words with 4 of headroom; reads of 1, 3 and 6 bytes split words across
        // reads, and 0 reads as much as is asked for.
        for (std::size_t chunk : {0, 1, 3, 4, 6}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(decoding(le_bytes(c.stream), false, 16, 4, chunks_of(chunk)).all(), c.packets);
        }
    }
}

TEST(RxpDecoder, GrowsTheRingOnlyForAPacketThatDoesNotFit)
{
    // The plug-in's decoder: 684 ring words, 340 of headroom.
    // Longer packets also grow the headroom for their wrapped tails: size 0 leaves
    // the buffer's size unchecked.
    struct Case {
        // raw_words counts the packet as it stands in the stream: its start word and both words of
        // every escape.
        std::size_t raw_words, escapes, expected_size;
    };
    // A packet fits the 684-word ring when it has at most 682 raw words, whatever its escapes; 683
    // raw words double the ring to 1368, and 1368 + 340 gives 1708. Sizes for the longer packets
    // are not checked.
    const Case cases[] = {
        {682, 0, 1024}, {682, 100, 1024}, {683, 0, 1708}, {683, 341, 1708}, {1500, 20, 0},
        {5000, 2000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_words);
        rxp_packet raw{0xFFFFFFFF};
        rxp_packet decoded{0xFFFFFFFF};
        std::uint32_t n = 0;
        // Each escape adds two raw words and decodes to the complement of its low byte; n also
        // counts escapes, so later plain words keep distinct values.
        for (std::size_t e = 0; e < c.escapes; ++e, ++n) {
            raw.insert(raw.end(), {0xFFFFFF00, n & 0xFF});
            decoded.push_back(~(n & 0xFF));
        }
        // Plain words count up from n and stay far below the escape range, so the padding never
        // starts a packet or an escape.
        while (raw.size() < c.raw_words) {
            raw.push_back(++n);
            decoded.push_back(n);
        }
        // With a second packet, the first one ends at a start escape rather than at the end of
        // input.
        for (bool second_packet : {false, true}) {
            auto stream = preamble() + le_bytes(raw);
            if (second_packet)
                stream = stream + le_bytes({0xFFFFFF22, 4});
            // Reads of 1000 bytes, so the packet arrives over several reads while the ring grows.
            decoding d(stream, true, 1024, 340, {1000});
            const auto packets = d.all();
            ASSERT_GE(packets.size(), 1u);
            EXPECT_EQ(packets[0], decoded);
            if (second_packet) {
                EXPECT_EQ(packets.at(1), (rxp_packet{0xFFFFFF22, 4}));
            }
            if (c.expected_size != 0) {
                EXPECT_EQ(d.decoder.size(), c.expected_size);
                EXPECT_EQ(d.decoder.headroom(), 340u);
            }
        }
    }
}

// The first packet takes words 0 to 9 of the 14-word ring, leaving 4 words before the ring's end.
// The second packet's 12 words fit the ring, so the ring keeps its size, but its last 8 words wrap
// to the ring's start. For the packet to be handed out whole, the headroom must hold those 8,
// which is checked below.
TEST(RxpDecoder, AWrappedTailLongerThanTheHeadroomGrowsTheHeadroom)
{
    // A ring of 14 words and 2 of headroom: the second packet wraps after 4 words.
    rxp_packet first{0xFFFFFF01};
    rxp_packet second{0xFFFFFF02};
    for (std::uint32_t i = 1; i < 10; ++i)
        first.push_back(i);
    for (std::uint32_t i = 1; i < 12; ++i)
        second.push_back(100 + i);
    decoding d(le_bytes(first) + le_bytes(second), false, 16, 2);
    EXPECT_EQ(d.all(), (std::vector<rxp_packet>{first, second}));
    EXPECT_EQ(d.decoder.size() - d.decoder.headroom(), 14u);
    EXPECT_GE(d.decoder.headroom(), 12u - 4u);
}

// The stream is one packet: a start word followed by 5s, with no other start escape.
TEST(RxpDecoder, RefusesAPacketBeyondTheBufferLimit)
{
    // A ring of 0x80000 words: doubling it would pass 0x100000 words.
    const std::size_t ring = 0x80000;
    std::vector<std::uint32_t> words(ring, 5u);
    words[0] = 0xFFFFFFFF;
    // The whole stream would need the ring doubled past the decoder's limit, so it is refused
    // rather than grown.
    EXPECT_EQ(error_of([&] { decoding(le_bytes(words), false, ring + 340, 340).all(); }),
              framing_error(120, "basic_rxpmarker::attempt_to_resize: excess packet size"));
    // One word of the ring stays free, one more is needed to see the packet end.
    words.resize(ring - 2);
    // Two words fewer than the ring is the longest packet that needs no growth, so the size stays
    // ring + 340.
    decoding fits(le_bytes(words), false, ring + 340, 340);
    const auto packets = fits.all();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], words);
    EXPECT_EQ(fits.decoder.size(), ring + 340);
}

TEST(RxpDecoder, AStreamCutInsideAWordKeepsEveryCompleteWord)
{
    const rxp_packet p1{0xFFFFFFFF, 0x00010000, 1, 2};
    const rxp_packet p2{0xFFFFFF41, 3, 0xFFFFFFF0};
    // Three bytes, less than a word, appended after the words.
    const std::vector<char> partial = {'\x01', '\x02', '\x03'};
    struct Case {
        const char* what;
        std::vector<char> stream;
        std::vector<rxp_packet> packets;
    };
    // The third stream is 12 bytes of words plus 3 partial bytes, 15 bytes in all, shorter than
    // the 16-byte preamble, so it can only be refused.
    const Case cases[] = {
        {"cut after the last packet", preamble() + test_support::rxp_bytes({p1, p2}, false) + partial,
         {p1, p2}},
        {"cut inside the last packet",
         preamble() + test_support::rxp_bytes({p1}, false) + le_bytes({0xFFFFFF41, 3}) + partial,
         {p1, {0xFFFFFF41, 3}}},
        {"cut inside the preamble's last word", le_bytes({0x10, 0x0B000000, 0x75766544}) + partial,
         {}},
    };
    for (const auto& c : cases) {
        // Reads of 2, 5 and 7 bytes put word boundaries and the cut at varying places inside a
        // read.
        for (std::size_t chunk : {0, 1, 2, 5, 7}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            decoding d(c.stream, true, 1024, 340, chunks_of(chunk));
            if (c.packets.empty()) {
                EXPECT_EQ(error_of([&] { d.all(); }), framing_error(514, "Bad preamble."));
                continue;
            }
            EXPECT_EQ(d.all(), c.packets);
            // After every complete packet has been handed out, one more get sets past_end; the
            // partial word is never handed out.
            basic_buffer block;
            d.decoder.get(block);
            EXPECT_TRUE(d.decoder.past_end);
        }
    }
}

TEST(RxpDecoder, ReadRawHandsOutTheWordsReadAheadAsTheyStood)
{
    const std::vector<std::uint32_t> rest = {0xFFFFFF41, 0xFFFFFF00, 0, 0xFFFFFF42, 6};
    // Size 8 with headroom 2 leaves a 6-word ring.
    decoding d(le_bytes({0xFFFFFFFF, 1}) + le_bytes(rest), false, 8, 2);
    basic_buffer block;
    d.decoder.get(block);
    EXPECT_EQ(packet_of(block), (rxp_packet{0xFFFFFFFF, 1}));
    const std::size_t calls = d.connection->more_input_calls;

    // The ring of 6 words has read 5 of them; the rest is still with the connection.
    std::vector<std::uint32_t> raw(8, 0xDEADBEEF);
    // read_raw counts bytes and gives only whole words: asked for 7 bytes, it gives one word, 4
    // bytes.
    EXPECT_EQ(d.decoder.read_raw(raw.data(), 7), 4u);
    // Only the two words still read ahead are given, 8 bytes, though far more was asked for.
    EXPECT_EQ(d.decoder.read_raw(raw.data() + 1, 8192), 8u);
    // Nothing is left read ahead; read_raw then returns 0 rather than reading the connection, as
    // the unchanged more_input_calls count shows.
    EXPECT_EQ(d.decoder.read_raw(raw.data() + 3, 8192), 0u);
    // The words come out exactly as they stood in the stream: the escape and the 0 after it are
    // not decoded.
    EXPECT_EQ(std::vector<std::uint32_t>(raw.begin(), raw.begin() + 3),
              (std::vector<std::uint32_t>{0xFFFFFF41, 0xFFFFFF00, 0}));
    EXPECT_EQ(d.connection->more_input_calls, calls);
}

TEST(RxpEncoder, EscapesBodyWordsAndWritesLittleEndianWords)
{
    // The first word goes out unchanged even though it is all ones. In the body, 0xFFFFFF00
    // becomes 0xFFFFFF00, 0xFF and 0xFFFFFFFF becomes 0xFFFFFF00, 0, each followed by the
    // complement of the word.
    const rxp_packet packet{0xFFFFFFFF, 0x00010000, 0xFFFFFF00, 0xFFFFFFFF, 5};
    const auto encoded =
        le_bytes({0xFFFFFFFF, 0x00010000, 0xFFFFFF00, 0x000000FF, 0xFFFFFF00, 0x00000000, 5});
    for (bool with_preamble : {false, true}) {
        std::vector<char> bytes;
        auto sink = std::make_shared<scanlib::mem_wconnection>(&bytes);
        encoder_rxpmarker encoder(sink, 0x20000, 0x10000, with_preamble);
        basic_buffer block;
        // Putting an empty block hands back a block of headroom words to fill, 0x10000 here.
        encoder.put(block);
        EXPECT_EQ(block.size(), 0x10000u);
        put_packet(encoder, block, packet);
        // Nothing is written until flush while the ring has room.
        EXPECT_TRUE(bytes.empty());
        encoder.flush();
        EXPECT_EQ(bytes, with_preamble ? preamble() + encoded : encoded);

        // The encoder's output decodes back to the packet, with or without a preamble.
        decoding d(bytes, with_preamble);
        EXPECT_EQ(d.all(), std::vector<rxp_packet>{packet});
    }
    // rxp_bytes writes a preamble unless told not to.
    EXPECT_EQ(test_support::rxp_bytes({packet}), preamble() + encoded);
}

TEST(RxpEncoder, APacketThatFillsTheRingOverflows)
{
    // 16 words, 8 of headroom: the ring keeps 7 encoded words of one packet.
    struct Case {
        rxp_packet packet;
        bool fits;
    };
    // Encoded lengths: 7 words fit and 8 overflow. In the escape cases, 0xFFFFFF00, 0xFFFFFFFF and
    // 0xFFFFFFFE each take two words, so the start word plus three escaped words make 7, and the
    // extra 1 makes 8.
    const Case cases[] = {
        {{0xFFFFFFFF, 1, 2, 3, 4, 5, 6}, true},
        {{0xFFFFFFFF, 1, 2, 3, 4, 5, 6, 7}, false},
        {{0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 0xFFFFFFFE}, true},
        {{0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 0xFFFFFFFE, 1}, false},
    };
    for (const auto& c : cases) {
        for (bool after_other_packets : {false, true}) {
            auto sink = std::make_shared<recording_wconnection>();
            encoder_rxpmarker encoder(sink, 16, 8, false);
            basic_buffer block;
            encoder.put(block);
            // Earlier packets do not lower the limit: the same packet fits or overflows either
            // way.
            if (after_other_packets) {
                put_packet(encoder, block, {0xFFFFFF05, 1, 2});
                put_packet(encoder, block, {0xFFFFFF06});
            }
            const std::string error = error_of([&] { put_packet(encoder, block, c.packet); });
            EXPECT_EQ(error, c.fits ? "no exception" : framing_error(311, "Buffer overflow."))
                << c.packet.size();
        }
    }
}

TEST(RxpEncoder, WritesWaitingPacketsOutWhenTheRingFills)
{
    // Writes of at most 3 bytes each test that whole packets still come out.
    auto sink = std::make_shared<recording_wconnection>(3);
    encoder_rxpmarker encoder(sink, 16, 8, false);
    basic_buffer block;
    encoder.put(block);
    const rxp_packet a{0xFFFFFF01, 1, 2, 3, 4};
    // b encodes to 4 words, since its all-ones body word is escaped.
    const rxp_packet b{0xFFFFFF02, 0xFFFFFFFF, 6};
    const rxp_packet c{0xFFFFFF03, 7, 8, 9};
    // a alone, 5 words, stays in the ring.
    put_packet(encoder, block, a);
    EXPECT_TRUE(sink->bytes.empty());
    // a and b together, 9 words, exceed the 7 the ring keeps, so putting b writes a out, but not
    // b.
    put_packet(encoder, block, b);
    EXPECT_EQ(sink->bytes, test_support::rxp_bytes({a}, false));
    // Likewise c, 4 words, pushes b out; flush then writes c without closing the connection.
    put_packet(encoder, block, c);
    EXPECT_EQ(sink->bytes, test_support::rxp_bytes({a, b}, false));
    encoder.flush();
    EXPECT_EQ(sink->bytes, test_support::rxp_bytes({a, b, c}, false));
    EXPECT_EQ(sink->closes, 0);
}

TEST(RxpEncoder, APacketWithoutStartEscapeCommitsNothing)
{
    std::vector<char> bytes;
    auto sink = std::make_shared<scanlib::mem_wconnection>(&bytes);
    encoder_rxpmarker encoder(sink, 64, 16, false);
    basic_buffer block;
    encoder.put(block);
    // A first word at or below 0xFFFFFF00 is refused: the escape word, zero and an ordinary value.
    for (std::uint32_t first : {0xFFFFFF00u, 0u, 0x00010000u}) {
        EXPECT_EQ(error_of([&] { put_packet(encoder, block, {first, 0xFFFFFFFF, 2}); }),
                  framing_error(321, "Start escape missing!"));
        // The failed put leaves the block usable: it can be grown back to the full 16 words of
        // headroom.
        block.resize(16);
    }
    // Only this packet reaches the output, so the refused packets left nothing behind.
    put_packet(encoder, block, {0xFFFFFFFF, 9});
    encoder.flush();
    EXPECT_EQ(bytes, le_bytes({0xFFFFFFFF, 9}));
}

TEST(RxpEncoder, PacketsLongerThanTheHeadroomCannotBeBuilt)
{
    auto sink = std::make_shared<recording_wconnection>();
    encoder_rxpmarker encoder(sink, 64, 16, false);
    basic_buffer block;
    encoder.put(block);
    // After put, the block offers exactly the 16 words of headroom.
    EXPECT_EQ(block.size(), 16u);
    // Growing past the headroom throws, with just the function name as the message.
    EXPECT_EQ(error_of([&] { block.resize(17); }), "basic_buffer::resize");
    block.resize(2);
    // Growing with a fill value sets the new words, here word 4, to that value.
    block.resize(5, 0xAB);
    EXPECT_EQ(block.begin[4], 0xABu);
}

TEST(RxpEncoder, WritesThePreambleOnceAndClosesWhenFinished)
{
    auto sink = std::make_shared<recording_wconnection>(5);
    {
        // Writes of at most 5 bytes; the 16-byte preamble goes out in several writes.
        encoder_rxpmarker encoder(sink, 64, 16, true);
        // A flush with no packets writes the preamble, and a second flush writes it no more.
        encoder.flush();
        EXPECT_EQ(sink->bytes, preamble());
        encoder.flush();
        EXPECT_EQ(sink->bytes, preamble());
        basic_buffer block;
        encoder.put(block);
        put_packet(encoder, block, {0xFFFFFFFF, 1});
        encoder.flush();
        EXPECT_EQ(sink->bytes, preamble() + le_bytes({0xFFFFFFFF, 1}));
        EXPECT_EQ(sink->closes, 0);
        // This packet is not flushed here; the destructor must write it out.
        put_packet(encoder, block, {0xFFFFFFFE, 2});
    }
    // The destructor finished and flushed it.
    EXPECT_EQ(sink->bytes, preamble() + le_bytes({0xFFFFFFFF, 1, 0xFFFFFFFE, 2}));
    EXPECT_EQ(sink->closes, 1);

    auto finished = std::make_shared<recording_wconnection>();
    {
        encoder_rxpmarker encoder(finished, 64, 16, false);
        // finish closes once; neither the later flush nor the destructor closes again.
        encoder.finish();
        encoder.flush();
        EXPECT_EQ(finished->closes, 1);
    }
    EXPECT_EQ(finished->closes, 1);
}

TEST(RxpEncoder, TheDestructorDropsWriteFailures)
{
    auto sink = std::make_shared<recording_wconnection>();
    sink->failing = true;
    // The failing sink throws on the first write, here the preamble written by flush.
    auto encoder = std::make_unique<encoder_rxpmarker>(sink, 64, 16, true);
    EXPECT_EQ(error_of([&] { encoder->flush(); }), "write failed");
    // The destructor's own write attempt fails too, and that failure does not escape the
    // destructor.
    EXPECT_NO_THROW(encoder.reset());
}

TEST(RxpFraming, RandomPacketsSurviveEncodingAndChunkedDecodingWithSmallRings)
{
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test_support::uniform_numbers uniform(seed);
        // `longest` bounds the packet length in words, the start word included.
        const std::size_t longest = uniform(1, 40);
        std::vector<rxp_packet> packets(uniform(0, 60));
        for (auto& packet : packets) {
            packet.push_back(uniform(0xFFFFFF01, 0xFFFFFFFF));
            const std::size_t body = uniform(0, static_cast<std::uint32_t>(longest - 1));
            for (std::size_t i = 0; i < body; ++i)
                packet.push_back(uniform(0, 3) != 0 ? uniform(0xFFFFFF00, 0xFFFFFFFF) : uniform(0, ~0u));
        }
        const bool with_preamble = uniform(0, 1) == 1;

        // The encoder's ring holds one packet's worst case and little more.
        std::vector<char> bytes;
        {
            auto sink = std::make_shared<scanlib::mem_wconnection>(&bytes);
            // A packet of `longest` words encodes to at most 1 + 2 * (longest - 1) = 2 * longest -
            // 1 words. The ring keeps one word fewer than its size, so at least 2 * longest + 1
            // words are needed. The headroom of `longest` holds the largest packet before
            // encoding.
            const std::size_t ring = 2 * longest + uniform(1, 30);
            encoder_rxpmarker encoder(sink, ring + longest, longest, with_preamble);
            basic_buffer block;
            encoder.put(block);
            // The encoder's destructor at the end of this block flushes, so bytes is complete
            // before decoding.
            for (const auto& packet : packets)
                put_packet(encoder, block, packet);
        }

        std::vector<std::size_t> chunks(64);
        for (auto& chunk : chunks)
            chunk = uniform(1, 40);
        // Headrooms of 0 to 6 and rings of 2 to 12 words are smaller than most packets, so
        // decoding has to grow both.
        const std::size_t headroom = uniform(0, 6);
        const std::size_t ring = uniform(2, 12);
        decoding d(bytes, with_preamble, ring + headroom, headroom, chunks);
        EXPECT_EQ(d.all(), packets);
        basic_buffer block;
        d.decoder.get(block);
        EXPECT_TRUE(block.empty());
        EXPECT_TRUE(d.decoder.past_end);
    }
}

TEST(RxpFraming, AFileWrittenByTheTestWriterReadsBackThroughTheFileConnection)
{
    test_support::temp_folder folder;
    const std::vector<rxp_packet> packets = {
        {0xFFFFFFFF, 0x00010000, 0xFFFFFF10}, {0xFFFFFF41}, {0xFFFFFF42, 1, 2, 3}};
    test_support::write_rxp_file(folder.file("scan.rxp"), packets);
    // Opens the file through the "file:" scheme of create_rconnection, not through the in-memory
    // connection.
    auto connection = scanlib::create_rconnection("file:" + folder.file("scan.rxp"), "", "");
    decoder_rxpmarker decoder(connection, 1024, 340, true);
    std::vector<rxp_packet> read;
    basic_buffer block;
    // The last packet comes with at_end, so every get here is pushed, the last included.
    while (!decoder.at_end) {
        decoder.get(block);
        read.push_back(packet_of(block));
    }
    EXPECT_EQ(read, packets);
}

namespace {

// The framing as a plain function of the whole stream, for comparison with the
// decoder: the complete words only, packets split at start escapes, escapes removed.
struct framing_model {
    // The expected packets; `error` holds the expected what() text, or is empty when the stream
    // decodes.
    std::vector<rxp_packet> packets;
    std::string error;
    // The longest packet as it stood in the stream, escapes included.
    std::size_t longest_raw = 0;
};

// Only whole words after the preamble count: the integer division drops a trailing partial word.
framing_model model_framing(const std::vector<char>& bytes, bool expect_preamble)
{
    framing_model m;
    std::size_t begin = 0;
    if (expect_preamble) {
        // Bytes are compared as unsigned char, so preamble bytes above 0x7F match whatever the
        // signedness of char.
        if (bytes.size() < 16 || !std::equal(scanlib::rxp_preamble.begin(),
                                             scanlib::rxp_preamble.end(), bytes.begin(),
                                             [](unsigned char a, char b) {
                                                 return a == static_cast<unsigned char>(b);
                                             })) {
            m.error = framing_error(514, "Bad preamble.");
            return m;
        }
        begin = 16;
    }
    // memcpy takes the words in host byte order, which matches le_bytes on a little-endian host.
    std::vector<std::uint32_t> words((bytes.size() - begin) / 4);
    if (!words.empty())
        std::memcpy(words.data(), bytes.data() + begin, words.size() * 4);
    // An empty stream gives no packets and no error; otherwise the first word must be a start
    // escape, which also keeps packets.back() valid below.
    if (!words.empty() && words[0] <= 0xFFFFFF00u) {
        m.error = framing_error(594, "Start escape missing!");
        return m;
    }
    bool escaped = false;
    std::size_t raw = 0;
    for (std::uint32_t w : words) {
        if (escaped) {
            // The word after an escape is stored complemented, whatever its value, even one in the
            // escape range.
            m.packets.back().push_back(~w);
            escaped = false;
        } else if (w > 0xFFFFFF00u) {
            // A start escape opens a new packet and restarts the raw count, which then counts the
            // start word itself.
            m.packets.push_back({w});
            raw = 0;
        } else if (w == 0xFFFFFF00u) {
            escaped = true;
        } else {
            m.packets.back().push_back(w);
        }
        // raw counts every word of the packet as stored, escapes included; a trailing escape is
        // counted though it adds no word.
        m.longest_raw = std::max(m.longest_raw, ++raw);
    }
    return m;
}

} // namespace

TEST(RxpDecoder, ArbitraryStreamsDecodeAsTheModelSaysWithinBoundedBuffers)
{
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test_support::uniform_numbers uniform(seed);
        // Words crowd the escape range, where the framing decides; start escapes
        // are rare in some streams, so long packets wrap and grow small rings.
        const std::uint32_t start_odds = uniform(2, 60);
        auto word = [&]() -> std::uint32_t {
            const std::uint32_t kind = uniform(0, 99);
            if (kind < 30)
                return 0xFFFFFF00u;
            if (kind < 30 + start_odds)
                return uniform(0xFFFFFF01, 0xFFFFFFFF);
            return uniform(0, 1) ? uniform(0, ~0u) : uniform(0, 0xFF);
        };
        const bool expect_preamble = uniform(0, 1) == 1;
        std::vector<char> stream = expect_preamble ? preamble() : std::vector<char>{};
        std::vector<std::uint32_t> words(uniform(0, 300));
        for (auto& w : words)
            w = word();
        // Nine streams in ten begin with a start escape; the rest may be refused for lacking one.
        if (!words.empty() && uniform(0, 9) != 0)
            words[0] = uniform(0xFFFFFF01, 0xFFFFFFFF);
        stream = stream + le_bytes(words);
        // Up to 3 extra 0xFF bytes leave a partial word at the end, which must be dropped.
        stream.resize(stream.size() + uniform(0, 3), '\xFF');
        // One stream in twenty has a bit flipped in its first 20 bytes, which may spoil the
        // preamble or the first word.
        if (uniform(0, 19) == 0 && !stream.empty())
            stream[uniform(0, static_cast<std::uint32_t>(std::min<std::size_t>(stream.size(), 20) - 1))] ^= 1;

        std::vector<std::size_t> chunks(32);
        for (auto& chunk : chunks)
            chunk = uniform(0, 3) == 0 ? 1000 : uniform(1, 13);
        const std::size_t headroom = uniform(0, 5);
        const std::size_t ring = uniform(2, 9);
        const framing_model expected = model_framing(stream, expect_preamble);

        // Packet by packet, and with the runs of whole packets taken in one call.
        for (const bool runs : {false, true}) {
            SCOPED_TRACE(runs ? "with runs" : "packet by packet");
            decoding d(stream, expect_preamble, ring + headroom, headroom, chunks);
            std::vector<rxp_packet> packets;
            // Exceptions are kept as text so that a refused stream can be compared with the
            // model's error.
            const std::string error = error_of([&] { packets = d.all(runs); });
            if (!expected.error.empty()) {
                EXPECT_EQ(error, expected.error);
                continue;
            }
            ASSERT_EQ(error, "no exception");
            EXPECT_EQ(packets, expected.packets);
            basic_buffer block;
            d.decoder.get(block);
            EXPECT_TRUE(block.empty());
            EXPECT_TRUE(d.decoder.past_end);

            // The ring doubles only for a packet that fills it, the headroom grows
            // only to hold one packet's decoded words.
            EXPECT_LE(d.decoder.size() - d.decoder.headroom(),
                      std::max(ring, 2 * (expected.longest_raw + 1)));
            EXPECT_LE(d.decoder.headroom(), std::max(headroom, expected.longest_raw + 1));
        }
    }
}

TEST(RxpScan, TheUnrolledScanFindsWhatTheSkipFinds)
{
    // Words either side of the escape range's lower bound, words whose sign bit or
    // low byte alone would mislead a scan, and every kind of word that stops it.
    const std::uint32_t fillers[] = {0,          0xFF,       0x7FFFFFFF, 0x80000000,
                                     0xFEFFFFFF, 0xFFFFFEFF, 0x00FFFFFF, 0xFFFF00FF};
    const std::uint32_t stops[] = {0xFFFFFF00, 0xFFFFFF01, 0xFFFFFF7F, 0xFFFFFF80,
                                   0xFFFFFFFE, 0xFFFFFFFF};
    for (std::uint32_t filler : fillers) {
        for (std::uint32_t stop : stops) {
            // The stop word at every position of the first three steps of four
            // words, and the last word of the buffer, so that a sanitised build
            // sees a read beyond it.
            for (std::size_t distance = 0; distance < 12; ++distance) {
                SCOPED_TRACE(testing::Message() << std::hex << "filler " << filler << ", stop "
                                                << stop << std::dec << ", distance " << distance);
                std::vector<std::uint32_t> words(distance + 1, filler);
                words.back() = stop;
                const std::uint32_t* const start = words.data();
                const auto found = static_cast<std::ptrdiff_t>(distance);
                // skip_ordinary_words stops at the first word at or above 0xFFFFFF00, given the
                // range's end.
                EXPECT_EQ(scanlib::skip_ordinary_words(start, start + words.size()) - start,
                          found);
                // find_escape_or_start is given no end and finds the same word; the stop word at
                // the buffer's end is what halts it.
                EXPECT_EQ(scanlib::find_escape_or_start(start) - start, found);
            }
        }
    }
}

TEST(RxpScan, TheFourWordTestAgreesWithAWordByWordTest)
{
    // Every arrangement of words either side of the escape word, the escape
    // word itself, start escapes and words whose sign bit alone would mislead
    // a signed compare; every form the build has.
    const std::uint32_t choices[] = {0,          0x7FFFFFFF, 0x80000000,
                                     0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFF01,
                                     0xFFFFFF02, 0xFFFFFFFE, 0xFFFFFFFF};
    std::uint32_t p[5] = {0xFFFFFF01, 0, 0, 0, 0};
    for (std::uint32_t a : choices)
        for (std::uint32_t b : choices)
            for (std::uint32_t c : choices)
                for (std::uint32_t d : choices) {
                    p[1] = a;
                    p[2] = b;
                    p[3] = c;
                    p[4] = d;
                    // A packet has exactly four words when the three words after its start are
                    // ordinary and the fourth word begins the next packet; an escape word in the
                    // fourth place does not.
                    const bool expected = a < 0xFFFFFF00u && b < 0xFFFFFF00u &&
                                          c < 0xFFFFFF00u && d > 0xFFFFFF00u;
                    SCOPED_TRACE(testing::Message()
                                 << std::hex << a << " " << b << " " << c << " " << d);
                    // 9^4 = 6561 arrangements, each checked against every form; the SSE2 form only
                    // where the build has SSE2.
                    ASSERT_EQ(scanlib::is_four_word_packet(p), expected);
                    ASSERT_EQ(scanlib::is_four_word_packet_by_words(p), expected);
#if defined(__SSE2__)
                    ASSERT_EQ(scanlib::is_four_word_packet_sse2(p), expected);
#endif
                }
}

TEST(RxpDecoder, RunsHandOutWhatSingleGetsHandOut)
{
    // Streams of whole packets whose boundaries and escapes fall at every position
    // of a four-word group; the small rings and reads of a few bytes put the end
    // of a run at every position of a packet.
    const std::vector<std::uint32_t> starts = {0xFFFFFF01, 0xFFFFFF02, 0xFFFFFF7F,
                                               0xFFFFFF80, 0xFFFFFFFE, 0xFFFFFFFF};
    // Every word here is below 0xFFFFFF00, so bodies need no escapes.
    const std::vector<std::uint32_t> below = {0xFFFFFEFF, 0x7FFFFFFF, 0x80000000,
                                              0xFEFFFFFF, 0,          0xFFFF00FF};
    struct Case {
        std::string what;
        std::vector<std::uint32_t> stream;
    };
    std::vector<Case> cases;
    {
        // Packets of 1 to 9 words, every start escape, bodies just below the
        // escape range.
        std::vector<std::uint32_t> stream;
        // 9 lengths times 6 start escapes: 54 packets, whose starts fall at every position of a
        // four-word group.
        for (std::size_t length = 1; length <= 9; ++length)
            for (std::size_t s = 0; s < starts.size(); ++s) {
                stream.push_back(starts[s]);
                for (std::size_t k = 1; k < length; ++k)
                    stream.push_back(below[(s + k) % below.size()]);
            }
        cases.push_back({"packets of every length", stream});
    }
    for (std::size_t at = 1; at <= 8; ++at) {
        // An escape at body position `at` of every other packet of nine words.
        std::vector<std::uint32_t> stream;
        for (std::uint32_t n = 0; n < 12; ++n) {
            stream.push_back(starts[n % starts.size()]);
            for (std::size_t k = 1; k < 9; ++k) {
                // Odd-numbered packets get an escape of n at body position `at`, which decodes to
                // ~n and makes them 10 raw words long.
                if (n % 2 == 1 && k == at)
                    stream.insert(stream.end(), {0xFFFFFF00, n});
                else
                    stream.push_back(below[k % below.size()]);
            }
        }
        cases.push_back({"an escape at position " + std::to_string(at), stream});
    }
    cases.push_back({"a stream that ends with an escape",
                     {0xFFFFFF01, 1, 2, 3, 0xFFFFFF02, 4, 5, 6, 0xFFFFFF03, 7, 0xFFFFFF00}});

    for (const auto& c : cases) {
        const framing_model expected = model_framing(le_bytes(c.stream), false);
        ASSERT_EQ(expected.error, "");
        // Small rings end runs at every place of a packet; larger ones hold
        // runs of many packets.
        std::vector<std::size_t> rings = {40, 684};
        for (std::size_t ring = 2; ring <= 13; ++ring)
            rings.push_back(ring);
        for (std::size_t ring : rings) {
            // From 4 words of headroom on, a packet expected to have four words
            // is tested four words at once, past the run's end word.
            for (std::size_t headroom : {1, 3, 4, 6}) {
                for (std::size_t chunk : {0, 4, 12, 20}) {
                    SCOPED_TRACE(c.what + ", ring " + std::to_string(ring) + ", headroom " +
                                 std::to_string(headroom) + ", chunk " + std::to_string(chunk));
                    decoding single(le_bytes(c.stream), false, ring + headroom, headroom,
                                    chunks_of(chunk));
                    EXPECT_EQ(single.all(), expected.packets);
                    // Runs without a length, with the length of some packets, and
                    // with one shorter or longer than any.
                    for (std::size_t words : {0, 1, 3, 4, 5, 10}) {
                        SCOPED_TRACE("packets expected to have " + std::to_string(words) +
                                     " words");
                        decoding runs(le_bytes(c.stream), false, ring + headroom, headroom,
                                      chunks_of(chunk));
                        EXPECT_EQ(runs.all(true, words), expected.packets);
                    }
                }
            }
        }
    }
}

TEST(RxpDecoder, ASinkThatThrowsLeavesTheDecoderAfterItsPacket)
{
    std::vector<rxp_packet> packets;
    for (std::uint32_t n = 0; n < 40; ++n) {
        // 40 packets with bodies of n % 6 words; the bodies are small values, so no escapes are
        // written and the raw words equal the packets.
        packets.push_back({0xFFFFFF01 + n});
        for (std::uint32_t k = 0; k < n % 6; ++k)
            packets.back().push_back(n * 16 + k);
    }
    const auto stream = test_support::rxp_bytes(packets, false);
    // The first get hands out packet 0, the run the ones after it; packets 3
    // and 9 have the four words the second run expects.
    for (const std::size_t expected : {0, 4}) {
        for (std::size_t thrower = 1; thrower < 12; ++thrower) {
            SCOPED_TRACE(testing::Message() << "expected " << expected << ", thrower " << thrower);
            decoding d(stream, false);
            basic_buffer block;
            d.decoder.get(block);
            // The first get already handed out packet 0, so the run starts at packet 1.
            std::size_t handed = 1;
            EXPECT_EQ(error_of([&] {
                          d.decoder.get_run(
                              [&](const std::uint32_t* begin, const std::uint32_t* end,
                                  length) {
                                  EXPECT_EQ(rxp_packet(begin, end), packets.at(handed));
                                  // The sink throws on the packet numbered `thrower`, after
                                  // checking it.
                                  if (handed++ == thrower)
                                      throw std::runtime_error("sink failed");
                              },
                              [expected](std::uint32_t) { return length{expected}; });
                      }),
                      "sink failed");
            d.decoder.get(block);
            // The next get hands out the packet after the one whose sink threw, so that packet
            // counts as handed out.
            EXPECT_EQ(packet_of(block), packets.at(thrower + 1));
            std::vector<std::uint32_t> raw(packets.at(thrower + 2).size());
            // read_raw asks for the next packet's bytes, and gives exactly those bytes, a packet
            // that has no escapes.
            EXPECT_EQ(d.decoder.read_raw(raw.data(), static_cast<std::uint16_t>(raw.size() * 4)),
                      raw.size() * 4);
            EXPECT_EQ(raw, packets.at(thrower + 2));
        }
    }
}
