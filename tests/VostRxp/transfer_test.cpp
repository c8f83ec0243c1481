// The transfer into the host's records: what the host holds after a failure in
// either pass or in the transfer, when the scan changes between the passes, and
// when an allocation fails.

#include "VostRxp/Exports.hpp"
#include "VostRxp/PointCloud.hpp"

#include "host_log.hpp"
#include "sample_scan.hpp"
#include "scan_packets.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef VOST_TEST_WRAPPED_MALLOC
// The test program is linked with --wrap=malloc: the calls to malloc of its own
// objects, the front's and the libraries' come here; in a pass only Eigen's
// storage of the importer and of the host's records is taken from malloc. Armed,
// the call numbered fail_at from the arming fails once; with a limit, every call
// for more bytes fails, as under a process's memory limit; a hook runs once at the
// first call after it is set.
namespace {
std::size_t malloc_calls = 0;
std::size_t fail_at = 0; // 0: disarmed
std::size_t malloc_limit = 0; // 0: none
void (*first_malloc_hook)() = nullptr;
} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size)
{
    if (void (*hook)() = first_malloc_hook) {
        first_malloc_hook = nullptr;
        hook();
    }
    if (fail_at != 0 && ++malloc_calls == fail_at)
        return nullptr;
    if (malloc_limit != 0 && size > malloc_limit)
        return nullptr;
    return __real_malloc(size);
}
#endif

namespace {

using host_log::HostLog;

// Host records with contents of their own, none of the imported shapes.
struct Records {
    Eigen::MatrixXd points = Eigen::MatrixXd::Constant(2, 2, 7.0);
    Eigen::VectorXf values = Eigen::VectorXf::Constant(3, 1.0f);
    Eigen::MatrixXd pose = Eigen::MatrixXd::Constant(1, 3, 2.0);

    void expectUntouched() const
    {
        EXPECT_EQ(points, Eigen::MatrixXd::Constant(2, 2, 7.0));
        EXPECT_EQ(values, Eigen::VectorXf::Constant(3, 1.0f));
        EXPECT_EQ(pose, Eigen::MatrixXd::Constant(1, 3, 2.0));
    }
};

// A scan of `shots` shots with one echo each; only the tests that wrap malloc
// use it.
[[maybe_unused]] std::vector<char> scanOf(int shots)
{
    using namespace scan_packets;
    std::vector<test_support::rxp_packet> packets = {units(), square_wheel()};
    for (int i = 0; i < shots; ++i) {
        packets.push_back(shot(1000u * static_cast<unsigned>(i + 1), 1000, 0));
        packets.push_back(echo(5, 0));
    }
    packets.push_back(meas_stop());
    return test_support::rxp_bytes(packets);
}

#ifdef VOST_TEST_WRAPPED_MALLOC
// The scan the import pass is to find. The import pass opens the file before it
// builds the importer, whose point storage is the first malloc of the call, and
// reads nothing before; rewriting the file in place then changes what it reads.
std::string changed_path;
std::vector<char> changed_bytes;

void rewriteScan()
{
    std::ofstream out(changed_path, std::ios_base::binary | std::ios_base::trunc);
    out.write(changed_bytes.data(), static_cast<std::streamsize>(changed_bytes.size()));
}
#endif

} // namespace

TEST(Transfer, AScanThatChangesBetweenThePassesFailsAndTouchesNothing)
{
#ifndef VOST_TEST_WRAPPED_MALLOC
    GTEST_SKIP() << "needs the test program linked with --wrap=malloc";
#else
    const struct {
        const char* name;
        int counted, imported;
        const char* message;
    } cases[] = {
        {"fewer points in the import pass", 3, 2,
         "importPoints: the scan changed between counting and importing"},
        {"more points in the import pass", 2, 3,
         "PointCloudImporter::addPoint: the scan holds more points than counted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLog host;
        test_support::temp_folder folder;
        changed_path = folder.file("scan.rxp");
        const std::vector<char> counted = scanOf(c.counted);
        {
            std::ofstream out(changed_path, std::ios_base::binary);
            out.write(counted.data(), static_cast<std::streamsize>(counted.size()));
        }
        changed_bytes = scanOf(c.imported);
        Records records;
        first_malloc_hook = rewriteScan;
        EXPECT_FALSE(readRxp(changed_path, nullptr, records.points, nullptr, records.values,
                             records.pose));
        EXPECT_EQ(first_malloc_hook, nullptr); // the import pass began
        first_malloc_hook = nullptr;
        ASSERT_EQ(host.sink.lines.size(), 2u);
        EXPECT_EQ(host.sink.lines[0], std::string("[1][VostRxp] Error occured: ") + c.message + "\n");
        EXPECT_EQ(host.sink.lines[1], std::string("[1]") + c.message + "\n");
        records.expectUntouched();
    }
#endif
}

TEST(Transfer, TheImportersStorageMovesIntoTheRecords)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("sample.rxp");
    sample_scan::write(path, {2, 3});
    Eigen::MatrixXd points(3, 6), pose(2, 8);
    Eigen::VectorXf values(6);
    const double* pose_storage = pose.data();
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(points.rows(), 3);
    EXPECT_EQ(points.cols(), 6);
    EXPECT_EQ(values.size(), 6);
    // A pose record of 16 doubles keeps its storage and takes the 4 x 4 shape.
    EXPECT_EQ(pose.data(), pose_storage);
    EXPECT_EQ(pose.rows(), 4);

    // A second import into the same records gives the same contents.
    const Eigen::MatrixXd first_points = points;
    const Eigen::VectorXf first_values = values;
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(points, first_points);
    EXPECT_EQ(values, first_values);
}

TEST(Transfer, AFailedAllocationLeavesEveryRecordAsItWas)
{
#ifndef VOST_TEST_WRAPPED_MALLOC
    GTEST_SKIP() << "needs the test program linked with --wrap=malloc";
#else
    test_support::temp_folder folder;
    const std::string path = folder.file("sample.rxp");
    sample_scan::write(path, {2, 3});

    // Fail each allocation of readRxp in turn, until one run needs no more than
    // were failed: every failure gives false and leaves all three records whole
    // (their storage is read here and released at the end of each round). The
    // importer's two arrays say what they needed; any other allocation is named
    // by its exception.
    const std::string for_the_records = "not enough memory for 6 points (less than 1 MiB)";
    std::size_t failures = 0;
    std::size_t records_failures = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        HostLog host;
        Records records;
        malloc_calls = 0;
        fail_at = n;
        const bool imported =
            readRxp(path, nullptr, records.points, nullptr, records.values, records.pose);
        fail_at = 0;
        if (malloc_calls < n) {
            // This run got through without the failing call.
            ASSERT_TRUE(imported);
            EXPECT_EQ(records.points.cols(), 6);
            EXPECT_EQ(records.values.size(), 6);
            EXPECT_EQ(records.pose.rows(), 4);
            break;
        }
        ++failures;
        EXPECT_FALSE(imported);
        ASSERT_EQ(host.sink.lines.size(), 2u);
        if (host.sink.lines[1] == "[1]" + for_the_records + "\n") {
            ++records_failures;
            EXPECT_EQ(host.sink.lines[0], "[1][VostRxp] Error occured: " + for_the_records + "\n");
        } else {
            EXPECT_EQ(host.sink.lines[1], "[1]std::bad_alloc\n");
        }
        records.expectUntouched();
    }
    // The importer's points and values, and the new pose storage, at least.
    EXPECT_GE(failures, 3u);
    EXPECT_EQ(records_failures, 2u);
#endif
}

TEST(Transfer, AnImportBeyondTheMemoryLimitSaysHowMuchItNeeded)
{
#ifndef VOST_TEST_WRAPPED_MALLOC
    GTEST_SKIP() << "needs the test program linked with --wrap=malloc";
#else
    // Records of 100,000 points take 2.67 MiB, their points alone 2.29 MiB; the
    // passes themselves need far less than the limit.
    test_support::temp_folder folder;
    const std::string path = folder.file("scan.rxp");
    {
        const std::vector<char> bytes = scanOf(100000);
        std::ofstream out(path, std::ios_base::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const char* const message = "not enough memory for 100000 points (3 MiB)";
    HostLog host;
    Records records;
    malloc_limit = std::size_t{1} << 20;
    const bool imported =
        readRxp(path, nullptr, records.points, nullptr, records.values, records.pose);
    malloc_limit = 0;
    EXPECT_FALSE(imported);
    ASSERT_EQ(host.sink.lines.size(), 2u);
    EXPECT_EQ(host.sink.lines[0], std::string("[1][VostRxp] Error occured: ") + message + "\n");
    EXPECT_EQ(host.sink.lines[1], std::string("[1]") + message + "\n");
    records.expectUntouched();

    // The size as a large scan's import reports it, from the importer alone.
    malloc_limit = std::size_t{64} << 20;
    try {
        VostRxp::PointCloudImporter importer(10000000);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not enough memory for 10000000 points (267 MiB)");
    }
    malloc_limit = 0;
#endif
}
