// Arbitrary bytes written as a scan file, with an override file beside it when the
// input holds one, and imported by the plug-in's two passes: counting, then
// importing through the point-cloud engine. A bad scan ends in an exception
// derived from std::exception (the plug-in reports the scan as failed); a scan
// that imports must give records of consistent shapes. Anything else, a sanitizer
// report or a non-standard exception included, is a finding.

#include "VostRxp/Import.hpp"
#include "fuzz_support.hpp"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz_support::import_input input = fuzz_support::split_import_input(data, size);
    const std::filesystem::path& folder = fuzz_support::scratch_folder();
    const std::filesystem::path scan = folder / "scan.rxp";
    const std::filesystem::path override_file = folder / "scan.pxp";
    fuzz_support::write_file(scan, input.scan);
    if (input.with_override)
        fuzz_support::write_file(override_file, input.override_text);
    else
        std::filesystem::remove(override_file);

    Eigen::MatrixXd points;
    Eigen::VectorXf values;
    Eigen::MatrixXd pose;
    bool imported = false;
    try {
        imported = VostRxp::importPoints(scan.string(), points, values, pose);
    } catch (const std::exception&) {
        return 0;
    }
    if (!imported) {
        if (points.size() != 0 || values.size() != 0 || pose.size() != 0)
            fuzz_support::wrong_result("a scan without points changed the records");
        return 0;
    }
    if (points.rows() != 3 || points.cols() == 0 || points.cols() != values.size())
        fuzz_support::wrong_result("points " + std::to_string(points.rows()) + " x " +
                                   std::to_string(points.cols()) + " with " +
                                   std::to_string(values.size()) + " values");
    if (pose != VostRxp::scanPose())
        fuzz_support::wrong_result("the pose is not the scan's fixed pose");
    return 0;
}
