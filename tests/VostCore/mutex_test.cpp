#include "VostCore/Threads/Mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

// The holder takes it twice; another thread that is waiting for it gets it only
// after the second release. Each release is counted while the holder still has
// the lock, so the count the other thread reads once it has the lock is the
// number of releases that came before.
TEST(Mutex, HolderMayTakeItAgainAndMustReleaseItAsOften)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    int releases = 0;
    int releases_before_taken = -1;
    std::latch trying(1);
    std::thread other([&] {
        trying.count_down();
        mutex.lock();
        releases_before_taken = releases;
        mutex.unlock();
    });
    trying.wait();
    ++releases;
    mutex.unlock();
    ++releases;
    mutex.unlock();
    other.join();
    EXPECT_EQ(releases_before_taken, 2);
}

// Two threads each take it twice, release it once and only then update a shared
// count in two steps with a yield between them: held once, it still keeps the
// other thread out, so no update is lost.
TEST(Mutex, KeepsOthersOutUntilTheLastRelease)
{
    Mutex mutex;
    constexpr int rounds = 2000;
    std::atomic<int> count{0};
    std::latch start(2);
    const auto work = [&] {
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
            mutex.lock();
            mutex.lock();
            mutex.unlock();
            const int seen = count.load(std::memory_order_relaxed);
            std::this_thread::yield();
            count.store(seen + 1, std::memory_order_relaxed);
            mutex.unlock();
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(count.load(), 2 * rounds);
}
