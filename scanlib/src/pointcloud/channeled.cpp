// A whole multi-channel shot in one packet.
//
// A fan-beam scanner sends the echoes of all its laser channels of one shot
// together; each echo names its channel, and the fan-beam model turns the
// shot's counts into that channel's beam. The echoes are reported as they are
// made, without the per-echo corrections of single-beam shots.

#include "pointcloud/pointcloud.hpp"

#include "exceptions.hpp"
#include "packets/views.hpp"
#include "pointcloud/pointcloud_state.hpp"
#include "scanmech/mirrorwheel.hpp"

namespace scanlib {

void pointcloud::on_channeled_shot_echoes(
    const packet_view_t<catalogue_index::channeled_shot_echoes>& view)
{
    mirrorwheel_fanbeam* model = nullptr;
    if (!channel_models.empty())
        model = dynamic_cast<mirrorwheel_fanbeam*>(
            channel_models[static_cast<std::uint32_t>(segment_channel) % channel_models.size()]);
    if (model == nullptr)
        throw scanlib_exception("pointcloud::on_channeled_shot_echoes: unexpected scanner type",
                                "scanlib\\src\\pointcloud", 2044);

    start_measurement();
    // A single-beam shot still open would lose its last target and its end.
    if (shot_open)
        finish_shot();
    shot_time_of(view.timestamp());
    line_count = view.line_count();
    frame_count = 0;
    model->set_counts(line_count, 0, 0);
    facet_index = model->facet_index;
    line_angle = model->line_angle;
    frame_angle = model->frame_angle;

    target_count = 0;
    on_shot_started();

    const std::uint64_t echoes = view.size();
    targets.resize(static_cast<std::size_t>(echoes));
    const std::uint32_t index = view.channel_index();
    for (std::uint64_t i = 0; i < echoes; ++i) {
        model->select_channel(index, view.channel_group(i));
        const double range = view.range(i) * range_unit;
        target& t = targets[static_cast<std::size_t>(target_count)];
        t = target{};
        t.echo_range = range;
        vector3 point;
        model->point_at_range(point, range);
        t.x = static_cast<float>(point.x);
        t.y = static_cast<float>(point.y);
        t.z = static_cast<float>(point.z);
        t.amplitude = static_cast<float>(view.amplitude(i) * ampl_unit);
        t.reflectance = 0;
        t.deviation = view.deviation(i);
        t.time = shot_time;
        t.systime = shot_systime;
        t.time_synced = shot_sync.synchronised();
        t.facet_index = facet_index;
        t.channel = channel;
        ++target_count;
        // By their place in the shot, as the targets of a single-beam shot.
        if (echoes == 1)
            on_target(echo_kind::single);
        else if (i == 0)
            on_target(echo_kind::first);
        else
            on_target(target_count == echoes ? echo_kind::last : echo_kind::interior);
    }

    on_shot_finished();
    // Every target is reported above; the next shot end must not report the
    // last one again.
    target_count = 0;
}

} // namespace scanlib
