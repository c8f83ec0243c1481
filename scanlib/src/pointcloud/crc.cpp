/*
 * Keeps a most-significant-bit-first CRC-32 for each numbered channel of a packet stream. start
 * sets a channel's packet set and resets its value, add_delivery feeds in every delivered packet
 * whose catalogue index is in a channel's set, and check compares the scanner's value with it and
 * resets it. A channel counts packets only after its header, and a check compares only the packets
 * since the previous check.
 */
#include "pointcloud/crc.hpp"

#include "packets/views.hpp"

namespace scanlib {

std::uint32_t crc32_add_words(std::uint32_t crc, const std::uint32_t* begin,
                              const std::uint32_t* end) noexcept
{
    // Each word enters high byte first, so 0x11223344 adds the bytes 0x11, 0x22, 0x33 and 0x44, in
    // that order.
    for (const std::uint32_t* w = begin; w < end; ++w) {
        crc = crc32_add_byte(crc, static_cast<std::uint8_t>(*w >> 24));
        crc = crc32_add_byte(crc, static_cast<std::uint8_t>(*w >> 16));
        crc = crc32_add_byte(crc, static_cast<std::uint8_t>(*w >> 8));
        crc = crc32_add_byte(crc, static_cast<std::uint8_t>(*w));
    }
    return crc;
}

void crc_channels::add_delivery(const packet_id& current, const packet_frame& frame) noexcept
{
    const auto index = static_cast<std::size_t>(packet_index_of(current));
    for (crc_checker& checker : checkers_)
        if (checker.run_packets[index])
            checker.running_crc =
                crc32_add_words(checker.running_crc, frame.start_escape.word, frame.end);
}

void crc_channels::start(const crc32_header_view& view)
{
    const std::uint8_t channel = view.channel();
    // Growing to channel + 1 also creates default checkers for any lower channels that were never
    // headed; their empty sets match no packet.
    if (channel >= checkers_.size())
        checkers_.resize(std::size_t{channel} + 1);
    crc_checker& checker = checkers_[channel];
    // Replaces the whole set, so a repeated header on a channel drops the packet types of the
    // earlier one rather than adding to them.
    checker.run_packets = no_packets;
    for (std::uint64_t i = 0; i < view.size(); ++i)
        checker.run_packets.set(
            static_cast<std::size_t>(packet_index_of({view.packet_id(i), view.packet_version(i)})));
    checker.seen_check = false;
    checker.running_crc = crc32_initial;
}

std::optional<crc_mismatch> crc_channels::check(const crc32_check_view& view) noexcept
{
    const std::uint8_t channel = view.channel();
    if (channel >= checkers_.size())
        return std::nullopt;
    crc_checker& checker = checkers_[channel];
    const std::uint32_t tag = view.check_tag();
    std::optional<crc_mismatch> mismatch;
    if (!checker.seen_check) {
        checker.seen_check = true;
        checker.last_check_tag = tag;
    } else if (view.crc() == checker.running_crc) {
        checker.last_check_tag = tag;
    } else {
        // On a mismatch last_check_tag is left unchanged, so a following mismatch still reports
        // the last check that matched as its previous tag.
        mismatch = crc_mismatch{channel, checker.last_check_tag, tag};
    }
    // The reset happens on every outcome, so each check covers only the packets delivered after
    // the one before it.
    checker.running_crc = crc32_initial;
    return mismatch;
}

} // namespace scanlib
