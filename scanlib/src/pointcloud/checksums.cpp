// Checksums over runs of protected packets.

#include "pointcloud/pointcloud.hpp"

namespace scanlib {

void pointcloud::add_to_crc_runs(const packet_id& current, const packet_frame& frame)
{
    // Forwards each packet's id and frame to the checkers unchanged.
    checksums.checkers.add_packet(current, frame);
}

void pointcloud::on_crc32_header(const packet_view_t<catalogue_index::crc32_header>& view)
{
    // Once set, runs_opened stays set here, and deliver_walk_generally then leaves every later
    // packet to dispatch.
    checksums.checkers.start(view);
    checksums.runs_opened = true;
}

void pointcloud::on_crc32_check(const packet_view_t<catalogue_index::crc32_check>& view)
{
    // Only a mismatch that check reports is passed on, field by field; otherwise nothing happens.
    if (const auto mismatch = checksums.checkers.check(view))
        on_crc_mismatch(mismatch->channel, mismatch->previous, mismatch->current);
}

// The engine itself ignores mismatches.
void pointcloud::on_crc_mismatch(std::uint8_t, std::uint32_t, std::uint32_t) {}

} // namespace scanlib
