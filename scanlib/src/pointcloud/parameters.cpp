// The "pointcloud" parameter set: kept from rxp_parameters, applied once at
// measurement start, written back out on request.

// First, so that its warning switch covers the property tree's templates.
#include "json_tree.hpp"
#include "packets/views.hpp"

#include "pointcloud/pointcloud.hpp"
#include "pointcloud/pointcloud_state.hpp"

#include "exceptions.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scanlib {

namespace {

using boost::property_tree::ptree;

// Read in place of a child that is absent.
const ptree empty_tree;

// The built-in echo filter's tables and their keys in a row of "table". The
// filter indexes all six by one class, so they are filled row by row together.
constexpr std::pair<const char*, std::vector<float> pointcloud::*> trigger_columns[] = {
    {"thra1", &pointcloud::thra1}, {"del1", &pointcloud::del1}, {"dec1", &pointcloud::dec1},
    {"thra2", &pointcloud::thra2}, {"del2", &pointcloud::del2}, {"dec2", &pointcloud::dec2},
};
constexpr std::size_t trigger_column_count = std::size(trigger_columns);

void add_values(ptree& tree, std::initializer_list<std::pair<const char*, double>> values)
{
    for (const auto& [key, value] : values)
        tree.add(key, value);
}

// The values of every child of `array`, in order, whatever their keys.
void read_floats(const ptree& array, std::vector<float>& out)
{
    out.clear();
    for (const auto& child : array)
        out.push_back(child.second.get_value<float>());
}

// The type a "scanmech" entry describes: its key.
std::string entry_type(const ptree& entry)
{
    return entry.empty() ? std::string() : entry.begin()->first;
}

// A saved parameter set holds one "scanmech" entry per channel, in channel
// order; a single entry configures every channel.
void apply_scanmech_entries(const ptree& parameters, const std::vector<scanmech*>& channel_models)
{
    std::vector<const ptree*> entries;
    std::vector<std::string> texts;
    for (const auto& child : parameters) {
        if (child.first != "scanmech")
            continue;
        // Also without channels, a value that JSON cannot hold is refused here.
        std::ostringstream json;
        boost::property_tree::write_json(json, child.second, false);
        entries.push_back(&child.second);
        texts.push_back(json.str());
    }
    if (entries.empty() || channel_models.empty())
        return;
    const std::string where = "pointcloud::apply_parameters: ";
    if (entries.size() != 1 && entries.size() != channel_models.size())
        throw scanlib_exception(where + std::to_string(entries.size()) +
                                " \"scanmech\" entries for " +
                                std::to_string(channel_models.size()) + " channels");
    const auto entry_of = [&](std::size_t channel) { return entries.size() == 1 ? 0 : channel; };

    // Every entry is checked against its channel before any model changes.
    for (std::size_t k = 0; k < channel_models.size(); ++k) {
        const ptree& entry = *entries[entry_of(k)];
        const char* name = scanmech_json_name(channel_models[k]->model_type());
        if (name != nullptr && (entry.size() != 1 || entry_type(entry) != name))
            throw scanlib_exception(where + "the \"scanmech\" entry for channel " +
                                    std::to_string(k) + " is of type \"" + entry_type(entry) +
                                    "\", the channel's model of type \"" + name + "\"");
    }
    for (std::size_t k = 0; k < channel_models.size(); ++k) {
        std::istringstream json(texts[entry_of(k)]);
        json >> *channel_models[k];
    }
}

} // namespace

void pointcloud::on_rxp_parameters(const packet_view_t<catalogue_index::rxp_parameters>& view)
{
    // The count comes from the packet; the characters the body holds bound it.
    const std::uint64_t count = std::min<std::uint64_t>(view.char_count(), view.size());
    std::string text;
    text.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
        text.push_back(view.text_char(i));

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
        for (const auto& column : trigger_columns)
            (this->*column.second).clear();
        // A row is taken whole or not at all, so that the tables stay of one
        // length even when a row fails.
        for (const auto& row : dyntrig->get_child("table", empty_tree)) {
            float values[trigger_column_count];
            for (std::size_t c = 0; c < trigger_column_count; ++c)
                values[c] = row.second.get<float>(trigger_columns[c].first);
            for (std::size_t c = 0; c < trigger_column_count; ++c)
                (this->*trigger_columns[c].second).push_back(values[c]);
        }
        use_dynamic_trigger = false;
        echo_filter_on = true;
    }

    apply_scanmech_entries(parameters, channel_models);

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
    add_values(p, {{"attenuation", attenuation},
                   {"pressure", pressure},
                   {"pressure_sl", pressure_sl},
                   {"rel_humidity", rel_humidity},
                   {"rng_scale", rng_scale},
                   {"delta_rg", delta_rg},
                   {"temperature", temperature},
                   {"group_velocity", group_velocity},
                   {"wavelength", wavelength},
                   {"sampling_time", sampling_time},
                   {"pulse_repetition_rate", shot_sync.pulse_rate()},
                   {"ampl_unit", ampl_unit},
                   {"refl_unit", refl_unit},
                   {"systime_unit", systime_unit},
                   {"systime_hr_unit", systime_hr_unit}});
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
            for (const auto& [key, column] : trigger_columns)
                row.add(key, (this->*column)[i]);
            table.push_back({"", row});
        }
        dyntrig.add_child("table", table);
        p.add_child("dyntrig", dyntrig);
    }

    out << "\"pointcloud\":";
    boost::property_tree::write_json(out, p, false);
}

} // namespace scanlib
