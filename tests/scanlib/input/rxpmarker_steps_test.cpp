// The decoder step for step against a plain one. The plain decoder below takes
// one word per step and tests the ring's end and the fill position before every
// word; the decoder scans and copies many words at a time, hands whole packets
// out where they stand and refills by shorter ways. After every call both must
// have read the same bytes in the same reads of the connection, and stand at the
// same positions: what the next read asks for depends on all of them.

#include "input/rxpmarker.hpp"

#include "exceptions.hpp"
#include "error_of.hpp"
#include "memory_rconnection.hpp"
#include "uniform_numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace rxpmarker_steps {

// Where a decoder stands. Runs are offsets into its words; the fill block is
// (-1, -1, -1) while it has none.
struct positions {
    std::size_t size = 0, headroom = 0, fill_position = 0, mark = 0, read_position = 0;
    std::uint32_t state = 0;
    bool expect_preamble = false, at_end = false, past_end = false;
    std::ptrdiff_t fill_begin = -1, fill_end = -1, fill_limit = -1;

    bool operator==(const positions&) const = default;
};

std::ostream& operator<<(std::ostream& os, const positions& p)
{
    return os << "{size " << p.size << ", headroom " << p.headroom << ", fill " << p.fill_position
              << ", mark " << p.mark << ", read " << p.read_position << ", state " << p.state
              << ", preamble " << p.expect_preamble << ", at_end " << p.at_end << ", past_end "
              << p.past_end << ", fill block " << p.fill_begin << ".." << p.fill_end << "/"
              << p.fill_limit << "}";
}

// A packet handed out: its place in the words and its words.
struct handed {
    std::ptrdiff_t begin = 0, end = 0, limit = 0;
    std::vector<std::uint32_t> words;

    bool operator==(const handed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const handed& h)
{
    os << "[" << h.begin << ", " << h.end << ") limit " << h.limit << ":" << std::hex;
    for (std::uint32_t w : h.words)
        os << " " << w;
    return os << std::dec;
}

} // namespace rxpmarker_steps

namespace scanlib {

struct rxpmarker_test_access {
    static const std::uint32_t* words(const decoder_rxpmarker& d) { return d.words.get(); }

    static rxpmarker_steps::positions of(const decoder_rxpmarker& d)
    {
        rxpmarker_steps::positions p;
        p.size = d.size_;
        p.headroom = d.headroom_;
        p.fill_position = d.fill_position;
        p.mark = d.mark;
        p.read_position = d.read_position;
        p.state = d.state;
        p.expect_preamble = d.expect_preamble;
        p.at_end = d.at_end;
        p.past_end = d.past_end;
        if (d.fill_block.begin != nullptr) {
            p.fill_begin = d.fill_block.begin - d.words.get();
            p.fill_end = d.fill_block.end - d.words.get();
            p.fill_limit = d.fill_block.limit - d.words.get();
        }
        return p;
    }
};

} // namespace scanlib

namespace {

using rxpmarker_steps::handed;
using rxpmarker_steps::positions;
using scanlib::basic_buffer;
using scanlib::decoder_rxpmarker;
using access = scanlib::rxpmarker_test_access;

constexpr std::uint32_t escape = 0xFFFFFF00u;

[[noreturn]] void fail(const char* message, int line)
{
    throw scanlib::scanlib_exception(message, "scanlib\\src\\rxpmarker", line);
}

// Records every fresh read: the bytes asked for and the bytes served.
class logging_rconnection : public test_support::memory_rconnection {
public:
    using memory_rconnection::memory_rconnection;
    std::vector<std::pair<std::size_t, std::size_t>> reads;

protected:
    std::size_t more_input(char* buffer, std::size_t n) override
    {
        const std::size_t k = memory_rconnection::more_input(buffer, n);
        reads.emplace_back(n, k);
        return k;
    }
};

// The decoder written plainly. A packet is taken one word per step; its words
// are copied down to `out` once it has wrapped or met an escape (in place before
// that, where the copy changes nothing). Every refill first hands out the free
// run worked out when the last refill ended (with the mark of that moment), a
// fresh one only when that is empty.
class plain_decoder {
public:
    plain_decoder(std::shared_ptr<scanlib::basic_rconnection> connection_, std::size_t size,
                  std::size_t headroom, bool expect_preamble)
        : connection(std::move(connection_)), words(size)
    {
        p.size = size;
        p.headroom = headroom;
        p.expect_preamble = expect_preamble;
    }

    positions p;

    handed get()
    {
        if (p.expect_preamble)
            check_preamble();
        if (p.past_end)
            fail("Attempt to read beyond end of input.", 521);
        if (p.read_position == p.fill_position && p.state == 1) {
            p.past_end = true;
            return run(p.read_position, p.read_position);
        }
        p.mark = p.read_position;
        std::size_t rp = p.read_position;
        std::size_t out = rp;
        bool first = true, escape_pending = false, moving = false;
        for (;;) {
            if (rp == ring_end()) {
                rp = 0;
                moving = true;
            }
            if (rp == p.fill_position) {
                if (next(p.fill_position) == p.mark) {
                    const std::size_t shift = resize(2 * p.size - p.headroom, p.headroom);
                    rp = p.fill_position;
                    out += shift;
                }
                fill();
                if (rp == p.fill_position) {
                    p.at_end = true;
                    p.read_position = rp;
                    return run(p.mark, out);
                }
            }
            // Only a packet in place without headroom gets here at the buffer's
            // end: by wrapping, and it grows once the wrap has been refilled.
            if (out == p.size)
                make_room(out);
            const std::uint32_t word = words[rp++];
            if (escape_pending) {
                words[out++] = ~word;
                escape_pending = false;
            } else if (first) {
                if (word <= escape)
                    fail("Start escape missing!", 594);
                words[out++] = word;
                first = false;
            } else if (word < escape) {
                words[out++] = word;
                // In place a word can only reach the buffer's end by wrapping.
                if (!moving)
                    continue;
            } else if (word == escape) {
                escape_pending = moving = true;
                continue;
            } else {
                p.read_position = rp - 1;
                return run(p.mark, out);
            }
            if (out == p.size)
                make_room(out);
        }
    }

    // The packets that get would hand out where they stand, each whole in the
    // words read and without an escape; the mark stays at the last one's end.
    std::vector<handed> get_run()
    {
        std::vector<handed> packets;
        if (p.expect_preamble || p.past_end || p.read_position == p.fill_position ||
            p.headroom == 0 || words[p.read_position] <= escape)
            return packets;
        for (;;) {
            const std::size_t run_end =
                p.fill_position > p.read_position ? p.fill_position : ring_end();
            std::size_t q = p.read_position + 1;
            while (q != run_end && words[q] < escape)
                ++q;
            if (q == run_end || words[q] == escape)
                break;
            packets.push_back(run(p.read_position, q));
            p.read_position = q;
        }
        p.mark = p.read_position;
        return packets;
    }

private:
    std::size_t ring_end() const { return p.size - p.headroom; }
    std::size_t next(std::size_t q) const { return q + 1 == ring_end() ? 0 : q + 1; }

    handed run(std::size_t begin, std::size_t end) const
    {
        const auto b = static_cast<std::ptrdiff_t>(begin), e = static_cast<std::ptrdiff_t>(end);
        return {b, e, e, std::vector<std::uint32_t>(words.begin() + b, words.begin() + e)};
    }

    // Commits the fill block's words and hands out the next free run; one word
    // of the ring always stays free.
    void put()
    {
        if (p.fill_limit > p.fill_begin) {
            if (p.fill_end == p.fill_begin) {
                p.state = 1;
            } else {
                p.fill_position += static_cast<std::size_t>(p.fill_end - p.fill_begin);
                if (p.fill_position == ring_end())
                    p.fill_position = 0;
            }
        }
        std::size_t free_end;
        if (p.fill_position < p.mark)
            free_end = p.mark - 1;
        else
            free_end = p.mark == 0 ? ring_end() - 1 : ring_end();
        p.fill_begin = static_cast<std::ptrdiff_t>(p.fill_position);
        p.fill_end = p.fill_limit = static_cast<std::ptrdiff_t>(std::max(free_end, p.fill_position));
    }

    void fill()
    {
        if (p.fill_end == p.fill_begin)
            put();
        char* const destination = reinterpret_cast<char*>(words.data() + p.fill_begin);
        const std::size_t wanted = static_cast<std::size_t>(p.fill_end - p.fill_begin) * 4;
        std::size_t received = 0;
        while (received < wanted) {
            const std::size_t n = connection->read(destination + received, wanted - received);
            if (n == 0)
                break;
            received += n;
            if (received % 4 == 0)
                break;
        }
        p.fill_end = p.fill_begin + static_cast<std::ptrdiff_t>(received / 4);
        put();
    }

    // A wrapped packet that fills the headroom gets a larger one.
    void make_room(std::size_t out)
    {
        const std::size_t t = out - p.mark + 1;
        resize(ring_end() + t, t);
    }

    std::size_t resize(std::size_t new_size, std::size_t new_headroom)
    {
        if (new_size > 0x100000 || new_headroom > 0x100000)
            fail("basic_rxpmarker::attempt_to_resize: excess packet size", 120);
        p.fill_begin = p.fill_end = p.fill_limit = -1;
        const std::size_t old_ring = ring_end();
        if (new_headroom < p.headroom || new_size < new_headroom || new_size - new_headroom < old_ring)
            return 0;
        const std::size_t shift = new_size - new_headroom - old_ring;
        std::vector<std::uint32_t> grown(new_size);
        std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(p.mark), grown.begin());
        std::copy(words.begin() + static_cast<std::ptrdiff_t>(p.mark), words.end(),
                  grown.begin() + static_cast<std::ptrdiff_t>(p.mark + shift));
        words = std::move(grown);
        p.size = new_size;
        p.headroom = new_headroom;
        if (p.fill_position >= p.mark)
            p.fill_position += shift;
        p.mark += shift;
        return shift;
    }

    void check_preamble()
    {
        std::uint32_t found[4];
        std::size_t rp = p.read_position;
        for (std::uint32_t& word : found) {
            if (rp == p.fill_position) {
                p.mark = rp;
                fill();
                if (rp == p.fill_position)
                    fail("Bad preamble.", 514);
            }
            word = words[rp];
            rp = next(rp);
        }
        p.read_position = rp;
        if (std::memcmp(found, scanlib::rxp_preamble.data(), scanlib::rxp_preamble.size()) != 0)
            fail("Bad preamble.", 514);
        p.expect_preamble = false;
    }

    std::shared_ptr<scanlib::basic_rconnection> connection;
    std::vector<std::uint32_t> words;
};

handed handed_of(const decoder_rxpmarker& d, const std::uint32_t* begin, const std::uint32_t* end,
                 const std::uint32_t* limit)
{
    const std::uint32_t* const w = access::words(d);
    return {begin - w, end - w, limit - w, std::vector<std::uint32_t>(begin, end)};
}

using test_support::error_of;

struct geometry {
    std::size_t ring, headroom;
};

// Decodes `bytes` with both decoders, served in `chunks` (see memory_rconnection),
// up to the first error, at the latest the call after the one past the end.
// `use_run(i)` says whether call i is a get_run rather than a get (no more than
// a few in a row). Both must agree after every call.
template <class UseRun>
void expect_same_steps(const std::vector<char>& bytes, bool expect_preamble, geometry g,
                       const std::vector<std::size_t>& chunks, UseRun&& use_run)
{
    auto decoder_connection = std::make_shared<logging_rconnection>(bytes, chunks);
    auto plain_connection = std::make_shared<logging_rconnection>(bytes, chunks);
    decoder_rxpmarker decoder(decoder_connection, g.ring + g.headroom, g.headroom, expect_preamble);
    plain_decoder plain(plain_connection, g.ring + g.headroom, g.headroom, expect_preamble);

    for (std::size_t call = 0;; ++call) {
        ASSERT_LT(call, 10 * bytes.size() + 10) << "no end";
        SCOPED_TRACE("call " + std::to_string(call));
        std::vector<handed> from_decoder, from_plain;
        std::string decoder_error, plain_error;
        if (use_run(call)) {
            decoder_error = error_of([&] {
                decoder.get_run([&](const std::uint32_t* begin, const std::uint32_t* end) {
                    from_decoder.push_back(handed_of(decoder, begin, end, end));
                });
            });
            plain_error = error_of([&] { from_plain = plain.get_run(); });
        } else {
            basic_buffer block;
            decoder_error = error_of([&] {
                decoder.get(block);
                from_decoder.push_back(handed_of(decoder, block.begin, block.end, block.limit));
            });
            plain_error = error_of([&] { from_plain.push_back(plain.get()); });
        }
        ASSERT_EQ(decoder_error, plain_error);
        if (!plain_error.empty())
            return;
        ASSERT_EQ(from_decoder, from_plain);
        ASSERT_EQ(decoder_connection->reads, plain_connection->reads);
        ASSERT_EQ(access::of(decoder), plain.p);
    }
}

std::vector<char> le_bytes(const std::vector<std::uint32_t>& words)
{
    std::vector<char> out(words.size() * 4);
    if (!words.empty())
        std::memcpy(out.data(), words.data(), out.size());
    return out;
}

std::vector<char> with_preamble(const std::vector<char>& bytes)
{
    // Sized once and copied into: g++ 12 takes an insert behind the preamble for
    // a write past its 16 bytes (-Warray-bounds).
    std::vector<char> out(scanlib::rxp_preamble.size() + bytes.size());
    std::copy(bytes.begin(), bytes.end(),
              std::copy(scanlib::rxp_preamble.begin(), scanlib::rxp_preamble.end(), out.begin()));
    return out;
}

} // namespace

TEST(RxpDecoderSteps, CutsAtEveryWordOfPacketsWithEscapesInSmallRings)
{
    // Packets of 1 to 7 words, every other one with an escape at one of its
    // positions (a start escape's complement among them): the ring's end and the
    // reads' ends fall on every word of every kind of packet, on an escape and on
    // the word after it; the longer packets wrap rings of a few words and grow
    // them, the small headrooms too.
    std::vector<std::uint32_t> stream;
    std::uint32_t n = 0;
    for (std::size_t length = 1; length <= 7; ++length)
        for (std::size_t at = 0; at <= length; ++at) {
            stream.push_back(0xFFFFFF01 + n % 0xFE);
            for (std::size_t k = 1; k < length; ++k) {
                if (n % 2 == 1 && k == at)
                    stream.insert(stream.end(), {escape, k % 3 == 0 ? 0u : n});
                else
                    stream.push_back(n * 8 + k);
            }
            ++n;
        }
    const auto bytes = le_bytes(stream);
    for (std::size_t ring = 2; ring <= 13; ++ring)
        for (std::size_t headroom = 0; headroom <= 3; ++headroom)
            for (std::size_t chunk : {0, 1, 3, 4, 8, 13, 28})
                for (int runs = 0; runs < 3; ++runs) {
                    SCOPED_TRACE("ring " + std::to_string(ring) + ", headroom " +
                                 std::to_string(headroom) + ", chunk " + std::to_string(chunk) +
                                 ", runs " + std::to_string(runs));
                    const std::vector<std::size_t> chunks =
                        chunk == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{chunk};
                    // Gets only, a run after every get, runs after every third.
                    expect_same_steps(bytes, false, {ring, headroom}, chunks,
                                      [runs](std::size_t call) {
                                          return runs == 1 ? call % 2 == 1
                                                           : runs == 2 && call % 3 != 0;
                                      });
                    if (testing::Test::HasFatalFailure())
                        return;
                }
}

TEST(RxpDecoderSteps, ArbitraryStreamsAndReads)
{
    for (unsigned seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test_support::uniform_numbers uniform(seed);
        // Words crowd the escape range; rare start escapes make long packets that
        // wrap and grow the rings; the stream may end inside a word, inside a
        // packet, on an escape, or break the preamble or the first start escape.
        const std::uint32_t escape_odds = uniform(0, 40);
        const std::uint32_t start_odds = uniform(2, 60);
        auto word = [&]() -> std::uint32_t {
            const std::uint32_t kind = uniform(0, 99);
            if (kind < escape_odds)
                return escape;
            if (kind < escape_odds + start_odds)
                return uniform(0xFFFFFF01, 0xFFFFFFFF);
            return uniform(0, 1) ? uniform(0, ~0u) : uniform(0, 0xFF);
        };
        std::vector<std::uint32_t> words(uniform(0, 400));
        for (auto& w : words)
            w = word();
        if (!words.empty() && uniform(0, 19) != 0)
            words[0] = uniform(0xFFFFFF01, 0xFFFFFFFF);
        const bool expect_preamble = uniform(0, 1) == 1;
        std::vector<char> bytes = le_bytes(words);
        if (expect_preamble)
            bytes = with_preamble(bytes);
        bytes.resize(bytes.size() + uniform(0, 3), '\x01');
        if (uniform(0, 29) == 0 && !bytes.empty())
            bytes[uniform(0, static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 20) - 1))] ^= 4;

        std::vector<std::size_t> chunks(uniform(1, 40));
        for (auto& chunk : chunks)
            chunk = uniform(0, 3) == 0 ? 1000 : uniform(1, 13);
        const geometry g{uniform(2, 16), uniform(0, 6)};
        const std::uint32_t run_odds = uniform(0, 3);
        std::vector<bool> runs(4096);
        for (std::size_t i = 0; i < runs.size(); ++i)
            runs[i] = uniform(0, 3) < run_odds;
        expect_same_steps(bytes, expect_preamble, g, chunks,
                          [&runs](std::size_t call) { return runs[call % runs.size()]; });
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(RxpDecoderSteps, ThePlugInsRingOverManyCycles)
{
    // Short packets as a scan has them, now and then an escaped word, a packet
    // longer than the headroom and one longer than the ring; read as asked for
    // (a file) and in reads cut anywhere (a network). Runs take what they can
    // after every get, as the import does.
    test_support::uniform_numbers uniform(7);
    std::vector<std::uint32_t> stream;
    for (std::uint32_t n = 0; n < 6000; ++n) {
        stream.push_back(uniform(0xFFFFFF01, 0xFFFFFFFF));
        const std::size_t body = n == 2500 ? 500 : n == 4000 ? 1500 : uniform(1, 8);
        for (std::size_t k = 0; k < body; ++k) {
            if (uniform(0, 199) == 0)
                stream.insert(stream.end(), {escape, uniform(0, 0xFF)});
            else
                stream.push_back(uniform(0, 0xFFFFFEFF));
        }
    }
    const auto bytes = with_preamble(le_bytes(stream));
    std::vector<std::size_t> cut(50);
    for (auto& chunk : cut)
        chunk = uniform(1, 3000);
    for (const auto& chunks : {std::vector<std::size_t>{}, cut}) {
        SCOPED_TRACE(chunks.empty() ? "reads as asked for" : "reads cut anywhere");
        expect_same_steps(bytes, true, {684, 340}, chunks,
                          [](std::size_t call) { return call % 2 == 1; });
    }
}
