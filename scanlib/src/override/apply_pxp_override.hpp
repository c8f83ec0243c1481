#pragma once

// The one operation of the override folder that a read connection runs: holding
// override text, it rewrites the start of its stream with it. The connections
// that create_rconnection makes are handed it as their override applier.

#include <memory>
#include <string>

namespace scanlib {

class basic_rconnection;
class basic_wconnection;

// Rewrites the start of a packet stream from an override text (JSON). Reads `input`
// (whose next bytes are the start escape of its `header` packet) and writes the
// rewritten packets, then the words its decoder had read ahead, to `output`. The
// rewrite ends at the `context_end` of the header, the first shot-start packet or
// the end of the input. A bad override text or a packet it cannot build throws
// (std::runtime_error, the property tree's errors, std::range_error).
void apply_pxp_override(std::shared_ptr<basic_rconnection> input,
                        std::shared_ptr<basic_wconnection> output,
                        const std::string& override_text);

} // namespace scanlib
