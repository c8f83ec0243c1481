#pragma once

// RXP framing. A stream is the 16-byte preamble followed by packets of 32-bit
// little-endian words. Every packet opens with a start escape (0xFFFFFF01 to
// 0xFFFFFFFF), which stays its first word; inside a packet the escape word
// 0xFFFFFF00 says that the next word is the complement of a data word, so data
// words from 0xFFFFFF00 up never look like a packet boundary. A packet ends at the
// next start escape or at the end of the stream.
//
// decoder_rxpmarker cuts a read connection's bytes into packets; encoder_rxpmarker
// writes packets to a write connection. Both keep their words in the buffer of
// basic_rxpmarker: a ring of `size - headroom` words followed by `headroom` words
// that hold the part of a packet that wrapped (decoder) or the packet being built
// (encoder).

#include "basic_buffer.hpp"
#include "input/connection.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

static_assert(std::endian::native == std::endian::little,
              "packet words are little-endian and are decoded in place");

namespace scanlib {

// The first 16 bytes of every RXP stream; the last eight are the text "DevurLMS".
inline constexpr std::array<unsigned char, 16> rxp_preamble = {
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 'D', 'e', 'v', 'u', 'r', 'L', 'M', 'S'};

// Inside a packet: the next word is the complement of a data word. Words above it
// open a packet.
inline constexpr std::uint32_t rxp_escape_word = 0xFFFFFF00u;

// The first word from p on that is rxp_escape_word or above: an escape or a start
// escape. One must follow p in the same buffer. The plain scan, and the
// reference for the faster one.
inline const std::uint32_t* find_escape_or_start_plain(const std::uint32_t* p)
{
    while (*p < rxp_escape_word)
        ++p;
    return p;
}

// find_escape_or_start_plain four words a step, which saves the pointer
// increment and the loop's jump for all but one word of a packet of four or five
// words, the common lengths. It reads no word past the one it finds.
//
// Why not compare four words at once with SIMD, which takes fewer instructions
// still: the packet's end then comes out of a load, a compare and a bit count,
// and the next packet's scan waits for them, so packets follow each other no
// faster than that chain (measured: framing alone much slower). Here each word's
// compare is a branch of its own, which the processor predicts, so the next
// packet's scan starts before the words are compared.
inline const std::uint32_t* find_escape_or_start(const std::uint32_t* p)
{
    for (;; p += 4) {
        if (p[0] >= rxp_escape_word)
            return p;
        if (p[1] >= rxp_escape_word)
            return p + 1;
        if (p[2] >= rxp_escape_word)
            return p + 2;
        if (p[3] >= rxp_escape_word)
            return p + 3;
    }
}

class basic_rxpmarker {
public:
    // A buffer of `size` words, the last `headroom` of them headroom.
    basic_rxpmarker(std::size_t size, std::size_t headroom, bool expect_preamble);
    virtual ~basic_rxpmarker() = default;
    basic_rxpmarker(const basic_rxpmarker&) = delete;
    basic_rxpmarker& operator=(const basic_rxpmarker&) = delete;

    virtual void get(basic_buffer& block) = 0;
    virtual void put(basic_buffer& block) = 0;

    std::size_t size() const { return size_; }
    std::size_t headroom() const { return headroom_; }

protected:
    // Grows the buffer, keeping what every position refers to: the words before
    // `mark` stay, the words from `mark` to the ring end move to the end of the new
    // ring and the headroom's words to the start of the new headroom. Positions at
    // or after `mark` move by the returned amount; fill_position and mark are
    // adjusted here, the caller adjusts its own. Nothing changes when the headroom
    // or the ring would shrink. Throws "excess packet size" past 0x100000 words.
    std::size_t attempt_to_resize(std::size_t new_size, std::size_t new_headroom);

    std::size_t ring_end() const { return size_ - headroom_; }
    // The position after p, wrapping at the ring end.
    std::size_t next(std::size_t p) const { return p + 1 == ring_end() ? 0 : p + 1; }

    std::size_t size_;
    std::size_t headroom_;
    std::unique_ptr<std::uint32_t[]> words;
    // Decoder: where the next word from the connection goes. Encoder: the end of
    // the complete encoded packets.
    std::size_t fill_position = 0;
    // Decoder: the first word of the packet being decoded. Encoder: the first
    // encoded word not yet written out.
    std::size_t mark = 0;
    // Decoder: 1 once the input is exhausted. Encoder: 1 once finished.
    std::uint32_t state = 0;
    // Decoder: the preamble is still to be checked. Encoder: still to be written.
    bool expect_preamble;
};

class decoder_rxpmarker final : public basic_rxpmarker {
public:
    decoder_rxpmarker(std::shared_ptr<basic_rconnection> connection, std::size_t size,
                      std::size_t headroom, bool expect_preamble);

    // Sets block to the next packet, start escape first and unescaped, valid until
    // the next call. The call that meets the end of the input sets at_end and still
    // returns the words since the last start escape (possibly none); the next call
    // returns an empty block and sets past_end; any call after that throws.
    void get(basic_buffer& block) override
    {
        if (clean_run_ahead()) [[likely]] {
            std::uint32_t* const w = words.get();
            std::uint32_t* const packet = w + read_position;
            if (std::uint32_t* const next = whole_packet_end(packet, w + run_end())) {
                mark = read_position;
                read_position = static_cast<std::size_t>(next - w);
                block.begin = packet;
                block.end = block.limit = next;
                return;
            }
        }
        get_general(block);
    }

    // Hands sink(begin, end) every following packet that get would hand out where
    // it stands, one after the other, as that many calls of get would; stops
    // before the first one that takes get's general way. Keeping the run's bounds
    // at hand between packets saves reloading them for every packet. The
    // decoder's state is that of the calls of get once the run ends (a sink that
    // throws ends it after its packet), except that a run that ends by itself
    // leaves mark where read_position stands, as the next get sets it: the
    // packets it handed out are done with, and keeping the last one's start
    // would cost every packet a copy. A sink must not call the decoder.
    template <class Sink>
    void get_run(Sink&& sink)
    {
        if (!clean_run_ahead() || headroom_ == 0)
            return;
        std::uint32_t* const w = words.get();
        std::uint32_t* packet = w + read_position;
        if (*packet <= rxp_escape_word)
            return;
        // An escape word just past the run stops every scan for the next start
        // escape without a test for the run's end at each word, and the run stops
        // there as it stops at an escape inside a packet: one test for both. That
        // word holds nothing read yet: it is the next one to fill, or the
        // headroom's first, which only a packet that wraps fills later. It is put
        // back however the run ends.
        const sentinel_word stop(w + run_end());
        // Every packet after the first opens with the start escape that ended the
        // one before. The positions are kept as pointers and turned into the
        // decoder's positions once the run ends, however it ends.
        for (;;) {
            std::uint32_t* const next =
                const_cast<std::uint32_t*>(find_escape_or_start(packet + 1));
            if (*next == rxp_escape_word)
                break;
            try {
                sink(packet, next);
            } catch (...) {
                mark = static_cast<std::size_t>(packet - w);
                read_position = static_cast<std::size_t>(next - w);
                throw;
            }
            packet = next;
        }
        read_position = static_cast<std::size_t>(packet - w);
        mark = read_position;
    }

    // Copies up to max_bytes / 4 words that were read from the connection but not
    // yet decoded, still escaped as they stood in the stream; returns the bytes
    // copied. Never reads the connection.
    std::uint16_t read_raw(std::uint32_t* destination, std::uint16_t max_bytes);

    bool at_end = false;
    bool past_end = false;

    // Commits the words read into the block and hands out the next free run of the
    // ring; only the decoder's own reading uses it.
    void put(basic_buffer& block) override;

private:
    // Tests compare the positions after every call with a plain decoder's through
    // this; they define it.
    friend struct rxpmarker_test_access;

    // Most packets lie whole in the words read, without an escape: the next start
    // escape follows before the end of the run, and the packet is handed out where
    // it stands. Anything else takes the general way.
    bool clean_run_ahead() const
    {
        return !expect_preamble && !past_end && read_position != fill_position;
    }
    // The end of the contiguous words read from read_position on.
    std::size_t run_end() const { return fill_position > read_position ? fill_position : ring_end(); }
    // Where the packet at `packet` ends if it can be handed out where it stands,
    // else null.
    static std::uint32_t* whole_packet_end(std::uint32_t* packet, const std::uint32_t* e)
    {
        if (*packet <= rxp_escape_word)
            return nullptr;
        std::uint32_t* p = packet + 1;
        while (p != e && *p < rxp_escape_word)
            ++p;
        return p != e && *p != rxp_escape_word ? p : nullptr;
    }
    // Holds an escape word in a word for as long as it lives.
    class sentinel_word {
    public:
        explicit sentinel_word(std::uint32_t* word) : word_(word), saved_(*word)
        {
            *word = rxp_escape_word;
        }
        ~sentinel_word() { *word_ = saved_; }
        sentinel_word(const sentinel_word&) = delete;
        sentinel_word& operator=(const sentinel_word&) = delete;

    private:
        std::uint32_t* word_;
        std::uint32_t saved_;
    };
    void get_general(basic_buffer& block);
    void commit(basic_buffer& block);
    void fill();
    void check_preamble();

    std::shared_ptr<basic_rconnection> connection;
    basic_buffer fill_block;
    std::size_t read_position = 0;
};

class encoder_rxpmarker : public basic_rxpmarker {
public:
    // Packets can have up to `headroom` words; the ring holds the other words.
    encoder_rxpmarker(std::shared_ptr<basic_wconnection> connection, std::size_t size,
                      std::size_t headroom, bool write_preamble);
    // Finishes and flushes unless finished; failures are dropped.
    ~encoder_rxpmarker() override;

    // Encodes the packet in block (start escape first; empty: nothing) and sets
    // block to the space for the next one, the headroom: build the packet from
    // block.begin, resize block to its length and put it.
    void put(basic_buffer& block) override;
    // Commits the words of the run last handed out as written and hands out the
    // next run to write; flush uses it.
    void get(basic_buffer& block) override;
    // Writes every complete encoded packet (the preamble first, once); closes the
    // connection when finished.
    void flush();
    void finish() { state = 1; }

private:
    std::shared_ptr<basic_wconnection> connection;
    basic_buffer output_block;
    std::array<std::uint32_t, 4> preamble_words;
};

} // namespace scanlib
