#pragma once

// The packet consumers of the two import passes. PointCloud decides which of the
// engine's targets become points of the host's cloud: the first (or only) target
// of every shot. The counter counts them; the importer stores them into arrays
// sized by that count.

#include "pointcloud/pointcloud.hpp"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace VostRxp {

class PointCloud : public scanlib::pointcloud {
protected:
    // Shot times stay counter times: emission is not held back waiting for a
    // synchronised clock. `reads` is the pass's own.
    explicit PointCloud(scanlib::consumer_reads reads);
    // Whether a reported target becomes a point. Each pass's own on_target asks,
    // so that a point costs it no further virtual call. Neither calls the
    // engine's default on_target: it only writes to a CSV stream, and none is
    // ever attached to the passes' own objects, so its test would cost every
    // target two loads and two branches for nothing.
    static bool isPoint(scanlib::echo_kind kind)
    {
        return static_cast<unsigned>(kind) <= static_cast<unsigned>(scanlib::echo_kind::first);
    }
};

class PointCloudCounter final : public PointCloud {
public:
    // Only the number of targets counts here, not where they are.
    static constexpr scanlib::consumer_reads reads{.beams = false, .details = false};

    PointCloudCounter();
    std::uint64_t numOfPoints() const { return count; }

    void on_target(scanlib::echo_kind kind) override
    {
        if (isPoint(kind))
            ++count;
    }

private:
    std::uint64_t count = 0;
};

class PointCloudImporter final : public PointCloud {
public:
    // Only a shot's first target becomes a point, and only its place and value
    // (addPoint): the importer, made by the import pass alone, never gets a
    // CSV stream.
    static constexpr scanlib::consumer_reads reads{.later_targets = false, .details = false};

    // Room for exactly pointCount points; std::runtime_error "not enough memory for
    // <count> points (<size> MiB)" when that cannot be had.
    explicit PointCloudImporter(std::size_t pointCount);

    Eigen::MatrixXd points() const { return pointMatrix; }
    Eigen::VectorXf values() const { return valueVector; }
    // The storage itself, for the host's records; the importer keeps none.
    Eigen::MatrixXd takePoints() { return std::move(pointMatrix); }
    Eigen::VectorXf takeValues() { return std::move(valueVector); }
    // Points stored so far; the pass compares it with the count it was built for.
    std::int64_t numStored() const { return stored; }

    void on_target(scanlib::echo_kind kind) override
    {
        if (isPoint(kind))
            addPoint(targets[target_count - 1]);
    }
    void on_extents(const scanlib::packet_view_t<scanlib::catalogue_index::extents>& view) override;
    void on_extents_1(
        const scanlib::packet_view_t<scanlib::catalogue_index::extents_1>& view) override;

private:
    // Inline, as on_target is: the pass stores a point without a call.
    void addPoint(const scanlib::target& t)
    {
        // More points than the counting pass found: the file changed between the
        // passes. Nothing may be written beyond the arrays.
        if (stored >= pointMatrix.cols()) [[unlikely]]
            tooManyPoints();
        const Eigen::Index i = stored;
        pointMatrix(0, i) = t.x;
        pointMatrix(1, i) = t.y;
        pointMatrix(2, i) = t.z;
        valueVector[i] = (t.reflectance - valueMin) / (valueMax - valueMin);
        stored = i + 1;
    }
    [[noreturn]] static void tooManyPoints();

    // 3 x N, in the host's record type so that its storage can move there.
    Eigen::MatrixXd pointMatrix;
    Eigen::VectorXf valueVector;
    float valueMin = 0.0f;
    float valueMax = 1.0f;
    std::int64_t stored = 0;
};

} // namespace VostRxp
