// The default report of a target: one line of comma-separated text on the
// attached stream, if any.

#include "pointcloud/pointcloud.hpp"

#include <iomanip>
#include <ostream>

namespace scanlib {

void pointcloud::write_csv_target(echo_kind)
{
    if (!csv.header_written) {
        if (csv_stream)
            *csv_stream << "X, Y, Z, targetcount, time, echo_range, amplitude, reflectance, "
                           "deviation, lineend, red, green, blue, temperature\n";
        // Also without a stream: one attached later gets no header.
        csv.header_written = true;
    }
    if (!csv_stream)
        return;
    std::ostream& out = *csv_stream;
    const target& t = targets[target_count - 1];
    out << std::setprecision(8) << std::setw(10) << t.x << ',' << std::setw(10) << t.y << ','
        << std::setw(10) << t.z << ',' << target_count - 1 << ',' << std::setprecision(12)
        << t.time << ',' << t.echo_range << ',' << std::setprecision(4) << t.amplitude << ','
        << t.reflectance << ',' << t.deviation << ',' << (t.lineend ? '1' : '0') << std::endl;
}

} // namespace scanlib
