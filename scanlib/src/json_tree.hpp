#pragma once

// Boost's property tree with its JSON reader and writer, for the sources that
// read or write JSON. Include it before any other header that may pull in the
// property tree, so the warning switch below covers the tree's templates.
//
// The tree's headers compile slowly: include this from sources, not from
// headers that many sources include.

// GCC 12 takes the empty boost::optional that the property tree's number
// translator returns on failure for a read of uninitialised storage.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The JSON parser still includes the old bind header; we use no placeholders.
#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#endif
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include <cstddef>
#include <string_view>

namespace scanlib {

// The deepest nesting of objects and arrays accepted in JSON text from a scan.
// The JSON reader, the tree's copy and its destructor all recurse once per
// level, so an unbounded depth would end in a stack overflow.
inline constexpr std::size_t max_json_depth = 64;

// A JSON array: one child with an empty key per value, each value as the
// stream translator writes it (doubles with 17 significant digits, floats with
// 9, so they read back unchanged).
template <class Range>
boost::property_tree::ptree value_array(const Range& values)
{
    boost::property_tree::ptree array;
    for (const auto& v : values) {
        boost::property_tree::ptree element;
        element.put_value(v);
        array.push_back({"", element});
    }
    return array;
}

// Raises the JSON reader's error when `text` opens more than `max_depth`
// objects or arrays at once; everything else is left to the reader.
void check_json_depth(std::string_view text, std::size_t max_depth = max_json_depth);

} // namespace scanlib
