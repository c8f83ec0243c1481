/*
 * Scans JSON text once, counting the objects and arrays open outside strings, and throws the
 * property tree's parse error with the current line once the count passes max_depth; a stray
 * closing bracket never drives the count below zero.
 */
#include "json_tree.hpp"

namespace scanlib {

void check_json_depth(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    unsigned long line = 1;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\n')
            ++line;
        if (in_string) {
            // A backslash escapes the next character, so an escaped quote leaves the string open.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '{':
        case '[':
            if (++depth > max_depth)
                throw boost::property_tree::json_parser_error("nested too deeply", "", line);
            break;
        case '}':
        case ']':
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
}

} // namespace scanlib
