// Large imports: every point of records large enough for their pages to be
// mapped in before the pass, and no thread of the library's own on the way:
// hosts run imports in pools of their own and rely on each export running
// wholly on the calling thread.

#include "VostRxp/Exports.hpp"
#include "VostRxp/PointCloud.hpp"

#include "engine_access.hpp"
#include "sample_scan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>

// Every thread started in this program comes through here, from the library's
// code and from the C++ run time's alike: a definition in the program comes
// before the C library's for every caller.
namespace {
std::atomic<int> threads_started{0};
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    ++threads_started;
    return next(thread, attributes, routine, argument);
}
#endif

using namespace VostRxp;

TEST(PointCloudImporter, StoresEveryPointOfLargeRecords)
{
    // Large enough for the records' pages to be mapped in ahead of the pass.
    constexpr std::size_t count = 300000;
    const struct {
        const char* name;
        std::size_t emitted;
    } cases[] = {{"every point stored", count}, {"importer dropped early", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloudImporter importer(count);
        for (std::size_t i = 0; i < c.emitted; ++i) {
            scanlib::target t;
            t.x = static_cast<float>(i);
            t.y = -static_cast<float>(i);
            t.z = 0.5f;
            t.reflectance = 0.25f;
            engine_test::targets_of(importer).assign(1, t);
            engine_test::target_count_of(importer) = 1;
            importer.on_target(scanlib::echo_kind::single);
        }
        ASSERT_EQ(importer.numStored(), static_cast<std::int64_t>(c.emitted));
        if (c.emitted != count)
            continue; // the importer goes with its records partly written
        const Eigen::MatrixXd points = importer.takePoints();
        const Eigen::VectorXf values = importer.takeValues();
        for (Eigen::Index i = 0; i < points.cols(); ++i) {
            ASSERT_EQ(points(0, i), static_cast<double>(static_cast<float>(i))) << i;
            ASSERT_EQ(points(1, i), -static_cast<double>(static_cast<float>(i))) << i;
            ASSERT_EQ(points(2, i), 0.5) << i;
            ASSERT_EQ(values[i], 0.25f) << i;
        }
    }
}

TEST(ReadRxp, StartsNoThread)
{
#if !defined(__linux__)
    GTEST_SKIP() << "counts the threads started through the C library's pthread_create";
#else
    // 200,000 points: records of 6.4 MB, well past the size at which an
    // import once mapped its pages in on a thread of its own.
    test_support::temp_folder folder;
    const std::string path = folder.file("large.rxp");
    sample_scan::write(path, {.lines = 200, .shots_per_line = 1000});

    // The check itself: a thread started the way the library would start one
    // (through the C++ run time) must be seen.
    const int before_probe = threads_started.load();
    std::thread([] {}).join();
    ASSERT_EQ(threads_started.load(), before_probe + 1);

    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    const int before = threads_started.load();
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(threads_started.load(), before);
    EXPECT_EQ(points.cols(), 200000);
#endif
}
