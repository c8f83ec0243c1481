#pragma once

// The imported records as ASCII XYZ, the text form point-cloud viewers read.

#include <Eigen/Core>

#include <cstdio>

// One "x y z value" line per point, in the records' order. Each number is the
// shortest text that reads back as the same float: the coordinates are floats
// widened to double, so nothing is lost.
void write_xyz_lines(std::FILE* out, const Eigen::MatrixXd& points, const Eigen::VectorXf& values);
