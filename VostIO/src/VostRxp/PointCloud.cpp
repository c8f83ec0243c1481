#include "VostRxp/PointCloud.hpp"

#include "packets/direct_dispatch.hpp"
#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace VostRxp {

namespace {

// Asks for large pages under the whole pages of [data, data + bytes): the
// records of a large scan are written once from start to end, and with small
// pages every 4 KiB of them costs a page fault. Only a hint; nothing changes
// where it is not taken.
void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(large_page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace

// Shot times stay counter times: emission is not held back waiting for a
// synchronised clock.
// Only a shot's first target becomes a point, and only its place and value.
PointCloud::PointCloud() : scanlib::pointcloud(false)
{
    later_targets_wanted = false;
    shot_times_wanted = false;
}

// Only the number of targets counts here, not where they are.
PointCloudCounter::PointCloudCounter()
{
    beams_wanted = false;
    deliver_directly(*this);
}

PointCloudImporter::PointCloudImporter(std::size_t pointCount)
{
    deliver_directly(*this);
    // 3 * pointCount doubles must be countable by Eigen's signed index.
    if (pointCount > 0x2AAAAAAAAAAAAAAAu)
        throw std::bad_alloc();
    const auto n = static_cast<Eigen::Index>(pointCount);
    pointMatrix.resize(3, n);
    valueVector.resize(n);
    const std::size_t pointBytes = static_cast<std::size_t>(pointMatrix.size()) * sizeof(double);
    const std::size_t valueBytes = static_cast<std::size_t>(valueVector.size()) * sizeof(float);
    adviseLargePages(pointMatrix.data(), pointBytes);
    adviseLargePages(valueVector.data(), valueBytes);
    prefaulter.start({pointMatrix.data(), pointBytes}, {valueVector.data(), valueBytes});
}

// Both versions carry the reflectance bounds in their fifth and sixth fields;
// the newer version arrives twice (as itself and as version 0) with the same bounds.
void PointCloudImporter::on_extents(
    const scanlib::packet_view_t<scanlib::catalogue_index::extents>& view)
{
    valueMin = view.f5();
    valueMax = view.f6();
}

void PointCloudImporter::on_extents_1(
    const scanlib::packet_view_t<scanlib::catalogue_index::extents_1>& view)
{
    valueMin = view.f5();
    valueMax = view.f6();
}

void PointCloudImporter::addPoint(const scanlib::target& t)
{
    // More points than the counting pass found: the file changed between the
    // passes. Nothing may be written beyond the arrays.
    if (stored >= pointMatrix.cols())
        throw std::runtime_error(
            "PointCloudImporter::addPoint: the scan holds more points than counted");
    const Eigen::Index i = stored;
    pointMatrix(0, i) = t.x;
    pointMatrix(1, i) = t.y;
    pointMatrix(2, i) = t.z;
    valueVector[i] = (t.reflectance - valueMin) / (valueMax - valueMin);
    stored = i + 1;
}

} // namespace VostRxp
