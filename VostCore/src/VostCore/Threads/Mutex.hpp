#pragma once

#include <memory>
#include <mutex>

// The lock that keeps one log line together. It is recursive: the thread that holds
// it may take it again and must release it as often.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    // Null when no lock could be set up; lock() and unlock() then do nothing rather
    // than touch a lock that does not exist.
    std::unique_ptr<std::recursive_mutex> handle;
};
