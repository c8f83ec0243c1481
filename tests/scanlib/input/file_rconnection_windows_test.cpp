// What only Windows shows of a scan's file set: backslashes and drive letters in
// its name, file names compared without regard to case, and narrow names in the
// process's ANSI code page.

#include "input/file_rconnection.hpp"
#include "open/create_connection.hpp"
#include "temp_folder.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using scanlib::basic_rconnection;
using scanlib::create_rconnection;
using test_support::temp_folder;

namespace {

// Calls read in pieces of up to 64 bytes until it returns 0, and appends each piece, so the result
// is the connection's whole stream in order.
std::string read_all(basic_rconnection& c)
{
    std::string out;
    char buffer[64];
    while (std::size_t k = c.read(buffer, sizeof buffer))
        out.append(buffer, k);
    return out;
}

std::shared_ptr<basic_rconnection> open_file(const std::string& path)
{
    return create_rconnection("file:" + path, "", "");
}

// Binary mode and truncation leave exactly these bytes in the file, with no line-ending
// translation and nothing left from an earlier file.
void write_file(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios_base::binary | std::ios_base::trunc);
    out << bytes;
    // Checking the stream after the write catches both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("could not write " + file.string());
}

// Prefix streams, main file, a continuation part and an override file, so that a
// name that misses any of them shows in what is read.
constexpr const char* whole_set = "CPM1";
// Each file holds one marker; read in order, the set gives "CPM1", and the override file holds
// "{}".
void write_scan_set(const std::filesystem::path& folder, const std::wstring& scan = L"scan")
{
    write_file(folder / L"common.rxo", "C");
    write_file(folder / (scan + L".rxo"), "P");
    write_file(folder / (scan + L".rxp"), "M");
    write_file(folder / (scan + L".rxp_001"), "1");
    write_file(folder / (scan + L".pxp"), "{}");
}

std::string narrow(const std::wstring& wide)
{
    // The first call, with no output buffer, returns the number of bytes needed; the second call
    // fills a string of exactly that size. An empty input yields an empty string.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// The process's current folder for the life of the object.
class current_folder {
public:
    explicit current_folder(const std::wstring& folder)
    {
        wchar_t saved[MAX_PATH];
        // When the path does not fit, GetCurrentDirectoryW returns the size it needs, which is at
        // least MAX_PATH, so saved_ stays empty.
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, saved);
        saved_.assign(saved, n < MAX_PATH ? n : 0);
        change(folder);
    }
    ~current_folder() { SetCurrentDirectoryW(saved_.c_str()); }
    current_folder(const current_folder&) = delete;
    current_folder& operator=(const current_folder&) = delete;

    // Static, so a test can move the process elsewhere while one object still holds the folder to
    // return to.
    static void change(const std::wstring& folder)
    {
        if (!SetCurrentDirectoryW(folder.c_str()))
            throw std::runtime_error("SetCurrentDirectory failed");
    }

private:
    std::wstring saved_;
};

} // namespace

TEST(FileRconnectionWindows, ALeadingDriveBelongsToTheFolder)
{
    EXPECT_EQ(scanlib::side_file_name("C:scan.rxp"), "C:scan");
    EXPECT_EQ(scanlib::folder_of("C:scan"), "C:");
    EXPECT_EQ(scanlib::folder_of("d:scan.rxp"), "d:");
    EXPECT_EQ(scanlib::side_file_name("C:.rxp"), "C:");
    EXPECT_EQ(scanlib::folder_of("C:\\scans\\scan"), "C:\\scans\\");
    // Here the colon is not the second character, so it is not read as a drive and "scan:1" has no
    // folder.
    EXPECT_EQ(scanlib::folder_of("scan:1"), "");
}

TEST(FileRconnectionWindows, TheWholeFileSetIsFoundWhateverTheSeparators)
{
    temp_folder folder;
    const std::filesystem::path scans = folder.path() / L"scans.d";
    std::filesystem::create_directory(scans);
    write_scan_set(scans);
    // Takes the path's native form and turns any forward slash into a backslash, so this name uses
    // only backslashes; the two copies below are derived from it.
    std::string backslashes = (scans / L"scan.rxp").string();
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    std::string slashes = backslashes;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string mixed = backslashes;
    // Only the last separator becomes a slash, so the folder part keeps its backslashes while the
    // file name follows a slash.
    mixed[mixed.rfind('\\')] = '/';

    // The relative names in the list resolve against the temporary folder, which holds "scans.d";
    // the previous current folder comes back when the test ends.
    const current_folder here(folder.path().wstring());
    for (const std::string& name :
         {backslashes, slashes, mixed, std::string("scans.d\\scan.rxp"), std::string("scans.d/scan.rxp"),
          std::string(".\\scans.d\\..\\scans.d\\scan.rxp")}) {
        SCOPED_TRACE(name);
        const auto connection = open_file(name);
        EXPECT_EQ(read_all(*connection), whole_set);
        EXPECT_EQ(connection->override_text(), "{}");
    }
}

TEST(FileRconnectionWindows, ADriveRelativeNameIsReadInThatDrivesCurrentFolder)
{
    temp_folder folder;
    write_scan_set(folder.path());
    const std::wstring wide_folder = folder.path().wstring();
    // The temporary folder must begin with a drive letter and colon, such as "C:\…", because its
    // first two characters are taken as the drive below.
    ASSERT_GE(wide_folder.size(), 3u);
    ASSERT_EQ(wide_folder[1], L':');
    // A name such as "C:scan.rxp" has no separator after the colon, so it is relative to that
    // drive's current folder.
    const std::string drive = narrow(wide_folder.substr(0, 2));

    const current_folder here(wide_folder);
    const auto connection = open_file(drive + "scan.rxp");
    EXPECT_EQ(read_all(*connection), whole_set);
    EXPECT_EQ(connection->override_text(), "{}");

    // With the process on another drive, the scan's drive keeps its own current
    // folder: "common.rxo" alone would be looked for on the other drive.
    const DWORD drives = GetLogicalDrives();
    // The second half uses the first other fixed drive whose root has no "common.rxo", so a stray
    // file there cannot supply the prefix stream; with no such drive it does not run.
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring root = std::wstring(1, letter) + L":\\";
        if (!(drives & (1u << (letter - L'A'))) || towupper(letter) == towupper(wide_folder[0]) ||
            GetDriveTypeW(root.c_str()) != DRIVE_FIXED ||
            std::filesystem::exists(std::filesystem::path(root) / L"common.rxo"))
            continue;
        // Windows keeps each drive's current folder in a hidden variable named "=" plus the drive,
        // and uses it to resolve "C:name" while the process is on another drive.
        const std::wstring drive_variable = L"=" + wide_folder.substr(0, 2);
        ASSERT_TRUE(SetEnvironmentVariableW(drive_variable.c_str(), wide_folder.c_str()));
        current_folder::change(root);
        SCOPED_TRACE(narrow(root));
        const auto elsewhere = open_file(drive + "scan.rxp");
        EXPECT_EQ(read_all(*elsewhere), whole_set);
        // Clearing the variable leaves the scan's drive without a remembered folder for later
        // tests.
        SetEnvironmentVariableW(drive_variable.c_str(), nullptr);
        break;
    }
}

// The names on disk and the names opened differ only in case, so each side file is found only if
// the lookup ignores case.
TEST(FileRconnectionWindows, SideFilesAreFoundWhateverTheCaseOfTheirNames)
{
    temp_folder folder;
    write_file(folder.path() / L"COMMON.RXO", "C");
    write_file(folder.path() / L"Scan.RXO", "P");
    write_file(folder.path() / L"scan.rxp", "M");
    write_file(folder.path() / L"SCAN.RXP_001", "1");
    write_file(folder.path() / L"SCAN.PXP", "{}");
    for (const char* name : {"scan.rxp", "SCAN.RXP", "Scan.Rxp"}) {
        SCOPED_TRACE(name);
        const auto connection = open_file(folder.file(name));
        EXPECT_EQ(read_all(*connection), whole_set);
        EXPECT_EQ(connection->override_text(), "{}");
    }
}

TEST(FileRconnectionWindows, NarrowNamesAreInTheAnsiCodePage)
{
    // A character of the code page outside Latin-1, whose byte therefore differs
    // from its code point ("€", byte 0x80, in code page 1252).
    const UINT code_page = GetACP();
    char byte = 0;
    wchar_t character = 0;
    // Bytes 0x80 to 0xFF are tried in order, and the loop stops at the first one that maps to a
    // code point above 0xFF; MB_ERR_INVALID_CHARS makes bytes with no mapping fail the call, so
    // they are passed over.
    for (int b = 0x80; b <= 0xFF && !character; ++b) {
        const char c = static_cast<char>(b);
        wchar_t w = 0;
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1 && w > 0xFF) {
            byte = c;
            character = w;
        }
    }
    // Some code pages map every high byte into Latin-1 or not at all, and then no name can tell
    // the two encodings apart.
    if (!character)
        GTEST_SKIP() << "code page " << code_page << " has no character outside Latin-1";
    SCOPED_TRACE("code page " + std::to_string(code_page));

    temp_folder folder;
    const std::wstring scan = std::wstring(L"scan") + character;
    const std::filesystem::path scans = folder.path() / (std::wstring(L"scans") + character);
    std::filesystem::create_directory(scans);
    write_scan_set(scans, scan);

    const std::string narrow_folder = narrow(scans.wstring());
    // The narrowed folder name must contain the chosen byte, or the names below would not test the
    // code page at all.
    ASSERT_NE(narrow_folder.find(byte), std::string::npos);
    // The file name is built from the raw byte rather than from a wide string, so the connection
    // has to read narrow names in the ANSI code page to find the set.
    const auto connection = open_file(narrow_folder + "\\scan" + byte + ".rxp");
    EXPECT_EQ(read_all(*connection), whole_set);
    EXPECT_EQ(connection->override_text(), "{}");

    // A name that is missing but uses the same byte checks that the error message quotes the
    // narrow name unchanged, byte for byte.
    const std::string missing = narrow_folder + "\\missing" + byte + ".rxp";
    try {
        open_file(missing);
        ADD_FAILURE() << "a missing file opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not open \"" + missing + "\" for reading!");
    }
}
