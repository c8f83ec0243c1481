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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little,
              "packet words are little-endian and are decoded in place");

namespace scanlib {

// The first 16 bytes of every RXP stream; the last eight are the text "DevurLMS".
inline constexpr std::array<unsigned char, 16> rxp_preamble = {
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 'D', 'e', 'v', 'u', 'r', 'L', 'M', 'S'};

// Inside a packet: the next word is the complement of a data word. Words above it
// open a packet.
inline constexpr std::uint32_t rxp_escape_word = 0xFFFFFF00u;

// The three kinds of word in a stream; every test of a word's kind is one of these.
//
// A word that stands for itself: a body word as it is.
constexpr bool is_ordinary_word(std::uint32_t w) { return w < rxp_escape_word; }
// The escape word: the word after it is escaped.
constexpr bool is_escape_word(std::uint32_t w) { return w == rxp_escape_word; }
// A start escape: it opens a packet.
constexpr bool is_start_escape(std::uint32_t w) { return w > rxp_escape_word; }

// The first word from p on, before e, that is not an ordinary word: an escape
// or a start escape; e when there is none. Word is std::uint32_t, const or not.
template <class Word>
Word* skip_ordinary_words(Word* p, const std::uint32_t* e)
{
    while (p != e && is_ordinary_word(*p))
        ++p;
    return p;
}

// skip_ordinary_words without an end, where a word that is not an ordinary word
// is known to follow p in the same buffer, four words a step: this saves the
// pointer increment and the loop's jump for all but one word of a packet of
// four or five words, the common lengths. It reads no word past the one it
// finds.
//
// Why not compare four words at once with SIMD, which takes fewer instructions
// still: the packet's end then comes out of a load, a compare and a bit count,
// and the next packet's scan waits for them, so packets follow each other no
// faster than that chain (measured: framing alone much slower). Here each word's
// compare is a branch of its own, which the processor predicts, so the next
// packet's scan starts before the words are compared.
template <class Word>
Word* find_escape_or_start(Word* p)
{
    for (;; p += 4) {
        if (!is_ordinary_word(p[0]))
            return p;
        if (!is_ordinary_word(p[1]))
            return p + 1;
        if (!is_ordinary_word(p[2]))
            return p + 2;
        if (!is_ordinary_word(p[3]))
            return p + 3;
    }
}

// Whether p[1], p[2] and p[3] are ordinary words and p[4] is a start escape:
// whether the packet at p is four words long. Word by word: what the test
// means, and the test where SSE2 is missing.
constexpr bool is_four_word_packet_by_words(const std::uint32_t* p)
{
    return is_ordinary_word(p[1]) && is_ordinary_word(p[2]) && is_ordinary_word(p[3]) &&
           is_start_escape(p[4]);
}

#if defined(__SSE2__)
// is_four_word_packet_by_words in one compare of all four words: the packet's
// length is known beforehand, so the next packet's place does not wait for
// this test (the branch on it is predicted), unlike a search for the end.
// Reads the four words whatever they hold.
inline bool is_four_word_packet_sse2(const std::uint32_t* p)
{
    // Compared as signed numbers with the top bit flipped: the unsigned order.
    // The first three must not exceed the last ordinary word, the fourth must
    // exceed the escape word.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i words =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), flip);
    const __m128i limits = _mm_xor_si128(
        _mm_set_epi32(static_cast<int>(rxp_escape_word), static_cast<int>(rxp_escape_word - 1),
                      static_cast<int>(rxp_escape_word - 1), static_cast<int>(rxp_escape_word - 1)),
        flip);
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(words, limits))) == 0b1000;
}
#endif

// is_four_word_packet_by_words in the fastest form the build has.
inline bool is_four_word_packet(const std::uint32_t* p)
{
#if defined(__SSE2__)
    return is_four_word_packet_sse2(p);
#else
    return is_four_word_packet_by_words(p);
#endif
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
        get_run([&sink](const std::uint32_t* begin, const std::uint32_t* end,
                        unknown_length) { sink(begin, end); },
                [](std::uint32_t) { return unknown_length{}; });
    }

    // get_run, told by `expect(first word)` what the packets that open with
    // that word most likely are: a value whose `words` is how many words (start
    // escape included) they have, or 0 when it cannot tell. Each packet is
    // handed out with what was expected of it, sink(begin, end, expected), so
    // that the sink need not look again. A packet of the expected length is
    // confirmed word by word without the search for its end; one expected to
    // have four words, the length of most shots and echoes, with one test of
    // all four.
    template <class Sink, class Expect>
    void get_run(Sink&& sink, Expect&& expect)
    {
        if (!clean_run_ahead() || headroom_ == 0)
            return;
        std::uint32_t* const w = words.get();
        std::uint32_t* packet = w + read_position;
        if (!is_start_escape(*packet))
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
        //
        // A four-word test reads up to three words past the run's end word,
        // which must lie in the buffer.
        const bool four_word_tests = headroom_ >= 4;
        for (;;) {
            std::uint32_t* next;
            const auto expected = expect(*packet);
            const std::size_t n = expected.words;
            if (n == 4 && four_word_tests && is_four_word_packet(packet)) {
                // The sink has a call of its own here, where the packet's length
                // is a constant: its own tests of the length then fold away.
                next = packet + 4;
                hand_out(sink, w, packet, next, expected);
            } else {
                next = packet + 1;
                // A packet expected to be longer or shorter, or near the run's
                // end: word by word up to its expected end, so that no word past
                // the run's end word is read, then the search.
                const std::uint32_t* const expected_end = packet + (n != 0 ? n : 1);
                next = skip_ordinary_words(next, expected_end);
                if (!is_start_escape(*next)) {
                    next = find_escape_or_start(next);
                    if (is_escape_word(*next))
                        break;
                }
                hand_out(sink, w, packet, next, expected);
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
        if (!is_start_escape(*packet))
            return nullptr;
        std::uint32_t* const p = skip_ordinary_words(packet + 1, e);
        return p != e && is_start_escape(*p) ? p : nullptr;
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
    // What get_run expects of a packet when it is told nothing.
    struct unknown_length {
        static constexpr std::size_t words = 0;
    };
    // sink(packet, next, expected), after which a sink that throws leaves the
    // decoder.
    template <class Sink, class Expected>
    [[gnu::always_inline]] void hand_out(Sink& sink, std::uint32_t* w, std::uint32_t* packet,
                                         std::uint32_t* next, const Expected& expected)
    {
        try {
            sink(packet, next, expected);
        } catch (...) {
            mark = static_cast<std::size_t>(packet - w);
            read_position = static_cast<std::size_t>(next - w);
            throw;
        }
    }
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
