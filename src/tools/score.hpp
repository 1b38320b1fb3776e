// Comparing a result file with the truth of a simulation.
#pragma once

#include <array>
#include <istream>
#include <string>

#include "crystal/crystal_model.hpp"
#include "output/euler.hpp"

namespace pelorin {

struct ScoreSummary {
  long long patterns = 0;  // result lines
  long long solved = 0;
  long long correct = 0;   // misorientation below the threshold
  double meanMisorientation = 0.0;  // degrees, over the correct ones
  double maxMisorientation = 0.0;
  double meanFit = 0.0;             // degrees, over the solved ones
};

// Misorientation in degrees of two orientations under the crystal's symmetry.
double misorientation_degrees(const double a[3][3], const double b[3][3],
                              const CrystalModel& crystal);

ScoreSummary score_results(std::istream& result, std::istream& truth, const CrystalModel& crystal,
                           double thresholdDegrees);

}  // namespace pelorin
