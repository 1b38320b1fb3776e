// Comparing a result file with the truth of a simulation.
#pragma once

#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "crystal/crystal_model.hpp"
#include "output/euler.hpp"

namespace pelorin {

// A pattern that did not count as correct.
struct ScoreMiss {
  long long pattern = 0;
  bool solved = false;
  bool known = false;           // the truth has the pattern
  double misorientation = 0.0;  // degrees, when solved and known
};

struct ScoreSummary {
  long long patterns = 0;       // result lines
  long long truthPatterns = 0;  // patterns of the truth
  long long solved = 0;
  long long correct = 0;            // misorientation below the threshold
  double meanMisorientation = 0.0;  // degrees, over the correct ones
  double maxMisorientation = 0.0;
  double meanFit = 0.0;           // degrees, over the solved ones
  std::vector<ScoreMiss> misses;  // in result-file order
};

// Misorientation in degrees of two orientations under the crystal's symmetry.
double misorientation_degrees(const double a[3][3], const double b[3][3],
                              const CrystalModel& crystal);

// The truth: '#' lines and the column heads are passed over.
ScoreSummary score_results(std::istream& result, std::istream& truth, const CrystalModel& crystal,
                           double thresholdDegrees);

// Laue mode: every grain of the truth (pelorin-simulate --laue's grain file)
// against the grains of a Laue mode result file, pattern by pattern. Within a
// pattern the closest pairs below the threshold are matched first, each truth
// grain and each grain found at most once.
struct LaueScoreMiss {
  long long pattern = 0;
  int grain = 0;                // its number in the truth, or in the result file
  bool found = false;           // a grain of the result file, matched to no truth grain
  double misorientation = 0.0;  // degrees to the closest grain of the other side; -1 for none
};

struct LaueScoreSummary {
  long long patterns = 0;       // patterns of the result file
  long long truthPatterns = 0;  // patterns with a grain in the truth
  long long truthGrains = 0;
  long long foundGrains = 0;
  long long recovered = 0;          // truth grains matched below the threshold
  long long spurious = 0;           // grains found that match no truth grain
  double meanMisorientation = 0.0;  // degrees, over the matched pairs
  double maxMisorientation = 0.0;
  double meanFit = 0.0;  // degrees, over the grains found
  std::vector<LaueScoreMiss>
      misses;  // truth grains not recovered, then spurious grains, by pattern
};

// The truth: '#' lines and the column heads are passed over; the result file's
// eight header lines too.
LaueScoreSummary score_laue_results(std::istream& result, std::istream& truth,
                                    const CrystalModel& crystal, double thresholdDegrees);

// The whole tool: pelorin-score RESULT.res TRUTH.csv INPUT.pln [THRESHOLD_DEG] [--list].
// A result of fewer patterns than the truth is scored with a note on `err`
// ("23431 of 300000 patterns scored"). 0 on success; 2 for usage errors, unreadable files, an
// invalid .pln, or a .pln whose crystal is not the one recorded in the truth file's first line.
int run_score(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pelorin
