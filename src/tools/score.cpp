// Comparing a result file with the truth of a simulation.
#include "tools/score.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <unordered_map>

namespace pelorin {

namespace {
constexpr double kPiD = 3.14159265358979323846;
}

// Each symmetry operator is applied to A B^T through the trace, and the largest trace gives the
// smallest angle through arccos((trace - 1) / 2). For example, a trace of 3 gives 0 degrees and a
// trace of 2 gives 60 degrees.
double misorientation_degrees(const double a[3][3], const double b[3][3],
                              const CrystalModel& crystal) {
  double d[3][3];  // A B^T
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1] + a[i][2] * b[j][2];
  double best = -1.0;
  for (int s = 0; s < crystal.symmetryCount; ++s) {
    const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
    double t = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) t += static_cast<double>(op(i, k)) * d[i][k];
    best = std::max(best, t);
  }
  // The clamp keeps rounding beyond [-1, 1] from producing NaN. With no symmetry operators, best
  // stays -1 and the result is 180 degrees.
  return std::acos(std::clamp((best - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPiD;
}

ScoreSummary score_results(std::istream& result, std::istream& truth, const CrystalModel& crystal,
                           double thresholdDegrees) {
  // Truth rows are keyed by pattern number. Commas become spaces, so comma- or space-separated
  // rows both parse. A row without a number and three angles is skipped, and a repeated number
  // keeps its last row.
  std::unordered_map<long long, std::array<double, 3>> known;
  std::string line;
  std::getline(truth, line);  // column heads
  while (std::getline(truth, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    long long n;
    double a, b, c;
    if (s >> n >> a >> b >> c) known[n] = {a, b, c};
  }
  ScoreSummary sum;
  double fitSum = 0.0, misSum = 0.0;
  // Passes over the eight header lines of the result file, or fewer if the file ends first.
  for (int k = 0; k < 8 && std::getline(result, line); ++k) {
  }
  while (std::getline(result, line)) {
    std::istringstream s(line);
    long long n;
    double phi1, Phi, phi2, fit;
    int used, all;
    if (!(s >> n >> phi1 >> Phi >> phi2 >> used >> all >> fit)) continue;
    ++sum.patterns;
    // A line with used == 0 counts as a pattern but not as solved. A solved line with no truth row
    // counts toward meanFit but can never count as correct.
    if (used == 0) continue;
    ++sum.solved;
    fitSum += fit;
    const auto it = known.find(n);
    if (it == known.end()) continue;
    double a[3][3], b[3][3];
    bunge_matrix(phi1, Phi, phi2, a);
    bunge_matrix(it->second[0], it->second[1], it->second[2], b);
    const double m = misorientation_degrees(a, b, crystal);
    if (m < thresholdDegrees) {
      ++sum.correct;
      misSum += m;
      sum.maxMisorientation = std::max(sum.maxMisorientation, m);
    }
  }
  if (sum.correct > 0) sum.meanMisorientation = misSum / static_cast<double>(sum.correct);
  if (sum.solved > 0) sum.meanFit = fitSum / static_cast<double>(sum.solved);
  return sum;
}

}  // namespace pelorin
