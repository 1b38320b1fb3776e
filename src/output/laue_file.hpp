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
  int leftOut = 0;           // of them after the header's maximum, not searched
  std::vector<Grain> grains;
  // Per vector of the file searched (number - 1): its grain (0 for none) and
  // the indices of the reflection that explains it.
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
// One line per vector of the file searched: pattern, vector, grain and
// indexCount indices; before them, for a pattern with vectors left out, the
// line left_out_line gives.
void write_spot_lines(std::ostream& out, const LaueResult& result, int indexCount);
// The spot file's comment line, and the console's note, on the vectors of
// pattern `pattern` after the first `searched`.
std::string left_out_line(std::int64_t pattern, int leftOut, int searched);
std::string left_out_note(std::int64_t pattern, int leftOut, int searched);

// "<name without .pln>_pln.grains" beside the result file of that name.
std::string grain_file_name(const std::string& resultName);
void write_grain_header(std::ostream& out, const std::string& inputName);
// One line per grain: pattern, grain and the quaternion's four components, each
// in the shortest form that reads back as the same double.
void write_grain_lines(std::ostream& out, const LaueResult& result);

}  // namespace pelorin
