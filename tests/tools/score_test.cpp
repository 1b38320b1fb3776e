// Tests of scoring a result file against the truth of a simulation.
#include "tools/score.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "crystal/symmetry.hpp"

namespace pelorin {
namespace {

// An unsolved line (used 0, fit 999.999) is a pattern but neither solved nor in
// the mean fit.
TEST(Score, UnsolvedLineIsCountedButNotSolved) {
  CrystalModel crystal;
  crystal.symmetryCount = 24;
  default_cubic_rotations(crystal.symmetry.data());
  std::string result;
  for (int k = 0; k < 8; ++k) result += " header\n";
  result += "          1      30.00   40.00   50.00     8   8   0.500\n";
  result += "          2      -1.00   -1.00   -1.00     0   8 999.999\n";
  std::istringstream res(result);
  std::istringstream truth(
      "pattern,phi1,Phi,phi2,n_true,n_outliers\n1,30,40,50,8,0\n2,10,20,30,8,0\n");
  const ScoreSummary s = score_results(res, truth, crystal, 2.0);
  EXPECT_EQ(s.patterns, 2);
  EXPECT_EQ(s.solved, 1);
  EXPECT_EQ(s.correct, 1);
  EXPECT_NEAR(s.meanFit, 0.5, 1e-9);
  EXPECT_NEAR(s.meanMisorientation, 0.0, 1e-3);
}

}  // namespace
}  // namespace pelorin
