// Scan-mechanism models from the geometry packets.
//
// A base geometry packet describes a whole mechanism and adds a channel; a
// refining packet turns the most recently added channel's model into a more
// specific one built from it. Every model is built and prepared completely
// before it goes in, so a packet that fails leaves the channels as they were.

#include "pointcloud/pointcloud.hpp"

#include "exceptions.hpp"
#include "packets/views.hpp"
#include "scanmech/distortion.hpp"
#include "scanmech/mirrorwheel.hpp"
#include "scanmech/wedge.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scanlib {

namespace {

constexpr const char* source_name = "scanlib\\src\\pointcloud";

// The vector stored as three consecutive f32 in an array field of a view; `field`
// is the view's accessor of that field.
template <class View, class Field>
vector3 vector_field(const View& view, Field field)
{
    // The accessor is called through the member pointer with indices 0, 1 and 2 for the x, y and z
    // components.
    return {(view.*field)(0), (view.*field)(1), (view.*field)(2)};
}

// The facets of a wheel: one (normal, dist) element each.
template <class View>
std::vector<facet> facets_of(const View& view)
{
    std::vector<facet> facets;
    facets.reserve(static_cast<std::size_t>(view.size()));
    // One facet is made per array element, with its normal built from three separate fields and
    // its distance from a fourth.
    for (std::uint64_t i = 0; i < view.size(); ++i)
        facets.push_back({{view.facet_normal_x(i), view.facet_normal_y(i), view.facet_normal_z(i)},
                          view.facet_distance(i)});
    return facets;
}

// Nodes of the distortion tables: two rotation angles per element.
template <class View>
std::vector<distortion_node> distortion_nodes_of(const View& view)
{
    std::vector<distortion_node> nodes;
    nodes.reserve(static_cast<std::size_t>(view.size()));
    for (std::uint64_t i = 0; i < view.size(); ++i)
        nodes.push_back({view.t_rot_angle(i), view.s_rot_angle(i)});
    return nodes;
}

// The four vectors that place a mirror wheel.
template <class View>
void set_wheel_axes(mirrorwheel& wheel, const View& view)
{
    wheel.set_laser_origin(vector_field(view, &View::laser_origin));
    wheel.set_laser_direction(vector_field(view, &View::laser_direction));
    wheel.mirror_axis_origin = vector_field(view, &View::mirror_axis_origin);
    wheel.mirror_axis_direction = vector_field(view, &View::mirror_axis_direction);
}

[[noreturn]] void throw_missing_model(const char* message, int line)
{
    throw scanlib_exception(message, source_name, line);
}

// The most channel models one scan may describe. Shots address a channel by
// the number of their line segment (0 to 4), and the widest channel number any
// packet carries has 8 bits; no scanner has more channels than that. Past the
// bound the geometry packets are not a scanner's: each model costs memory and
// every later addition time, so such a stream is refused.
constexpr std::size_t max_channel_models = 256;

// Adds a channel whose model is `model`.
void add_channel_model(std::vector<scanmech*>& channel_models,
                       std::vector<std::shared_ptr<scanmech>>& models,
                       std::shared_ptr<scanmech> model)
{
    // The bound is checked before either list changes, so a refused model leaves both lists as
    // they were.
    if (channel_models.size() >= max_channel_models)
        throw scanlib_exception("pointcloud: more than " + std::to_string(max_channel_models) +
                                " channel models in the geometry packets");
    // Room first, so that neither list grows without the other; both grow
    // geometrically, as push_back would.
    if (channel_models.size() == channel_models.capacity())
        channel_models.reserve(std::max<std::size_t>(8, 2 * channel_models.size()));
    // models keeps a copy of the shared pointer, so model stays valid for the get() below.
    // channel_models holds non-owning pointers into the objects that models owns. Once the earlier
    // reserve has made room, the second push_back does not allocate, and if the first push_back
    // throws, channel_models is untouched.
    models.push_back(model);
    channel_models.push_back(model.get());
}

// The current model, when there is one and it is a T (or derived from one).
template <class T>
T* current_model_as(const std::vector<std::shared_ptr<scanmech>>& models)
{
    if (models.empty())
        return nullptr;
    // dynamic_cast gives null when the current model is neither a T nor derived from one. An empty
    // list also gives null.
    return dynamic_cast<T*>(models.back().get());
}

// The current model as a mirror wheel; without one, the packet cannot refine it.
const mirrorwheel& current_wheel(const std::vector<std::shared_ptr<scanmech>>& models,
                                 const char* message, int line)
{
    const mirrorwheel* wheel = current_model_as<mirrorwheel>(models);
    // throw_missing_model never returns, so the return below is reached only with a non-null
    // wheel.
    if (wheel == nullptr)
        throw_missing_model(message, line);
    return *wheel;
}

// Puts `model` in place of the current model, in the list of models and as
// the model of the most recently added channel.
void replace_current_model(std::vector<scanmech*>& channel_models,
                           std::vector<std::shared_ptr<scanmech>>& models,
                           std::shared_ptr<scanmech> model)
{
    // This must come before the move, because model is empty after std::move and get() would then
    // give null. Both slots end up pointing at the same object.
    channel_models.back() = model.get();
    models.back() = std::move(model);
}

} // namespace

void pointcloud::on_device_geometry(const packet_view_t<catalogue_index::device_geometry>& view)
{
    // A base packet always builds a new model from channels.default_model and appends a channel,
    // rather than refining the current one.
    auto wheel = std::make_shared<mirrorwheel>(channels.default_model);
    set_wheel_axes(*wheel, view);
    wheel->line_angle_0 = view.line_angle_0();
    wheel->facets = facets_of(view);
    wheel->prepare();
    wheel->set_counts(shot.line_count, shot.frame_count, 0);
    // The facet count is read before the move below, because wheel is empty after it.
    channels.facet_count = wheel->facet_count();
    add_channel_model(channels.channel_models, channels.models, std::move(wheel));
}

void pointcloud::on_device_geometry_1(const packet_view_t<catalogue_index::device_geometry_1>& view)
{
    // The refined model is constructed from the current wheel, which stays in the lists until
    // replace_current_model swaps it out. A throw from prepare therefore leaves the old model in
    // place.
    auto model = std::make_shared<mirrorwheel_exitpane>(current_wheel(
        channels.models, "pointcloud::on_device_geometry_1: device_geometry missing?", 809));
    model->exit_pane_thickness = view.exit_pane_thickness();
    model->exit_pane_index = view.exit_pane_index();
    model->exit_pane_direction = vector_field(view, &device_geometry_1_view::exit_pane_direction);
    model->prepare();
    replace_current_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_device_geometry_2(const packet_view_t<catalogue_index::device_geometry_2>& view)
{
    // The wedge is a base model, so it adds a new channel rather than replacing the current one.
    auto model = std::make_shared<wedge>(channels.default_model);
    using v = device_geometry_2_view;
    model->laser_origin = vector_field(view, &v::laser_origin);
    model->laser_direction = vector_field(view, &v::laser_direction);
    model->wedge_axis_origin = vector_field(view, &v::wedge_axis_origin);
    model->wedge_axis_direction = vector_field(view, &v::wedge_axis_direction);
    model->facet1_direction = vector_field(view, &v::facet1_direction);
    model->facet2_direction = vector_field(view, &v::facet2_direction);
    model->facet_distance = view.facet_distance();
    model->refraction_index = view.refraction_index();
    model->prepare();
    add_channel_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_device_geometry_3(const packet_view_t<catalogue_index::device_geometry_3>& view)
{
    // The wheel is assembled on the stack only to seed the deflection model. It is not prepared
    // itself; only the combined model is prepared.
    mirrorwheel wheel(channels.default_model);
    set_wheel_axes(wheel, view);
    wheel.facets = facets_of(view);
    auto model = std::make_shared<mirrorwheel_deflection>(wheel);
    using v = device_geometry_3_view;
    model->deflection_mirror_origin = vector_field(view, &v::deflection_mirror_origin);
    model->deflection_mirror_direction = vector_field(view, &v::deflection_mirror_direction);
    model->prepare();
    add_channel_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_device_geometry_4(const packet_view_t<catalogue_index::device_geometry_4>& view)
{
    // This wheel also takes line_angle_0, which the deflection variant does not read.
    mirrorwheel wheel(channels.default_model);
    set_wheel_axes(wheel, view);
    wheel.line_angle_0 = view.line_angle_0();
    wheel.facets = facets_of(view);
    auto model = std::make_shared<mirrorwheel_nodding>(wheel);
    using v = device_geometry_4_view;
    model->nodding_axis_origin = vector_field(view, &v::nodding_axis_origin);
    model->nodding_axis_direction = vector_field(view, &v::nodding_axis_direction);
    model->nodding_facet = {{view.nodding_facet_normal_x(), view.nodding_facet_normal_y(),
                             view.nodding_facet_normal_z()},
                            view.nodding_facet_distance()};
    model->prepare();
    // The count is taken from the finished nodding model, after prepare and before the move.
    channels.facet_count = model->facet_count();
    add_channel_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_device_geometry_5(const packet_view_t<catalogue_index::device_geometry_5>& view)
{
    auto model = std::make_shared<gimbalmountmirror>(channels.default_model);
    using v = device_geometry_5_view;
    model->laser_origin = vector_field(view, &v::laser_origin);
    model->laser_direction = vector_field(view, &v::laser_direction);
    model->line_mirror_axis_origin = vector_field(view, &v::line_mirror_axis_origin);
    model->line_mirror_axis_direction = vector_field(view, &v::line_mirror_axis_direction);
    model->frame_mirror_axis_origin = vector_field(view, &v::frame_mirror_axis_origin);
    model->frame_mirror_axis_direction = vector_field(view, &v::frame_mirror_axis_direction);
    model->facet_direction = vector_field(view, &v::facet_direction);
    model->facet_distance = view.facet_distance();
    model->prepare();
    model->set_counts(shot.line_count, shot.frame_count, 0);
    // The gimbal mount has a single mirror facet, so the count is fixed at 1 and not read from the
    // model.
    channels.facet_count = 1;
    add_channel_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_device_geometry_6(const packet_view_t<catalogue_index::device_geometry_6>& view)
{
    // The same window fields are set in both branches below. Only the model type they are set on
    // differs.
    const auto set_window = [&view](window_distortion& window) {
        window.t_axis = vector_field(view, &device_geometry_6_view::t_axis);
        window.s_axis = vector_field(view, &device_geometry_6_view::s_axis);
        window.angle_sin_min = view.angle_sin_min();
        window.angle_sin_inc = view.angle_sin_inc();
        window.nodes = distortion_nodes_of(view);
    };
    // The deflection type is tried first. dynamic_cast also matches derived types, so the order
    // decides which branch a model takes when it matches both.
    if (const auto* deflection = current_model_as<mirrorwheel_deflection>(channels.models)) {
        auto model = std::make_shared<mirrorwheel_deflection_windowdistortion>(*deflection);
        set_window(*model);
        model->prepare();
        replace_current_model(channels.channel_models, channels.models, std::move(model));
    } else if (const auto* wheel = current_model_as<mirrorwheel>(channels.models)) {
        auto model = std::make_shared<mirrorwheel_windowdistortion>(*wheel);
        set_window(*model);
        model->prepare();
        replace_current_model(channels.channel_models, channels.models, std::move(model));
    } else {
        throw_missing_model(
            "pointcloud::on_device_geometry_6: device_geometry or device_geometry_3 missing?",
            968);
    }
}

void pointcloud::on_device_geometry_7(const packet_view_t<catalogue_index::device_geometry_7>& view)
{
    // A mirror wheel is tried before a wedge, and the cone fields and nodes are copied the same
    // way in both branches.
    if (const auto* wheel = current_model_as<mirrorwheel>(channels.models)) {
        auto model = std::make_shared<mirrorwheel_scanconedistortion>(*wheel);
        model->cone_axis_direction =
            vector_field(view, &device_geometry_7_view::cone_axis_direction);
        model->beam_direction_0 = vector_field(view, &device_geometry_7_view::beam_direction_0);
        model->nodes = distortion_nodes_of(view);
        model->prepare();
        replace_current_model(channels.channel_models, channels.models, std::move(model));
    } else if (const auto* base = current_model_as<wedge>(channels.models)) {
        auto model = std::make_shared<wedge_scanconedistortion>(*base);
        model->cone_axis_direction =
            vector_field(view, &device_geometry_7_view::cone_axis_direction);
        model->beam_direction_0 = vector_field(view, &device_geometry_7_view::beam_direction_0);
        model->nodes = distortion_nodes_of(view);
        model->prepare();
        replace_current_model(channels.channel_models, channels.models, std::move(model));
    } else {
        throw_missing_model(
            "pointcloud::on_device_geometry_7: device_geometry or device_geometry_2 missing?",
            1015);
    }
}

namespace {

// The facet-surface models of device_geometry_7N and device_geometry_7D.
template <class Model, class View>
std::shared_ptr<scanmech> facet_surface_model(const mirrorwheel& wheel, const View& view)
{
    auto model = std::make_shared<Model>(wheel);
    model->rotation_axis_for_s_t_axes = vector_field(view, &View::rotation_axis_for_s_t_axes);
    model->beam_direction_0 = vector_field(view, &View::beam_direction_0);
    model->nodes.reserve(static_cast<std::size_t>(view.size()));
    for (std::uint64_t i = 0; i < view.size(); ++i)
        model->nodes.push_back({view.node_angle(i), view.t_rot_angle(i), view.s_rot_angle(i)});
    model->prepare();
    return model;
}

} // namespace

void pointcloud::on_device_geometry_7D(
    const packet_view_t<catalogue_index::device_geometry_7D>& view)
{
    const mirrorwheel& wheel = current_wheel(
        channels.models, "pointcloud::on_device_geometry_7D: device_geometry missing?", 1080);
    // 7D and 7N differ only in the model type built from the same view fields; both need a current
    // mirror wheel.
    replace_current_model(channels.channel_models, channels.models,
                          facet_surface_model<mirrorwheel_facetsurfacedistortion_D>(wheel, view));
}

void pointcloud::on_device_geometry_7N(
    const packet_view_t<catalogue_index::device_geometry_7N>& view)
{
    const mirrorwheel& wheel = current_wheel(
        channels.models, "pointcloud::on_device_geometry_7N: device_geometry missing?", 1048);
    replace_current_model(channels.channel_models, channels.models,
                          facet_surface_model<mirrorwheel_facetsurfacedistortion>(wheel, view));
}

void pointcloud::on_device_geometry_laser_direction(
    const packet_view_t<catalogue_index::device_geometry_laser_direction>& view)
{
    auto model = std::make_shared<mirrorwheel_fanbeam>(current_wheel(
        channels.models, "pointcloud::on_device_geometry_laser_direction: device_geometry missing?",
        1109));
    using v = device_geometry_laser_direction_view;
    model->num_angles_0 = view.num_angles_0();
    model->num_angles_1 = view.num_angles_1();
    model->rotation_axis_0 = vector_field(view, &v::rotation_axis_0);
    model->rotation_axis_1 = vector_field(view, &v::rotation_axis_1);
    model->rotation_angles.reserve(static_cast<std::size_t>(view.size()));
    for (std::uint64_t i = 0; i < view.size(); ++i)
        model->rotation_angles.push_back({view.alpha_0(i), view.alpha_1(i)});
    model->prepare();
    replace_current_model(channels.channel_models, channels.models, std::move(model));
}

void pointcloud::on_biaxial_geometry(const packet_view_t<catalogue_index::biaxial_geometry>& view)
{
    auto model = std::make_shared<mirrorwheel_biaxial>(current_wheel(
        channels.models, "pointcloud::on_biaxial_geometry: device_geometry missing?", 1141));
    model->aperture_direction = vector_field(view, &biaxial_geometry_view::aperture_direction);
    model->biaxial_shift.reserve(static_cast<std::size_t>(view.size()));
    for (std::uint64_t i = 0; i < view.size(); ++i)
        model->biaxial_shift.push_back({view.shift_range(i), view.shift(i)});
    model->prepare();
    replace_current_model(channels.channel_models, channels.models, std::move(model));
}

} // namespace scanlib
