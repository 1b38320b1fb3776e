// Tests of the result file: its name, its header and the per-pattern lines.
#include "output/result_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "common/constants.hpp"
#include "crystal/symmetry.hpp"
#include "support/rotations.hpp"

namespace pelorin {
namespace {

struct Writer {
  Writer() {
    crystal.symmetryCount = 24;
    default_cubic_rotations(crystal.symmetry.data());
  }
  void identity_only() {
    crystal.symmetryCount = 1;
    crystal.symmetry[0] = identity();
  }
  std::string line(std::int64_t i, int all, const Solution& solution) {
    std::ostringstream out;
    write_result_line(out, make_result_line(i, all, solution, crystal));
    return out.str();
  }
  CrystalModel crystal;
};

using testing_support::bunge;

TEST(ResultFile, NameReplacesTheExtension) {
  EXPECT_EQ(result_file_name("data.pln"), "data_pln.res");
  EXPECT_EQ(result_file_name("runs/run7.pln"), "runs/run7_pln.res");
  EXPECT_EQ(result_file_name("a.b.pln"), "a.b_pln.res");
}

TEST(ResultFile, HeaderLinesAreExact) {
  std::ostringstream out;
  write_result_header(out, "data.pln");
  const std::string rule = " " + std::string(55, '-') + "\n";
  EXPECT_EQ(out.str(), " " + std::string(55, '=') + "\n" + rule + "\n" +
                           " Pelorin : Solutions for data.pln\n" + "\n" + rule +
                           "         no      ph1_1     Phi   phi_2  used/all     fit\n" + rule);
}

TEST(ResultFile, LinesForSolvedAndUnsolvedPatterns) {
  const Mat3 tinyNegativePhi1 = [] {
    Mat3 p = identity();
    p(0, 1) = -1e-9f;
    return p;
  }();
  struct Case {
    const char* name;
    bool identityOnly;
    int all;
    Solution solution;
    const char* line;
  };
  const Case cases[] = {
      {"f = 2.3 of 7: two unmatched, fit arccos 0.94",
       false,
       7,
       {1, identity(), 2.3f, 5},
       "          1       0.00    0.00    0.00     5   7  19.948\n"},
      {"f = 0: every vector used, fit 0",
       false,
       4,
       {1, identity(), 0.0f, 4},
       "          1       0.00    0.00    0.00     4   4   0.000\n"},
      {"f just below all - 1: two used",
       false,
       7,
       {1, identity(), 5.9999f, 2},
       "          1       0.00    0.00    0.00     2   7  59.997\n"},
      {"one matched vector is unsolved",
       false,
       7,
       {1, identity(), 6.0f, 1},
       "          1      -1.00   -1.00   -1.00     0   7 999.999\n"},
      {"nothing stored",
       false,
       2,
       {0, identity(), 0.0f, 0},
       "          1      -1.00   -1.00   -1.00     0   2 999.999\n"},
      // Ten near-perfect matches whose cosines sum above 10: f falls below the
      // one unmatched vector, yet 10 are used and the fit is 0, not 24.62.
      {"10 of 11 with f just below 1",
       false,
       11,
       {1, identity(), 0.99999f, 10},
       "          1       0.00    0.00    0.00    10  11   0.000\n"},
      {"Bunge 30 40 50",
       true,
       3,
       {1, bunge(30, 40, 50), 0.0f, 3},
       "          1      30.00   40.00   50.00     3   3   0.000\n"},
      {"a tiny negative phi1 is 2 pi",
       true,
       3,
       {1, tinyNegativePhi1, 0.0f, 3},
       "          1     360.00    0.00    0.00     3   3   0.000\n"},
  };
  for (const Case& c : cases) {
    Writer w;
    if (c.identityOnly) w.identity_only();
    const std::string got = w.line(1, c.all, c.solution);
    EXPECT_EQ(got, c.line) << c.name;
    EXPECT_EQ(got.size(), 57u) << c.name;  // 56 columns and the line break
  }
}

TEST(ResultFile, PatternNumberFillsTenColumns) {
  Writer w;
  EXPECT_EQ(w.line(1234567890, 2, Solution{}),
            " 1234567890      -1.00   -1.00   -1.00     0   2 999.999\n");
}

// Used vectors and fit angle, exactly as written before the rounding to three
// decimals: q = (all - f) / used in double precision, limited to [-1, 1], and
// degrees with the single-precision pi (with the double pi the first row is
// 19.948442).
TEST(ResultFile, FitArithmetic) {
  struct Case {
    const char* name;
    int all;
    Solution solution;
    bool solved;
    int used;
    float fit;
  };
  const Case cases[] = {
      {"f = 2.3 of 7, five matched", 7, {1, identity(), 2.3f, 5}, true, 5, 19.948440551757812f},
      {"f = 0", 3, {1, identity(), 0.0f, 3}, true, 3, 0.0f},
      {"f slightly negative: q above 1 is 1", 4, {1, identity(), -1e-6f, 4}, true, 4, 0.0f},
      {"two matched", 7, {1, identity(), 5.9999f, 2}, true, 2, 59.99668502807617f},
      {"one matched is unsolved", 7, {1, identity(), 6.0f, 1}, false, 0, 0.0f},
      {"nothing stored", 7, {0, identity(), 0.0f, 5}, false, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const PatternFit r = pattern_fit(c.all, c.solution);
    EXPECT_EQ(r.solved, c.solved) << c.name;
    EXPECT_EQ(r.used, c.used) << c.name;
    EXPECT_EQ(r.fit, c.fit) << c.name;
  }
}

TEST(ResultFile, LineValuesBeforeRounding) {
  const CrystalModel crystal = Writer().crystal;
  const ResultLine solved = make_result_line(3, 7, {1, identity(), 2.3f, 5}, crystal);
  EXPECT_EQ(solved.pattern, 3);
  EXPECT_TRUE(solved.fit.solved);
  EXPECT_EQ(solved.fit.used, 5);
  EXPECT_NEAR(solved.fit.fit, 19.948, 1e-3);
  const ResultLine unsolved = make_result_line(4, 7, {1, identity(), 6.0f, 1}, crystal);
  EXPECT_FALSE(unsolved.fit.solved);
  EXPECT_EQ(unsolved.fit.used, 0);
  EXPECT_EQ(unsolved.phi1, -1.0f);
}

}  // namespace
}  // namespace pelorin
