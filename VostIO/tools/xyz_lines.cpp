/*
 * Prints each point as one text line. Four floats are formatted with std::to_chars into a stack
 * buffer, and the line is written with one fwrite.
 */
#include "xyz_lines.hpp"

#include <charconv>
#include <cstddef>

void write_xyz_lines(std::FILE* out, const Eigen::MatrixXd& points, const Eigen::VectorXf& values)
{
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        // Four floats of at most 15 characters each, their separators and the newline.
        char line[80];
        char* const end = line + sizeof line;
        char* next = line;
        for (const float number : {static_cast<float>(points(0, i)), static_cast<float>(points(1, i)),
                                   static_cast<float>(points(2, i)), values[i]}) {
            next = std::to_chars(next, end, number).ptr;
            *next++ = ' ';
        }
        // The last separator becomes the newline.
        next[-1] = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(next - line), out);
    }
}
