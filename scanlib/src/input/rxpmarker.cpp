#include "input/rxpmarker.hpp"

#include "exceptions.hpp"

#include <algorithm>
#include <cstring>

namespace scanlib {
namespace {

const char* const source_file = "scanlib\\src\\rxpmarker";

constexpr std::size_t max_buffer_words = 0x100000;

[[noreturn]] void fail(const char* message, int line)
{
    throw scanlib_exception(message, source_file, line);
}

void set(basic_buffer& block, std::uint32_t* begin, std::uint32_t* end)
{
    block.begin = begin;
    block.end = end;
    block.limit = end;
}

} // namespace

basic_rxpmarker::basic_rxpmarker(std::size_t size, std::size_t headroom, bool expect_preamble_)
    // Zeroed, as every resize is: a decoder keeps the word past its run aside
    // before it fills it, and that word may not have been filled yet.
    : size_(size), headroom_(headroom),
      words(std::make_unique<std::uint32_t[]>(size)),
      expect_preamble(expect_preamble_)
{
}

std::size_t basic_rxpmarker::attempt_to_resize(std::size_t new_size, std::size_t new_headroom)
{
    if (new_size > max_buffer_words || new_headroom > max_buffer_words)
        fail("basic_rxpmarker::attempt_to_resize: excess packet size", 120);
    const std::size_t old_ring = ring_end();
    if (new_headroom < headroom_ || new_size < new_headroom || new_size - new_headroom < old_ring)
        return 0;
    const std::size_t new_ring = new_size - new_headroom;
    const std::size_t shift = new_ring - old_ring;

    auto grown = std::make_unique<std::uint32_t[]>(new_size);
    const std::uint32_t* old = words.get();
    std::copy(old, old + mark, grown.get());
    std::copy(old + mark, old + size_, grown.get() + mark + shift);
    words = std::move(grown);
    size_ = new_size;
    headroom_ = new_headroom;
    if (fill_position >= mark)
        fill_position += shift;
    mark += shift;
    return shift;
}

decoder_rxpmarker::decoder_rxpmarker(std::shared_ptr<basic_rconnection> connection_,
                                     std::size_t size, std::size_t headroom,
                                     bool expect_preamble_)
    : basic_rxpmarker(size, headroom, expect_preamble_), connection(std::move(connection_))
{
}

// Commits the words read into the block and hands out the next free run: put's
// work, inline for fill.
inline void decoder_rxpmarker::commit(basic_buffer& block)
{
    std::uint32_t* const w = words.get();
    if (block.limit > block.begin) {
        if (block.empty()) {
            state = 1;
        } else {
            fill_position += block.size();
            if (fill_position == ring_end())
                fill_position = 0;
        }
    }
    // One word always stays free, so that a full ring differs from an empty one.
    std::size_t free_end;
    if (fill_position < mark)
        free_end = mark - 1;
    else
        free_end = mark == 0 ? ring_end() - 1 : ring_end();
    set(block, w + fill_position, w + std::max(free_end, fill_position));
}

void decoder_rxpmarker::put(basic_buffer& block)
{
    commit(block);
}

void decoder_rxpmarker::fill()
{
    if (fill_block.empty())
        put(fill_block);
    char* const destination = reinterpret_cast<char*>(fill_block.begin);
    const std::size_t wanted = fill_block.size() * 4;
    std::size_t received = 0;
    while (received < wanted) {
        const std::size_t n = connection->read(destination + received, wanted - received);
        if (n == 0)
            break;
        received += n;
        if ((wanted - received) % 4 == 0)
            break;
    }
    // A stream that ends inside a word (an interrupted recording) keeps every
    // complete word; only the incomplete tail is dropped. No more was asked for
    // than the block has room for.
    fill_block.end = fill_block.begin + received / 4;
    commit(fill_block);
}

void decoder_rxpmarker::check_preamble()
{
    std::uint32_t found[4];
    std::size_t rp = read_position;
    for (std::uint32_t& word : found) {
        if (rp == fill_position) {
            // The words read so far are consumed; the whole ring is free for more.
            mark = rp;
            fill();
            if (rp == fill_position)
                fail("Bad preamble.", 514);
        }
        word = words[rp];
        rp = next(rp);
    }
    read_position = rp;
    if (std::memcmp(found, rxp_preamble.data(), rxp_preamble.size()) != 0)
        fail("Bad preamble.", 514);
    expect_preamble = false;
}

// get for every packet its fast path does not take. Decodes in place: until the
// packet's first escape or wrap every word already stands where it belongs and is
// only scanned; after that, kept words are copied down to `out`. A packet that
// wraps continues past the ring end into the headroom, so it is always handed out
// contiguous.
void decoder_rxpmarker::get_general(basic_buffer& block)
{
    if (expect_preamble)
        check_preamble();
    if (past_end)
        fail("Attempt to read beyond end of input.", 521);

    std::uint32_t* w = words.get();
    set(block, w + read_position, w + read_position);
    if (read_position == fill_position && state == 1) {
        past_end = true;
        return;
    }

    mark = read_position;
    std::size_t rp = read_position;
    std::size_t out = rp;
    bool first = true;
    bool escape_pending = false;

    // At rp == fill_position: reads more, after doubling the ring when it is
    // full. False at the end of the input, with the packet so far handed out.
    auto refill = [&] {
        if (next(fill_position) == mark) {
            const std::size_t shift = attempt_to_resize(2 * size_ - headroom_, headroom_);
            w = words.get();
            fill_block = {};
            rp = fill_position;
            out += shift;
        }
        fill();
        if (rp != fill_position)
            return true;
        at_end = true;
        read_position = rp;
        set(block, w + mark, w + out);
        return false;
    };
    // A wrapped packet that has filled the headroom gets a larger one.
    auto make_room_after = [&] {
        if (out == size_) {
            const std::size_t t = out - mark + 1;
            attempt_to_resize(ring_end() + t, t);
            w = words.get();
            fill_block = {};
        }
    };

    // Most packets that come here were cut by the end of the words read and have
    // no escape: they are decoded where they stand, out == rp. The first escape
    // or the ring end hands the packet over to the loop below, which copies every
    // word from there on: an escape's word is complemented into the packet, and a
    // packet that wraps continues in the headroom after the ring end.
    if (rp != ring_end()) {
        if (rp == fill_position && !refill())
            return;
        if (!is_start_escape(w[rp]))
            fail("Start escape missing!", 594);
        out = ++rp;
        first = false;
        // Only without headroom, for a start escape in the ring's last word: the
        // packet gets its headroom before it wraps.
        make_room_after();
        while (rp != ring_end()) {
            if (rp == fill_position && !refill())
                return;
            const std::size_t run_end = fill_position > rp ? fill_position : ring_end();
            rp = out = static_cast<std::size_t>(skip_ordinary_words(w + rp, w + run_end) - w);
            if (rp == run_end)
                continue;
            if (is_escape_word(w[rp])) {
                escape_pending = true;
                ++rp;
                break;
            }
            read_position = rp;
            set(block, w + mark, w + out);
            return;
        }
    }

    for (;;) {
        if (rp == ring_end())
            rp = 0;
        if (rp == fill_position && !refill())
            return;
        const std::size_t run_end = fill_position > rp ? fill_position : ring_end();

        if (escape_pending) {
            w[out++] = ~w[rp++];
            escape_pending = false;
            make_room_after();
            continue;
        }
        if (first) {
            const std::uint32_t start = w[rp++];
            if (!is_start_escape(start))
                fail("Start escape missing!", 594);
            w[out++] = start;
            first = false;
            make_room_after();
            continue;
        }

        std::size_t n = std::min(run_end - rp, size_ - out);
        while (n != 0 && is_ordinary_word(w[rp])) {
            w[out++] = w[rp++];
            --n;
        }
        if (out == size_) {
            make_room_after();
            continue;
        }
        if (rp == run_end)
            continue;

        if (is_escape_word(w[rp])) {
            escape_pending = true;
            ++rp;
            continue;
        }
        // The next packet's start escape: it stays for the next call.
        read_position = rp;
        set(block, w + mark, w + out);
        return;
    }
}

std::uint16_t decoder_rxpmarker::read_raw(std::uint32_t* destination, std::uint16_t max_bytes)
{
    const std::uint32_t* const w = words.get();
    std::size_t wanted = max_bytes / 4u;
    std::size_t copied = 0;
    while (wanted != 0 && read_position != fill_position) {
        const std::size_t run_end = fill_position > read_position ? fill_position : ring_end();
        const std::size_t n = std::min(run_end - read_position, wanted);
        std::copy_n(w + read_position, n, destination + copied);
        copied += n;
        wanted -= n;
        read_position += n;
        if (read_position == ring_end())
            read_position = 0;
    }
    return static_cast<std::uint16_t>(copied * 4);
}

encoder_rxpmarker::encoder_rxpmarker(std::shared_ptr<basic_wconnection> connection_,
                                     std::size_t size, std::size_t headroom, bool write_preamble)
    : basic_rxpmarker(size, headroom, write_preamble), connection(std::move(connection_))
{
    std::memcpy(preamble_words.data(), rxp_preamble.data(), rxp_preamble.size());
}

encoder_rxpmarker::~encoder_rxpmarker()
{
    if (state == 1)
        return;
    try {
        finish();
        flush();
    } catch (...) {
        // A destructor cannot report it; callers that care flush themselves.
    }
}

void encoder_rxpmarker::put(basic_buffer& block)
{
    std::uint32_t* const w = words.get();
    if (!block.empty()) {
        const std::uint32_t* src = block.begin;
        const std::uint32_t* const end = block.end;
        if (!is_start_escape(*src))
            fail("Start escape missing!", 321);
        std::size_t wp = fill_position;
        auto store = [&](std::uint32_t value) {
            if (wp == ring_end())
                wp = 0;
            if (next(wp) == mark) {
                if (mark == fill_position)
                    fail("Buffer overflow.", 311);
                flush();
            }
            w[wp++] = value;
        };
        store(*src++);
        while (src != end) {
            const std::uint32_t value = *src++;
            if (!is_ordinary_word(value)) {
                store(rxp_escape_word);
                store(~value);
            } else {
                store(value);
            }
        }
        fill_position = wp == ring_end() ? 0 : wp;
    }
    block.begin = w + ring_end();
    block.end = block.limit = w + size_;
}

void encoder_rxpmarker::get(basic_buffer& block)
{
    if (expect_preamble) {
        // flush writes every run it is handed whole, so the preamble block comes
        // back either untouched or written.
        std::uint32_t* const p = preamble_words.data();
        if (block.begin != p || block.size() != preamble_words.size()) {
            set(block, p, p + preamble_words.size());
            return;
        }
        expect_preamble = false;
        block = {};
    }
    mark += block.size();
    if (mark == ring_end())
        mark = 0;
    std::uint32_t* const w = words.get();
    const std::size_t run_end = mark <= fill_position ? fill_position : ring_end();
    set(block, w + mark, w + run_end);
}

void encoder_rxpmarker::flush()
{
    get(output_block);
    while (!output_block.empty()) {
        const char* data = reinterpret_cast<const char*>(output_block.begin);
        std::size_t left = output_block.size() * 4;
        while (left != 0) {
            const std::size_t taken = connection->write(data, left);
            data += taken;
            left -= taken;
        }
        get(output_block);
    }
    if (state == 1)
        connection->close();
}

} // namespace scanlib
