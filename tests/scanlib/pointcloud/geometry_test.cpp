/*
 * Checks how geometry packets build, refine and reject the engine's channel models. Each base
 * packet (device_geometry, _2 to _5) appends a new model, owned by models and pointed to by
 * channel_models. Each refining packet (_1, _6, _7, _7N, _7D, biaxial, laser_direction) replaces
 * only the latest model with a derived one that keeps its base parameters. Each helper fills a
 * packet with fixed values; beam_of recomputes a model's beam on a copy, so a test can compare it
 * with the beam the engine stored in its shot. A failed packet must throw and leave both channel
 * vectors unchanged.
 */
#include "engine_fixture.hpp"
#include "geometry_packets.hpp"

#include "exceptions.hpp"
#include "pointcloud/pointcloud.hpp"
#include "scanmech/distortion.hpp"
#include "scanmech/mirrorwheel.hpp"
#include "scanmech/wedge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace scanlib;
using namespace engine_test;

namespace {

// Exit-pane refinement with thickness, refraction index and direction, and no sequence elements.
void device_geometry_1(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_1> body;
    decltype(body)::view::put_exit_pane_thickness(body.body(), 0.0625f);
    decltype(body)::view::put_exit_pane_index(body.body(), 1.5f);
    put_vector(body, decltype(body)::view::put_exit_pane_direction, {0, 0, 1});
    body.to(engine);
}

// A wedge whose two facet directions tilt by +0.125 and -0.125 in y about a wedge axis along z; it
// is a base packet and adds a channel.
void device_geometry_2(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_2> body;
    using view = decltype(body)::view;
    put_vector(body, view::put_laser_origin, {0, 0, -0.25});
    put_vector(body, view::put_laser_direction, {0, 0, 1});
    put_vector(body, view::put_wedge_axis_origin, {0, 0, 0});
    put_vector(body, view::put_wedge_axis_direction, {0, 0, 1});
    put_vector(body, view::put_facet1_direction, {0, 0.125, 1});
    put_vector(body, view::put_facet2_direction, {0, -0.125, 1});
    view::put_facet_distance(body.body(), 0.03125f);
    view::put_refraction_index(body.body(), 1.5f);
    body.to(engine);
}

// A deflection wheel: the common wheel axes and four facets plus a deflection mirror, with one
// element per facet.
void device_geometry_3(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_3> body(four_facets.size());
    put_wheel_axes(body);
    put_vector(body, decltype(body)::view::put_deflection_mirror_origin, {0, 0, 0.75});
    put_vector(body, decltype(body)::view::put_deflection_mirror_direction, {0, 0.5, -1});
    put_facets(body, four_facets);
    body.to(engine);
}

// A nodding wheel with three facets, so the packet gets three elements and put_facets writes the
// first three of four_facets.
void device_geometry_4(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_4> body(3);
    using view = decltype(body)::view;
    put_wheel_axes(body);
    view::put_line_angle_0(body.body(), 7);
    put_vector(body, view::put_nodding_axis_origin, {0, 0, 1.5});
    put_vector(body, view::put_nodding_axis_direction, {1, 0, 0});
    view::put_nodding_facet_normal_x(body.body(), 0);
    view::put_nodding_facet_normal_y(body.body(), 0.5f);
    view::put_nodding_facet_normal_z(body.body(), -1);
    view::put_nodding_facet_distance(body.body(), 0.25f);
    put_facets(body, {four_facets.begin(), four_facets.begin() + 3});
    body.to(engine);
}

// A gimbal-mounted mirror with separate line and frame mirror axes and one facet direction, and no
// sequence elements.
void device_geometry_5(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_5> body;
    put_vector(body, decltype(body)::view::put_laser_origin, {0, 0, -0.25});
    put_vector(body, decltype(body)::view::put_laser_direction, {0, 0, 1});
    put_vector(body, decltype(body)::view::put_line_mirror_axis_origin, {0, 0, 0});
    put_vector(body, decltype(body)::view::put_line_mirror_axis_direction, {0, 1, 0});
    put_vector(body, decltype(body)::view::put_frame_mirror_axis_origin, {0, 0, 0});
    put_vector(body, decltype(body)::view::put_frame_mirror_axis_direction, {0, 0, 1});
    put_vector(body, decltype(body)::view::put_facet_direction, {0, 0.5, -1});
    decltype(body)::view::put_facet_distance(body.body(), 0.125f);
    body.to(engine);
}

// Window distortion with five nodes whose rotation angles grow linearly with the node index.
void device_geometry_6(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_6> body(5);
    using view = decltype(body)::view;
    put_vector(body, view::put_t_axis, {0, 1, 0});
    put_vector(body, view::put_s_axis, {0, 0, 1});
    view::put_angle_sin_min(body.body(), -0.5f);
    view::put_angle_sin_inc(body.body(), 0.25f);
    for (std::uint64_t i = 0; i < 5; ++i) {
        view::put_t_rot_angle(body.body(), i, 0.001f * static_cast<float>(i));
        view::put_s_rot_angle(body.body(), i, -0.002f * static_cast<float>(i));
    }
    body.to(engine);
}

// Scan-cone distortion with nodes elements; the default of four is accepted, while three makes the
// model's preparation throw.
void device_geometry_7(pointcloud& engine, std::uint64_t nodes = 4)
{
    packet<catalogue_index::device_geometry_7> body(nodes);
    using view = decltype(body)::view;
    put_vector(body, view::put_cone_axis_direction, {-1, 0, 0});
    put_vector(body, view::put_beam_direction_0, {0.9375, 0, 0.34375});
    for (std::uint64_t i = 0; i < nodes; ++i) {
        view::put_t_rot_angle(body.body(), i, 0.001f * static_cast<float>(i));
        view::put_s_rot_angle(body.body(), i, 0.002f);
    }
    body.to(engine);
}

// Shared body of the two facet-surface packets, which have the same field names; node angles step
// by 1.5, so node 2 has angle 3.0.
template <packet_index I>
void facet_surface(pointcloud& engine)
{
    packet<I> body(4);
    using view = typename packet<I>::view;
    put_vector(body, view::put_rotation_axis_for_s_t_axes, {-1, 0, 0});
    put_vector(body, view::put_beam_direction_0, {0.9375, 0, 0.34375});
    for (std::uint64_t i = 0; i < 4; ++i) {
        view::put_node_angle(body.body(), i, 1.5f * static_cast<float>(i));
        view::put_t_rot_angle(body.body(), i, 0.001f);
        view::put_s_rot_angle(body.body(), i, -0.001f * static_cast<float>(i));
    }
    body.to(engine);
}

// The two wrappers give the template instances the plain signature a feeder needs.
void device_geometry_7N(pointcloud& engine)
{
    facet_surface<catalogue_index::device_geometry_7N>(engine);
}

void device_geometry_7D(pointcloud& engine)
{
    facet_surface<catalogue_index::device_geometry_7D>(engine);
}

// Biaxial refinement with two shift pairs, (1, 0.25) and (10, 0); the larger range, 10, becomes
// shift_range_max.
void biaxial_geometry(pointcloud& engine)
{
    packet<catalogue_index::biaxial_geometry> body(2);
    using view = decltype(body)::view;
    put_vector(body, view::put_aperture_direction, {0, 0, 1});
    view::put_shift_range(body.body(), 0, 1.0f);
    view::put_shift(body.body(), 0, 0.25f);
    view::put_shift_range(body.body(), 1, 10.0f);
    view::put_shift(body.body(), 1, 0.0f);
    body.to(engine);
}

// A plain void(pointcloud&), so device_geometry can be stored as a feeder with its default facets
// and direction.
void wheel(pointcloud& engine) { device_geometry(engine); }

// The beam a model gives for the counts, computed on a copy.
template <class Model>
std::pair<vector3, vector3> beam_of(const scanmech& model, std::uint32_t line_count,
                                    std::uint32_t frame_count, std::uint32_t channel = 0)
{
    // Copies by the model's dynamic type; dynamic_cast throws std::bad_cast if the model is not a
    // Model.
    Model copy(dynamic_cast<const Model&>(model));
    vector3 origin, direction;
    // Redirects the copy's outputs to locals, so computing the beam leaves the engine's shot
    // untouched.
    copy.beam_origin = &origin;
    copy.beam_direction = &direction;
    copy.set_counts(line_count, frame_count, channel);
    return {origin, direction};
}

} // namespace

TEST(PointcloudGeometry, DeviceGeometryBuildsAWheelFromTheUnitsAndComputesTheCurrentBeam)
{
    // The default model's settings are carried into the wheel the packet builds, and the counts
    // already stored in the shot decide its first beam.
    pointcloud engine(false);
    channels_of(engine).default_model.line_circle_count = 4000;
    channels_of(engine).default_model.frame_circle_count = 8000;
    channels_of(engine).default_model.range_unit = 0.25;
    shot_of(engine).line_count = 1234;
    shot_of(engine).frame_count = 500;

    device_geometry(engine);

    ASSERT_EQ(channels_of(engine).models.size(), 1u);
    ASSERT_EQ(channels_of(engine).channel_models.size(), 1u);
    EXPECT_EQ(channels_of(engine).channel_models[0], channels_of(engine).models[0].get());
    const auto* model = dynamic_cast<const mirrorwheel*>(channels_of(engine).channel_models[0]);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->model_type(), scanmech_mirrorwheel);
    EXPECT_EQ(model->facets, four_facets);
    EXPECT_EQ(model->laser_origin(), (vector3{0, 0, -0.25}));
    EXPECT_EQ(model->laser_direction(), (vector3{0, 0, 1}));
    EXPECT_EQ(model->mirror_axis_origin, (vector3{0, 0.5, 0}));
    EXPECT_EQ(model->mirror_axis_direction, (vector3{0, 1, 0}));
    EXPECT_EQ(model->line_angle_0, -20);
    EXPECT_EQ(model->line_circle_count, 4000u);
    EXPECT_EQ(model->frame_circle_count, 8000u);
    EXPECT_EQ(model->range_unit, 0.25);
    // 4000 line counts per turn over four facets give 1000 counts per facet.
    EXPECT_EQ(model->counts_per_facet, 1000u); // prepared
    // The model writes into the shot's beam, not into storage of its own.
    EXPECT_EQ(model->beam_origin, &shot_of(engine).beam_origin);
    EXPECT_EQ(channels_of(engine).facet_count, 4u);

    // The beam of the counts already stored is there before any shot.
    const auto [origin, direction] = beam_of<mirrorwheel>(*model, 1234, 500);
    EXPECT_EQ(shot_of(engine).beam_origin, origin);
    EXPECT_EQ(shot_of(engine).beam_direction, direction);
    // Guards against both beams being left at the zero vector.
    EXPECT_NE(direction, vector3{});
}

TEST(PointcloudGeometry, EveryBaseGeometryPacketAddsAChannelThatItsShotsUse)
{
    recording_engine engine;
    device_geometry(engine, four_facets, {0, 0, 1});
    // A second wheel with one facet and a tilted laser, so the two channels give different beams.
    device_geometry(engine, {{{1, 0, 0}, 0.0}}, {0, 0.5, 1});
    ASSERT_EQ(channels_of(engine).channel_models.size(), 2u);
    ASSERT_NE(channels_of(engine).channel_models[0], channels_of(engine).channel_models[1]);

    // Segments 2 and 3 must use models 0 and 1, so the model is picked as the segment modulo the
    // channel count, while shot.channel keeps the raw segment.
    for (std::int32_t segment : {0, 1, 2, 3}) {
        SCOPED_TRACE(segment);
        // Set before the shot packet, because the shot picks its channel from this value.
        shot_of(engine).segment_channel = segment;
        shot(engine, 1, 777, 33);
        const scanmech& expected =
            *channels_of(engine).models[static_cast<std::size_t>(segment % 2)];
        const auto [origin, direction] = beam_of<mirrorwheel>(expected, 777, 33);
        EXPECT_EQ(shot_of(engine).channel, segment);
        EXPECT_EQ(shot_of(engine).beam_origin, origin);
        EXPECT_EQ(shot_of(engine).beam_direction, direction);
    }
}

TEST(PointcloudGeometry, ChannelsGrowGeometricallyUpToWhatAScannerCanHave)
{
    recording_engine engine;
    // Each distinct data() pointer marks a reallocation of channel_models.
    std::set<scanmech* const*> storages;
    for (int i = 0; i < 256; ++i) {
        device_geometry(engine);
        storages.insert(channels_of(engine).channel_models.data());
    }
    ASSERT_EQ(channels_of(engine).channel_models.size(), 256u);
    // Each addition moving every channel made scans of many geometry packets
    // quadratic; doubling moves them a few times only.
    EXPECT_LE(storages.size(), 10u);

    const scanmech* last = channels_of(engine).channel_models.back();
    // The 257th model must throw before anything is appended.
    try {
        device_geometry(engine);
        FAIL() << "a 257th channel model was added";
    } catch (const scanlib_exception& e) {
        EXPECT_STREQ(e.what(), "pointcloud: more than 256 channel models in the geometry packets");
    }
    // Both vectors still hold 256 entries, and the last pointer is unchanged.
    EXPECT_EQ(channels_of(engine).channel_models.size(), 256u);
    EXPECT_EQ(channels_of(engine).models.size(), 256u);
    EXPECT_EQ(channels_of(engine).channel_models.back(), last);
}

TEST(PointcloudGeometry, BaseGeometryPacketsSetTheirModelsParameters)
{
    pointcloud engine(false);
    // A line count of 3000 is shared by every model below; the wheels derive their per-facet
    // counts from it.
    channels_of(engine).default_model.line_circle_count = 3000;

    device_geometry_2(engine);
    const auto* w = dynamic_cast<const wedge*>(channels_of(engine).channel_models.back());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->model_type(), scanmech_wedge);
    EXPECT_EQ(w->facet1_direction, (vector3{0, 0.125, 1}));
    EXPECT_EQ(w->facet2_direction, (vector3{0, -0.125, 1}));
    EXPECT_EQ(w->facet_distance, 0.03125);
    EXPECT_EQ(w->refraction_index, 1.5);
    EXPECT_EQ(w->index_term, 1.25); // prepared
    EXPECT_EQ(channels_of(engine).facet_count, 1u);

    device_geometry_3(engine);
    const auto* d =
        dynamic_cast<const mirrorwheel_deflection*>(channels_of(engine).channel_models.back());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->model_type(), scanmech_mirrorwheel_deflection);
    EXPECT_EQ(d->facets, four_facets);
    EXPECT_EQ(d->mirror_axis_origin, (vector3{0, 0.5, 0}));
    EXPECT_EQ(d->deflection_mirror_origin, (vector3{0, 0, 0.75}));
    EXPECT_EQ(d->deflection_mirror_direction, (vector3{0, 0.5, -1}));
    EXPECT_EQ(d->line_circle_count, 3000u);
    // Four facets per full turn of 2π radians.
    EXPECT_EQ(d->facet_factor, 4 / (2 * pi)); // prepared
    EXPECT_EQ(channels_of(engine).facet_count, 1u);        // a deflection wheel leaves it

    device_geometry_4(engine);
    const auto* n =
        dynamic_cast<const mirrorwheel_nodding*>(channels_of(engine).channel_models.back());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->model_type(), scanmech_mirrorwheel_nodding);
    EXPECT_EQ(n->facets.size(), 3u);
    EXPECT_EQ(n->line_angle_0, 7);
    // 3000 counts over three facets give 1000 counts per facet.
    EXPECT_EQ(n->counts_per_facet, 1000u);
    EXPECT_EQ(n->nodding_axis_origin, (vector3{0, 0, 1.5}));
    EXPECT_EQ(n->nodding_axis_direction, (vector3{1, 0, 0}));
    EXPECT_EQ(n->nodding_facet, (facet{{0, 0.5, -1}, 0.25}));
    // The nodding wheel sets facet_count to its three facets.
    EXPECT_EQ(channels_of(engine).facet_count, 3u);

    // These counts are stored before the packet, so the gimbal model computes its beam from them
    // when the packet arrives.
    shot_of(engine).line_count = 100;
    shot_of(engine).frame_count = 200;
    device_geometry_5(engine);
    const auto* g =
        dynamic_cast<const gimbalmountmirror*>(channels_of(engine).channel_models.back());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->model_type(), scanmech_gimbalmountmirror);
    EXPECT_EQ(g->frame_mirror_axis_direction, (vector3{0, 0, 1}));
    EXPECT_EQ(g->facet_direction, (vector3{0, 0.5, -1}));
    EXPECT_EQ(g->facet_distance, 0.125);
    EXPECT_EQ(channels_of(engine).facet_count, 1u);
    EXPECT_EQ(shot_of(engine).beam_direction, (beam_of<gimbalmountmirror>(*g, 100, 200).second));

    // Four base packets give four channels; none replaced another.
    EXPECT_EQ(channels_of(engine).channel_models.size(), 4u);
    EXPECT_EQ(channels_of(engine).models.size(), 4u);
}

namespace {

using feeder = std::function<void(pointcloud&)>;

// before runs in order to build the channel to refine; refine must then turn the latest channel
// into expected_type.
struct refinement_case {
    const char* name;
    std::vector<feeder> before;
    feeder refine;
    int expected_type;
};

} // namespace

TEST(PointcloudGeometry, RefiningPacketsTurnTheCurrentModelIntoTheirModel)
{
    // The cases mix plain, refined and deflection wheels and a wedge; in the last case a wedge
    // comes before a wheel, so only the wheel, being the latest, is refined.
    const refinement_case cases[] = {
        {"exit pane", {wheel}, device_geometry_1, scanmech_mirrorwheel_exitpane},
        {"exit pane of a nodding wheel", {device_geometry_4}, device_geometry_1,
         scanmech_mirrorwheel_exitpane},
        {"biaxial", {wheel}, biaxial_geometry, scanmech_mirrorwheel_biaxial},
        {"window of a deflection wheel", {device_geometry_3}, device_geometry_6,
         scanmech_mirrorwheel_deflection_windowdistortion},
        {"window of a wheel", {wheel}, device_geometry_6, scanmech_mirrorwheel_windowdistortion},
        {"window of a refined wheel", {wheel, device_geometry_1}, device_geometry_6,
         scanmech_mirrorwheel_windowdistortion},
        {"scan cone of a wheel", {wheel}, [](pointcloud& e) { device_geometry_7(e); },
         scanmech_mirrorwheel_scanconedistortion},
        {"scan cone of a deflection wheel", {device_geometry_3},
         [](pointcloud& e) { device_geometry_7(e); }, scanmech_mirrorwheel_scanconedistortion},
        {"scan cone of a wedge", {device_geometry_2}, [](pointcloud& e) { device_geometry_7(e); },
         scanmech_wedge_scanconedistortion},
        {"facet surface", {wheel}, device_geometry_7N, scanmech_mirrorwheel_facetsurfacedistortion},
        {"doubled facet surface", {wheel}, device_geometry_7D,
         scanmech_mirrorwheel_facetsurfacedistortion_D},
        {"fan beam", {wheel}, laser_direction, scanmech_mirrorwheel_fanbeam},
        {"the latest channel", {device_geometry_2, wheel}, device_geometry_1,
         scanmech_mirrorwheel_exitpane},
    };
    for (const refinement_case& c : cases) {
        SCOPED_TRACE(c.name);
        pointcloud engine(false);
        for (const feeder& f : c.before)
            f(engine);
        const std::size_t channels = channels_of(engine).channel_models.size();
        // A marker value: refinement must leave facet_count as it was, unlike the base packets,
        // which set it.
        channels_of(engine).facet_count = 99;
        c.refine(engine);
        // A refinement replaces rather than adds, so neither the channel count nor the owner count
        // changes.
        ASSERT_EQ(channels_of(engine).channel_models.size(), channels);
        ASSERT_EQ(channels_of(engine).models.size(), channels);
        EXPECT_EQ(channels_of(engine).channel_models.back(),
                  channels_of(engine).models.back().get());
        EXPECT_EQ(channels_of(engine).channel_models.back()->model_type(), c.expected_type);
        EXPECT_EQ(channels_of(engine).facet_count, 99u); // refining leaves it
        // The replacing model writes into the same shot beam as the model it replaced.
        EXPECT_EQ(channels_of(engine).channel_models.back()->beam_direction,
                  &shot_of(engine).beam_direction);
    }
}

TEST(PointcloudGeometry, RefinedModelsKeepTheirBaseAndTakeThePacketsParameters)
{
    pointcloud engine(false);
    device_geometry(engine);
    // The exit pane keeps the wheel's facets and line angle and adds the packet's pane values.
    device_geometry_1(engine);
    const auto* pane =
        dynamic_cast<const mirrorwheel_exitpane*>(channels_of(engine).channel_models.back());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->facets, four_facets);
    EXPECT_EQ(pane->line_angle_0, -20);
    EXPECT_EQ(pane->exit_pane_thickness, 0.0625);
    EXPECT_EQ(pane->exit_pane_index, 1.5);
    EXPECT_EQ(pane->exit_pane_direction, (vector3{0, 0, 1}));
    EXPECT_EQ(pane->pane_k, -1.25); // prepared

    laser_direction(engine);
    const auto* fan =
        dynamic_cast<const mirrorwheel_fanbeam*>(channels_of(engine).channel_models.back());
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->facets, four_facets);
    EXPECT_EQ(fan->num_angles_0, 2u);
    EXPECT_EQ(fan->num_angles_1, 2u);
    EXPECT_EQ(fan->rotation_axis_1, (vector3{0, 1, 0}));
    ASSERT_EQ(fan->rotation_angles.size(), 4u);
    // Element 3 of each alpha array: 3 × 0.015625 and 3 × -0.03125.
    EXPECT_EQ(fan->rotation_angles[3], (rotation_angle_pair{0.046875, -0.09375}));
    EXPECT_EQ(fan->channel_directions.size(), 4u); // prepared

    // A fresh engine gives the biaxial refinement a plain wheel to start from.
    pointcloud other(false);
    device_geometry(other);
    biaxial_geometry(other);
    const auto* biaxial =
        dynamic_cast<const mirrorwheel_biaxial*>(channels_of(other).channel_models.back());
    ASSERT_NE(biaxial, nullptr);
    EXPECT_EQ(biaxial->aperture_direction, (vector3{0, 0, 1}));
    EXPECT_EQ(biaxial->biaxial_shift,
              (std::vector<biaxial_shift_pair>{{1.0f, 0.25f}, {10.0f, 0.0f}}));
    // The largest shift_range of the two pairs.
    EXPECT_EQ(biaxial->shift_range_max, 10.0); // prepared

    device_geometry_6(other);
    const auto* window =
        dynamic_cast<const mirrorwheel_windowdistortion*>(channels_of(other).channel_models.back());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->angle_sin_min, -0.5);
    EXPECT_EQ(window->angle_sin_inc, 0.25);
    EXPECT_EQ(window->nodes.size(), 5u);
    // One table entry per node.
    EXPECT_EQ(window->distortion_table.size(), 5u); // prepared

    pointcloud third(false);
    device_geometry(third);
    device_geometry_7D(third);
    const auto* surface = dynamic_cast<const mirrorwheel_facetsurfacedistortion_D*>(
        channels_of(third).channel_models.back());
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->nodes.size(), 4u);
    // Node 2 has angle 1.5 × 2, t angle 0.001 and s angle -0.001 × 2.
    EXPECT_EQ(surface->nodes[2], (facet_surface_node{3.0, 0.001f, -0.002f}));
    EXPECT_EQ(surface->rotation_axis_for_s_t_axes, (vector3{-1, 0, 0}));
}

TEST(PointcloudGeometry, ARefinementReplacesOnlyTheLatestChannelAndReleasesItsOldModel)
{
    pointcloud engine(false);
    device_geometry(engine);
    device_geometry(engine);
    scanmech* const first = channels_of(engine).channel_models[0];
    // A weak_ptr to the second model, to see whether the refinement frees it.
    const std::weak_ptr<scanmech> replaced = channels_of(engine).models[1];

    device_geometry_1(engine);

    EXPECT_EQ(channels_of(engine).channel_models[0], first);
    EXPECT_EQ(channels_of(engine).models[0].get(), first);
    EXPECT_EQ(channels_of(engine).channel_models[1]->model_type(), scanmech_mirrorwheel_exitpane);
    // Expired after the replacement, so nothing else kept the old model alive.
    EXPECT_TRUE(replaced.expired());
}

namespace {

// line is the number expected between the source path and the message in the exception text.
struct missing_model_case {
    const char* name;
    std::vector<feeder> before;
    feeder refine;
    std::string message;
    int line;
};

} // namespace

TEST(PointcloudGeometry, ARefinementWithoutAFittingModelRaisesAndChangesNothing)
{
    // Each handler's message names the base packets it can refine.
    const std::string dg1 = "pointcloud::on_device_geometry_1: device_geometry missing?";
    const std::string biaxial = "pointcloud::on_biaxial_geometry: device_geometry missing?";
    const std::string dg6 =
        "pointcloud::on_device_geometry_6: device_geometry or device_geometry_3 missing?";
    const std::string dg7 =
        "pointcloud::on_device_geometry_7: device_geometry or device_geometry_2 missing?";
    const std::string dg7N = "pointcloud::on_device_geometry_7N: device_geometry missing?";
    const std::string dg7D = "pointcloud::on_device_geometry_7D: device_geometry missing?";
    const std::string fan =
        "pointcloud::on_device_geometry_laser_direction: device_geometry missing?";
    const auto dg7_of = [](pointcloud& e) { device_geometry_7(e); };
    // Each refinement is tried with no model and with a model of the wrong kind; the facet-surface
    // case after a wheel and a wedge shows that only the latest channel counts.
    const missing_model_case cases[] = {
        {"exit pane, no model", {}, device_geometry_1, dg1, 809},
        {"exit pane of a wedge", {device_geometry_2}, device_geometry_1, dg1, 809},
        {"biaxial, no model", {}, biaxial_geometry, biaxial, 1141},
        {"biaxial of a gimbal mirror", {device_geometry_5}, biaxial_geometry, biaxial, 1141},
        {"window, no model", {}, device_geometry_6, dg6, 968},
        {"window of a wedge", {device_geometry_2}, device_geometry_6, dg6, 968},
        {"scan cone, no model", {}, dg7_of, dg7, 1015},
        {"scan cone of a gimbal mirror", {device_geometry_5}, dg7_of, dg7, 1015},
        {"facet surface, no model", {}, device_geometry_7N, dg7N, 1048},
        {"facet surface of a wedge", {wheel, device_geometry_2}, device_geometry_7N, dg7N, 1048},
        {"doubled facet surface, no model", {}, device_geometry_7D, dg7D, 1080},
        {"fan beam, no model", {}, laser_direction, fan, 1109},
        {"fan beam of a wedge", {device_geometry_2}, laser_direction, fan, 1109},
    };
    for (const missing_model_case& c : cases) {
        SCOPED_TRACE(c.name);
        pointcloud engine(false);
        for (const feeder& f : c.before)
            f(engine);
        // A snapshot of the pointers, to compare with after the throw.
        const std::vector<scanmech*> channels = channels_of(engine).channel_models;
        const std::size_t models = channels_of(engine).models.size();
        try {
            c.refine(engine);
            ADD_FAILURE() << "no exception";
        } catch (const scanlib_exception& e) {
            // The text must end with the path, the number and the message; anything before them is
            // not checked.
            const std::string expected =
                " : scanlib\\src\\pointcloud : " + std::to_string(c.line) + " : " + c.message;
            const std::string text = e.what();
            EXPECT_TRUE(text.ends_with(expected)) << text;
        }
        // A failed refinement leaves both vectors as they were.
        EXPECT_EQ(channels_of(engine).channel_models, channels);
        EXPECT_EQ(channels_of(engine).models.size(), models);
    }
}

TEST(PointcloudGeometry, AModelThatCannotBePreparedIsNotAdded)
{
    pointcloud engine(false);
    // A wheel needs a facet, and at least one line count per facet.
    EXPECT_THROW(device_geometry(engine, {}), scanlib_exception);
    // Three counts over four facets is less than one count per facet, so preparation fails.
    channels_of(engine).default_model.line_circle_count = 3;
    EXPECT_THROW(device_geometry(engine), scanlib_exception);
    EXPECT_TRUE(channels_of(engine).channel_models.empty());
    EXPECT_TRUE(channels_of(engine).models.empty());
    // facet_count remains 1 after both failures.
    EXPECT_EQ(channels_of(engine).facet_count, 1u);

    channels_of(engine).default_model.line_circle_count = 4000;
    device_geometry(engine);
    scanmech* const current = channels_of(engine).channel_models.back();
    // A refinement whose preparation fails keeps the current model in place and still owned.
    EXPECT_THROW(device_geometry_7(engine, 3), std::runtime_error); // too few nodes
    EXPECT_EQ(channels_of(engine).channel_models.back(), current);
    EXPECT_EQ(channels_of(engine).models.back().get(), current);
}

TEST(PointcloudGeometry, TheNewerRevisionOfTheExitPanePacketRefinesThroughTheOlderHandler)
{
    pointcloud engine(false);
    device_geometry(engine);
    // device_geometry_1, version 1: the older fields first, then more.
    packet<catalogue_index::device_geometry_1_1> body;
    using view = decltype(body)::view;
    view::put_exit_pane_thickness(body.body(), 0.0625f);
    view::put_exit_pane_index(body.body(), 1.5f);
    // Only the z component is written; x and y stay zero from the zeroed body, giving the
    // direction (0, 0, 1).
    view::put_exit_pane_direction(body.body(), 2, 1.0f);
    // A field of the newer revision that no handler reads.
    view::put_f5(body.body(), 2.0f);
    body.to(engine);

    const auto* pane =
        dynamic_cast<const mirrorwheel_exitpane*>(channels_of(engine).channel_models.back());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->exit_pane_thickness, 0.0625);
    EXPECT_EQ(pane->exit_pane_direction, (vector3{0, 0, 1}));
    // The newer packet replaced the wheel rather than adding a channel.
    EXPECT_EQ(channels_of(engine).models.size(), 1u);
}
