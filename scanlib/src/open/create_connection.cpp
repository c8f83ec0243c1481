/*
 * Forwards the URI, continuation and override text unchanged to basic_rconnection::create, adding
 * apply_pxp_override as the connection's override applier.
 */
#include "open/create_connection.hpp"

#include "override/apply_pxp_override.hpp"

namespace scanlib {

std::shared_ptr<basic_rconnection> create_rconnection(const std::string& uri,
                                                      const std::string& continuation,
                                                      const std::string& override_text)
{
    return basic_rconnection::create(uri, continuation, override_text, apply_pxp_override);
}

} // namespace scanlib
