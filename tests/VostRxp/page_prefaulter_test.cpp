// The records' pages are mapped in beside the import; the records themselves
// must come out as if nothing ran beside it.

#include "VostRxp/PagePrefaulter.hpp"
#include "VostRxp/PointCloud.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace VostRxp;

TEST(PagePrefaulter, LeavesWhatIsWrittenBesideItUntouched)
{
    // Large enough for the thread to start; written while it runs, from both
    // ends, as an import and a retry of the same storage might.
    constexpr std::size_t words = std::size_t{3} << 20;
    const auto first = std::make_unique<std::uint32_t[]>(words);
    const auto second = std::make_unique<std::uint32_t[]>(words / 3);
    PagePrefaulter prefaulter;
    prefaulter.start({first.get(), words * sizeof(std::uint32_t)},
                     {second.get(), words / 3 * sizeof(std::uint32_t)});
    for (std::size_t i = 0; i < words; ++i)
        first[words - 1 - i] = static_cast<std::uint32_t>(i * 2654435761u);
    for (std::size_t i = 0; i < words / 3; ++i)
        second[i] = static_cast<std::uint32_t>(~i);
    prefaulter.stop();
    prefaulter.stop(); // a second stop is harmless

    for (std::size_t i = 0; i < words; ++i)
        ASSERT_EQ(first[words - 1 - i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
    for (std::size_t i = 0; i < words / 3; ++i)
        ASSERT_EQ(second[i], static_cast<std::uint32_t>(~i)) << i;
}

TEST(PointCloudImporter, StoresEveryPointOfRecordsLargeEnoughToPrefault)
{
    // Enough points for the pages to be mapped in beside the import.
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
            importer.targets.assign(1, t);
            importer.target_count = 1;
            importer.on_target(scanlib::echo_kind::single);
        }
        ASSERT_EQ(importer.numStored(), static_cast<std::int64_t>(c.emitted));
        if (c.emitted != count)
            continue; // the importer goes while its pages may still be mapped in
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
