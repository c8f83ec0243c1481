#pragma once

// What the fuzz targets and their seed writer share: how an input is split into
// its parts, the scan-mechanism models a JSON text is read into, and the check
// that stops a run on a silent wrong result.

#include "scanmech/scanmech.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Prints the message and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] void wrong_result(const std::string& message);

// What an import came to: its number of points, or its error.
struct outcome {
    std::optional<std::uint64_t> points;
    std::string error;
};
// "<n> points" or error "<text>", for a finding's message.
std::string describe(const outcome& o);

// The folder of this process for the files a target writes; removed at exit.
const std::filesystem::path& scratch_folder();

// Writes exactly these bytes to `file`, replacing it.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Import input: a mode byte, then with bit 0 set a 16-bit little-endian length
// and that many bytes of override text; the rest is the scan file.
struct import_input {
    bool with_override = false;
    std::string_view override_text;
    std::string_view scan;
};
import_input split_import_input(const std::uint8_t* data, std::size_t size);
std::string make_import_input(std::string_view scan, const std::string* override_text);

// Ways input: two bytes for how the general way reads the scan, then the scan
// file. The first chooses its decoder's ring: 0 the plug-in's, 684 words and
// 340 of headroom, else 2 + (bits 0-3) words and (bits 4-7) of headroom; the
// decoder grows it for longer packets. The second, n, makes reads of 1, 2,
// ..., n bytes in turn (0: as many bytes as asked for).
struct ways_input {
    std::size_t decoder_size = 1024; // ring and headroom
    std::size_t decoder_headroom = 340;
    std::vector<std::size_t> chunks; // the memory connection's
    std::string_view scan;
};
ways_input split_ways_input(const std::uint8_t* data, std::size_t size);
std::string make_ways_input(std::uint8_t ring, std::uint8_t reads, std::string_view scan);

// Text input: a mode byte (bit 0: flat form; bit 1: the text opens with the
// packet's identity and is read by read_packet, else read_packet_text reads a
// body of the type chosen by the next two bytes, a little-endian catalogue index
// taken modulo the catalogue's size), then the text.
struct text_input {
    bool flat = false;
    bool with_identity = false;
    std::size_t catalogue_index = 0;
    std::string_view text;
};
text_input split_text_input(const std::uint8_t* data, std::size_t size);
std::string make_text_input(bool flat, bool with_identity, std::size_t catalogue_index,
                            std::string_view text);

// The scan-mechanism models that have a JSON form, by a small index.
inline constexpr unsigned model_kinds = 14;
// A fresh model of kind `kind` % model_kinds built from `base`, as a geometry
// packet would start it: the wheel types from a wheel with its default facet.
std::unique_ptr<scanlib::scanmech> fresh_model(unsigned kind, const scanlib::scanmech& base);

} // namespace fuzz_support
