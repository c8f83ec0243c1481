#include "VostCore/Threads/Mutex.hpp"

#include "VostCore/Debug/Assert.hpp"

#include <exception>

namespace {
std::unique_ptr<std::recursive_mutex> makeLock() noexcept
{
    try {
        return std::make_unique<std::recursive_mutex>();
    } catch (const std::exception&) {
        return nullptr;
    }
}
} // namespace

Mutex::Mutex()
    : handle(makeLock())
{
    // A log that cannot lock still logs: the failure is reported and construction goes on.
    Assert(handle != nullptr, __FILE__, __LINE__, "Failed to initialize critical section.\n");
}

Mutex::~Mutex() = default;

void Mutex::lock()
{
    if (handle)
        handle->lock();
}

void Mutex::unlock()
{
    if (handle)
        handle->unlock();
}
