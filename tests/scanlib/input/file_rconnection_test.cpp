#include "input/file_rconnection.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using scanlib::basic_rconnection;
using scanlib::file_rconnection;
using test_support::temp_folder;

namespace {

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
    return basic_rconnection::create("file:" + path, "", override_text);
}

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
        for (std::size_t n : {1, 3, 64}) {
            auto con = open_file(folder.file("scan.rxp"));
            EXPECT_EQ(read_all(*con, n), c.expected);
            EXPECT_EQ(con->position(), c.expected.size());
            EXPECT_TRUE(con->at_end);
        }
    }
}

TEST(FileRconnection, FindsTheOverrideText)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
        std::string given, expected;
    };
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
    EXPECT_EQ(scanlib::continuation_part_path("a.rxp", 1), "a.rxp_001");
    EXPECT_EQ(scanlib::continuation_part_path("a.rxp", 1000), "a.rxp_1000");
}

TEST(FileRconnection, ADottedFolderDoesNotSendTheSideFilesUpwards)
{
    temp_folder folder;
    std::filesystem::create_directory(folder.path() / "project.old");
    folder.write("project.rxo", "wrong-prefix");
    folder.write("project.pxp", "wrong-override");
    folder.write("project.old/scan.rxo", "prefix|");
    folder.write("project.old/scan.pxp", "override");
    const std::string scan = folder.write("project.old/scan", "main");
    auto con = open_file(scan);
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
    EXPECT_EQ(con->read(b, 6), 4u);
    EXPECT_EQ(con->read(b, 6), 3u);
    con->seek(1);
    EXPECT_EQ(read_all(*con), all.substr(1));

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
    EXPECT_EQ(error_of([&] { con->seek(7); }), "trying to seek beyond eof");
    con->seek(6);
    con->seek(3);
    EXPECT_EQ(read_all(*con), "PP345");
    EXPECT_EQ(con->position(), 3u + 5u);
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
    EXPECT_EQ(error_of([] { file_rconnection("/x", "", ""); }), "Expected \"file:\" scheme, got \":\".");

    for (bool use_stop : {true, false}) {
        auto con = open_file(scan);
        char b[2];
        EXPECT_EQ(con->read(b, 2), 2u);
        use_stop ? con->stop() : con->cancel();
        EXPECT_EQ(error_of([&] { con->read(b, 2); }),
                  "file_rconnection::more_input: Operation canceled!");
    }

    // A part that vanished after it was measured cannot be reopened by seek; the
    // next read finds no stream to read from.
    const std::string part = folder.write("scan.rxp_001", "45");
    auto con = open_file(scan);
    std::filesystem::remove(part);
    con->seek(5);
    char b[2];
    EXPECT_EQ(error_of([&] { con->read(b, 2); }),
              "file_rconnection::more_input: Error reading from file!");
}
