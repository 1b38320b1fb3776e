// Laue mode's files: a result line per grain, a spot file that tells each
// vector's grain and reflection, and a grain file with each grain's orientation
// in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/mat3.hpp"

namespace pelorin {

struct Grain {
  Mat3 orientation;                   // reduced by the crystal's symmetry, sample -> crystal
  float phi1 = 0, Phi = 0, phi2 = 0;  // Bunge angles in degrees, as written
  int used = 0;                       // vectors it explains
  double rms = 0;                     // degrees: root mean square angle to their reflections
  // The orientation written, in double precision: the unit quaternion of
  // quaternion_from_matrix (scalar first, q0 >= 0).
  std::array<double, 4> quaternion{1, 0, 0, 0};
};

// What the result and spot files report of one pattern.
struct LaueResult {
  std::int64_t pattern = 0;  // counted from 1
  int all = 0;               // the pattern's vectors (those with a direction)
  int countAsRead = 0;       // vectors in the file
  std::vector<Grain> grains;
  // Per vector of the file (number - 1): its grain (0 for none) and the
  // indices of the reflection that explains it.
  std::vector<int> grainOf;
  std::vector<std::array<int, kMaxBasis>> hkl;
};

// The result file's header with the grain column.
void write_laue_result_header(std::ostream& out, const std::string& inputName);
// One line per grain; a pattern without one gets the unsolved line.
void write_laue_result_lines(std::ostream& out, const LaueResult& result);

// "<name without .pln>_pln.spots" beside the result file of that name.
std::string spot_file_name(const std::string& resultName);
void write_spot_header(std::ostream& out, const std::string& inputName, int indexCount);
// One line per vector of the file: pattern, vector, grain and indexCount indices.
void write_spot_lines(std::ostream& out, const LaueResult& result, int indexCount);

// "<name without .pln>_pln.grains" beside the result file of that name.
std::string grain_file_name(const std::string& resultName);
void write_grain_header(std::ostream& out, const std::string& inputName);
// One line per grain: pattern, grain and the quaternion's four components, each
// in the shortest form that reads back as the same double.
void write_grain_lines(std::ostream& out, const LaueResult& result);

}  // namespace pelorin
