// Arbitrary bytes through the framing decoder and dispatch into a consumer that
// reads every field of every view it receives, either a plain one or one that also
// expands packed shots and echoes. Bad input may end in the library's exceptions (a
// short body's std::range_error, the framing's scanlib_exception, a broken shot-echo
// stream's std::runtime_error); anything else, a sanitizer report included, is a
// finding.

#include "exceptions.hpp"
#include "field_reading_consumer.hpp"
#include "memory_rconnection.hpp"
#include "input/rxpmarker.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// Packets with versions far above any known one walk tens of thousands of steps
// that all look alike; past the first ones they only slow the search down.
template <class Reader>
class fuzz_consumer : public Reader {
public:
    using Reader::Reader;

    void on_packet(const scanlib::packet_id& current, const scanlib::packet_frame& frame) override
    {
        if (frame.version - current.version >= 64)
            this->more_versions = false;
    }
};

// Errors that refuse one packet and let the stream go on: a body short of its
// layout, and for the expanding consumer a shot-echo stream that breaks off.
template <class Consumer>
void dispatch_one(Consumer& consumer, const scanlib::basic_buffer& block)
{
    try {
        consumer.dispatch(block.begin, block.end);
    } catch (const std::range_error&) {
    } catch (const std::runtime_error&) {
        if constexpr (!std::is_base_of_v<scanlib::compressed_packets, Consumer>)
            throw;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: bit 0 puts the preamble in front (and expects it), bit 1 selects a
    // small decoder buffer that must grow, bit 2 the expanding consumer, bit 3 its
    // skipping of channel blocks; byte 1: the size of each read (0: all).
    const bool preamble = data[0] & 1;
    const bool small_buffer = data[0] & 2;
    const bool expanding = data[0] & 4;
    const bool skip_channel_blocks = data[0] & 8;
    const std::size_t chunk = data[1];
    std::vector<char> bytes;
    if (preamble)
        bytes.assign(scanlib::rxp_preamble.begin(), scanlib::rxp_preamble.end());
    bytes.insert(bytes.end(), data + 2, data + size);

    auto connection = std::make_shared<test_support::memory_rconnection>(
        std::move(bytes), chunk ? std::vector<std::size_t>{chunk} : std::vector<std::size_t>{});
    fuzz_consumer<test_support::field_reading_consumer> plain;
    fuzz_consumer<test_support::expanding_field_reader> expander(skip_channel_blocks);
    try {
        scanlib::decoder_rxpmarker decoder(connection, small_buffer ? 64 : 1024,
                                           small_buffer ? 21 : 340, preamble);
        scanlib::basic_buffer block;
        for (;;) {
            decoder.get(block);
            if (decoder.past_end)
                break;
            if (expanding)
                dispatch_one(expander, block);
            else
                dispatch_one(plain, block);
        }
    } catch (const scanlib::scanlib_exception&) {
        // Framing errors: a missing preamble, a packet too large.
    }
    return 0;
}
