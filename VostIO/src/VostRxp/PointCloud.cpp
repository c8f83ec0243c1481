#include "VostRxp/PointCloud.hpp"

#include "packets/direct_dispatch.hpp"
#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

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

// Maps in the pages under [data, data + bytes) before the pass writes them.
// Where the system clears every fresh page at its first write, a large import
// otherwise takes that fault once per page in the middle of its work; asked
// for all at once, the system does the same clearing with far fewer entries.
// Small records are not worth the call. Only a hint: a refusal (an older
// system) leaves the pages to the writer, as before.
void mapInPages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::size_t smallest = std::size_t{1} << 20;
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (bytes >= smallest && last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

// What a host with too little memory reads: the records' size in MiB, rounded,
// computed by parts since the byte count of an absurd count does not fit 64 bits.
std::runtime_error notEnoughMemory(std::size_t pointCount)
{
    constexpr std::uint64_t pointBytes = 3 * sizeof(double) + sizeof(float);
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    const std::uint64_t n = pointCount;
    const std::uint64_t size = n / mib * pointBytes + (n % mib * pointBytes + mib / 2) / mib;
    return std::runtime_error("not enough memory for " + std::to_string(n) + " points (" +
                              (size == 0 ? std::string("less than 1") : std::to_string(size)) +
                              " MiB)");
}

} // namespace

PointCloud::PointCloud(scanlib::consumer_reads reads) : scanlib::pointcloud(false, reads) {}

PointCloudCounter::PointCloudCounter() : PointCloud(reads)
{
    deliver_directly(*this);
}

PointCloudImporter::PointCloudImporter(std::size_t pointCount) : PointCloud(reads)
{
    deliver_directly(*this);
    // 3 * pointCount doubles must be countable by Eigen's signed index.
    if (pointCount > 0x2AAAAAAAAAAAAAAAu)
        throw notEnoughMemory(pointCount);
    const auto n = static_cast<Eigen::Index>(pointCount);
    try {
        pointMatrix.resize(3, n);
        valueVector.resize(n);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory(pointCount);
    }
    const std::size_t pointBytes = static_cast<std::size_t>(pointMatrix.size()) * sizeof(double);
    const std::size_t valueBytes = static_cast<std::size_t>(valueVector.size()) * sizeof(float);
    adviseLargePages(pointMatrix.data(), pointBytes);
    adviseLargePages(valueVector.data(), valueBytes);
    mapInPages(pointMatrix.data(), pointBytes);
    mapInPages(valueVector.data(), valueBytes);
}

// Both versions carry the reflectance bounds at the same place; the newer version
// arrives twice (as itself and as version 0) with the same bounds.
void PointCloudImporter::on_extents(
    const scanlib::packet_view_t<scanlib::catalogue_index::extents>& view)
{
    valueMin = view.reflectance_min();
    valueMax = view.reflectance_max();
}

void PointCloudImporter::on_extents_1(
    const scanlib::packet_view_t<scanlib::catalogue_index::extents_1>& view)
{
    valueMin = view.reflectance_min();
    valueMax = view.reflectance_max();
}

void PointCloudImporter::tooManyPoints()
{
    throw std::runtime_error(
        "PointCloudImporter::addPoint: the scan holds more points than counted");
}

} // namespace VostRxp
