#pragma once

#include "override/apply_pxp_override.hpp"
#include "packets/catalogue.hpp"
#include "text/packet_record.hpp"

#include <memory>
#include <string>
#include <vector>

namespace scanlib {

// The texts of a packet's fields as an override file names them: the values of its
// flat text without blanks and quotes. A packet without fields gives its id and
// version instead.
std::vector<std::string> packet_text_fields(const packet_id& id, const packet_record& packet);

// A content value as it goes into a packet's flat text: numbers as they are,
// anything else in double quotes.
std::string quote_content_value(const std::string& value);

} // namespace scanlib
