/*
 * Checks how PointCloudCounter and PointCloudImporter turn targets emitted by the engine into
 * points. It covers which echo kinds count, how coordinates widen to double, how reflectance is
 * rescaled by an extents packet seen earlier, and how the importer's fixed capacity is enforced.
 * emit imitates the engine by placing one target in the engine's list through engine_access and
 * calling on_target. extentsPacket builds raw words that dispatch feeds through the packet
 * consumer, so extents take effect exactly where they are dispatched between emits.
 */
#include "VostRxp/PointCloud.hpp"

#include "engine_access.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

using namespace VostRxp;
using scanlib::echo_kind;
using scanlib::target;

namespace {

// Emits one target the way the engine does: it is targets[target_count - 1].
void emit(scanlib::pointcloud& engine, const target& t, echo_kind kind)
{
    // on_target reads targets[target_count - 1], so a one-element list with a count of 1 makes t
    // the target it sees.
    engine_test::targets_of(engine).assign(1, t);
    engine_test::target_count_of(engine) = 1;
    engine.on_target(kind);
}

target withReflectance(float reflectance, float x = 1.0f, float y = 2.0f, float z = 3.0f)
{
    target t;
    t.x = x;
    t.y = y;
    t.z = z;
    t.reflectance = reflectance;
    return t;
}

// An explicit-header packet of (id, version) whose fifth and sixth body words are
// the reflectance bounds; extents has 9 body words, extents_1 11.
std::vector<std::uint32_t> extentsPacket(std::uint32_t version, float low, float high)
{
    // The packet is two header words plus the body: 11 words for version 0 and 13 for version 1.
    // Indices 6 and 7 hold the fifth and sixth body words.
    std::vector<std::uint32_t> words(2 + (version == 0 ? 9 : 11), 0);
    words[0] = 0xFFFFFFFF;
    words[1] = (57u << 16) | version;
    words[2 + 4] = std::bit_cast<std::uint32_t>(low);
    words[2 + 5] = std::bit_cast<std::uint32_t>(high);
    return words;
}

void dispatch(scanlib::basic_packets& consumer, const std::vector<std::uint32_t>& words)
{
    consumer.dispatch(words.data(), words.data() + words.size());
}

} // namespace

TEST(PointCloud, OnlyTheFirstOrOnlyTargetOfAShotBecomesAPoint)
{
    const struct {
        echo_kind kind;
        std::uint64_t counted;
    } cases[] = {{echo_kind::single, 1},
                 {echo_kind::first, 1},
                 {echo_kind::interior, 0},
                 {echo_kind::last, 0},
                 {echo_kind::none, 0},
                 {static_cast<echo_kind>(-1), 0}};
    for (const auto& c : cases) {
        PointCloudCounter counter;
        emit(counter, withReflectance(0.5f), c.kind);
        EXPECT_EQ(counter.numOfPoints(), c.counted) << static_cast<int>(c.kind);
    }
}

TEST(PointCloud, CounterAndImporterAgreeOverAShotOfThreeTargets)
{
    PointCloudCounter counter;
    PointCloudImporter importer(1);
    for (scanlib::pointcloud* engine : {static_cast<scanlib::pointcloud*>(&counter),
                                        static_cast<scanlib::pointcloud*>(&importer)}) {
        engine_test::targets_of(*engine) = {withReflectance(0.25f, 1, 1, 1),
                                            withReflectance(0.5f, 2, 2, 2),
                                            withReflectance(0.75f, 3, 3, 3)};
        const echo_kind kinds[] = {echo_kind::first, echo_kind::interior, echo_kind::last};
        for (std::uint64_t k = 0; k < 3; ++k) {
            // The count steps through 1, 2 and 3, so each call sees the next target as during one
            // shot; only the call with kind first may store.
            engine_test::target_count_of(*engine) = k + 1;
            engine->on_target(kinds[k]);
        }
    }
    EXPECT_EQ(counter.numOfPoints(), 1u);
    EXPECT_EQ(importer.numStored(), 1);
    EXPECT_EQ(importer.points().col(0), Eigen::Vector3d(1, 1, 1));
    EXPECT_EQ(importer.values()[0], 0.25f);
}

TEST(PointCloudImporter, StoresCoordinatesWidenedExactly)
{
    PointCloudImporter importer(2);
    // denorm_min and the other values are exact in double, so the widening is checked with exact
    // equality.
    const float x = 0.1f, y = -1234.567f, z = std::numeric_limits<float>::denorm_min();
    emit(importer, withReflectance(0.0f, x, y, z), echo_kind::single);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    emit(importer, withReflectance(0.0f, nan, nan, nan), echo_kind::first);
    const Eigen::Matrix3Xd points = importer.points();
    ASSERT_EQ(points.cols(), 2);
    EXPECT_EQ(points(0, 0), static_cast<double>(x));
    EXPECT_EQ(points(1, 0), static_cast<double>(y));
    EXPECT_EQ(points(2, 0), static_cast<double>(z));
    // A target the echo filter dropped keeps its place.
    EXPECT_TRUE(points.col(1).array().isNaN().all());
}

TEST(PointCloudImporter, MapsReflectanceToTheScansExtents)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        bool with_extents;
        std::uint32_t version;
        float low, high, reflectance, expected;
    } cases[] = {
        {"no extents: unchanged", false, 0, 0, 0, 0.37f, 0.37f},
        {"middle", true, 0, 10.0f, 50.0f, 30.0f, 0.5f},
        {"above: not clamped", true, 0, 10.0f, 50.0f, 60.0f, 1.25f},
        {"below: not clamped", true, 0, 10.0f, 50.0f, 0.0f, -0.25f},
        {"extents_1 as well", true, 1, 10.0f, 50.0f, 30.0f, 0.5f},
        {"equal bounds", true, 0, 10.0f, 10.0f, 20.0f, inf},
        {"equal bounds, below", true, 0, 10.0f, 10.0f, 0.0f, -inf},
    };
    for (const auto& c : cases) {
        PointCloudImporter importer(1);
        if (c.with_extents)
            dispatch(importer, extentsPacket(c.version, c.low, c.high));
        // The value is (reflectance - low) / (high - low). With bounds 10 and 50, 30 gives 20 / 40
        // = 0.5, 60 gives 1.25 and 0 gives -0.25. Equal bounds divide by zero, giving +inf for 20
        // and -inf for 0.
        emit(importer, withReflectance(c.reflectance), echo_kind::single);
        EXPECT_EQ(importer.values()[0], c.expected) << c.name;
    }
    PointCloudImporter importer(1);
    dispatch(importer, extentsPacket(0, 10.0f, 10.0f));
    emit(importer, withReflectance(10.0f), echo_kind::single);
    // With equal bounds and the reflectance at them, the quotient is 0 / 0, a NaN that EXPECT_EQ
    // could never match, so it is checked apart.
    EXPECT_TRUE(std::isnan(importer.values()[0]));
}

TEST(PointCloudImporter, ExtentsInTheStreamChangeOnlyLaterPoints)
{
    PointCloudImporter importer(2);
    // Emitted before any extents, this point keeps its raw 30; the point after the packet becomes
    // 0.5.
    emit(importer, withReflectance(30.0f), echo_kind::single);
    dispatch(importer, extentsPacket(0, 10.0f, 50.0f));
    emit(importer, withReflectance(30.0f), echo_kind::single);
    EXPECT_EQ(importer.values(), Eigen::Vector2f(30.0f, 0.5f));
}

TEST(PointCloudImporter, RefusesMorePointsThanItWasBuiltFor)
{
    PointCloudImporter importer(1);
    emit(importer, withReflectance(0.5f), echo_kind::single);
    // The second point exceeds the capacity of 1 and throws, leaving the stored point and its
    // value as they were.
    EXPECT_THROW(emit(importer, withReflectance(0.9f, 7, 7, 7), echo_kind::single),
                 std::runtime_error);
    EXPECT_EQ(importer.numStored(), 1);
    EXPECT_EQ(importer.points().col(0), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(importer.values()[0], 0.5f);

    // A capacity of 0 refuses even the first point.
    PointCloudImporter empty(0);
    EXPECT_THROW(emit(empty, withReflectance(0.5f), echo_kind::first), std::runtime_error);
}

TEST(PointCloudImporter, ACountBeyondWhatThreeCoordinatesCanIndexIsOutOfMemory)
{
    // The size is 28 bytes a point, past what 64 bits hold; it must not wrap around.
    try {
        // 3074457345618258603 points at 28 bytes each come to about 8.6e19 bytes, past 2^64 (about
        // 1.8e19). The expected message states the full size, 82096868207275 MiB, so a wrapped
        // product would show there.
        PointCloudImporter importer(std::size_t{0x2AAAAAAAAAAAAAABu});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "not enough memory for 3074457345618258603 points (82096868207275 MiB)");
    }
}
