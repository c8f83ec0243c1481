// The "pointcloud" parameter set: kept from rxp_parameters, applied once at
// measurement start, written back out on request.

// First, so that its warning switch covers the property tree's templates.
#include "json_tree.hpp"

#include "pointcloud/pointcloud.hpp"
#include "pointcloud/pointcloud_state.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace scanlib {

namespace {

using boost::property_tree::ptree;

// Read in place of a child that is absent.
const ptree empty_tree;

// An array: children with empty keys. The stream translator writes doubles with
// 17 significant digits and floats with 9, so values read back unchanged.
template <class T>
ptree value_array(const std::vector<T>& values)
{
    ptree array;
    for (const T& v : values) {
        ptree element;
        element.put_value(v);
        array.push_back({"", element});
    }
    return array;
}

// The values of every child of `array`, in order, whatever their keys.
void read_floats(const ptree& array, std::vector<float>& out)
{
    out.clear();
    for (const auto& child : array)
        out.push_back(child.second.get_value<float>());
}

} // namespace

void pointcloud::on_rxp_parameters(const packet_view_t<catalogue_index::rxp_parameters>& view)
{
    // The count comes from the packet; the characters the body holds bound it.
    const std::uint64_t count = std::min<std::uint64_t>(view.f1(), view.size());
    std::string text;
    text.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
        text.push_back(view.e1(i));

    check_json_depth(text);
    std::istringstream in(std::move(text));
    ptree document;
    boost::property_tree::read_json(in, document);
    state->parameter_tree = document.get_child("pointcloud", empty_tree);
}

void pointcloud::apply_parameters()
{
    const ptree& parameters = state->parameter_tree;
    if (parameters.empty())
        return;

    if (const auto dyntrig = parameters.get_child_optional("dyntrig")) {
        dyntrig_offset = dyntrig->get<float>("offset");
        dyntrig_scale = dyntrig->get<float>("scale");
        std::vector<float>* const tables[] = {&thra1, &del1, &dec1, &thra2, &del2, &dec2};
        static const char* const columns[] = {"thra1", "del1", "dec1", "thra2", "del2", "dec2"};
        for (std::vector<float>* table : tables)
            table->clear();
        // A row is taken whole or not at all: the filter indexes all six tables
        // by one class, so they must stay of one length even when a row fails.
        for (const auto& row : dyntrig->get_child("table", empty_tree)) {
            float values[6];
            for (int c = 0; c < 6; ++c)
                values[c] = row.second.get<float>(columns[c]);
            for (int c = 0; c < 6; ++c)
                tables[c]->push_back(values[c]);
        }
        use_dynamic_trigger = false;
        echo_filter_on = true;
    }

    if (const auto scanmech_tree = parameters.get_child_optional("scanmech")) {
        std::stringstream json;
        boost::property_tree::write_json(json, *scanmech_tree, false);
        for (scanmech* model : channel_models) {
            json.clear();
            json.seekg(0);
            json >> *model;
        }
    }

    if (const auto table = parameters.get_child_optional("nrange")) {
        nrange_delta = parameters.get<float>("nrange_delta");
        read_floats(*table, nrange);
    }

    if (const auto table = parameters.get_child_optional("refltab")) {
        refltab_delta = parameters.get<float>("refltab_delta");
        read_floats(*table, refltab);
    }

    if (const auto value = parameters.get_child_optional("delta_rg"))
        delta_rg = value->get_value<double>();
}

void pointcloud::save_parameters(std::ostream& out)
{
    ptree p;
    p.add("type_id", type_id);
    if (!ident.empty())
        p.add("ident", ident);
    p.add("serial", serial);
    p.add("build", build);
    p.add("unambiguous_range", unambiguous_range);
    if (mta_enabled && mta_zone_setting == 0) {
        p.add("gate_low", gate_low);
        p.add("gate_high", gate_high);
    }
    p.add("attenuation", attenuation);
    p.add("pressure", pressure);
    p.add("pressure_sl", pressure_sl);
    p.add("rel_humidity", rel_humidity);
    p.add("rng_scale", rng_scale);
    p.add("delta_rg", delta_rg);
    p.add("temperature", temperature);
    p.add("group_velocity", group_velocity);
    p.add("wavelength", wavelength);
    p.add("sampling_time", sampling_time);
    p.add("pulse_repetition_rate", shot_sync.pulse_rate());
    p.add("ampl_unit", ampl_unit);
    p.add("refl_unit", refl_unit);
    p.add("systime_unit", systime_unit);
    p.add("systime_hr_unit", systime_hr_unit);
    p.add("systime_hr_bits", static_cast<std::uint32_t>(systime_hr_bits));

    if (!intervals.empty()) {
        ptree modulation;
        modulation.add("pulse_num_mod_ampl", pulse_num_mod_ampl);
        modulation.add("pulse_code_phase_mode", pulse_code_phase_mode);
        modulation.add("pulse_phase_step", pulse_phase_step);
        modulation.add_child("intervals", value_array(intervals));
        p.add_child("pulse_position_modulation", modulation);
    }
    if (!nrange.empty()) {
        p.add("nrange_delta", nrange_delta);
        p.add_child("nrange", value_array(nrange));
    }
    if (!refltab.empty()) {
        p.add("refltab_delta", refltab_delta);
        p.add_child("refltab", value_array(refltab));
    }

    for (const scanmech* model : channel_models) {
        std::stringstream json;
        json << *model;
        ptree model_tree;
        boost::property_tree::read_json(json, model_tree);
        p.add_child("scanmech", model_tree);
    }

    if (echo_filter_on && !use_dynamic_trigger) {
        ptree dyntrig;
        dyntrig.add("offset", dyntrig_offset);
        dyntrig.add("scale", dyntrig_scale);
        ptree table;
        for (std::size_t i = 0; i < thra1.size(); ++i) {
            ptree row;
            row.add("thra1", thra1[i]);
            row.add("del1", del1[i]);
            row.add("dec1", dec1[i]);
            row.add("thra2", thra2[i]);
            row.add("del2", del2[i]);
            row.add("dec2", dec2[i]);
            table.push_back({"", row});
        }
        dyntrig.add_child("table", table);
        p.add_child("dyntrig", dyntrig);
    }

    out << "\"pointcloud\":";
    boost::property_tree::write_json(out, p, false);
}

} // namespace scanlib
