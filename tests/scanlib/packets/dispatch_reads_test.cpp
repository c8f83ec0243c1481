#include "field_reading_consumer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;

namespace {

// What the handlers read from one packet, the packet's words being
// words[at, at + length), and whether the packet was refused.
struct reading {
    std::uint64_t checksum = 0;
    bool refused = false;
    friend bool operator==(const reading&, const reading&) = default;
};

reading read_packet(const std::vector<std::uint32_t>& words, std::size_t at, std::size_t length)
{
    test_support::field_reading_consumer consumer;
    reading r;
    try {
        consumer.dispatch(words.data() + at, words.data() + at + length);
    } catch (const std::range_error&) {
        r.refused = true;
    }
    r.checksum = consumer.checksum;
    return r;
}

// The packet with `guard_words` copies of `guard` on either side.
std::vector<std::uint32_t> surrounded(const std::vector<std::uint32_t>& packet,
                                      std::size_t guard_words, std::uint32_t guard)
{
    std::vector<std::uint32_t> words(guard_words, guard);
    words.insert(words.end(), packet.begin(), packet.end());
    words.insert(words.end(), guard_words, guard);
    return words;
}

bool has_fields(packet_index i)
{
    const layout_info& layout =
        layout_table[static_cast<std::size_t>(packet_layouts[static_cast<std::size_t>(i)].layout)];
    return !layout.fields.empty() || layout.kind != layout_kind::empty;
}

} // namespace

// Every catalogue type, at every body length up to a little past its fixed part,
// with random words: the handlers read every field. What they read must not
// depend on the words around the packet, whether those are all zero or all one
// bits, so no read leaves it; under AddressSanitizer the packet also sits alone
// in a heap block of its exact size. And what they read comes from the packet:
// a type with fields reads differently once its body words are inverted.
TEST(DispatchReads, EveryTypeAtEveryBodyLengthReadsOnlyThePacket)
{
    constexpr std::size_t guard_words = 64;
    std::mt19937 random(7);
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        if (e.id == 65226)
            continue; // datagram_separator walks 60927 versions; its layout is laser_shot's
        bool body_read = false;
        for (std::size_t words = 0; words <= 130; ++words) {
            std::vector<std::uint32_t> packet(2 + words);
            packet[0] = 0xFFFFFFFFu;
            packet[1] = e.id << 16 | e.version;
            for (std::size_t w = 2; w < packet.size(); ++w)
                packet[w] = random();
            const std::string where = std::string(e.name) + ", " + std::to_string(words) + " words";

            const reading alone = read_packet(packet, 0, packet.size());
            for (const std::uint32_t guard : {0u, 0xFFFFFFFFu})
                EXPECT_EQ(read_packet(surrounded(packet, guard_words, guard), guard_words,
                                      packet.size()),
                          alone)
                    << where << ", guard " << guard;

            if (alone.refused) {
                ++refused;
                continue;
            }
            ++accepted;
            std::vector<std::uint32_t> inverted = packet;
            for (std::size_t w = 2; w < inverted.size(); ++w)
                inverted[w] = ~inverted[w];
            const reading other = read_packet(inverted, 0, inverted.size());
            body_read = body_read || (!other.refused && other.checksum != alone.checksum);
        }
        EXPECT_EQ(body_read, has_fields(i)) << e.name;
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}
