/*
 * Turns a list of packets into RXP bytes by running them through encoder_rxpmarker into an
 * in-memory write connection. The buffer sizes are taken from the longest packet. write_rxp_file
 * stores the same bytes in a file.
 */
#include "rxp_writer.hpp"

#include "input/connection.hpp"
#include "input/rxpmarker.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace test_support {

std::vector<char> rxp_bytes(const std::vector<rxp_packet>& packets, bool with_preamble)
{
    // Starting at 1 keeps the sizes nonzero for an empty list or empty packets; a longest packet
    // of 10 words gives a ring of 22 and a first size argument of 32.
    std::size_t longest = 1;
    for (const auto& packet : packets)
        longest = std::max(longest, packet.size());
    // Escaping at most doubles a packet; one ring word always stays free.
    const std::size_t ring = 2 * longest + 2;

    std::vector<char> bytes;
    auto sink = std::make_shared<scanlib::mem_wconnection>(&bytes);
    scanlib::encoder_rxpmarker encoder(sink, ring + longest, longest, with_preamble);
    scanlib::basic_buffer block;
    encoder.put(block);
    for (const auto& packet : packets) {
        std::copy(packet.begin(), packet.end(), block.begin);
        block.resize(packet.size());
        encoder.put(block);
    }
    // finish and then flush, so the encoded tail has reached bytes before it is returned.
    encoder.finish();
    encoder.flush();
    return bytes;
}

void write_rxp_file(const std::filesystem::path& file, const std::vector<rxp_packet>& packets,
                    bool with_preamble)
{
    const std::vector<char> bytes = rxp_bytes(packets, with_preamble);
    std::ofstream out(file, std::ios_base::binary | std::ios_base::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state after the write covers both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("write_rxp_file: could not write " + file.string());
}

} // namespace test_support
