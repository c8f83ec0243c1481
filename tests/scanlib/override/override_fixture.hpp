#pragma once

// A small scan for override tests: a `header` packet listing four ids, two
// configuration packets, the header's context_end and packets after it, written to
// a temporary folder with an override file beside it and read back packet by packet.

#include "input/connection.hpp"
#include "rxp_writer.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "temp_folder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace override_test {

using test_support::rxp_packet;
using words = std::vector<std::uint32_t>;

// Stores the bytes of s at body byte `byte` on (little-endian words).
inline void put_text(words& body, std::size_t byte, std::string_view s)
{
    for (std::size_t k = 0; k < s.size(); ++k) {
        const std::size_t b = byte + k;
        body.at(b / 4) |= std::uint32_t{static_cast<unsigned char>(s[k])} << (b % 4 * 8);
    }
}

inline rxp_packet header_packet(std::string_view type_id, std::string_view build,
                                std::string_view serial, const words& ids)
{
    words body(12, 0);
    put_text(body, 0, type_id);
    put_text(body, 16, build);
    put_text(body, 32, serial);
    rxp_packet p{0xFFFFFFFF, 0x00010000};
    p.insert(p.end(), body.begin(), body.end());
    p.insert(p.end(), ids.begin(), ids.end());
    return p;
}

// Codes 1 to 4: counter_sync (13.0), header_device (111.0), context_end (21.1),
// laser_shot_2angles (10.2).
inline const words scan_ids = {0x000D0000, 0x006F0000, 0x00150001, 0x000A0002};

inline rxp_packet header_device_packet()
{
    words body(21, 0);
    body[0] = 5 | 6u << 16;
    put_text(body, 4, "AB CD");
    put_text(body, 20, "dev");
    rxp_packet p{0xFFFFFF02};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The packets as the file holds them; the counter_sync packets are written in the
// explicit form although the header gives them a code.
inline std::vector<rxp_packet> scan_packets()
{
    return {
        header_packet("VZ-TEST", "1.0", "S123", scan_ids),
        {0xFFFFFFFF, 0x000D0000, 7, 8},
        header_device_packet(),
        {0xFFFFFF03, 0x00010000},
        {0xFFFFFFFF, 0x000D0000, 9, 0xFFFFFFF0},
        {0xFFFFFF04, 1, 2, 3},
    };
}

// Writes scan.rxp and, unless `override_text` is empty, scan.pxp beside it; opens
// the scan as the import does and returns its packets, unescaped, start escape first.
inline std::vector<rxp_packet> read_scan(const test_support::temp_folder& folder,
                                         const std::vector<rxp_packet>& packets,
                                         std::string_view override_text)
{
    test_support::write_rxp_file(folder.file("scan.rxp"), packets);
    if (!override_text.empty())
        folder.write("scan.pxp", override_text);
    auto connection = scanlib::create_rconnection("file:" + folder.file("scan.rxp"), "", "");
    scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
    std::vector<rxp_packet> result;
    for (;;) {
        scanlib::basic_buffer block;
        decoder.get(block);
        if (block.empty())
            return result;
        result.emplace_back(block.begin, block.end);
    }
}

// The text of the exception that reading the scan raises; empty when none.
inline std::string read_error(const test_support::temp_folder& folder,
                              const std::vector<rxp_packet>& packets,
                              std::string_view override_text)
{
    try {
        read_scan(folder, packets, override_text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace override_test
