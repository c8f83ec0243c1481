#include "compressed/compressed_packets.hpp"

#include "compressed/packed_expander.hpp"
#include "packets/views.hpp"

#include <algorithm>
#include <array>

namespace scanlib {

// Rebuilds each plain packet in one buffer and hands it to the owner's handler.
class compressed_packets_impl final : public packed_sink {
public:
    compressed_packets_impl(compressed_packets& owner, bool skip_channel_blocks)
        : owner_(owner), expander(*this, skip_channel_blocks)
    {
    }

    void deliver_echo(const echo_record& echo) override
    {
        count();
        write_echo(echo, buffer());
        owner_.on_echo(rebuilt_view<catalogue_index::echo>());
    }

    // A stored laser_shot_2angles goes to the handlers of versions 2, 1 and 0;
    // the rebuilt one does the same, counted as one packet.
    void deliver_shot(const shot_record& shot) override
    {
        count();
        write_laser_shot_2angles(shot, buffer());
        owner_.on_laser_shot_2angles(rebuilt_view<catalogue_index::laser_shot_2angles>());
        owner_.on_laser_shot_1angle(rebuilt_view<catalogue_index::laser_shot_1angle>());
        owner_.on_laser_shot(rebuilt_view<catalogue_index::laser_shot>());
    }

    void deliver_rad_shot(const rad_shot_record& shot) override
    {
        count();
        write_laser_shot_2angles_rad(shot, buffer());
        owner_.on_laser_shot_2angles_rad(rebuilt_view<catalogue_index::laser_shot_2angles_rad>());
    }

    void deliver_hr_shot(const hr_shot_record& shot) override
    {
        count();
        write_laser_shot_2angles_hr(shot, buffer());
        owner_.on_laser_shot_2angles_hr(rebuilt_view<catalogue_index::laser_shot_2angles_hr>());
    }

    // The sequence of a rebuilt channel packet presents exactly the elements
    // written, none of them marked as read.
    void deliver_channel_header(const channel_header_record& header) override
    {
        count();
        const std::size_t words = write_channel_header(header, buffer());
        owner_.on_sbl_dg_channel_header_1(
            rebuilt_view<catalogue_index::sbl_dg_channel_header_1>(words));
    }

    void deliver_channel_data(const channel_data_record& data) override
    {
        count();
        const std::size_t words = write_channel_data(data, buffer());
        owner_.on_sbl_dg_channel_data_compressed(
            rebuilt_view<catalogue_index::sbl_dg_channel_data_compressed>(words));
    }

private:
    // The first plain packet of a dispatch takes the place of the packed packet
    // in packet_count; every further one adds one.
    void count() noexcept
    {
        if (owner_.emitted_this_dispatch)
            ++owner_.packet_count;
        else
            owner_.emitted_this_dispatch = true;
    }

    std::uint32_t* buffer() noexcept { return rebuild_buffer_.data(); }

    // The view of the packet of catalogue index I rebuilt in the buffer: a fixed
    // layout's, or a sequence's of the given number of words.
    template <packet_index I>
    packet_view_t<I> rebuilt_view(std::size_t words = 0)
    {
        return make_view<packet_view_t<I>>(buffer(), buffer() + words, false);
    }

    compressed_packets& owner_;
    // Never cleared: each packet overwrites the bits of its own fields only.
    std::array<std::uint32_t, rebuild_buffer_words> rebuild_buffer_{};

public:
    packed_expander expander;
};

compressed_packets::compressed_packets(bool skip_channel_blocks)
    : impl(std::make_unique<compressed_packets_impl>(*this, skip_channel_blocks))
{
}

compressed_packets::~compressed_packets() = default;

bool compressed_packets::dispatch_last(const std::uint32_t* begin, const std::uint32_t* end)
{
    // Cleared however the dispatch ends, so that a consumer used again takes its
    // packets as whole.
    last_packet = true;
    bool result = false;
    try {
        result = dispatch(begin, end);
    } catch (...) {
        last_packet = false;
        throw;
    }
    last_packet = false;
    return result;
}

namespace {

// One past the body words a sequence view stands for: its fixed part and every
// element the body holds. Dispatch sizes the view from the packet's end, so this
// never lies beyond it.
template <class View>
const std::uint32_t* sequence_end(const View& view) noexcept
{
    const auto elements = static_cast<std::uint64_t>(std::max<std::int64_t>(view.seq.capacity, 0));
    return view.seq.base + (View::fixed_bits + elements * View::element_bits + 31) / 32;
}

} // namespace

// Dispatch refuses a body shorter than a key's layout, so a key's extent is
// within its packet.
void compressed_packets::on_packed_key_echo(
    const packet_view_t<catalogue_index::packed_key_echo>& view)
{
    impl->expander.packed_key_echo(view.cursor.word, packed_key_echo_extent(view));
}

void compressed_packets::on_packed_key_echo_hr(
    const packet_view_t<catalogue_index::packed_key_echo_hr>& view)
{
    impl->expander.packed_key_echo_hr(view.cursor.word, packed_key_echo_extent(view));
}

void compressed_packets::on_packed_key_echo_hr_1(
    const packet_view_t<catalogue_index::packed_key_echo_hr_1>& view)
{
    impl->expander.packed_key_echo_hr_1(view.cursor.word, packed_key_echo_extent(view));
}

void compressed_packets::on_packed_key_laser_shot_2angles(
    const packed_key_laser_shot_2angles_view& view)
{
    impl->expander.packed_key_laser_shot_2angles(view.cursor.word,
                                                 packed_key_laser_shot_2angles_extent(view));
}

void compressed_packets::on_packed_key_laser_shot_2angles_rad(
    const packed_key_laser_shot_2angles_rad_view& view)
{
    impl->expander.packed_key_laser_shot_2angles_rad(
        view.cursor.word, packed_key_laser_shot_2angles_rad_extent(view));
}

// Also reached by packed_key_laser_shot_2angles_hr_mta, whose fifth field is not used.
void compressed_packets::on_packed_key_laser_shot_2angles_hr(
    const packed_key_laser_shot_2angles_hr_view& view)
{
    impl->expander.packed_key_laser_shot_2angles_hr(
        view.cursor.word, packed_key_laser_shot_2angles_hr_extent(view));
}

void compressed_packets::on_packed_frame_echo(const packed_frame_echo_view& view)
{
    impl->expander.packed_frame_echo(view.seq.base, view.size(), sequence_end(view));
}

void compressed_packets::on_packed_frame_echo_hr(const packed_frame_echo_hr_view& view)
{
    impl->expander.packed_frame_echo_hr(view.seq.base, view.size(), sequence_end(view));
}

void compressed_packets::on_packed_frame_echo_hr_1(const packed_frame_echo_hr_1_view& view)
{
    impl->expander.packed_frame_echo_hr_1(view.seq.base, view.size(), sequence_end(view));
}

void compressed_packets::on_packed_frame_laser_shot_2angles(
    const packed_frame_laser_shot_2angles_view& view)
{
    impl->expander.packed_frame_laser_shot_2angles(view.seq.base, view.size(),
                                                   sequence_end(view));
}

void compressed_packets::on_packed_frame_laser_shot_2angles_rad(
    const packed_frame_laser_shot_2angles_rad_view& view)
{
    impl->expander.packed_frame_laser_shot_2angles_rad(view.seq.base, view.size(),
                                                       sequence_end(view));
}

void compressed_packets::on_packed_frame_laser_shot_2angles_hr(
    const packed_frame_laser_shot_2angles_hr_view& view)
{
    impl->expander.packed_frame_laser_shot_2angles_hr(view.seq.base, view.size(),
                                                      sequence_end(view));
}

// A stream is read up to the words its view presents, never past the body.
void compressed_packets::on_packed_shot_echos_hr(const packed_sdf_view& view)
{
    impl->expander.packed_shot_echos_hr(
        view.seq.base, std::min(sequence_end(view), view.seq.base + view.size()), last_packet);
}

void compressed_packets::on_packed_shot_echos_sbl_hr(const packed_sdf_view& view)
{
    impl->expander.packed_shot_echos_sbl_hr(
        view.seq.base, std::min(sequence_end(view), view.seq.base + view.size()), last_packet);
}

} // namespace scanlib
