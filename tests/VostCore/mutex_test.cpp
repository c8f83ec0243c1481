#include "VostCore/Threads/Mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(Mutex, HolderMayTakeItAgainAndMustReleaseItAsOften)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.lock();
        taken = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(taken);
    mutex.unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(taken) << "released once, taken twice";
    mutex.unlock();
    other.join();
    EXPECT_TRUE(taken);
}
