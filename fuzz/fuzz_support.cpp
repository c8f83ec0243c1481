/*
 * Holds the helpers the fuzz targets share. wrong_result turns a silent wrong answer into a crash
 * that libFuzzer keeps as a finding. scratch_folder makes one temporary folder per process, on
 * first use, for the files a target writes. The split functions decode an input's leading mode
 * bytes into its parts, and the make functions write that same layout when building seeds.
 * fresh_model maps an index onto a model type.
 */
#include "fuzz_support.hpp"

#include "packets/catalogue.hpp"
#include "scanmech/distortion.hpp"
#include "scanmech/mirrorwheel.hpp"
#include "scanmech/wedge.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fuzz_support {

using namespace scanlib;

void wrong_result(const std::string& message)
{
    std::fprintf(stderr, "==%d== wrong result: %s\n", static_cast<int>(::getpid()),
                 message.c_str());
    std::abort();
}

std::string describe(const outcome& o)
{
    // An outcome with 12 points gives "12 points". Without points the error text is quoted, even
    // when it is empty.
    return o.points ? std::to_string(*o.points) + " points" : "error \"" + o.error + "\"";
}

namespace {

std::filesystem::path make_scratch_folder()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vost-fuzz-XXXXXX").string();
    // mkdtemp swaps the trailing XXXXXX for unique characters in place, so the string must be
    // writable; afterwards it holds the path that was created.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("could not create a scratch folder under " +
                                 std::filesystem::temp_directory_path().string());
    return pattern;
}

} // namespace

const std::filesystem::path& scratch_folder()
{
    // As a function-local static, the folder is made once, on the first call, and its removal is
    // registered only then.
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = make_scratch_folder();
        std::atexit([] {
            // The error_code overload keeps a failed removal at exit from throwing.
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return made;
    }();
    return folder;
}

void write_file(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios_base::binary | std::ios_base::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked only after the write, so a file that failed to open and a short
    // write both throw here.
    if (!out)
        throw std::runtime_error("could not write " + file.string());
}

import_input split_import_input(const std::uint8_t* data, std::size_t size)
{
    import_input input;
    if (size == 0)
        return input;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t at = 1;
    // Bit 0 set with fewer than 3 bytes means there is no override; the scan then starts at byte
    // 1.
    if ((data[0] & 1) != 0 && size >= 3) {
        // The length is clamped to the bytes that remain. For example, 01 05 00 followed by "hi"
        // gives the override "hi" and an empty scan.
        const std::size_t length = std::min<std::size_t>(data[1] | std::size_t{data[2]} << 8,
                                                         size - 3);
        input.with_override = true;
        input.override_text = {bytes + 3, length};
        at = 3 + length;
    }
    input.scan = {bytes + at, size - at};
    return input;
}

std::string make_import_input(std::string_view scan, const std::string* override_text)
{
    std::string input(1, override_text ? '\x01' : '\x00');
    if (override_text) {
        // The length has to fit the two bytes that split_import_input reads.
        if (override_text->size() > 0xFFFF)
            throw std::length_error("override text too long for an import input");
        input += static_cast<char>(override_text->size() & 0xFF);
        input += static_cast<char>(override_text->size() >> 8);
        input += *override_text;
    }
    input += scan;
    return input;
}

ways_input split_ways_input(const std::uint8_t* data, std::size_t size)
{
    ways_input input;
    if (size < 2)
        return input;
    if (data[0] != 0) {
        // For example, 0x35 gives 3 words of headroom and a ring of 2 + 5 + 3 = 10. A zero byte
        // keeps the defaults of 1024 and 340.
        input.decoder_headroom = data[0] >> 4;
        input.decoder_size = 2 + (data[0] & 0x0Fu) + input.decoder_headroom;
    }
    // A value of 3 gives reads of {1, 2, 3}, and 0 leaves the list empty.
    for (std::size_t n = 1; n <= data[1]; ++n)
        input.chunks.push_back(n);
    input.scan = {reinterpret_cast<const char*>(data) + 2, size - 2};
    return input;
}

std::string make_ways_input(std::uint8_t ring, std::uint8_t reads, std::string_view scan)
{
    std::string input;
    input += static_cast<char>(ring);
    input += static_cast<char>(reads);
    input += scan;
    return input;
}

text_input split_text_input(const std::uint8_t* data, std::size_t size)
{
    text_input input;
    if (size < 3)
        return input;
    input.flat = (data[0] & 1) != 0;
    input.with_identity = (data[0] & 2) != 0;
    // The bytes 01 02 give 513 before the modulo, which lets any pair of bytes pick an existing
    // entry.
    input.catalogue_index = (data[1] | std::size_t{data[2]} << 8) % packet_catalogue.size();
    input.text = {reinterpret_cast<const char*>(data) + 3, size - 3};
    return input;
}

std::string make_text_input(bool flat, bool with_identity, std::size_t catalogue_index,
                            std::string_view text)
{
    std::string input;
    input += static_cast<char>((flat ? 1 : 0) | (with_identity ? 2 : 0));
    input += static_cast<char>(catalogue_index & 0xFF);
    input += static_cast<char>(catalogue_index >> 8);
    input += text;
    return input;
}

std::unique_ptr<scanmech> fresh_model(unsigned kind, const scanmech& base)
{
    const mirrorwheel wheel(base);
    // Kinds 0 to 12 have their own cases, and 13 falls to the default. Cases 7 and 9 first build
    // the intermediate model that their distortion type wraps.
    switch (kind % model_kinds) {
    case 0: return std::make_unique<mirrorwheel>(wheel);
    case 1: return std::make_unique<wedge>(base);
    case 2: return std::make_unique<mirrorwheel_exitpane>(wheel);
    case 3: return std::make_unique<mirrorwheel_deflection>(wheel);
    case 4: return std::make_unique<mirrorwheel_biaxial>(wheel);
    case 5: return std::make_unique<mirrorwheel_nodding>(wheel);
    case 6: return std::make_unique<gimbalmountmirror>(base);
    case 7:
        return std::make_unique<mirrorwheel_deflection_windowdistortion>(
            mirrorwheel_deflection(wheel));
    case 8: return std::make_unique<mirrorwheel_windowdistortion>(wheel);
    case 9: return std::make_unique<wedge_scanconedistortion>(wedge(base));
    case 10: return std::make_unique<mirrorwheel_scanconedistortion>(wheel);
    case 11: return std::make_unique<mirrorwheel_facetsurfacedistortion>(wheel);
    case 12: return std::make_unique<mirrorwheel_facetsurfacedistortion_D>(wheel);
    default: return std::make_unique<mirrorwheel_fanbeam>(wheel);
    }
}

} // namespace fuzz_support
