#pragma once

#include <memory>
#include <string>

namespace scanlib {

class basic_rconnection;
class basic_wconnection;

// Rewrites the start of a packet stream from an override text. Reads `input`
// (whose next bytes are the start escape of its `header` packet) and writes the
// rewritten packets, then the words its decoder had read ahead, to `output`.
void apply_pxp_override(std::shared_ptr<basic_rconnection> input,
                        std::shared_ptr<basic_wconnection> output,
                        const std::string& override_text);

} // namespace scanlib
