// Laue-mode input files written by the tests: a header, then patterns of
// sample-frame vectors.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "indexing/grain_fit.hpp"

namespace pelorin::testing_support {

// The header's lines (ending with a line end), _PatternData, then each pattern
// with its count and its vectors to 7 decimals.
inline void write_laue_input(const std::filesystem::path& file, const std::string& header,
                             const std::vector<std::vector<Vec3d>>& patterns) {
  std::ofstream pln(file, std::ios::binary | std::ios::trunc);
  pln << header << "_PatternData\n";
  for (size_t p = 0; p < patterns.size(); ++p) {
    pln << "Pattern " << p + 1 << "\n" << patterns[p].size() << "\n";
    for (const Vec3d& v : patterns[p]) {
      char line[96];
      std::snprintf(line, sizeof line, "%.7f %.7f %.7f\n", v[0], v[1], v[2]);
      pln << line;
    }
  }
}

// Patterns of 3, 999, 1000 and 1024 vectors along one direction, the last as
// many as _MaximumVectorsPerPattern allows: none makes a grain.
inline std::vector<std::vector<Vec3d>> long_unsolved_patterns() {
  std::vector<std::vector<Vec3d>> patterns;
  for (size_t n : {3, 999, 1000, 1024}) patterns.emplace_back(n, Vec3d{0.6, 0.0, 0.8});
  return patterns;
}
inline const char* const kLongUnsolvedHeader = "_MaximumVectorsPerPattern\n1024\n";

}  // namespace pelorin::testing_support
