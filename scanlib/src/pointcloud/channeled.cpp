// A whole multi-channel shot in one packet.
//
// A fan-beam scanner sends the echoes of all its laser channels of one shot
// together; each echo names its channel, and the fan-beam model turns the
// shot's counts into that channel's beam. The echoes are reported as they are
// made, without the per-echo corrections of single-beam shots.

#include "pointcloud/pointcloud.hpp"

#include "exceptions.hpp"
#include "packets/views.hpp"
#include "scanmech/mirrorwheel.hpp"

namespace scanlib {

void pointcloud::on_channeled_shot_echoes(
    const packet_view_t<catalogue_index::channeled_shot_echoes>& view)
{
    mirrorwheel_fanbeam* model = nullptr;
    if (!channels.channel_models.empty())
        model = dynamic_cast<mirrorwheel_fanbeam*>(
            channels.channel_models[static_cast<std::uint32_t>(shot.segment_channel) %
                                    channels.channel_models.size()]);
    if (model == nullptr)
        throw scanlib_exception("pointcloud::on_channeled_shot_echoes: unexpected scanner type",
                                "scanlib\\src\\pointcloud", 2044);

    start_measurement();
    // A single-beam shot still open would lose its last target and its end.
    if (shot.open)
        finish_shot();
    shot_time_of(view.counter());
    shot.line_count = view.line_count();
    shot.frame_count = 0;
    model->set_counts(shot.line_count, 0, 0);
    shot.facet_index = model->facet_index;
    shot.line_angle = model->line_angle;
    shot.frame_angle = model->frame_angle;

    target_count = 0;
    on_shot_started();

    const std::uint64_t echoes = view.size();
    targets.resize(static_cast<std::size_t>(echoes));
    const std::uint32_t index = view.channel_index();
    for (std::uint64_t i = 0; i < echoes; ++i) {
        model->select_channel(index, view.channel_group(i));
        const double range = view.range_count(i) * units.range_unit;
        target& t = targets[static_cast<std::size_t>(target_count)];
        t = target{};
        t.echo_range = range;
        vector3 point;
        model->point_at_range(point, range);
        t.x = static_cast<float>(point.x);
        t.y = static_cast<float>(point.y);
        t.z = static_cast<float>(point.z);
        t.amplitude = static_cast<float>(view.amplitude(i) * units.ampl_unit);
        t.reflectance = 0;
        t.deviation = view.deviation(i);
        t.time = shot.time;
        t.systime = shot.systime;
        t.time_synced = clocks.shot_sync.synchronised();
        t.facet_index = shot.facet_index;
        t.channel = shot.channel;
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
