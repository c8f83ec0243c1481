#pragma once

// Checksums over runs of packets. A crc32_header packet opens a run on a numbered
// channel and names the packet types that belong to it; every packet of those
// types that is delivered afterwards is added to the channel's running CRC, and a
// crc32_check packet carries the value the scanner computed over the same packets.
// A mismatch is only reported: packets are never dropped or repaired.

#include "packets/catalogue.hpp"
#include "packets/packet_header.hpp"
#include "packets/packet_set.hpp"
#include "packets/views_fwd.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scanlib {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first, no reflection,
// initial value 0xFFFFFFFF, no final XOR.
inline constexpr std::uint32_t crc32_polynomial = 0x04C11DB7u;
inline constexpr std::uint32_t crc32_initial = 0xFFFFFFFFu;

namespace crc_detail {
constexpr std::array<std::uint32_t, 256> make_table() noexcept
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t r = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ crc32_polynomial : r << 1;
        table[byte] = r;
    }
    return table;
}
} // namespace crc_detail

// Built at compile time, so every engine shares it and nothing needs guarding.
inline constexpr std::array<std::uint32_t, 256> crc32_table = crc_detail::make_table();

constexpr std::uint32_t crc32_add_byte(std::uint32_t crc, std::uint8_t byte) noexcept
{
    return (crc << 8) ^ crc32_table[((crc >> 24) ^ byte) & 0xFFu];
}

// Adds the words [begin, end), each as four bytes from the most significant to the
// least significant.
std::uint32_t crc32_add_words(std::uint32_t crc, const std::uint32_t* begin,
                              const std::uint32_t* end) noexcept;

// One channel's run.
struct crc_checker {
    packet_set run_packets;           // catalogue indices of the packets in the run
    std::uint32_t running_crc = 0;    // over the run's packets since the last check
    std::uint32_t last_check_tag = 0; // tag of the last check accepted on the channel
    bool seen_check = false;          // a check has been seen since the last header
};

// A check whose value disagreed with the running CRC.
struct crc_mismatch {
    std::uint8_t channel;
    std::uint32_t previous; // the channel's last accepted tag
    std::uint32_t current;  // the failing check's tag
};

// The checkers of one packet stream, indexed by channel. Channels below a headed
// one that were never headed themselves have empty sets and stay inert.
class crc_channels {
public:
    // Every packet delivery, before its typed handler: `current` is the (id,
    // version) under which the packet is being delivered, so a packet offered under
    // several versions is added once for each one its channel's set holds. The
    // whole packet, header words included, enters the CRC.
    void add_packet(const packet_id& current, const packet_frame& frame) noexcept
    {
        if (checkers_.empty())
            return;
        add_delivery(current, frame);
    }

    // A crc32_header packet (re)starts its channel with the listed packet types.
    void start(const crc32_header_view& view);

    // A crc32_check packet. The first check after a header only sets the starting
    // tag; a later one is compared with the CRC of the run's packets since the
    // previous check. A check on a channel without a checker is ignored.
    std::optional<crc_mismatch> check(const crc32_check_view& view) noexcept;

    const std::vector<crc_checker>& checkers() const noexcept { return checkers_; }

private:
    void add_delivery(const packet_id& current, const packet_frame& frame) noexcept;

    std::vector<crc_checker> checkers_;
};

} // namespace scanlib
