// The DLL's own tables: what it exports and which DLLs it needs.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets the unique_ptr below call FreeLibrary even when an ASSERT returns early from the test.
struct module_release {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

// Turns a relative virtual address into a pointer; this works because LoadLibrary maps the image
// with each section at its RVA from the module base.
template <class T>
const T* at(HMODULE module, DWORD offset)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(module) + offset);
}

// e_lfanew in the DOS header gives the offset of the NT headers, whose optional header holds the
// data directory table indexed by `entry`.
const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int entry)
{
    const auto* dos = at<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    return nt->OptionalHeader.DataDirectory[entry];
}

} // namespace

TEST(PluginWindows, ExportsTheFourUndecoratedNamesAndNeedsOnlySystemDlls)
{
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, module_release> library(
        LoadLibraryA(VOSTRXP_PLUGIN));
    ASSERT_TRUE(library) << "error " << GetLastError();
    HMODULE module = library.get();

    const auto* exports =
        at<IMAGE_EXPORT_DIRECTORY>(module, directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    // AddressOfNames holds the RVAs of the name strings in ascending order, as the PE format
    // requires, so the expected list is written sorted and compared without sorting.
    const auto* names = at<DWORD>(module, exports->AddressOfNames);
    std::vector<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.emplace_back(at<char>(module, names[i]));
    EXPECT_EQ(exported, (std::vector<std::string>{"numOfScansRxp", "readRxp", "setLogInstance",
                                                  "version"}));
    // NumberOfFunctions also counts exports reachable only by ordinal, so a count of 4 means every
    // export has one of the four names.
    EXPECT_EQ(exports->NumberOfFunctions, 4u) << "exports without a name";

    // No runtime DLL of the compiler (libstdc++, libgcc, libwinpthread): only
    // Windows' own, which sit in its system folder.
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::filesystem::path system(std::wstring(system_folder, length));
    std::vector<std::string> needed;
    const auto* import = at<IMAGE_IMPORT_DESCRIPTOR>(
        module, directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    // The import descriptor array ends with a terminating entry whose Name is 0.
    for (; import->Name != 0; ++import) {
        std::string name = at<char>(module, import->Name);
        // Names are lower-cased to match the lower-case patterns below; the existence check still
        // works because Windows file names ignore case.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_TRUE(std::filesystem::exists(system / name)) << name << " is not a system DLL";
        needed.push_back(name);
    }
    // An empty list would mean the walk above found no import, leaving the checks in the loops
    // with nothing to test.
    EXPECT_FALSE(needed.empty());
    for (const std::string& name : needed)
        EXPECT_TRUE(name.find("libstdc++") == std::string::npos &&
                    name.find("libgcc") == std::string::npos &&
                    name.find("winpthread") == std::string::npos)
            << name;
}
