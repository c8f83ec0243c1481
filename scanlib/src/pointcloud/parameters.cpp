// The "pointcloud" parameter set: kept from rxp_parameters, applied once at
// measurement start, written back out on request.

// First, so that its warning switch covers the property tree's templates.
#include "json_tree.hpp"
#include "packets/views.hpp"

#include "pointcloud/pointcloud.hpp"
#include "pointcloud/parameter_tree.hpp"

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

// The keys of the built-in echo filter's tables in a row of "table", in the
// order of the filter's tables(). The filter indexes all six by one class, so
// they are filled row by row together.
constexpr const char* trigger_keys[] = {"thra1", "del1", "dec1", "thra2", "del2", "dec2"};
constexpr std::size_t trigger_column_count = std::size(trigger_keys);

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

pointcloud::parameter_set::parameter_set() : kept(std::make_unique<parameter_tree>()) {}

pointcloud::parameter_set::~parameter_set() = default;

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
    parameters.kept->tree = document.get_child("pointcloud", empty_tree);
}

void pointcloud::apply_parameters()
{
    const ptree& kept = parameters.kept->tree;
    if (kept.empty())
        return;

    if (const auto dyntrig = kept.get_child_optional("dyntrig")) {
        filter.dyntrig_offset = dyntrig->get<float>("offset");
        filter.dyntrig_scale = dyntrig->get<float>("scale");
        const auto columns = filter.tables();
        static_assert(columns.size() == trigger_column_count);
        for (std::vector<float>* column : columns)
            column->clear();
        // A row is taken whole or not at all, so that the tables stay of one
        // length even when a row fails.
        for (const auto& row : dyntrig->get_child("table", empty_tree)) {
            float values[trigger_column_count];
            for (std::size_t c = 0; c < trigger_column_count; ++c)
                values[c] = row.second.get<float>(trigger_keys[c]);
            for (std::size_t c = 0; c < trigger_column_count; ++c)
                columns[c]->push_back(values[c]);
        }
        filter.use_dynamic_trigger = false;
        filter.on = true;
    }

    apply_scanmech_entries(kept, channels.channel_models);

    if (const auto table = kept.get_child_optional("nrange")) {
        corrections.nrange_delta = kept.get<float>("nrange_delta");
        read_floats(*table, corrections.nrange);
    }

    if (const auto table = kept.get_child_optional("refltab")) {
        corrections.refltab_delta = kept.get<float>("refltab_delta");
        read_floats(*table, corrections.refltab);
    }

    if (const auto value = kept.get_child_optional("delta_rg"))
        corrections.delta_rg = value->get_value<double>();
}

void pointcloud::save_parameters(std::ostream& out)
{
    ptree p;
    p.add("type_id", identity.type_id);
    if (!identity.ident.empty())
        p.add("ident", identity.ident);
    p.add("serial", identity.serial);
    p.add("build", identity.build);
    p.add("unambiguous_range", mta.unambiguous_range);
    if (mta.enabled && mta.zone_setting == 0) {
        p.add("gate_low", mta.gate_low);
        p.add("gate_high", mta.gate_high);
    }
    add_values(p, {{"attenuation", atmosphere.attenuation},
                   {"pressure", atmosphere.pressure},
                   {"pressure_sl", atmosphere.pressure_sl},
                   {"rel_humidity", atmosphere.rel_humidity},
                   {"rng_scale", atmosphere.rng_scale},
                   {"delta_rg", corrections.delta_rg},
                   {"temperature", atmosphere.temperature},
                   {"group_velocity", atmosphere.group_velocity},
                   {"wavelength", atmosphere.wavelength},
                   {"sampling_time", units.sampling_time},
                   {"pulse_repetition_rate", clocks.shot_sync.pulse_rate()},
                   {"ampl_unit", units.ampl_unit},
                   {"refl_unit", units.refl_unit},
                   {"systime_unit", units.systime_unit},
                   {"systime_hr_unit", units.systime_hr_unit}});
    p.add("systime_hr_bits", static_cast<std::uint32_t>(units.systime_hr_bits));

    if (!modulation.intervals.empty()) {
        ptree tree;
        tree.add("pulse_num_mod_ampl", modulation.pulse_num_mod_ampl);
        tree.add("pulse_code_phase_mode", modulation.pulse_code_phase_mode);
        tree.add("pulse_phase_step", modulation.pulse_phase_step);
        tree.add_child("intervals", value_array(modulation.intervals));
        p.add_child("pulse_position_modulation", tree);
    }
    if (!corrections.nrange.empty()) {
        p.add("nrange_delta", corrections.nrange_delta);
        p.add_child("nrange", value_array(corrections.nrange));
    }
    if (!corrections.refltab.empty()) {
        p.add("refltab_delta", corrections.refltab_delta);
        p.add_child("refltab", value_array(corrections.refltab));
    }

    for (const scanmech* model : channels.channel_models) {
        std::stringstream json;
        json << *model;
        ptree model_tree;
        boost::property_tree::read_json(json, model_tree);
        p.add_child("scanmech", model_tree);
    }

    if (filter.on && !filter.use_dynamic_trigger) {
        ptree dyntrig;
        dyntrig.add("offset", filter.dyntrig_offset);
        dyntrig.add("scale", filter.dyntrig_scale);
        const auto columns = filter.tables();
        ptree table;
        for (std::size_t i = 0; i < filter.thra1.size(); ++i) {
            ptree row;
            for (std::size_t c = 0; c < trigger_column_count; ++c)
                row.add(trigger_keys[c], (*columns[c])[i]);
            table.push_back({"", row});
        }
        dyntrig.add_child("table", table);
        p.add_child("dyntrig", dyntrig);
    }

    out << "\"pointcloud\":";
    boost::property_tree::write_json(out, p, false);
}

} // namespace scanlib
