/*
 * Construction, measurement start and the empty default handlers of the engine. The constructor
 * resets every packet-set group; begin_measurement, reached once through start_measurement, runs
 * the parameter check, marks the start, then applies the kept parameter set.
 */
#include "pointcloud/pointcloud.hpp"

#include "pointcloud/inline_handlers.hpp"

#include <limits>

namespace scanlib {

namespace {
// Room kept in `targets` so that ordinary shots never grow it.
constexpr std::size_t reserved_targets = 10;
} // namespace

pointcloud::pointcloud(bool use_synced_time, consumer_reads reads)
    : compressed_packets(false), reads(reads), use_synced_time(use_synced_time)
{
    reset();
}

void pointcloud::reset()
{
    units = {};
    atmosphere = {};
    corrections.delta_rg = 0;
    notch = {};
    mta = {};
    filter = {};
    modulation = {};
    shot = {};
    channels.reset();
    checksums = {};
    targets.clear();
    targets.reserve(reserved_targets);
    target_count = 0;
}

pointcloud::~pointcloud() = default;

void pointcloud::begin_measurement()
{
    on_check_parameters_before_measurement_starting();
    // Marked before applying, so a parameter set that throws is not applied again by later shots.
    flow.measurement_started = true;
    apply_parameters();
}

void pointcloud::on_gap_shot() {}
void pointcloud::on_sync_acquired() {}
void pointcloud::on_sync_lost(double) {}

} // namespace scanlib
