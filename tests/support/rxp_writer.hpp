#pragma once

// Builds RXP byte streams for test fixtures through the library's own encoder.
//
//   using test_support::rxp_packet;
//   const std::vector<rxp_packet> packets = {
//       {0xFFFFFFFF, 0x00010000, ...},   // one packet: its header word (the start
//       {0xFFFFFF41, 7, 8},              // escape) first, then its body words
//   };
//   std::vector<char> bytes = test_support::rxp_bytes(packets);
//   test_support::write_rxp_file(folder.file("scan.rxp"), packets);
//
// Body words of 0xFFFFFF00 and above are escaped as the format requires; every
// packet's first word must be a start escape (above 0xFFFFFF00), else the
// encoder's "Start escape missing!" is thrown. Packets of any length work.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

using rxp_packet = std::vector<std::uint32_t>;

// The stream: the 16-byte preamble (unless with_preamble is false), then the packets.
std::vector<char> rxp_bytes(const std::vector<rxp_packet>& packets, bool with_preamble = true);

// Writes rxp_bytes(packets, with_preamble) to `file`, replacing it.
void write_rxp_file(const std::filesystem::path& file, const std::vector<rxp_packet>& packets,
                    bool with_preamble = true);

} // namespace test_support
