/*
 * Checks the file read connection against real files in a temporary folder. Opening "file:" plus a
 * path yields one stream: common.rxo, the scan's own .rxo side file, the scan file, then its
 * numbered parts. The override text comes from the given text or from side files. The tests trace
 * reads of every size, seeks whose offsets leave out the prefix streams, side-file naming, error
 * texts and stop or cancel. On POSIX they also check that FIFOs and folders are not read in place
 * of regular files.
 */
#include "input/file_rconnection.hpp"
#include "open/create_connection.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using scanlib::basic_rconnection;
using scanlib::create_rconnection;
using scanlib::file_rconnection;
using test_support::temp_folder;

namespace {

// Reads n bytes at a time, 5 by default, until a read returns 0.
std::string read_all(basic_rconnection& c, std::size_t n = 5)
{
    std::string out;
    std::vector<char> buffer(n);
    while (std::size_t k = c.read(buffer.data(), n))
        out.append(buffer.data(), k);
    return out;
}

std::shared_ptr<basic_rconnection> open_file(const std::string& path,
                                             const std::string& override_text = "")
{
    // The scheme is added here, so tests pass plain paths.
    return create_rconnection("file:" + path, "", override_text);
}

// Returns the runtime_error text, or "no exception" when the action throws none; other exception
// types pass through.
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(FileRconnection, ReadsPrefixStreamsFileAndPartsInOrderUpToTheFirstMissingPart)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
        std::string expected;
    };
    // Parts are looked up by number until one is missing: in "a gap ends the parts" _002 is
    // absent, so _003 is never read, while empty parts still count as present and are simply
    // skipped.
    const Case cases[] = {
        {"all streams",
         {{"common.rxo", "C0"}, {"scan.rxo", "P01"}, {"scan.rxp", "main-bytes"},
          {"scan.rxp_001", "one"}, {"scan.rxp_002", "two"}},
         "C0P01main-bytesonetwo"},
        {"no prefix streams", {{"scan.rxp", "main"}, {"scan.rxp_001", "one"}}, "mainone"},
        {"a gap ends the parts",
         {{"scan.rxp", "main"}, {"scan.rxp_001", "one"}, {"scan.rxp_003", "three"}}, "mainone"},
        {"empty parts are passed over",
         {{"scan.rxp", "main"}, {"scan.rxp_001", "one"}, {"scan.rxp_002", ""},
          {"scan.rxp_003", "three"}, {"scan.rxp_004", ""}},
         "mainonethree"},
        {"empty main file and prefix", {{"scan.rxo", ""}, {"scan.rxp", ""}, {"scan.rxp_001", "one"}},
         "one"},
        {"other scans' side files are not read",
         {{"scan.rxp", "main"}, {"other.rxo", "x"}, {"scan.rxp.rxo", "y"}, {"scan_001", "z"}},
         "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        for (const auto& [file, content] : c.files)
            folder.write(file, content);
        // Reads of 1, 3 and 64 bytes must all give the same bytes and the same final position.
        for (std::size_t n : {1, 3, 64}) {
            auto con = open_file(folder.file("scan.rxp"));
            EXPECT_EQ(read_all(*con, n), c.expected);
            EXPECT_EQ(con->position(), c.expected.size());
            EXPECT_TRUE(con->at_end);
        }
    }
}

TEST(FileRconnection, AReadOfNoBytesTakesNoneAndFindsTheEnd)
{
    temp_folder folder;
    folder.write("scan.rxp", "main");
    folder.write("scan.rxp_001", "one");
    auto con = open_file(folder.file("scan.rxp"));
    char buffer[8];
    // A read never goes past the end of the file it reads from; here it takes 2 of the main file's
    // 4 bytes.
    ASSERT_EQ(con->read(buffer, 2), 2u);
    // The main stream holds bytes: none of them is taken.
    EXPECT_EQ(con->read(buffer, 0), 0u);
    EXPECT_FALSE(con->at_end);
    EXPECT_EQ(con->position(), 2u);
    ASSERT_EQ(con->read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "in");
    // The main file is used up after "in", so this read takes the whole part.
    ASSERT_EQ(con->read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "one");
    // Every byte taken but the end not yet seen: a read of no bytes sees it.
    EXPECT_FALSE(con->at_end);
    EXPECT_EQ(con->read(buffer, 0), 0u);
    EXPECT_TRUE(con->at_end);
    // 7 = 4 bytes of the main file + 3 of the part.
    EXPECT_EQ(con->position(), 7u);
}

TEST(FileRconnection, FindsTheOverrideText)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
        std::string given, expected;
    };
    // Given text wins; otherwise scan.pxp is used. An existing but empty scan.pxp ends the search,
    // so scan.override.pxp is read only when scan.pxp is not there as a regular file.
    const Case cases[] = {
        {"none", {}, "", ""},
        {"pxp", {{"scan.pxp", "{\"a\":1}"}, {"scan.override.pxp", "{}"}}, "", "{\"a\":1}"},
        {"override.pxp", {{"scan.override.pxp", "{}"}}, "", "{}"},
        {"an empty pxp ends the search", {{"scan.pxp", ""}, {"scan.override.pxp", "{}"}}, "", ""},
        {"given text wins", {{"scan.pxp", "{\"a\":1}"}}, "{\"b\":2}", "{\"b\":2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        // An empty scan file is enough, because only the override text is checked.
        folder.write("scan.rxp", "");
        for (const auto& [file, content] : c.files)
            folder.write(file, content);
        EXPECT_EQ(open_file(folder.file("scan.rxp"), c.given)->override_text(), c.expected);
    }
}

TEST(FileRconnection, SideFileNamesCutTheExtensionOfTheLastComponentOnly)
{
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    };
    // A dot in a folder name is no extension. Only the last component loses its last extension, as
    // "/data/scan.v2.rxp" becomes "/data/scan.v2". Both separators count, and folder_of keeps
    // everything up to and including the last separator, or "" when there is none.
    const Case cases[] = {
        {"D:\\project.old\\scan", "D:\\project.old\\scan", "D:\\project.old\\"},
        {"D:\\project.old\\scan.rxp", "D:\\project.old\\scan", "D:\\project.old\\"},
        {"/data.d/scan", "/data.d/scan", "/data.d/"},
        {"/data/scan.v2.rxp", "/data/scan.v2", "/data/"},
        {"mixed/sep\\scan.rxp", "mixed/sep\\scan", "mixed/sep\\"},
        {"scan.rxp", "scan", ""},
        {"scan", "scan", ""},
        {"./scan", "./scan", "./"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanlib::side_file_name(c.path), c.name) << c.path;
        EXPECT_EQ(scanlib::folder_of(scanlib::side_file_name(c.path)), c.folder) << c.path;
    }
    // Part numbers are zero-padded to three digits and simply grow wider past 999.
    EXPECT_EQ(scanlib::continuation_part_path("a.rxp", 1), "a.rxp_001");
    EXPECT_EQ(scanlib::continuation_part_path("a.rxp", 1000), "a.rxp_1000");
}

TEST(FileRconnection, ADottedFolderDoesNotSendTheSideFilesUpwards)
{
    temp_folder folder;
    std::filesystem::create_directory(folder.path() / "project.old");
    // These are the side files that cutting at the folder's dot would find; the connection must
    // not use any of them.
    folder.write("project.rxo", "wrong-prefix");
    folder.write("project.pxp", "wrong-override");
    folder.write("project.old/scan.rxo", "prefix|");
    folder.write("project.old/scan.pxp", "override");
    const std::string scan = folder.write("project.old/scan", "main");
    auto con = open_file(scan);
    // name is the path as given, without the scheme.
    EXPECT_EQ(con->name, scan);
    EXPECT_EQ(con->override_text(), "override");
    EXPECT_EQ(read_all(*con), "prefix|main");
}

TEST(FileRconnection, SeeksWithinTheFileAndItsParts)
{
    temp_folder folder;
    folder.write("scan.rxp", "0123");
    folder.write("scan.rxp_001", "456");
    folder.write("scan.rxp_002", "789");
    const std::string all = "0123456789";
    // Offsets 4 and 7 are where the parts start, and 10 is the end, where reads give nothing.
    for (std::uint64_t offset : {0, 2, 4, 5, 7, 9, 10}) {
        SCOPED_TRACE(offset);
        auto con = open_file(folder.file("scan.rxp"));
        con->seek(offset);
        EXPECT_EQ(con->position(), offset);
        EXPECT_EQ(read_all(*con), all.substr(offset));
    }
    // Backwards after reading part of the stream.
    auto con = open_file(folder.file("scan.rxp"));
    char b[6];
    // A read stops at the end of its file: asking for 6 gives the main file's 4, then 3 of the
    // first part.
    EXPECT_EQ(con->read(b, 6), 4u);
    EXPECT_EQ(con->read(b, 6), 3u);
    con->seek(1);
    EXPECT_EQ(read_all(*con), all.substr(1));

    // The stream holds 10 bytes, so offset 11 is past its end.
    EXPECT_EQ(error_of([&] { open_file(folder.file("scan.rxp"))->seek(11); }),
              "trying to seek beyond eof");
}

TEST(FileRconnection, SeekOffsetsLeaveOutThePrefixStreamsWhichPositionCounts)
{
    temp_folder folder;
    folder.write("scan.rxo", "PP");
    folder.write("scan.rxp", "0123");
    folder.write("scan.rxp_001", "45");
    auto con = open_file(folder.file("scan.rxp"));
    // Only the main file and the part can be sought: 4 + 2 = 6, so 6 is allowed and 7 is not; the
    // 2 prefix bytes do not count.
    EXPECT_EQ(error_of([&] { con->seek(7); }), "trying to seek beyond eof");
    con->seek(6);
    con->seek(3);
    // No byte has been read yet, so the prefix still comes first, followed by the bytes from
    // offset 3.
    EXPECT_EQ(read_all(*con), "PP345");
    // Position is the offset sought, 3, plus every byte read after it, prefix included: 3 + 5 = 8.
    EXPECT_EQ(con->position(), 3u + 5u);
}

TEST(FileRconnection, ReadsOfAnySizeAcrossTheReadBufferAndThePartsAndSeeksBetweenThem)
{
    // The file connection reads through a buffer of 256 KiB: files several times
    // larger, reads that end on either side of the buffer's end or take it whole,
    // seeks that leave buffered bytes behind.
    std::string main_bytes(600001, '\0'), part_bytes(70003, '\0');
    // A linear congruential generator fills both files with varied bytes, so a byte taken from a
    // wrong offset would not match.
    std::uint32_t x = 1;
    for (std::string* bytes : {&main_bytes, &part_bytes})
        for (char& c : *bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
    temp_folder folder;
    folder.write("scan.rxo", "PREFIX");
    folder.write("scan.rxp", main_bytes);
    folder.write("scan.rxp_001", part_bytes);
    const std::string all = "PREFIX" + main_bytes + part_bytes;

    // 262143, 262144 and 262145 lie on either side of the 256 KiB buffer size; the list cycles, so
    // later reads start at ever different offsets.
    const std::size_t sizes[] = {1, 4, 2708, 12, 300000, 3, 65536, 16, 262143, 262144, 262145};
    auto con = open_file(folder.file("scan.rxp"));
    std::string read;
    std::vector<char> buffer(300000);
    for (std::size_t i = 0; read.size() < all.size(); ++i) {
        const std::size_t n = sizes[i % std::size(sizes)];
        const std::size_t k = con->read(buffer.data(), n);
        ASSERT_GT(k, 0u) << read.size();
        ASSERT_LE(k, n);
        read.append(buffer.data(), k);
        // Each read is checked at once against the same span of the whole stream, and position
        // against the number of bytes read so far.
        ASSERT_EQ(read, all.substr(0, read.size()));
        ASSERT_EQ(con->position(), read.size());
    }
    EXPECT_EQ(con->read(buffer.data(), 4), 0u);
    EXPECT_TRUE(con->at_end);

    // Offsets count from the main file's start.
    auto sought = open_file(folder.file("scan.rxp"));
    // Reading past offset 400000 first means the prefix and some buffered bytes are already behind
    // when the seeks begin.
    while (sought->position() < 400000)
        ASSERT_GT(sought->read(buffer.data(), 2708), 0u);
    // 650000 lies in the part; 599990 straddles the end of the main file, with 11 bytes there and
    // 29 in the part; 262144 is the buffer size.
    for (const std::uint64_t offset : {100000u, 599990u, 262144u, 650000u, 300000u}) {
        SCOPED_TRACE(offset);
        sought->seek(offset);
        std::string bytes;
        // Reads stop at a file's end, so 40 bytes can take several calls.
        while (bytes.size() < 40)
            bytes.append(buffer.data(), sought->read(buffer.data(), 40 - bytes.size()));
        // The prefix was read before the seeks, so the bytes sought come from the main file and
        // the part alone.
        EXPECT_EQ(bytes, (main_bytes + part_bytes).substr(offset, 40));
    }
}

TEST(FileRconnection, ErrorTexts)
{
    temp_folder folder;
    const std::string scan = folder.write("scan.rxp", "0123");
    const std::string missing = folder.file("missing.rxp");
    EXPECT_EQ(error_of([&] { open_file(missing); }),
              "Could not open \"" + missing + "\" for reading!");
    EXPECT_EQ(error_of([] { file_rconnection("http:x", "", ""); }),
              "Expected \"file:\" scheme, got \"http:\".");
    // The error quotes the scheme with its colon; "/x" has no scheme and is reported as ":".
    EXPECT_EQ(error_of([] { file_rconnection("/x", "", ""); }), "Expected \"file:\" scheme, got \":\".");

    for (bool use_stop : {true, false}) {
        auto con = open_file(scan);
        char b[2];
        EXPECT_EQ(con->read(b, 2), 2u);
        // stop and cancel behave the same way: the next read throws, though two bytes of the main
        // file remain.
        use_stop ? con->stop() : con->cancel();
        EXPECT_EQ(error_of([&] { con->read(b, 2); }),
                  "file_rconnection::more_input: Operation canceled!");
    }

    // A part that vanished after it was measured cannot be reopened by seek; the
    // next read finds no stream to read from.
    const std::string part = folder.write("scan.rxp_001", "45");
    auto con = open_file(scan);
    std::filesystem::remove(part);
    // The part's size was counted at open, so seeking to 5, past the main file's 4 bytes,
    // succeeds; only the read that needs the part fails.
    con->seek(5);
    char b[2];
    EXPECT_EQ(error_of([&] { con->read(b, 2); }),
              "file_rconnection::more_input: Error reading from file!");
}

// FIFOs are a POSIX matter.
#ifndef _WIN32
namespace {

enum class entry_kind { file, fifo, folder };

// content is used only for entry_kind::file.
struct folder_entry {
    const char* name;
    entry_kind kind;
    const char* content = "";
};

// What opening and reading the scan gives: the override text and the bytes, or
// the error.
std::string open_and_read(const std::string& scan)
{
    try {
        auto con = open_file(scan);
        // The override text is taken before any bytes are read.
        const std::string override_text = con->override_text();
        return "override \"" + override_text + "\", bytes \"" + read_all(*con, 64) + "\"";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Runs the action on a thread of its own and waits a bounded time, so that a
// connection blocked on a FIFO fails the test instead of hanging it: after the
// wait, every FIFO gets a writer that closes at once, which ends any open or read
// waiting on it.
std::string without_blocking(const std::function<std::string()>& action,
                             const std::vector<std::string>& fifos)
{
    // The action runs on a thread of its own, so this thread can wait with a time limit.
    std::packaged_task<std::string()> task(action);
    std::future<std::string> result = task.get_future();
    std::thread runner(std::move(task));
    bool blocked = false;
    // The first wait is 10 s, then 1 s per round; any timeout marks the case as blocked, even if
    // the action finishes later.
    for (auto wait = std::chrono::seconds(10);
         result.wait_for(wait) != std::future_status::ready;
         wait = std::chrono::seconds(1)) {
        blocked = true;
        for (const std::string& fifo : fifos) {
            // With O_NONBLOCK this open fails at once when no reader has the FIFO open, and the
            // FIFO is skipped; when a reader is waiting, opening and closing at once lets it see
            // end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    // A std::thread that is still joinable when destroyed ends the program, so it is joined even
    // after a timeout.
    runner.join();
    return blocked ? "blocked on a FIFO" : result.get();
}

} // namespace

TEST(FileRconnection, OnlyRegularFilesAreReadAsTheScanItsPartsAndItsSideFiles)
{
    struct Case {
        const char* what;
        std::vector<folder_entry> entries;
        std::string expected; // "@" stands for the folder's path
    };
    const auto fifo = entry_kind::fifo;
    const auto folder_kind = entry_kind::folder;
    const auto file = entry_kind::file;
    // A FIFO scan.pxp is passed over and scan.override.pxp is used, unlike an empty scan.pxp,
    // which ends the search. With a folder scan.pxp and a FIFO scan.override.pxp, the text stays
    // empty.
    const Case cases[] = {
        {"a FIFO as the scan", {{"scan.rxp", fifo}}, "Could not open \"@scan.rxp\" for reading!"},
        {"a folder as the scan", {{"scan.rxp", folder_kind}},
         "Could not open \"@scan.rxp\" for reading!"},
        {"a FIFO as a part", {{"scan.rxp", file, "main"}, {"scan.rxp_001", fifo}},
         "Could not open \"@scan.rxp_001\" for reading!"},
        {"a folder as a part", {{"scan.rxp", file, "main"}, {"scan.rxp_001", folder_kind}},
         "Could not open \"@scan.rxp_001\" for reading!"},
        {"a FIFO as the override file",
         {{"scan.rxp", file, "main"}, {"scan.pxp", fifo}, {"scan.override.pxp", file, "{}"}},
         "override \"{}\", bytes \"main\""},
        {"a folder as the override file",
         {{"scan.rxp", file, "main"}, {"scan.pxp", folder_kind}, {"scan.override.pxp", fifo}},
         "override \"\", bytes \"main\""},
        {"FIFOs as the prefix streams",
         {{"scan.rxp", file, "main"}, {"common.rxo", fifo}, {"scan.rxo", fifo}},
         "override \"\", bytes \"main\""},
        {"folders as the prefix streams",
         {{"scan.rxp", file, "main"}, {"common.rxo", folder_kind}, {"scan.rxo", folder_kind}},
         "override \"\", bytes \"main\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        std::vector<std::string> fifos;
        for (const auto& entry : c.entries) {
            const std::string path = folder.file(entry.name);
            switch (entry.kind) {
            case entry_kind::file: folder.write(entry.name, entry.content); break;
            case entry_kind::fifo:
                // Mode 0600 gives the owner read and write; the case cannot run unless mkfifo
                // succeeds.
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                fifos.push_back(path);
                break;
            case entry_kind::folder: std::filesystem::create_directory(path); break;
            }
        }
        std::string expected = c.expected;
        // Only the first '@' is replaced, with folder.file(""), the folder's path ending in a
        // separator.
        if (const auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, folder.file(""));
        const std::string scan = folder.file("scan.rxp");
        EXPECT_EQ(without_blocking([&] { return open_and_read(scan); }, fifos), expected);
    }
}

#endif // _WIN32
