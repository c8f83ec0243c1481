/*
 * Drives read connections over in-memory streams and checks how they splice an override into the
 * data. A memory_rconnection hands out a given stream in chunks of given sizes. When it carries
 * override text, the read that completes an explicit header start stops there and calls the
 * applier, with the connection itself as input and a write connection as output. That header start
 * is the group 0xFFFFFFFF followed by the id word 0x00010000. The applier reads the header start
 * again from the input, and what it writes, less its own header start, takes the place of the
 * bytes it consumed.
 */
#include "input/connection.hpp"
#include "input/file_rconnection.hpp"
#include "memory_rconnection.hpp"
#include "input/network_rconnection.hpp"
#include "open/create_connection.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using scanlib::basic_rconnection;
using scanlib::basic_wconnection;
using scanlib::create_rconnection;
using test_support::memory_rconnection;

namespace {

// Each value keeps only its low 8 bits when cast to char.
std::vector<char> bytes(std::initializer_list<unsigned> values)
{
    std::vector<char> out;
    for (unsigned v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Little-endian bytes of the words.
std::vector<char> words(std::initializer_list<std::uint32_t> values)
{
    // Each word gives four bytes, lowest first: 0x00010000 becomes 00 00 01 00.
    std::vector<char> out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// a is taken by value, so the sum is a new vector and neither argument at the call site changes.
std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads n bytes at a time until a read returns 0; the default 13 is not a multiple of 4, so reads
// end inside words.
std::vector<char> read_all(basic_rconnection& c, std::size_t n = 13)
{
    std::vector<char> out;
    std::vector<char> buffer(n);
    while (std::size_t k = c.read(buffer.data(), n))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k));
    return out;
}

// Bytes FF FF FF FF 00 00 01 00: the start group, then the id word.
const std::vector<char> header_start = words({0xFFFFFFFF, 0x00010000});

// Takes the header start and two body words from the input and answers with the
// header start and three replacement words.
struct replacing_applier {
    int calls = 0;
    // Holds the 16 bytes each call took from the input, in call order.
    std::vector<std::vector<char>> seen;

    scanlib::override_applier function()
    {
        // The lambda captures this, so the replacing_applier must outlive every connection that is
        // given this function.
        return [this](std::shared_ptr<basic_rconnection> in, std::shared_ptr<basic_wconnection> out,
                      const std::string& text) {
            ++calls;
            EXPECT_EQ(text, "override");
            // 16 bytes: the 8 of the header start, which the input gives a second time, and the
            // two body words that the reply replaces.
            std::vector<char> taken(16);
            std::size_t got = 0;
            while (got < taken.size()) {
                const std::size_t k = in->read(taken.data() + got, taken.size() - got);
                // A failed ASSERT leaves only this lambda, so an input that runs dry ends the call
                // with nothing written.
                ASSERT_NE(k, 0u);
                got += k;
            }
            seen.push_back(taken);
            // The reply starts with the header start, which the connection requires, and carries
            // three words where the input had two, so the stream grows by four bytes.
            const auto reply = header_start + words({0xA1, 0xA2, 0xA3});
            out->write(reply.data(), reply.size());
        };
    }
};

} // namespace

TEST(ReadConnection, WithoutOverrideTextBytesPassUnchangedAndPositionCounts)
{
    // The header start appears twice, yet with empty override text no splice happens.
    const auto stream = header_start + words({1, 2, 3}) + header_start;
    int calls = 0;
    auto c = std::make_shared<memory_rconnection>(stream, std::vector<std::size_t>{3, 5}, "",
                                                  [&](auto, auto, auto&) { ++calls; });
    // Chunks of 3 and 5 bytes cut through words and header starts without changing any byte, and
    // position counts every byte handed out.
    EXPECT_EQ(read_all(*c), stream);
    EXPECT_EQ(c->position(), stream.size());
    EXPECT_EQ(calls, 0);
}

TEST(ReadConnection, SplicesTheApplierOutputAtTheHeaderStartWhateverTheChunking)
{
    // 16 bytes, which keep the header start on a 4-byte group boundary.
    const auto preamble = bytes({0x10, 0, 0, 0, 0, 0, 0, 0x0B, 'D', 'e', 'v', 'u', 'r', 'L', 'M', 'S'});
    const auto stream = preamble + header_start + words({0xB1, 0xB2, 0xFFFFFFFE, 7, 8});
    // B1 and B2 were consumed by the applier and are gone; A1, A2 and A3 stand in their place, and
    // the words after them pass through unchanged.
    const auto expected =
        preamble + header_start + words({0xA1, 0xA2, 0xA3}) + words({0xFFFFFFFE, 7, 8});
    // Every chunk size is crossed with every read size, from single bytes to chunks larger than
    // the whole 44-byte stream.
    for (std::size_t chunk : {1, 2, 3, 5, 7, 16, 17, 19, 1000}) {
        for (std::size_t n : {1, 4, 13, 4096}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", read " + std::to_string(n));
            replacing_applier stand_in;
            auto c = std::make_shared<memory_rconnection>(stream, std::vector<std::size_t>{chunk},
                                                          "override", stand_in.function());
            EXPECT_EQ(read_all(*c, n), expected);
            EXPECT_EQ(stand_in.calls, 1);
            ASSERT_EQ(stand_in.seen.size(), 1u);
            EXPECT_EQ(stand_in.seen[0], header_start + words({0xB1, 0xB2}));
        }
    }
}

TEST(ReadConnection, TheReadThatCompletesTheIdWordReturnsExactlyTheBytesUpToIt)
{
    // Two plain words, then the header start at byte 8, then three body words: 28 bytes in all.
    const auto stream = words({0xFFFFFF01, 5}) + header_start + words({0xB1, 0xB2, 9});
    replacing_applier stand_in;

    // Everything arrives at once: the call stops after the id word.
    auto whole = std::make_shared<memory_rconnection>(stream, std::vector<std::size_t>{}, "override",
                                                      stand_in.function());
    std::vector<char> buffer(100);
    // 16 bytes are the two plain words and the 8 header-start bytes: the read stops at the id word
    // even with 100 bytes of room.
    EXPECT_EQ(whole->read(buffer.data(), buffer.size()), 16u);
    // position also counts the 16 bytes the applier read itself.
    EXPECT_EQ(whole->position(), 32u);

    // The start escape and the id word straddle two reads: the second returns the
    // id word's bytes only, though more_input handed out more.
    auto split = std::make_shared<memory_rconnection>(stream, std::vector<std::size_t>{10, 12},
                                                      "override", stand_in.function());
    // The first chunk holds 10 bytes, including two bytes of the start group; no splice happens
    // yet.
    EXPECT_EQ(split->read(buffer.data(), buffer.size()), 10u);
    EXPECT_EQ(stand_in.calls, 1);
    // The second chunk of 12 bytes starts with the last two start-group bytes and the id word; the
    // read returns just those 6 bytes and splices.
    EXPECT_EQ(split->read(buffer.data(), buffer.size()), 6u);
    EXPECT_EQ(stand_in.calls, 2);
    EXPECT_EQ(std::vector<char>(buffer.begin(), buffer.begin() + 6), bytes({0xFF, 0xFF, 0, 0, 1, 0}));
}

TEST(ReadConnection, OnlyAStartGroupDirectlyBeforeTheIdWordSplices)
{
    replacing_applier stand_in;
    struct Case {
        const char* what;
        std::vector<char> stream;
        int splices;
    };
    // In the first case the groups are FFFFFFFF, FFFFFFFF, 00000100: the second start group
    // disarms the watcher instead of arming it again, so the id word after it is ignored. FFFFFF41
    // is no start group, and one leading stray byte moves every later word off the 4-byte groups.
    const Case cases[] = {
        {"second start group disarms", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}), 0},
        {"id word off the group boundary", bytes({0}) + header_start + words({1, 2, 3}), 0},
        {"compressed header id", words({0xFFFFFF41, 0x00010000, 1, 2}), 0},
        {"two explicit headers", header_start + words({1, 2, 3}) + header_start + words({4, 5}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // stand_in is shared by all cases, so its counter is reset for each one.
        stand_in.calls = 0;
        auto con = std::make_shared<memory_rconnection>(c.stream, std::vector<std::size_t>{3},
                                                        "override", stand_in.function());
        read_all(*con);
        EXPECT_EQ(stand_in.calls, c.splices);
    }
}

TEST(ReadConnection, RejectsApplierOutputThatDoesNotStartWithTheHeaderStart)
{
    struct Case {
        std::vector<char> output;
        const char* message;
    };
    // Fewer than the 8 header-start bytes, even 7 correct ones, give code 1; a full start group
    // followed by a different id word gives code 2.
    const Case cases[] = {
        {{}, "internal error: parameter replacement 1"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1}), "internal error: parameter replacement 1"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}), "internal error: parameter replacement 2"},
        {words({0xFFFFFFFF, 0x00010001, 5}), "internal error: parameter replacement 2"},
    };
    for (const auto& c : cases) {
        auto con = std::make_shared<memory_rconnection>(
            header_start + words({1}), std::vector<std::size_t>{}, "override",
            [&](auto, std::shared_ptr<basic_wconnection> out, auto&) {
                out->write(c.output.data(), c.output.size());
            });
        std::vector<char> buffer(64);
        try {
            con->read(buffer.data(), buffer.size());
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ReadConnection, ApplierFailuresPassThroughAndUnsharedConnectionsCannotSplice)
{
    // An exception from the applier reaches the caller of read unchanged.
    const scanlib::override_applier failing = [](auto, auto, auto&) {
        throw std::invalid_argument("bad override");
    };
    auto shared =
        std::make_shared<memory_rconnection>(header_start, std::vector<std::size_t>{}, "x", failing);
    std::vector<char> buffer(64);
    EXPECT_THROW(shared->read(buffer.data(), buffer.size()), std::invalid_argument);

    // This connection is not owned by a shared_ptr. The splice needs a shared_ptr to the
    // connection to pass to the applier, and getting one throws std::bad_weak_ptr.
    memory_rconnection unshared(header_start, std::vector<std::size_t>{}, "x", failing);
    EXPECT_THROW(unshared.read(buffer.data(), buffer.size()), std::bad_weak_ptr);
}

TEST(ReadConnection, AfterTheEndReadsReturnZeroWithoutAskingForInput)
{
    auto c = std::make_shared<memory_rconnection>(words({1, 2}));
    EXPECT_EQ(read_all(*c).size(), 8u);
    // more_input_calls counts the chunks the connection has asked for; once the end is known,
    // further reads must not ask for more.
    const std::size_t calls = c->more_input_calls;
    char b[4];
    EXPECT_EQ(c->read(b, 4), 0u);
    EXPECT_EQ(c->read(b, 4), 0u);
    EXPECT_EQ(c->more_input_calls, calls);
}

TEST(ReadConnection, DefaultsOfTheBase)
{
    auto c = std::make_shared<memory_rconnection>(words({1}));
    try {
        c->seek(0);
        ADD_FAILURE() << "seek did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "basic_rconnection: stream is not seekable!");
    }
    EXPECT_EQ(c->continuation(), "");
    // "UNNAMED_" yymmdd "_" HHMMSS
    const std::string& name = c->name;
    // 8 + 6 + 1 + 6 = 21 characters; only the digit positions and the separator are checked, not
    // the time itself.
    ASSERT_EQ(name.size(), 21u) << name;
    EXPECT_EQ(name.substr(0, 8), "UNNAMED_");
    EXPECT_EQ(name[14], '_');
    for (std::size_t i : {8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20})
        EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    c->set_override_text("{}");
    EXPECT_EQ(c->override_text(), "{}");
}

TEST(MemWconnection, AppendsEveryByteInOrder)
{
    // The sink appends, so the 9 already in target stays first.
    std::vector<char> target = bytes({9});
    scanlib::mem_wconnection sink(&target);
    EXPECT_EQ(sink.write("ab", 2), 2u);
    // A zero-length write reports 0 and adds nothing.
    EXPECT_EQ(sink.write("", 0), 0u);
    EXPECT_EQ(sink.write("cde", 3), 3u);
    EXPECT_EQ(target, (std::vector<char>{9, 'a', 'b', 'c', 'd', 'e'}));
}

TEST(ConnectionFactory, PicksTheKindByTheCaseSensitiveScheme)
{
    // Missing files make the file kind name the path it derived from the URI.
    struct Case {
        const char* uri;
        const char* opened_path;
    };
    // Only the lowercase "file:" prefix is removed. With any other scheme, including a drive
    // letter, "FILE" or "Rdtp", the whole URI is used as the file path, and "file:" alone names
    // the empty path.
    const Case files[] = {
        {"C:\\scans\\a.rxp", "C:\\scans\\a.rxp"},
        {"/no/such/a.rxp", "/no/such/a.rxp"},
        {"no-such-a.rxp", "no-such-a.rxp"},
        {"file:no-such-a.rxp", "no-such-a.rxp"},
        {"FILE:a.rxp", "FILE:a.rxp"},
        {"Rdtp:host", "Rdtp:host"},
        {"x/y:z", "x/y:z"},
        {"file:", ""},
    };
    for (const auto& c : files) {
        try {
            create_rconnection(c.uri, "", "");
            ADD_FAILURE() << c.uri << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Could not open \"" + std::string(c.opened_path) + "\" for reading!")
                << c.uri;
        }
    }

    // Lowercase network schemes give network connection objects without failing at creation; the
    // reads below fail instead.
    auto rdtp = create_rconnection("rdtp://127.0.0.1:20001", "", "");
    auto rddp = create_rconnection("rddp:", "", "");
    EXPECT_NE(dynamic_cast<scanlib::rdtp_rconnection*>(rdtp.get()), nullptr);
    EXPECT_NE(dynamic_cast<scanlib::rddp_rconnection*>(rddp.get()), nullptr);
    char b[4];
    for (auto* c : {rdtp.get(), rddp.get()}) {
        try {
            c->read(b, 4);
            ADD_FAILURE() << "network read did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("network sources are not supported"),
                      std::string::npos);
        }
    }
}

TEST(ConnectionFactory, TheConnectionItMakesAppliesOverrideTextWithTheGivenApplier)
{
    test_support::temp_folder folder;
    const auto stream = header_start + words({0xB1, 0xB2, 9});
    // folder.write returns the full path of the file it wrote.
    const std::string path = folder.write("scan.rxp", std::string(stream.begin(), stream.end()));
    const auto expected = header_start + words({0xA1, 0xA2, 0xA3, 9});

    // The text given to the factory, then the text of the side file.
    for (const bool side_file : {false, true}) {
        SCOPED_TRACE(side_file ? "side file" : "given text");
        if (side_file)
            folder.write("scan.pxp", "override");
        // The same file must open with and without the "file:" scheme.
        for (const std::string& uri : {"file:" + path, path}) {
            replacing_applier stand_in;
            auto c = basic_rconnection::create(uri, "", side_file ? "" : "override",
                                               stand_in.function());
            EXPECT_EQ(read_all(*c), expected) << uri;
            EXPECT_EQ(stand_in.calls, 1) << uri;
        }
    }
}

TEST(ConnectionFactory, UriScheme)
{
    // In these cases the scheme is the text before the first ':', only when that text is non-empty
    // and holds no '/', '?' or '#'; with no colon there is no scheme.
    EXPECT_EQ(scanlib::uri_scheme("file:a"), "file");
    EXPECT_EQ(scanlib::uri_scheme("C:\\a"), "C");
    EXPECT_EQ(scanlib::uri_scheme("/a:b"), "");
    EXPECT_EQ(scanlib::uri_scheme("a?b:c"), "");
    EXPECT_EQ(scanlib::uri_scheme("a#b:c"), "");
    EXPECT_EQ(scanlib::uri_scheme("abc"), "");
    EXPECT_EQ(scanlib::uri_scheme(":x"), "");
}

TEST(ReadConnection, ArbitraryStreamsSpliceAtEveryExplicitHeaderStartWhateverTheChunking)
{
    // Each seed gives a reproducible random stream, and SCOPED_TRACE names the seed that fails.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto uniform = [&](std::size_t lo, std::size_t hi) {
            return std::uniform_int_distribution<std::size_t>(lo, hi)(random);
        };
        // Words made mostly of the two that the watcher looks for, and now and then
        // a stray byte that shifts everything after it off the group boundaries.
        std::vector<char> stream;
        for (std::size_t i = uniform(0, 60); i != 0; --i) {
            const std::size_t kind = uniform(0, 9);
            // Kinds 0–3 (40%) give start groups, 4–7 id words, 8 a small word, and 9 a single
            // stray 0xFF byte.
            stream = stream + (kind < 4   ? words({0xFFFFFFFF})
                               : kind < 8 ? words({0x00010000})
                               : kind < 9 ? words({static_cast<std::uint32_t>(uniform(0, 3))})
                                          : bytes({0xFF}));
        }
        // 16 chunk sizes from 1 to 11 bytes, so chunks cut through words and header starts.
        std::vector<std::size_t> chunks(16);
        for (auto& chunk : chunks)
            chunk = uniform(1, 11);

        // The watcher's groups are the stream's words counted from its first byte.
        std::vector<char> expected;
        std::size_t splices = 0;
        const std::vector<char> marker = words({0x5A5A5A5A});
        // A model of the watcher: groups are 4 bytes counted from the stream's start and read high
        // byte first, so the id word's bytes 00 00 01 00 read as 0x00000100.
        for (std::size_t at = 0, armed = 0; at < stream.size(); at += 4) {
            const std::size_t end = std::min(at + 4, stream.size());
            expected.insert(expected.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(end));
            // A trailing partial group is passed through and can never complete a header start.
            if (end - at < 4)
                break;
            std::uint32_t group = 0;
            for (std::size_t j = at; j < end; ++j)
                group = (group << 8) | static_cast<unsigned char>(stream[j]);
            if (armed == 0) {
                armed = group == 0xFFFFFFFF;
            } else {
                armed = 0;
                if (group == 0x00000100) {
                    ++splices;
                    // The marker goes directly after the id word, where the applier's reply puts
                    // it.
                    expected = expected + marker;
                }
            }
        }

        // The stand-in takes the header start and a few more bytes and gives them
        // back with a marker after the id word.
        std::size_t calls = 0;
        std::size_t taken_by_applier = 0;
        const auto applier = [&](std::shared_ptr<basic_rconnection> in,
                                 std::shared_ptr<basic_wconnection> out, auto&) {
            ++calls;
            // At least the 8 header-start bytes the input gives again, plus up to 40 more, asked
            // for in reads of random size.
            std::vector<char> taken(8 + uniform(0, 40));
            std::size_t got = 0;
            while (got < taken.size()) {
                const std::size_t k = in->read(taken.data() + got, uniform(1, taken.size() - got));
                // The stream can end before taken is full; got then stays short of its size.
                if (k == 0)
                    break;
                got += k;
            }
            taken_by_applier += got;
            ASSERT_GE(got, 8u);
            ASSERT_EQ(std::vector<char>(taken.begin(), taken.begin() + 8), header_start);
            // The reply returns every taken byte after the marker, so the only net change is the
            // marker after the id word.
            const auto reply = header_start + marker +
                               std::vector<char>(taken.begin() + 8, taken.begin() +
                                                                      static_cast<std::ptrdiff_t>(got));
            out->write(reply.data(), reply.size());
        };
        auto c = std::make_shared<memory_rconnection>(stream, chunks, "override", applier);
        EXPECT_EQ(read_all(*c, uniform(1, 20)), expected);
        EXPECT_EQ(calls, splices);
        // Position counts the bytes handed out plus those the applier read, the repeated header
        // starts included.
        EXPECT_EQ(c->position(), expected.size() + taken_by_applier);
    }
}
