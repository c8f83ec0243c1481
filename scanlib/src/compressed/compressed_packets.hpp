#pragma once

// The packet consumer that expands packed shots and echoes. Packed keys, frames
// and shot-echo streams arrive through dispatch like any packet; for every shot
// and echo they describe, the plain packet an instrument would otherwise have
// written (laser_shot_2angles, laser_shot_2angles_rad, laser_shot_2angles_hr,
// echo, and the channel packets of a stream) is rebuilt and handed to this
// object's own typed handler, so a derived consumer only handles plain packets.
//
// Rebuilt packets bypass dispatch, `wanted` and on_packet: they are delivered
// inside the packed packet's handler call, while current_id still names the packed
// packet. A rebuilt laser_shot_2angles reaches the handlers of its versions 2, 1
// and 0 in turn, as a stored one would.

#include "packets/basic_packets.hpp"

#include <cstdint>
#include <memory>

namespace scanlib {

class compressed_packets_impl;

class compressed_packets : public virtual basic_packets {
public:
    // With skip_channel_blocks the channel header and data blocks of shot-echo
    // streams are stepped over instead of rebuilt.
    explicit compressed_packets(bool skip_channel_blocks);
    ~compressed_packets() override;

    compressed_packets(const compressed_packets&) = delete;
    compressed_packets& operator=(const compressed_packets&) = delete;

    // Inline, so that a caller that knows the consumer's final class has the whole
    // dispatch inlined.
    bool dispatch(const std::uint32_t* begin, const std::uint32_t* end) override
    {
        count_packet();
        return basic_packets::dispatch(begin, end);
    }

    // Dispatches the stream's last packet, the block that came with the end of the
    // stream. A recording interrupted while it was written ends inside that packet:
    // a shot-echo sub-package cut short there ends the packet's expansion, and what
    // came before it stays delivered. In any other packet it is an error.
    bool dispatch_last(const std::uint32_t* begin, const std::uint32_t* end);

    void on_packed_key_echo(const packet_view_t<catalogue_index::packed_key_echo>& view) override;
    void on_packed_key_echo_hr(
        const packet_view_t<catalogue_index::packed_key_echo_hr>& view) override;
    void on_packed_key_echo_hr_1(
        const packet_view_t<catalogue_index::packed_key_echo_hr_1>& view) override;
    void on_packed_frame_echo(const packed_frame_echo_view& view) override;
    void on_packed_frame_echo_hr(const packed_frame_echo_hr_view& view) override;
    void on_packed_frame_echo_hr_1(const packed_frame_echo_hr_1_view& view) override;
    void on_packed_key_laser_shot_2angles(const packed_key_laser_shot_2angles_view& view) override;
    void on_packed_key_laser_shot_2angles_rad(
        const packed_key_laser_shot_2angles_rad_view& view) override;
    void on_packed_key_laser_shot_2angles_hr(
        const packed_key_laser_shot_2angles_hr_view& view) override;
    void on_packed_frame_laser_shot_2angles(
        const packed_frame_laser_shot_2angles_view& view) override;
    void on_packed_frame_laser_shot_2angles_rad(
        const packed_frame_laser_shot_2angles_rad_view& view) override;
    void on_packed_frame_laser_shot_2angles_hr(
        const packed_frame_laser_shot_2angles_hr_view& view) override;
    void on_packed_shot_echos_hr(const packed_sdf_view& view) override;
    void on_packed_shot_echos_sbl_hr(const packed_sdf_view& view) override;

    // Packets as a consumer sees them: one for every packet handed to dispatch that
    // yields no plain packet, else one for every plain packet it yields.
    std::uint32_t packet_count = 0;

protected:
    // What every packet handed over counts, whichever way it is delivered.
    void count_packet() noexcept
    {
        emitted_this_dispatch = false;
        ++packet_count;
    }

private:
    friend class compressed_packets_impl;

    std::unique_ptr<compressed_packets_impl> impl;
    // Whether the packet being dispatched has yielded a plain packet yet.
    bool emitted_this_dispatch = false;
    // Whether the packet being dispatched is the stream's last.
    bool last_packet = false;
};

} // namespace scanlib
