#pragma once

// The "rdtp" and "rddp" read connections. Network sources are not supported by
// this build: the factory still hands these kinds out for their schemes, and the
// first read of one fails with std::runtime_error.

#include "connection.hpp"

namespace scanlib {

class rdtp_rconnection : public basic_rconnection {
public:
    rdtp_rconnection(const std::string& uri, const std::string& continuation,
                     const std::string& override_text);

protected:
    std::size_t more_input(char* buffer, std::size_t n) override;
};

class rddp_rconnection : public basic_rconnection {
public:
    rddp_rconnection(const std::string& uri, const std::string& continuation,
                     const std::string& override_text);

protected:
    std::size_t more_input(char* buffer, std::size_t n) override;
};

} // namespace scanlib
