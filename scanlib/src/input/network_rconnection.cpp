/*
 * Gives the rdtp and rddp kinds a source that is made without error but throws on every fresh
 * read.
 */
#include "input/network_rconnection.hpp"

#include <stdexcept>
#include <utility>

namespace scanlib {

unsupported_network_rconnection::unsupported_network_rconnection(const char* kind_,
                                                                 const std::string& override_text,
                                                                 override_applier applier)
    : basic_rconnection(override_text, std::move(applier)), kind(kind_)
{
}

std::size_t unsupported_network_rconnection::more_input(char*, std::size_t)
{
    // Names the kind in the message, e.g. "rdtp_rconnection: network sources are not supported".
    throw std::runtime_error(std::string(kind) + ": network sources are not supported");
}

} // namespace scanlib
