// The built shared library as a host loads it.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "plugin_library.hpp"
#include "sample_scan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__ELF__)
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// A T copied from `bytes` at `offset`; std::runtime_error when it does not fit.
template <class T>
T read_at(const std::string& bytes, std::uint64_t offset)
{
    if (offset > bytes.size() || sizeof(T) > bytes.size() - offset)
        throw std::runtime_error("truncated ELF file");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The names that a shared library defines for others: the global and weak
// entries of its dynamic symbol table (.dynsym) that are not undefined there.
std::vector<std::string> dynamic_exports(const std::string& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + file);
    const auto header = read_at<ElfW(Ehdr)>(bytes, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) || header.e_shentsize != sizeof(ElfW(Shdr)))
        throw std::runtime_error(file + " is not an ELF file of this machine's class");
    const auto section = [&](std::uint64_t i) {
        if (i >= header.e_shnum)
            throw std::runtime_error("section index out of range");
        return read_at<ElfW(Shdr)>(bytes, header.e_shoff + i * sizeof(ElfW(Shdr)));
    };

    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        const ElfW(Shdr) symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        const ElfW(Shdr) strings = section(symbols.sh_link);
        for (std::uint64_t k = 0; k < symbols.sh_size / sizeof(ElfW(Sym)); ++k) {
            const auto symbol =
                read_at<ElfW(Sym)>(bytes, symbols.sh_offset + k * sizeof(ElfW(Sym)));
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL)
                continue;
            if (symbol.st_name >= strings.sh_size || strings.sh_offset > bytes.size() ||
                strings.sh_size > bytes.size() - strings.sh_offset)
                throw std::runtime_error("symbol name out of range");
            const std::string_view table(bytes.data() + strings.sh_offset, strings.sh_size);
            const std::size_t end = table.find('\0', symbol.st_name);
            if (end == std::string_view::npos)
                throw std::runtime_error("symbol name not terminated");
            names.emplace_back(table.substr(symbol.st_name, end - symbol.st_name));
        }
    }
    return names;
}

} // namespace

// Nothing else, not even the standard library's entities: a GNU unique object
// among them would keep the library mapped after dlclose.
TEST(Plugin, ExportsTheFourFunctionsAndNothingElse)
{
    std::vector<std::string> exported = dynamic_exports(VOSTRXP_PLUGIN);
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"numOfScansRxp", "readRxp", "setLogInstance",
                                                  "version"}));
}
#endif

#if defined(__linux__)
namespace {

// Whether a mapping of this process comes from `file` (a canonical path).
bool mapped(const std::string& file)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(" " + file))
            return true;
    return false;
}

} // namespace

// A host that unloads the plug-in after an import and loads it again gets a
// fresh copy: the old one is gone from its address space.
TEST(Plugin, IsUnmappedWhenAHostUnloadsIt)
{
    const std::string file = std::filesystem::canonical(VOSTRXP_PLUGIN).string();
    test_support::temp_folder folder;
    const std::string scan = folder.file("sample.rxp");
    sample_scan::write(scan);
    {
        const plugin_library library(VOSTRXP_PLUGIN);
        auto* read_rxp = library.function<decltype(readRxp)>("readRxp");
        ASSERT_TRUE(read_rxp);
        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        ASSERT_TRUE(read_rxp(scan, nullptr, points, nullptr, values, pose));
        ASSERT_TRUE(mapped(file));
    }
    EXPECT_FALSE(mapped(file));
}
#endif

TEST(Plugin, TheExportsAnswerAndWriteToTheHostsLog)
{
    const plugin_library library(VOSTRXP_PLUGIN);
    auto* num_of_scans = library.function<decltype(numOfScansRxp)>("numOfScansRxp");
    auto* read_rxp = library.function<decltype(readRxp)>("readRxp");
    auto* set_log = library.function<decltype(setLogInstance)>("setLogInstance");
    auto* plugin_version = library.function<decltype(version)>("version");
    ASSERT_TRUE(num_of_scans && read_rxp && set_log && plugin_version);

    EXPECT_EQ(num_of_scans(nullptr), 1);
    EXPECT_EQ(plugin_version(nullptr), 8000);

    // The plug-in writes to the host's Log object.
    struct Lines : LogSink {
        void write(const char* line) override { lines.emplace_back(line); }
        void levelChanged(int) override {}
        std::vector<std::string> lines;
    } sink;
    Log log;
    log.sinks.push_back(&sink);
    set_log(&log);
    test_support::temp_folder folder;
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    EXPECT_FALSE(read_rxp(folder.file("missing.rxp"), nullptr, points, nullptr, values, pose));
    set_log(nullptr);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_NE(sink.lines[0].find("[VostRxp] Error occured: Could not open"), std::string::npos);
}
