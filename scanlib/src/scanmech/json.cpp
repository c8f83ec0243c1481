// The JSON form of the scan-mechanism models. Reading and writing share one
// description of each model's key groups, so the two cannot drift apart.

#include "json_tree.hpp"

#include "scanmech/distortion.hpp"
#include "scanmech/mirrorwheel.hpp"
#include "scanmech/scanmech.hpp"
#include "scanmech/wedge.hpp"

#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace scanlib {

namespace {

using boost::property_tree::ptree;

// The default of the optional lists.
const ptree empty_tree;

// Reads the first count children of node, in order, whatever their keys.
template <class T, std::size_t N>
void read_values(const ptree& node, const std::string& key, T (&out)[N])
{
    // Children past N are ignored, so a four-element "normal" reads its first three values.
    std::size_t i = 0;
    for (const auto& child : node) {
        if (i == N)
            break;
        out[i++] = child.second.get_value<T>();
    }
    // Too few children raise ptree_bad_data naming the key; for example, a two-element vector
    // fails here.
    if (i < N)
        throw boost::property_tree::ptree_bad_data(
            "\"" + key + "\" has fewer than " + std::to_string(N) + " elements", node.data());
}

void read_vec3(const ptree& tree, const std::string& key, vector3& out)
{
    double xyz[3];
    // get_child raises the property tree's bad-path error when the key is absent.
    read_values(tree.get_child(key), key, xyz);
    out = {xyz[0], xyz[1], xyz[2]};
}

void write_vec3(ptree& tree, const std::string& key, const vector3& v)
{
    const double xyz[3] = {v.x, v.y, v.z};
    tree.add_child(key, value_array(xyz));
}

struct json_reader {
    // The key groups test reading with if constexpr to choose code that only makes sense on one
    // side, as facet_surface_group does for node angles.
    static constexpr bool reading = true;
    const ptree& node;

    template <class T>
    void number(const char* key, T& value) const
    {
        // Raises when the key is missing or its text does not convert to T.
        value = node.get<T>(key);
    }
    // Held in 64 bits, carried as a 32-bit count.
    void count32(const char* key, std::uint64_t& value) const
    {
        // Converted through std::uint32_t, so the stored count is always below 2^32 even though it
        // is held in 64 bits.
        value = node.get<std::uint32_t>(key);
    }
    void vec3(const char* key, vector3& value) const { read_vec3(node, key, value); }
    // A vector the model keeps behind a getter and a setter.
    template <class M, class Get, class Set>
    void vec3(const char* key, M& model, Get, Set set) const
    {
        vector3 value;
        // The value goes through the model's setter and not into a field, so the model reacts as
        // well: mirrorwheel's setters make its reflection cache check the laser again.
        read_vec3(node, key, value);
        (model.*set)(value);
    }
    template <class T>
    void pair(T& first, T& second) const
    {
        T values[2];
        // Reads this node's own children, so a pair is a two-element array such as [range, shift];
        // the key only names the node in the error.
        read_values(node, "element", values);
        first = values[0];
        second = values[1];
    }
    // Every element is read fresh; required lists raise the bad-path error
    // when absent, optional ones read as empty.
    template <class T, class F>
    void list(const char* key, std::vector<T>& list, bool required, F element) const
    {
        // An absent optional list reads through the shared empty tree, so the list ends up empty.
        const ptree& array = required ? node.get_child(key) : node.get_child(key, empty_tree);
        // Emptied first, so a reread replaces the elements rather than appending. A failure
        // partway leaves only the elements read before it.
        list.clear();
        std::size_t index = 0;
        for (const auto& child : array) {
            // Each element starts default-constructed, so any field its callback does not read
            // keeps its default. The callback gets the index and the array size, which
            // facet_surface_group uses for default node angles.
            list.emplace_back();
            element(json_reader{child.second}, list.back(), index++, array.size());
        }
    }
    template <class T, class F>
    void object(const char* key, T& value, F fields) const
    {
        fields(json_reader{node.get_child(key)}, value);
    }
    template <class M>
    void done(M& model) const
    {
        // Runs only after every group has been read, so values the model derives from its
        // parameters follow the new ones. prepare may itself throw, for example mirrorwheel's for
        // a wheel without facets.
        model.prepare();
    }
};

struct json_writer {
    // The groups call the same members on a json_writer, taking const values. Keys are added in
    // call order, so each group fixes the key order of the written document.
    static constexpr bool reading = false;
    ptree& node;

    template <class T>
    void number(const char* key, const T& value) const
    {
        node.put(key, value);
    }
    void count32(const char* key, const std::uint64_t& value) const { node.put(key, value); }
    void vec3(const char* key, const vector3& value) const { write_vec3(node, key, value); }
    template <class M, class Get, class Set>
    void vec3(const char* key, const M& model, Get get, Set) const
    {
        write_vec3(node, key, (model.*get)());
    }
    template <class T>
    void pair(const T& first, const T& second) const
    {
        const T values[2] = {first, second};
        // Replaces the whole element node with the array, so the element itself is the pair, which
        // is where json_reader::pair reads its two values.
        node = value_array(values);
    }
    template <class T, class F>
    void list(const char* key, const std::vector<T>& list, bool, F element) const
    {
        ptree array;
        std::size_t index = 0;
        for (const T& value : list) {
            ptree child;
            element(json_writer{child}, value, index++, list.size());
            // Children with empty keys are what write_json prints as a JSON array.
            array.push_back({"", child});
        }
        node.add_child(key, array);
    }
    template <class T, class F>
    void object(const char* key, const T& value, F fields) const
    {
        ptree child;
        fields(json_writer{child}, value);
        node.add_child(key, child);
    }
    // Writing leaves the model untouched, so there is nothing to prepare.
    template <class M>
    void done(const M&) const
    {
    }
};

// --- key groups ----------------------------------------------------------------

template <class A, class F>
void facet_fields(const A& a, F& f)
{
    // Written normal first; read dist first.
    if constexpr (A::reading) {
        // The first failing get throws, so a facet missing both keys is reported for dist.
        a.number("dist", f.dist);
        a.vec3("normal", f.normal);
    } else {
        a.vec3("normal", f.normal);
        a.number("dist", f.dist);
    }
}

// Every model begins with these three numbers through with_groups. mirrorwheel::prepare divides
// line_circle_count by the number of facets.
constexpr auto scanmech_group = [](const auto& a, auto& m) {
    a.number("range_unit", m.range_unit);
    a.number("line_circle_count", m.line_circle_count);
    a.number("frame_circle_count", m.frame_circle_count);
};

constexpr auto wheel_group = [](const auto& a, auto& m) {
    // The laser origin and direction sit behind accessors, so both the getter and the setter are
    // passed and each side takes the one it needs.
    a.vec3("laser_origin", m, &mirrorwheel::laser_origin, &mirrorwheel::set_laser_origin);
    a.vec3("laser_direction", m, &mirrorwheel::laser_direction, &mirrorwheel::set_laser_direction);
    a.vec3("mirror_axis_origin", m.mirror_axis_origin);
    a.vec3("mirror_axis_direction", m.mirror_axis_direction);
    a.number("line_angle_0", m.line_angle_0);
    // Required: a wheel file without "facets" raises the bad-path error, and mirrorwheel::prepare
    // still refuses an empty list.
    a.list("facets", m.facets, true,
           [](const auto& e, auto& f, std::size_t, std::size_t) { facet_fields(e, f); });
};

constexpr auto wedge_group = [](const auto& a, auto& m) {
    a.vec3("laser_origin", m.laser_origin);
    a.vec3("laser_direction", m.laser_direction);
    a.vec3("wedge_axis_origin", m.wedge_axis_origin);
    a.vec3("wedge_axis_direction", m.wedge_axis_direction);
    a.vec3("facet1_direction", m.facet1_direction);
    a.vec3("facet2_direction", m.facet2_direction);
    a.number("facet_distance", m.facet_distance);
    a.number("refraction_index", m.refraction_index);
};

constexpr auto gimbal_group = [](const auto& a, auto& m) {
    a.vec3("laser_origin", m.laser_origin);
    a.vec3("laser_direction", m.laser_direction);
    a.vec3("line_mirror_axis_origin", m.line_mirror_axis_origin);
    a.vec3("line_mirror_axis_direction", m.line_mirror_axis_direction);
    a.vec3("frame_mirror_axis_origin", m.frame_mirror_axis_origin);
    a.vec3("frame_mirror_axis_direction", m.frame_mirror_axis_direction);
    a.vec3("facet_direction", m.facet_direction);
    a.number("facet_distance", m.facet_distance);
};

constexpr auto exitpane_group = [](const auto& a, auto& m) {
    a.number("exit_pane_thickness", m.exit_pane_thickness);
    a.number("exit_pane_index", m.exit_pane_index);
    a.vec3("exit_pane_direction", m.exit_pane_direction);
};

constexpr auto deflection_group = [](const auto& a, auto& m) {
    a.vec3("deflection_mirror_origin", m.deflection_mirror_origin);
    a.vec3("deflection_mirror_direction", m.deflection_mirror_direction);
};

template <class A, class N>
void node_angles(const A& a, N& nodes)
{
    // An optional list of objects, each holding the two rotation angles; the window and scan-cone
    // groups share it.
    a.list("nodes", nodes, false, [](const auto& e, auto& node, std::size_t, std::size_t) {
        e.number("t_rot_angle", node.t_rot_angle);
        e.number("s_rot_angle", node.s_rot_angle);
    });
}

constexpr auto window_group = [](const auto& a, auto& m) {
    a.vec3("t_axis", m.t_axis);
    a.vec3("s_axis", m.s_axis);
    a.number("angle_sin_min", m.angle_sin_min);
    a.number("angle_sin_inc", m.angle_sin_inc);
    node_angles(a, m.nodes);
};

constexpr auto biaxial_group = [](const auto& a, auto& m) {
    a.vec3("aperture_direction", m.aperture_direction);
    // Required, with each element a bare [range, shift] array read by pair.
    a.list("biaxial_shift", m.biaxial_shift, true,
           [](const auto& e, auto& p, std::size_t, std::size_t) { e.pair(p.range, p.shift); });
};

constexpr auto nodding_group = [](const auto& a, auto& m) {
    a.vec3("nodding_axis_origin", m.nodding_axis_origin);
    a.vec3("nodding_axis_direction", m.nodding_axis_direction);
    a.object("nodding_facet", m.nodding_facet, [](const auto& e, auto& f) { facet_fields(e, f); });
};

constexpr auto scan_cone_group = [](const auto& a, auto& m) {
    a.vec3("cone_axis_direction", m.cone_axis_direction);
    a.vec3("beam_direction_0", m.beam_direction_0);
    node_angles(a, m.nodes);
};

constexpr auto facet_surface_group = [](const auto& a, auto& m) {
    a.vec3("rotation_axis_for_s_t_axes", m.rotation_axis_for_s_t_axes);
    a.vec3("beam_direction_0", m.beam_direction_0);
    // The node angles are the spline's knots, so they travel with the nodes; a
    // node without one sits at its equally spaced place on the revolution.
    a.list("nodes", m.nodes, false,
           [](const auto& e, auto& node, std::size_t index, std::size_t count) {
               // A node angle that is there must convert, as every other value must.
               if constexpr (std::decay_t<decltype(e)>::reading) {
                   // get_child_optional separates an absent node_angle from one that fails to
                   // convert, so only absence falls back. For example, four nodes without angles
                   // get 0, pi/2, pi and 3pi/2, since index 1 of 4 gives 2 pi * 1 / 4.
                   if (e.node.get_child_optional("node_angle"))
                       e.number("node_angle", node.node_angle);
                   else
                       node.node_angle =
                           2 * pi * static_cast<double>(index) / static_cast<double>(count);
               } else {
                   // Always written, so a file read back after writing carries explicit knots.
                   e.number("node_angle", node.node_angle);
               }
               e.number("t_rot_angle", node.t_rot_angle);
               e.number("s_rot_angle", node.s_rot_angle);
           });
};

constexpr auto fanbeam_group = [](const auto& a, auto& m) {
    a.count32("num_angles_0", m.num_angles_0);
    a.count32("num_angles_1", m.num_angles_1);
    a.vec3("rotation_axis_0", m.rotation_axis_0);
    a.vec3("rotation_axis_1", m.rotation_axis_1);
    // Optional, with one entry per channel holding two angles; an absent list leaves the model
    // with no channel directions.
    a.list("rotation_angles", m.rotation_angles, false,
           [](const auto& e, auto& angles, std::size_t, std::size_t) {
               e.number("alpha_0", angles.alpha_0);
               e.number("alpha_1", angles.alpha_1);
           });
};

// The model as its own type, const when writing.
template <class T, class M>
auto& as(M& model)
{
    // A reference dynamic_cast raises std::bad_cast when the object is not a T, for example when
    // model_type reports a type the object does not have.
    if constexpr (std::is_const_v<M>)
        return dynamic_cast<const T&>(model);
    else
        return dynamic_cast<T&>(model);
}

// Reads or writes the groups of a model of type T, and prepares it after reading.
template <class T, class A, class M, class... G>
void with_groups(const A& a, M& m, const G&... group)
{
    auto& model = as<T>(m);
    // scanmech_group always comes first, ahead of the model's own groups.
    scanmech_group(a, model);
    (group(a, model), ...);
    // Called last, so a reader prepares the model only once all groups have succeeded.
    a.done(model);
}

template <class A, class M>
void model_groups(const A& a, M& m)
{
    // One switch drives both directions, so a model's keys are the same when read and when
    // written; wheel-based models pass wheel_group before their own.
    switch (m.model_type()) {
    case scanmech_unknown: return with_groups<scanmech>(a, m);
    case scanmech_mirrorwheel: return with_groups<mirrorwheel>(a, m, wheel_group);
    case scanmech_wedge: return with_groups<wedge>(a, m, wedge_group);
    case scanmech_mirrorwheel_exitpane:
        return with_groups<mirrorwheel_exitpane>(a, m, wheel_group, exitpane_group);
    case scanmech_mirrorwheel_deflection:
        return with_groups<mirrorwheel_deflection>(a, m, wheel_group, deflection_group);
    case scanmech_mirrorwheel_biaxial:
        return with_groups<mirrorwheel_biaxial>(a, m, wheel_group, biaxial_group);
    case scanmech_mirrorwheel_nodding:
        return with_groups<mirrorwheel_nodding>(a, m, wheel_group, nodding_group);
    case scanmech_gimbalmountmirror: return with_groups<gimbalmountmirror>(a, m, gimbal_group);
    case scanmech_mirrorwheel_deflection_windowdistortion:
        return with_groups<mirrorwheel_deflection_windowdistortion>(a, m, wheel_group,
                                                                    deflection_group, window_group);
    case scanmech_mirrorwheel_windowdistortion:
        return with_groups<mirrorwheel_windowdistortion>(a, m, wheel_group, window_group);
    case scanmech_wedge_scanconedistortion:
        return with_groups<wedge_scanconedistortion>(a, m, wedge_group, scan_cone_group);
    case scanmech_mirrorwheel_scanconedistortion:
        return with_groups<mirrorwheel_scanconedistortion>(a, m, wheel_group, scan_cone_group);
    case scanmech_mirrorwheel_facetsurfacedistortion:
        return with_groups<mirrorwheel_facetsurfacedistortion>(a, m, wheel_group,
                                                               facet_surface_group);
    case scanmech_mirrorwheel_facetsurfacedistortion_D:
        return with_groups<mirrorwheel_facetsurfacedistortion_D>(a, m, wheel_group,
                                                                 facet_surface_group);
    case scanmech_mirrorwheel_fanbeam:
        return with_groups<mirrorwheel_fanbeam>(a, m, wheel_group, fanbeam_group);
    // Both callers look the name up first, and scanmech_json_name covers exactly these cases, so a
    // type without a name never reaches here.
    default: return; // no JSON form
    }
}

} // namespace

// Gives the top-level key under which a model's body sits, and nullptr for a model type with no
// JSON form.
const char* scanmech_json_name(int model_type)
{
    switch (model_type) {
    case scanmech_unknown: return "unknown";
    case scanmech_mirrorwheel: return "mirrorwheel";
    case scanmech_wedge: return "wedge";
    case scanmech_mirrorwheel_exitpane: return "mirrorwheel_exitpane";
    case scanmech_mirrorwheel_deflection: return "mirrorwheel_deflection";
    case scanmech_mirrorwheel_biaxial: return "mirrorwheel_biaxial";
    case scanmech_mirrorwheel_nodding: return "mirrorwheel_nodding";
    case scanmech_gimbalmountmirror: return "gimbalmountmirror";
    case scanmech_mirrorwheel_deflection_windowdistortion:
        return "mirrorwheel_deflection_windowdistortion";
    case scanmech_mirrorwheel_windowdistortion: return "mirrorwheel_windowdistortion";
    case scanmech_wedge_scanconedistortion: return "wedge_scanconedistortion";
    case scanmech_mirrorwheel_scanconedistortion: return "mirrorwheel_scanconedistortion";
    case scanmech_mirrorwheel_facetsurfacedistortion: return "mirrorwheel_facetsurfacedistortion";
    case scanmech_mirrorwheel_facetsurfacedistortion_D:
        return "mirrorwheel_facetsurfacedistortion_D";
    case scanmech_mirrorwheel_fanbeam: return "mirrorwheel_fanbeam";
    default: return nullptr;
    }
}

std::istream& operator>>(std::istream& in, scanmech& model)
{
    // The reader recurses once per level: deep nesting is refused before it reads.
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    check_json_depth(text);
    std::istringstream document_text(std::move(text));
    ptree document;
    // Raises the property tree's JSON parser error on malformed text.
    boost::property_tree::read_json(document_text, document);
    // The key comes from the model's own type, not from the file, so a file written for another
    // model raises the bad-path error for the missing name. A model with no name parses the text
    // but reads nothing.
    if (const char* name = scanmech_json_name(model.model_type()))
        model_groups(json_reader{document.get_child(name)}, model);
    return in;
}

std::ostream& operator<<(std::ostream& out, const scanmech& model)
{
    ptree document;
    // A model with no name is written as an empty document.
    if (const char* name = scanmech_json_name(model.model_type())) {
        ptree body;
        model_groups(json_writer{body}, model);
        document.add_child(name, body);
    }
    // The third argument asks for indented output.
    boost::property_tree::write_json(out, document, true);
    return out;
}

} // namespace scanlib
