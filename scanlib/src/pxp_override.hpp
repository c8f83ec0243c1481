#pragma once

#include "catalogue.hpp"
#include "packet_record.hpp"

#include <memory>
#include <string>
#include <vector>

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

// The texts of a packet's fields as an override file names them: the values of its
// flat text without blanks and quotes. A packet without fields gives its id and
// version instead.
std::vector<std::string> packet_text_fields(const packet_id& id, const packet_record& packet);

// A content value as it goes into a packet's flat text: numbers as they are,
// anything else in double quotes.
std::string quote_content_value(const std::string& value);

} // namespace scanlib
