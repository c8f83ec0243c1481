#pragma once

// The plug-in's contract with its host: four functions with undecorated names.
// They exchange C++ objects (std::string, Eigen records, Log), so host and
// plug-in are built with one compiler, standard library and C runtime heap.

#include <Eigen/Core>

#include <string>

class Log;

#if defined(_WIN32)
#define VOSTRXP_EXPORT extern "C" __declspec(dllexport)
#else
#define VOSTRXP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A scan file always holds one scan. The argument is not read.
VOSTRXP_EXPORT int numOfScansRxp(const void* unused);

// Imports the scan at `path`: points (3 x N, x y z of the first target of each
// shot with echoes), values (N reflectances mapped to the scan's extents) and the
// pose (4 x 4). False when the scan yields no point (records untouched) or when
// the import fails; a failure is logged at level 1 on the installed Log. The
// second and fourth arguments are not read.
VOSTRXP_EXPORT bool readRxp(const std::string& path, const void* unused1, Eigen::MatrixXd& points,
                            const void* unused2, Eigen::VectorXf& values, Eigen::MatrixXd& pose);

// The Log that receives the plug-in's lines; null restores the plug-in's own,
// which writes nowhere. The plug-in does not take ownership.
VOSTRXP_EXPORT void setLogInstance(Log* log);

// The plug-in interface version. The argument is not read.
VOSTRXP_EXPORT int version(const void* unused);
