// The echo filter's tables.

#include "pointcloud/pointcloud.hpp"

#include "exceptions.hpp"
#include "packets/views.hpp"

#include <stdexcept>
#include <string>

namespace scanlib {

namespace {

// Loads one direction of the table-driven filter; the loader's complaint
// becomes the engine's, naming the handler.
void load_trigger_table(trigger_table& table,
                        const packet_view_t<catalogue_index::dyntrig_post>& view,
                        const char* handler, int line)
{
    try {
        dynamic_trigger::load_table(table, view);
    } catch (const std::runtime_error& error) {
        // A loader error is raised again as a scanlib_exception whose message begins with
        // "pointcloud::" and the handler name. Other exception types pass through unchanged.
        throw scanlib_exception(std::string("pointcloud::") + handler + ": " + error.what(),
                                "scanlib\\src\\pointcloud", line);
    }
}

} // namespace

void pointcloud::on_dyntrig(const packet_view_t<catalogue_index::dyntrig>& view)
{
    filter.dyntrig_offset = view.first_class_amplitude();
    filter.dyntrig_scale = view.class_width();
    // Every list is emptied first, so a second dyntrig packet replaces the first one's classes
    // instead of adding to them.
    for (std::vector<float>* table : filter.tables())
        table->clear();
    for (std::uint64_t i = 0; i < view.size(); ++i) {
        // The six lists grow together, one element per packet entry, so they always have the same
        // length.
        filter.thra1.push_back(view.threshold_after(i));
        filter.del1.push_back(view.delay_after(i));
        filter.dec1.push_back(view.decay_after(i));
        filter.thra2.push_back(view.threshold_before(i));
        filter.del2.push_back(view.delay_before(i));
        filter.dec2.push_back(view.decay_before(i));
    }
    filter.on = true;
}

void pointcloud::on_dyntrig_pre(const packet_view_t<catalogue_index::dyntrig_pre>& view)
{
    load_trigger_table(filter.dynamic_trigger.pre, view, "on_dyntrig_pre", 1338);
    // This line is reached only if the load did not throw. A bad table therefore neither enables
    // the table-driven filter nor turns the filter on.
    filter.use_dynamic_trigger = true;
    filter.on = true;
}

void pointcloud::on_dyntrig_post(const packet_view_t<catalogue_index::dyntrig_post>& view)
{
    load_trigger_table(filter.dynamic_trigger.post, view, "on_dyntrig_post", 1352);
    filter.use_dynamic_trigger = true;
    filter.on = true;
}

} // namespace scanlib
