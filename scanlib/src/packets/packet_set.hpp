#pragma once

// Sets of packet types, one bit per packet_index: what a consumer wants
// delivered, what a CRC run covers, where the start of a stream ends.

#include "packets/catalogue.hpp"

#include <bitset>
#include <initializer_list>

namespace scanlib {

// Bit 0 stands for packets the catalogue does not know. set() and test() with a
// position above 286 raise std::out_of_range; indices from packet_index_of never do.
using packet_set = std::bitset<packet_catalogue_size>;

namespace packet_set_detail {
inline packet_set make(std::initializer_list<packet_index> members)
{
    packet_set s;
    for (packet_index i : members)
        s.set(static_cast<std::size_t>(i));
    return s;
}
} // namespace packet_set_detail

// Defined inline so that a consumer built during another file's static
// initialisation already finds them initialised.
inline const packet_set all_packets = packet_set{}.set();
inline const packet_set no_packets{};

// The packets that open measured data: shots, scan lines and their segments (not
// plain line_start), the measurement start, packed shot keys and shot-echo packets,
// waveform datagram headers and echo-gap data.
inline const packet_set shot_start_packets = [] {
    namespace ci = catalogue_index;
    return packet_set_detail::make({
        ci::echo_gap_data,
        ci::laser_shot,
        ci::laser_shot_1angle,
        ci::laser_shot_2angles,
        ci::laser_shot_2angles_hr,
        ci::laser_shot_2angles_rad,
        ci::laser_shot_3angles,
        ci::laser_shot_6angles,
        ci::laser_shot_6angles_hr,
        ci::laser_shot_rad,
        ci::laser_shot_utctime_origin_direction,
        ci::line_start_dn,
        ci::line_start_segment_1,
        ci::line_start_segment_2,
        ci::line_start_segment_3,
        ci::line_start_segment_4,
        ci::line_start_segment_5,
        ci::line_start_up,
        ci::meas_start,
        ci::packed_key_laser_shot_2angles,
        ci::packed_key_laser_shot_2angles_hr,
        ci::packed_key_laser_shot_2angles_hr_mta,
        ci::packed_key_laser_shot_2angles_rad,
        ci::packed_shot_echos_hr,
        ci::packed_shot_echos_sbl_hr,
        ci::sbl_dg_header,
        ci::sbl_dg_header_hr,
    });
}();

} // namespace scanlib
