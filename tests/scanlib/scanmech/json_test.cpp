/*
 * Tests the JSON form of every `scanmech` model, written with `operator<<` and read with
 * `operator>>`. `every_model` pairs each model type's name with two factories: a configured,
 * prepared instance and a default one of the same type. The round-trip test writes the configured
 * model and reads that text into a default model built on a fixture with other counts. It then
 * compares the rewritten text, the tables that `prepare` derives and the beam for the same counts.
 * The other tests cover the value forms that are written and accepted, replacement of lists,
 * missing or unreadable nodes, the `boost::property_tree` exceptions that reach the caller and the
 * state a failed read leaves behind. They also cover rejection of an empty facet list and a limit
 * on nesting depth.
 */
#include "model_fixture.hpp"

#include "exceptions.hpp"
#include "scanmech/distortion.hpp"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace scanlib;
namespace pt = boost::property_tree;

namespace {

// The whole JSON text as one string, so tests can search it for keys and values or compare two
// models' output exactly.
std::string json_of(const scanmech& model)
{
    std::ostringstream out;
    out << model;
    return out.str();
}

// Nothing is caught here, so any parser or `ptree` exception from the model's reader reaches the
// test.
void read_into(scanmech& model, const std::string& text)
{
    std::istringstream in(text);
    in >> model;
}

// Three facets with normals 120 degrees apart in the xz-plane. The third distance is 1/3, which
// has no short decimal form, so reading it back exactly checks that enough digits are written. The
// -17 is later found as text to corrupt it, and `prepare` runs last so the derived tables match
// the fields.
mirrorwheel three_facet_wheel(const scanmech& base)
{
    mirrorwheel w(base);
    w.set_laser_origin({0.01, -0.02, 0.03});
    w.set_laser_direction({0, 0.1, 0.99498743710662});
    w.mirror_axis_origin = {0.1, 0.2, 0.3};
    w.mirror_axis_direction = {0, 1, 0};
    w.line_angle_0 = -17;
    w.facets = {{{1, 0, 0}, 0.05}, {{-0.5, 0, 0.8660254037844386}, 0.05},
                {{-0.5, 0, -0.8660254037844386}, 1.0 / 3}};
    w.prepare();
    return w;
}

// A wedge with a negative facet distance and a refraction index of 1.5, prepared so that its JSON
// and derived values are complete.
wedge some_wedge(const scanmech& base)
{
    wedge w(base);
    w.laser_origin = {0, 0, 0.1};
    w.laser_direction = {0, 0, 1};
    w.wedge_axis_origin = {0, 0, 1};
    w.wedge_axis_direction = {0, 0, 1};
    w.facet1_direction = {0.1, 0, -0.99498743710662};
    w.facet2_direction = {0, 0, 1};
    w.facet_distance = -0.5;
    w.refraction_index = 1.5;
    w.prepare();
    return w;
}

// Only the two specializations below are defined, one per node type, each giving four nodes with
// distinct values.
template <class N>
std::vector<N> four_nodes();
template <>
std::vector<distortion_node> four_nodes()
{
    return {{0.01, 0.02}, {-0.01, 0.03}, {0.002, -0.004}, {0.1, 0.2}};
}
template <>
std::vector<facet_surface_node> four_nodes()
{
    // The first member is the node angle (0, 1, 2.5, 4), which later tests look for as
    // `"node_angle": "2.5"`.
    return {{0, 0.01, 0.02}, {1, -0.01, 0.03}, {2.5, 0.002, -0.004}, {4, 0.1, 0.2}};
}

// `name` must be what `scanmech_json_name` gives for the model's type, and it is also the JSON
// member the model reads and writes.
struct model_case {
    const char* name;
    // A configured, prepared model.
    std::function<std::unique_ptr<scanmech>(const scanmech&)> configured;
    // A model of the same type with the defaults of its constructor.
    std::function<std::unique_ptr<scanmech>(const scanmech&)> fresh;
};

// The default factories of the derived mirror-wheel models wrap an unprepared `mirrorwheel`, so
// everything, facets included, must come from the text. The configured ones wrap
// `three_facet_wheel`, set their own fields and call `prepare` again, so their tables reflect
// those fields.
std::vector<model_case> every_model()
{
    std::vector<model_case> cases;
    cases.push_back({"unknown",
                     [](const scanmech& b) { return std::make_unique<scanmech>(b); },
                     [](const scanmech& b) {
                         auto m = std::make_unique<scanmech>(b);
                         m->line_circle_count = 1;
                         return m;
                     }});
    cases.push_back({"mirrorwheel",
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel>(three_facet_wheel(b));
                     },
                     [](const scanmech& b) { return std::make_unique<mirrorwheel>(b); }});
    cases.push_back({"wedge", [](const scanmech& b) { return std::make_unique<wedge>(some_wedge(b)); },
                     [](const scanmech& b) { return std::make_unique<wedge>(b); }});
    cases.push_back({"mirrorwheel_exitpane",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_exitpane>(three_facet_wheel(b));
                         m->exit_pane_thickness = 0.012;
                         m->exit_pane_index = 1.47;
                         m->exit_pane_direction = {0.6, 0, 0.8};
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_exitpane>(mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_deflection",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_deflection>(three_facet_wheel(b));
                         m->deflection_mirror_origin = {0, 0.3, 0.4};
                         m->deflection_mirror_direction = {0, 0.6, -0.8};
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_deflection>(mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_biaxial",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_biaxial>(three_facet_wheel(b));
                         m->aperture_direction = {0.1, 0.2, 0.3};
                         // The ranges and shifts are floats such as 100.1f, so the round trip also
                         // checks that float values survive being written and read back.
                         m->biaxial_shift = {{1.5f, 0.1f}, {3.25f, 0.07f}, {100.1f, 0.01f}};
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_biaxial>(mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_nodding",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_nodding>(three_facet_wheel(b));
                         m->nodding_axis_origin = {0.5, 0.25, 0};
                         m->nodding_axis_direction = {0, 0, 1};
                         m->nodding_facet = {{0, 1, 0}, 0.125};
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_nodding>(mirrorwheel(b));
                     }});
    cases.push_back({"gimbalmountmirror",
                     [](const scanmech& b) {
                         auto m = std::make_unique<gimbalmountmirror>(b);
                         m->laser_origin = {1, 2, 3};
                         m->facet_direction = {0, 0, -1};
                         m->frame_mirror_axis_direction = {0, 0, 1};
                         m->frame_mirror_axis_origin = {0.1, 0.1, 0.1};
                         m->facet_distance = 0.01;
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) { return std::make_unique<gimbalmountmirror>(b); }});
    cases.push_back({"mirrorwheel_deflection_windowdistortion",
                     [](const scanmech& b) {
                         mirrorwheel_deflection d(three_facet_wheel(b));
                         d.deflection_mirror_origin = {0, 0.3, 0.4};
                         d.deflection_mirror_direction = {0, 0.6, -0.8};
                         // The window distortion wraps a deflection model. Four nodes starting at
                         // a sine of -0.7 in steps of 0.3 cover sines from -0.7 to 0.2.
                         auto m = std::make_unique<mirrorwheel_deflection_windowdistortion>(d);
                         m->angle_sin_min = -0.7;
                         m->angle_sin_inc = 0.3;
                         m->nodes = four_nodes<distortion_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         mirrorwheel_deflection d{mirrorwheel(b)};
                         d.deflection_mirror_origin = {0, 1, 0};
                         return std::make_unique<mirrorwheel_deflection_windowdistortion>(d);
                     }});
    cases.push_back({"mirrorwheel_windowdistortion",
                     [](const scanmech& b) {
                         auto m =
                             std::make_unique<mirrorwheel_windowdistortion>(three_facet_wheel(b));
                         m->t_axis = {0, 0.8, 0.6};
                         m->s_axis = {0, -0.6, 0.8};
                         m->nodes = four_nodes<distortion_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_windowdistortion>(mirrorwheel(b));
                     }});
    cases.push_back({"wedge_scanconedistortion",
                     [](const scanmech& b) {
                         auto m = std::make_unique<wedge_scanconedistortion>(some_wedge(b));
                         m->cone_axis_direction = {0, 0, 1};
                         m->beam_direction_0 = {0.6, 0, 0.8};
                         m->nodes = four_nodes<distortion_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<wedge_scanconedistortion>(wedge(b));
                     }});
    cases.push_back({"mirrorwheel_scanconedistortion",
                     [](const scanmech& b) {
                         auto m =
                             std::make_unique<mirrorwheel_scanconedistortion>(three_facet_wheel(b));
                         m->cone_axis_direction = {-1, 0.1, 0};
                         m->nodes = four_nodes<distortion_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_scanconedistortion>(mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_facetsurfacedistortion",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_facetsurfacedistortion>(
                             three_facet_wheel(b));
                         m->rotation_axis_for_s_t_axes = {-1, 0, 0.1};
                         m->nodes = four_nodes<facet_surface_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_facetsurfacedistortion>(
                             mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_facetsurfacedistortion_D",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_facetsurfacedistortion_D>(
                             three_facet_wheel(b));
                         m->nodes = four_nodes<facet_surface_node>();
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_facetsurfacedistortion_D>(
                             mirrorwheel(b));
                     }});
    cases.push_back({"mirrorwheel_fanbeam",
                     [](const scanmech& b) {
                         auto m = std::make_unique<mirrorwheel_fanbeam>(three_facet_wheel(b));
                         // Two angles by three angles gives six channels, matching the six
                         // rotation-angle pairs.
                         m->num_angles_0 = 2;
                         m->num_angles_1 = 3;
                         m->rotation_axis_0 = {0, 1, 0};
                         m->rotation_axis_1 = {1, 0, 0};
                         m->rotation_angles = {{0.01, 0.02}, {0.03, -0.04}, {-0.05, 0.06},
                                               {0.07, 0.08}, {0.09, 0.1}, {-0.11, 0.12}};
                         m->prepare();
                         return m;
                     },
                     [](const scanmech& b) {
                         return std::make_unique<mirrorwheel_fanbeam>(mirrorwheel(b));
                     }});
    return cases;
}

// The derived values that prepare rebuilds from the parameters.
void expect_same_derived(const scanmech& a, const scanmech& b)
{
    // The `dynamic_cast` to a reference on `b` throws `std::bad_cast` if `b` is not of `a`'s type,
    // so the callers pass two models of the same type.
    EXPECT_EQ(a.line_angle_unit, b.line_angle_unit);
    EXPECT_EQ(a.frame_angle_unit, b.frame_angle_unit);
    if (auto* wa = dynamic_cast<const mirrorwheel*>(&a)) {
        auto& wb = dynamic_cast<const mirrorwheel&>(b);
        EXPECT_EQ(wa->counts_per_facet, wb.counts_per_facet);
        ASSERT_EQ(wa->facet_rotations.size(), wb.facet_rotations.size());
        for (std::size_t i = 0; i < wa->facet_rotations.size(); ++i) {
            EXPECT_EQ(wa->facet_rotations[i].radial, wb.facet_rotations[i].radial);
            EXPECT_EQ(wa->facet_rotations[i].tangential, wb.facet_rotations[i].tangential);
            EXPECT_EQ(wa->facet_rotations[i].dist, wb.facet_rotations[i].dist);
        }
    }
    if (auto* ba = dynamic_cast<const mirrorwheel_biaxial*>(&a)) {
        EXPECT_EQ(ba->shift_table, dynamic_cast<const mirrorwheel_biaxial&>(b).shift_table);
    }
    if (auto* fa = dynamic_cast<const mirrorwheel_fanbeam*>(&a)) {
        EXPECT_EQ(fa->channel_directions,
                  dynamic_cast<const mirrorwheel_fanbeam&>(b).channel_directions);
    }
    if (auto* da = dynamic_cast<const window_distortion*>(&a)) {
        EXPECT_EQ(da->distortion_table, dynamic_cast<const window_distortion&>(b).distortion_table);
    }
    if (auto* da = dynamic_cast<const bspline_distortion*>(&a)) {
        // After `prepare`, every B-spline distortion table in these tests has 1025 entries.
        EXPECT_EQ(da->distortion_table.size(), 1025u);
        EXPECT_EQ(da->distortion_table, dynamic_cast<const bspline_distortion&>(b).distortion_table);
    }
}

} // namespace

TEST(ScanmechJson, EveryModelRoundTrips)
{
    for (const model_case& c : every_model()) {
        SCOPED_TRACE(c.name);
        // The source fixture has 3600 and 7200 counts and a range unit of 0.00025, and the target
        // has 1 and 1, so equal values afterwards can only come from the text.
        beam_fixture f(3600, 7200);
        f.base.range_unit = 0.00025;
        const auto original = c.configured(f.base);
        ASSERT_STREQ(scanmech_json_name(original->model_type()), c.name);
        const std::string text = json_of(*original);
        // The model's name appears as a quoted JSON key.
        EXPECT_NE(text.find(std::string("\"") + c.name + "\""), std::string::npos);

        beam_fixture g(1, 1);
        const auto copy = c.fresh(g.base);
        read_into(*copy, text);
        EXPECT_EQ(copy->model_type(), original->model_type());
        EXPECT_EQ(copy->range_unit, 0.00025);
        EXPECT_EQ(copy->line_circle_count, 3600u);
        EXPECT_EQ(copy->frame_circle_count, 7200u);
        EXPECT_EQ(copy->facet_count(), original->facet_count());
        // Rewriting the read model must give identical text, so no written parameter was dropped
        // or changed on the way back.
        EXPECT_EQ(json_of(*copy), text); // every written parameter came back
        expect_same_derived(*original, *copy);

        // And the same beam.
        original->set_counts(1234, 567, 0);
        // Same parameters and same derived tables must give a bit-identical beam for the same
        // counts, so the comparison is exact.
        const vector3 origin = f.origin, direction = f.direction;
        copy->set_counts(1234, 567, 0);
        EXPECT_EQ(g.origin, origin);
        EXPECT_EQ(g.direction, direction);
    }
}

TEST(ScanmechJson, KeysAndValueForms)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    wheel.prepare();
    const std::string text = json_of(wheel);
    // Values travel as strings, vectors as arrays, facets normal first.
    EXPECT_NE(text.find("\"line_circle_count\": \"4000\""), std::string::npos) << text;
    // Scalars are written as quoted strings, and a vector starts a multi-line array.
    EXPECT_NE(text.find("\"line_angle_0\": \"0\""), std::string::npos);
    const auto normal = text.find("\"normal\"");
    const auto dist = text.find("\"dist\"");
    EXPECT_LT(normal, dist);
    EXPECT_NE(text.find("\"mirror_axis_direction\": [\n"), std::string::npos) << text;

    // Numbers as JSON numbers and as strings read alike.
    for (const char* range_unit : {"0.25", "\"0.25\""}) {
        // Scalars and vector elements are accepted both as JSON numbers and as strings ("16",
        // "0"), and `mirror_axis_origin` with a fourth element is read without error.
        read_into(wheel, std::string(R"({"mirrorwheel": {"range_unit": )") + range_unit +
                             R"(, "line_circle_count": 8, "frame_circle_count": "16",
                "laser_origin": [0, 0, 0], "laser_direction": ["0", 0, 1],
                "mirror_axis_origin": [0, 0, 0, 99], "mirror_axis_direction": [0, 1, 0],
                "line_angle_0": -3, "facets": [{"normal": [1, 0, 0], "dist": 0}]}})");
        EXPECT_EQ(wheel.range_unit, 0.25);
        EXPECT_EQ(wheel.frame_circle_count, 16u);
        EXPECT_EQ(wheel.line_angle_0, -3);
        // `prepare` ran after reading: 8 line counts over the one facet gives 8 counts per facet,
        // and 16 frame counts gives a frame unit of 2π/16.
        EXPECT_EQ(wheel.counts_per_facet, 8u); // prepared
        EXPECT_EQ(wheel.frame_angle_unit, 2 * pi / 16);
    }

    // A model without a JSON form of its own writes an empty document.
    struct other : scanmech {
        using scanmech::scanmech;
        int model_type() const override { return 6; }
    } odd(&f.origin, &f.direction);
    // The model has no JSON form, so the written text lacks even `range_unit`, and reading leaves
    // `range_unit` at 7.
    EXPECT_EQ(json_of(odd).find("range_unit"), std::string::npos);
    odd.range_unit = 7;
    read_into(odd, R"({"unknown": {"range_unit": 1}})");
    EXPECT_EQ(odd.range_unit, 7.0);
}

TEST(ScanmechJson, ListsReplaceTheModelsLists)
{
    beam_fixture f;
    mirrorwheel one(f.base);
    one.prepare();
    // One facet is replaced by three, and `facet_rotations` grows to three as well, so `prepare`
    // ran after the list was read.
    read_into(one, json_of(three_facet_wheel(f.base)));
    EXPECT_EQ(one.facet_count(), 3u);
    EXPECT_EQ(one.facet_rotations.size(), 3u);
    EXPECT_EQ(one.facets[2].dist, 1.0 / 3);

    mirrorwheel_biaxial two(one);
    two.biaxial_shift = {{1, 0.1f}, {2, 0.2f}};
    two.prepare();
    const std::string text = json_of(two);
    mirrorwheel_biaxial five(one);
    five.biaxial_shift.assign(5, {7, 0.7f});
    five.prepare();
    // Five shift entries are replaced by the two that were written, not merged, and
    // `shift_range_max` and `shift_table` are rebuilt from them: the largest range is 2.
    read_into(five, text);
    EXPECT_EQ(five.biaxial_shift, two.biaxial_shift);
    EXPECT_EQ(five.shift_range_max, 2.0);
    EXPECT_EQ(five.shift_table, two.shift_table);
}

TEST(ScanmechJson, MissingNodesEmptyTheNodeList)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    wheel.prepare();
    const std::string wheel_keys = R"("range_unit": 1, "line_circle_count": 4000,
        "frame_circle_count": 4000, "laser_origin": [0, 0, 0], "laser_direction": [0, 0, 1],
        "mirror_axis_origin": [0, 0, 0], "mirror_axis_direction": [0, 1, 0], "line_angle_0": 0,
        "facets": [{"normal": [1, 0, 0], "dist": 0}])";

    mirrorwheel_windowdistortion window(wheel);
    window.nodes = {{0.1, 0.1}, {0.2, 0.2}};
    window.prepare();
    // With no `"nodes"` key the window model's list is emptied and its table ends empty, without
    // an error.
    read_into(window, R"({"mirrorwheel_windowdistortion": {)" + wheel_keys +
                          R"(, "t_axis": [0, 1, 0], "s_axis": [0, 0, 1], "angle_sin_min": -0.5,
                          "angle_sin_inc": 0.25}})");
    EXPECT_TRUE(window.nodes.empty());
    EXPECT_TRUE(window.distortion_table.empty());

    mirrorwheel_scanconedistortion cone(wheel);
    cone.nodes = four_nodes<distortion_node>();
    cone.prepare();
    try {
        // For the scan-cone model the same missing list makes `prepare` throw. By then the nodes
        // are emptied and the cone axis is stored, while the table keeps its earlier 1025 entries.
        read_into(cone, R"({"mirrorwheel_scanconedistortion": {)" + wheel_keys +
                            R"(, "cone_axis_direction": [0, 0, 1], "beam_direction_0": [1, 0, 0]}})");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "scanconedistortion table too small");
    }
    EXPECT_TRUE(cone.nodes.empty());
    EXPECT_EQ(cone.cone_axis_direction, (vector3{0, 0, 1}));
    EXPECT_EQ(cone.distortion_table.size(), 1025u);
}

// The node angles are the knots of the facet-surface spline; without them a
// saved model read back with different knots.
TEST(ScanmechJson, FacetSurfaceNodesKeepTheirAngles)
{
    beam_fixture f;
    mirrorwheel_facetsurfacedistortion surface(three_facet_wheel(f.base));
    surface.nodes = four_nodes<facet_surface_node>();
    surface.prepare();
    const std::string text = json_of(surface);
    // Node angles are written as strings, like the other scalars.
    EXPECT_NE(text.find("\"node_angle\": \"2.5\""), std::string::npos) << text;

    mirrorwheel_facetsurfacedistortion copy(mirrorwheel{f.base});
    read_into(copy, text);
    EXPECT_EQ(copy.nodes, surface.nodes);
    EXPECT_EQ(copy.distortion_table, surface.distortion_table);

    // Nodes written without angles sit equally spaced on the revolution.
    read_into(copy, R"({"mirrorwheel_facetsurfacedistortion": {"range_unit": 1,
        "line_circle_count": 4000, "frame_circle_count": 4000, "laser_origin": [0, 0, 0],
        "laser_direction": [0, 0, 1], "mirror_axis_origin": [0, 0, 0],
        "mirror_axis_direction": [0, 1, 0], "line_angle_0": 0,
        "facets": [{"normal": [1, 0, 0], "dist": 0}],
        "rotation_axis_for_s_t_axes": [-1, 0, 0], "beam_direction_0": [0.6, 0, 0.8],
        "nodes": [{"t_rot_angle": 0.1, "s_rot_angle": 0}, {"t_rot_angle": 0.2, "s_rot_angle": 0},
                  {"t_rot_angle": 0.3, "s_rot_angle": 0}, {"t_rot_angle": 0.4, "s_rot_angle": 0}]}})");
    ASSERT_EQ(copy.nodes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(copy.nodes[i].node_angle, 2 * pi * static_cast<double>(i) / 4);
    EXPECT_EQ(copy.distortion_table.size(), 1025u);
}

// A node angle that is present but not a number is a bad value like any
// other; it used to be replaced silently by an equally spaced angle.
TEST(ScanmechJson, UnreadableNodeAngleIsBadData)
{
    beam_fixture f;
    mirrorwheel_facetsurfacedistortion surface(three_facet_wheel(f.base));
    surface.nodes = four_nodes<facet_surface_node>();
    surface.prepare();
    std::string text = json_of(surface);
    const auto at = text.find("\"node_angle\": \"2.5\"");
    ASSERT_NE(at, std::string::npos) << text;
    // 19 is the length of `"node_angle": "2.5"`, so exactly that pair is replaced by an unreadable
    // value.
    text.replace(at, 19, "\"node_angle\": \"two and a half\"");

    mirrorwheel_facetsurfacedistortion copy(mirrorwheel{f.base});
    EXPECT_THROW(read_into(copy, text), pt::ptree_bad_data);
}

TEST(ScanmechJson, BoostErrorsPassThrough)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    wheel.prepare();

    // The model decides the member: a wedge document has no "mirrorwheel".
    EXPECT_THROW(read_into(wheel, json_of(some_wedge(f.base))), pt::ptree_bad_path);
    EXPECT_THROW(read_into(wheel, "{\"mirrorwheel\": "), pt::json_parser::json_parser_error);

    const std::string good = json_of(three_facet_wheel(f.base));
    // Returns a copy of the good text with the first occurrence of `from` replaced by `to`.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // A renamed key makes a required key missing, which is `ptree_bad_path`. An unparseable value,
    // or a count such as 1e99 that the count type cannot hold, is `ptree_bad_data`.
    EXPECT_THROW(read_into(wheel, with("\"line_angle_0\"", "\"line_angle_zero\"")),
                 pt::ptree_bad_path);
    EXPECT_THROW(read_into(wheel, with("\"-17\"", "\"minus seventeen\"")), pt::ptree_bad_data);
    EXPECT_THROW(read_into(wheel, with("\"line_circle_count\": \"4000\"",
                                       "\"line_circle_count\": \"1e99\"")),
                 pt::ptree_bad_data);

    // Keys read before the failure are stored; prepare has not run.
    beam_fixture g(3600);
    mirrorwheel partial(g.base);
    partial.prepare();
    const auto unit = partial.line_angle_unit;
    // The text carries 4000 line counts and the fixture 3600. `line_angle_0` was already read as
    // -17, but the facet list and `line_angle_unit` (still 2π/3600) are unchanged because
    // `prepare` never ran.
    EXPECT_THROW(read_into(partial, with("\"facets\"", "\"facettes\"")), pt::ptree_bad_path);
    EXPECT_EQ(partial.line_angle_0, -17);
    EXPECT_EQ(partial.facet_count(), 1u);
    EXPECT_EQ(partial.line_angle_unit, unit);

    // A vector needs three elements.
    std::string short_vector = good;
    const auto at = short_vector.find("\"laser_origin\"");
    // Replaces everything from the key through its closing bracket, leaving a two-element array.
    short_vector.replace(at, short_vector.find(']', at) - at + 1, "\"laser_origin\": [1, 2]");
    EXPECT_THROW(read_into(wheel, short_vector), pt::ptree_bad_data);
}

// An empty facet list used to reach a division by the facet count.
TEST(ScanmechJson, EmptyFacetListIsRejected)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    wheel.prepare();
    // The empty list is rejected with `scanlib_exception`, not a `boost` error.
    EXPECT_THROW(read_into(wheel, R"({"mirrorwheel": {"range_unit": 1,
        "line_circle_count": 4000, "frame_circle_count": 4000, "laser_origin": [0, 0, 0],
        "laser_direction": [0, 0, 1], "mirror_axis_origin": [0, 0, 0],
        "mirror_axis_direction": [0, 1, 0], "line_angle_0": 0, "facets": []}})"),
                 scanlib_exception);
    // The emptied list is already stored when the exception is thrown.
    EXPECT_EQ(wheel.facet_count(), 0u);
    wheel.set_counts(2500, 0, 0); // the last prepared facet records still serve
    EXPECT_EQ(wheel.facet_index, 0);
}

// The reader recursed once per level and overflowed the stack on deep input.
TEST(ScanmechJson, DeepNestingIsRefusedBeforeParsing)
{
    beam_fixture f;
    const mirrorwheel original = three_facet_wheel(f.base);
    const std::string good = json_of(original);
    // The document and the model's object are the first two levels.
    const auto nested = [&](std::size_t depth) {
        std::string text = good;
        // The `"deep"` member is inserted right after the opening brace of the model's object. Its
        // depth-2 brackets plus those two levels give `depth` levels in all, so `nested(64)` adds
        // 62.
        const std::size_t body = text.find('{', text.find("\"mirrorwheel\"")) + 1;
        return text.insert(body, "\"deep\": " + std::string(depth - 2, '[') +
                                     std::string(depth - 2, ']') + ",");
    };
    mirrorwheel wheel(f.base);
    wheel.prepare();
    // 64 levels are accepted, and the unknown `"deep"` key is ignored, so the model writes the
    // same text as before.
    read_into(wheel, nested(64));
    EXPECT_EQ(json_of(wheel), good);
    EXPECT_THROW(read_into(wheel, nested(65)), pt::json_parser::json_parser_error);
    // 60000 unclosed brackets are refused with a parser error, the same as one level too many.
    EXPECT_THROW(read_into(wheel, "{\"mirrorwheel\":" + std::string(60000, '[')),
                 pt::json_parser::json_parser_error);
}
