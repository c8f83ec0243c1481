/*
 * Both read connections keep only the override text, passed to basic_rconnection, and ignore their
 * URI and continuation; every request for input throws std::runtime_error, so neither yields a
 * byte.
 */
#include "network_rconnection.hpp"

#include <stdexcept>

namespace scanlib {

rdtp_rconnection::rdtp_rconnection(const std::string&, const std::string&,
                                   const std::string& override_text)
    : basic_rconnection(override_text)
{
}

// Never returns, whatever the buffer and size asked for.
std::size_t rdtp_rconnection::more_input(char*, std::size_t)
{
    throw std::runtime_error("rdtp_rconnection: network sources are not supported");
}

rddp_rconnection::rddp_rconnection(const std::string&, const std::string&,
                                   const std::string& override_text)
    : basic_rconnection(override_text)
{
}

std::size_t rddp_rconnection::more_input(char*, std::size_t)
{
    throw std::runtime_error("rddp_rconnection: network sources are not supported");
}

} // namespace scanlib
