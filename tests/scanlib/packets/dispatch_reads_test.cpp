#include "field_reading_consumer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using namespace scanlib;

// Every catalogue type, at every body length up to a little past its fixed part,
// with random words: the handlers read every field, and AddressSanitizer watches
// for reads outside the packet, which sits in a heap block of its exact size.
TEST(DispatchReads, EveryTypeAtEveryBodyLengthStaysInsideThePacket)
{
    std::mt19937 random(7);
    test_support::field_reading_consumer consumer;
    std::uint64_t refused = 0;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        if (e.id == 65226)
            continue; // datagram_separator walks 60927 versions; its layout is laser_shot's
        for (std::size_t words = 0; words <= 130; ++words) {
            std::vector<std::uint32_t> packet(2 + words);
            packet[0] = 0xFFFFFFFFu;
            packet[1] = e.id << 16 | e.version;
            for (std::size_t w = 2; w < packet.size(); ++w)
                packet[w] = random();
            try {
                consumer.dispatch(packet.data(), packet.data() + packet.size());
            } catch (const std::range_error&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(consumer.typed_calls, 0u);
    EXPECT_GT(refused, 0u);
}
