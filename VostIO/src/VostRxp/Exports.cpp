/*
 * Exported plug-in functions. readRxp runs the import and turns any std::exception into false plus
 * two level 1 lines on the installed Log.
 */
#include "VostRxp/Exports.hpp"

#include "VostRxp/Import.hpp"

#include "VostCore/Log/Log.hpp"

#include <exception>

VOSTRXP_EXPORT int numOfScansRxp(const void*) { return 1; }

VOSTRXP_EXPORT bool readRxp(const std::string& path, const void*, Eigen::MatrixXd& points,
                            const void*, Eigen::VectorXf& values, Eigen::MatrixXd& pose)
{
    try {
        return VostRxp::importPoints(path, points, values, pose);
    } catch (const std::exception& e) {
        {
            LogLine line(*logInstance, 1);
            line << "[VostRxp] Error occured: " << e.what();
            line.end(true);
        }
        // The host may have swapped its Log meanwhile: look again.
        LogLine line(*logInstance, 1);
        line << e.what();
        line.end(true);
        return false;
    }
}

// A null argument falls back to defaultLog, so logInstance is never null after this call.
VOSTRXP_EXPORT void setLogInstance(Log* log) { logInstance = log ? log : &defaultLog; }

VOSTRXP_EXPORT int version(const void*) { return 8000; }
