#include "VostRxp/PagePrefaulter.hpp"

#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace VostRxp {

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr bool can_populate = true;
#else
constexpr bool can_populate = false;
#endif

// Below this the thread costs more than the page faults it saves.
constexpr std::size_t smallest_records = std::size_t{4} << 20;
// The ranges go in this many steps, so that a stop is heard soon.
constexpr std::size_t steps = 64;

// Maps in the whole pages of step k (of `steps`) of the range.
void populateStep([[maybe_unused]] const PagePrefaulter::Range& range,
                  [[maybe_unused]] std::size_t k)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(range.data);
    // The range's last whole page ends here; a step starts at the first page
    // boundary at or after its share of the range.
    const std::uintptr_t end = (begin + range.bytes) & ~(page - 1);
    const auto step_start = [&](std::size_t step) {
        const std::uintptr_t start = (begin + range.bytes / steps * step + page - 1) & ~(page - 1);
        return step == steps || start > end ? end : start;
    };
    const std::uintptr_t from = step_start(k);
    const std::uintptr_t to = step_start(k + 1);
    // A refusal (an older system) only leaves the pages to the writer.
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

} // namespace

void PagePrefaulter::start(Range first, Range second)
{
    if (!can_populate || worker.joinable() || first.bytes + second.bytes < smallest_records)
        return;
    stopping = false;
    try {
        worker = std::thread([this, first, second] {
            for (std::size_t k = 0; k < steps && !stopping.load(std::memory_order_relaxed); ++k) {
                populateStep(first, k);
                populateStep(second, k);
            }
        });
    } catch (const std::system_error&) {
        // No thread: the import maps its pages itself, as it always could.
    }
}

void PagePrefaulter::stop()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
}

} // namespace VostRxp
