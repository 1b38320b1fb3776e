// Tests of the run statistics: counting, summing, resetting and the printed report.
#include "run/statistics.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pelorin {
namespace {

// Labels: the first is 43 characters, the other three 44, each after the leading blank.
const std::string kUnsolved = " Number of unsolved patterns :" + std::string(14, ' ');
const std::string kVectors = " Average number of scattering vectors :" + std::string(6, ' ');
const std::string kUsed = " Average number of used scattering vectors : ";
const std::string kFit = " Average fit :" + std::string(31, ' ');

// Runs report_statistics and returns the console output.
std::string report(const RunStatistics& stats) {
  std::ostringstream out;
  std::istringstream in("");
  Console console(out, in);
  report_statistics(stats, console);
  return out.str();
}

TEST(RunStatistics, ReportsAveragesOverTheSolvedPatterns) {
  RunStatistics stats;
  stats.patternsDone = 4;
  accumulate_statistics(stats, 1, 5, 4, 1.0f);
  accumulate_statistics(stats, 1, 6, 6, 2.0f);
  count_unsolved(stats);  // its vectors do not enter the averages
  accumulate_statistics(stats, 1, 7, 6, 3.0f);
  EXPECT_EQ(report(stats), kUnsolved + "           1\n" +        //
                               kVectors + "   6.000000    \n" +  //
                               kUsed + "   5.333333    \n" +     //
                               kFit + "   2.000000    \n" +      //
                               "\n");
}

TEST(RunStatistics, ShowsNoAveragesWithoutASolvedPattern) {
  RunStatistics stats;
  EXPECT_EQ(report(stats), kUnsolved + "           0\n\n");  // first pattern unreadable
  stats.patternsDone = 2;
  count_unsolved(stats);
  count_unsolved(stats);
  EXPECT_EQ(report(stats), kUnsolved + "           2\n\n");
}

TEST(RunStatistics, SumsOnlyWhenSwitchedOnAndResetKeepsPatternsDone) {
  RunStatistics stats;
  stats.patternsDone = 3;
  accumulate_statistics(stats, 0, 5, 4, 1.0f);
  count_unsolved(stats);
  EXPECT_EQ(stats.vectorSum, 0);
  EXPECT_EQ(stats.usedSum, 0);
  EXPECT_EQ(stats.fitSum, 0.0);
  EXPECT_EQ(stats.unsolvedCount, 1);

  accumulate_statistics(stats, -1, 5, 4, 1.5f);  // any value other than 0 switches on
  EXPECT_EQ(stats.vectorSum, 5);
  EXPECT_EQ(stats.usedSum, 4);
  EXPECT_EQ(stats.fitSum, 1.5);

  reset_statistics(stats);
  EXPECT_EQ(stats.patternsDone, 3);
  EXPECT_EQ(stats.unsolvedCount, 0);
  EXPECT_EQ(stats.vectorSum, 0);
  EXPECT_EQ(stats.usedSum, 0);
  EXPECT_EQ(stats.fitSum, 0.0);
}

// Counts and sums of long runs: every line adds to wide sums, so ten million
// fits of 0.1 add up to their exact total (a single-precision sum would end
// far off), and counts that pass 32 bits keep counting.
TEST(RunStatistics, LongRunsNeitherOverflowNorDrift) {
  RunStatistics stats;
  constexpr std::int64_t kLines = 10'000'000;
  for (std::int64_t k = 0; k < kLines; ++k) accumulate_statistics(stats, 1, 32, 31, 0.1f);
  EXPECT_EQ(stats.vectorSum, 32 * kLines);
  EXPECT_EQ(stats.usedSum, 31 * kLines);
  EXPECT_NEAR(stats.fitSum, static_cast<double>(0.1f) * kLines, 1e-9 * kLines);

  // Past 2^31: the sums and the unsolved count carry on beyond 32 bits.
  constexpr std::int64_t kBelow32Bits = (std::int64_t{1} << 31) - 2;
  stats.vectorSum = kBelow32Bits;
  stats.unsolvedCount = kBelow32Bits;
  for (int k = 0; k < 4; ++k) {
    accumulate_statistics(stats, 1, 32, 31, 0.1f);
    count_unsolved(stats);
  }
  EXPECT_EQ(stats.vectorSum, kBelow32Bits + 4 * 32);
  EXPECT_EQ(stats.unsolvedCount, kBelow32Bits + 4);

  stats.vectorSum = 32 * (kLines + 4);  // every solved line had 32 vectors
  stats.patternsDone = (kLines + 4) + stats.unsolvedCount;
  EXPECT_EQ(report(stats),
            " Number of unsolved patterns :                2147483650\n"
            " Average number of scattering vectors :         32.00000    \n"
            " Average number of used scattering vectors :    31.00000    \n"
            " Average fit :                                 0.1000000    \n\n");
}

}  // namespace
}  // namespace pelorin
