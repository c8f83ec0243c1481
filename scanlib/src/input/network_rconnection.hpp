#pragma once

// The "rdtp" and "rddp" read connections. Network sources are not supported by
// this build: the factory still hands these kinds out for their schemes, and the
// first read of one fails with std::runtime_error.

#include "input/connection.hpp"

#include <string>
#include <utility>

namespace scanlib {

class unsupported_network_rconnection : public basic_rconnection {
public:
    unsupported_network_rconnection(const char* kind, const std::string& override_text,
                                    override_applier applier);

protected:
    std::size_t more_input(char* buffer, std::size_t n) override;

private:
    const char* kind;
};

class rdtp_rconnection : public unsupported_network_rconnection {
public:
    rdtp_rconnection(const std::string&, const std::string&, const std::string& override_text,
                     override_applier applier = {})
        : unsupported_network_rconnection("rdtp_rconnection", override_text, std::move(applier))
    {
    }
};

class rddp_rconnection : public unsupported_network_rconnection {
public:
    rddp_rconnection(const std::string&, const std::string&, const std::string& override_text,
                     override_applier applier = {})
        : unsupported_network_rconnection("rddp_rconnection", override_text, std::move(applier))
    {
    }
};

} // namespace scanlib
