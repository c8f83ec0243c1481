#pragma once

// Maps in the pages of the import's records on a thread of its own while the
// import fills them. Where the system clears every fresh page on its first
// write, that clearing is a good part of a large import; this way it runs
// beside the pass instead of inside it. Nothing is read or written through the
// records; only their pages are made present.

#include <atomic>
#include <cstddef>
#include <thread>

namespace VostRxp {

class PagePrefaulter {
public:
    struct Range {
        void* data = nullptr;
        std::size_t bytes = 0;
    };

    PagePrefaulter() = default;
    PagePrefaulter(const PagePrefaulter&) = delete;
    PagePrefaulter& operator=(const PagePrefaulter&) = delete;
    ~PagePrefaulter() { stop(); }

    // Starts mapping in both ranges, front to back and side by side, as a pass
    // that appends to both reaches them. Does nothing for small records, where
    // the system cannot be asked, or when no thread can be had.
    void start(Range first, Range second);
    // Returns once the thread has ended; the ranges may then be released.
    void stop();

private:
    std::atomic<bool> stopping{false};
    std::thread worker;
};

} // namespace VostRxp
