// Opening a scan by URI. The read connection splices the override's output into
// its stream, but the override code needs the text forms and the packet
// catalogue, which sit above input: so the connection is handed the override's
// applier here, above both, when it is made.

#include "input/connection.hpp"
#include "override/apply_pxp_override.hpp"

namespace scanlib {

std::shared_ptr<basic_rconnection> basic_rconnection::create(const std::string& uri,
                                                             const std::string& continuation,
                                                             const std::string& override_text)
{
    return create(uri, continuation, override_text, apply_pxp_override);
}

} // namespace scanlib
