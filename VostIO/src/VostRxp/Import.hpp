#pragma once

// The two passes over a scan behind readRxp: counting the points, then importing
// exactly that many into the host's records.

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace scanlib {
class basic_packets;
class decoder_rxpmarker;
} // namespace scanlib

namespace VostRxp {

class PointCloudCounter;
class PointCloudImporter;

// "file:" followed by the path, unchanged.
std::string makeFileUri(const std::string& path);

// The counting pass: the number of points the scan yields.
std::uint64_t countPoints(const std::string& path);

// Counts, imports and writes the records: points (3 x N), values (N) and the
// pose. False, with the records untouched, when the scan yields no point.
bool importPoints(const std::string& path, Eigen::MatrixXd& points, Eigen::VectorXf& values,
                  Eigen::MatrixXd& pose);

// The fixed pose of every scan: +90 degrees about z.
Eigen::Matrix4d scanPose();

// Hands every packet of the decoder's stream to the consumer, the stream's last
// packet included; a last packet cut off before the end of its fixed part is
// dropped, as the recording was interrupted while it was written. An expanding
// consumer gets the last packet through dispatch_last. The passes' own
// consumers take the way readRxp's passes take, their common packets past the
// general dispatch.
void dispatchAll(scanlib::decoder_rxpmarker& decoder, scanlib::basic_packets& consumer);
void dispatchAll(scanlib::decoder_rxpmarker& decoder, PointCloudCounter& counter);
void dispatchAll(scanlib::decoder_rxpmarker& decoder, PointCloudImporter& importer);

} // namespace VostRxp
