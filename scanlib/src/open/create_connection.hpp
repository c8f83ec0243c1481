#pragma once

// Opening a scan by URI, override applied. A read connection splices the override's
// output into its stream, but the override code needs the text forms and the
// packet catalogue, which sit above input: so the connection is handed the
// override's applier here, above both, when it is made.

#include "input/connection.hpp"

#include <memory>
#include <string>

namespace scanlib {

// basic_rconnection::create with the library's own override applier,
// apply_pxp_override: the connection of the kind the URI's scheme picks (see
// new_rconnection), rewriting the start of its stream with the override text (or
// with the side file a file connection finds when the text is empty).
std::shared_ptr<basic_rconnection> create_rconnection(const std::string& uri,
                                                      const std::string& continuation,
                                                      const std::string& override_text);

} // namespace scanlib
