#pragma once

#include <exception>
#include <string>

namespace test_support {

// The text of what action() throws, or "no exception".
template <class Action>
std::string error_of(Action&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace test_support
