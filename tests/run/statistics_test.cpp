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

// Runs report_statistics with the given mode and returns the console output.
std::string report(RunStatistics& stats, int mode) {
  std::ostringstream out;
  std::istringstream in("");
  Console console(out, in);
  report_statistics(stats, mode, console);
  return out.str();
}

TEST(RunStatistics, ReportsAveragesOverTheSolvedPatterns) {
  RunStatistics stats;
  EXPECT_EQ(report(stats, 0), "");
  stats.patternsDone = 4;
  accumulate_statistics(stats, 1, 5, 4, 1.0f);
  accumulate_statistics(stats, 1, 6, 6, 2.0f);
  count_unsolved(stats);  // its vectors do not enter the averages
  accumulate_statistics(stats, 1, 7, 6, 3.0f);
  EXPECT_EQ(report(stats, 1), kUnsolved + "           1\n" +        //
                                  kVectors + "   6.000000    \n" +  //
                                  kUsed + "   5.333333    \n" +     //
                                  kFit + "   2.000000    \n" +      //
                                  "\n");
}

TEST(RunStatistics, ShowsNoAveragesWithoutASolvedPattern) {
  RunStatistics stats;
  EXPECT_EQ(report(stats, 2), kUnsolved + "           0\n\n");  // first pattern unreadable
  stats.patternsDone = 2;
  count_unsolved(stats);
  count_unsolved(stats);
  EXPECT_EQ(report(stats, 1), kUnsolved + "           2\n\n");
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

  report(stats, 0);
  EXPECT_EQ(stats.patternsDone, 3);
  EXPECT_EQ(stats.unsolvedCount, 0);
  EXPECT_EQ(stats.vectorSum, 0);
  EXPECT_EQ(stats.usedSum, 0);
  EXPECT_EQ(stats.fitSum, 0.0);
}

// A run of 10^8 patterns or more: counts and sums beyond 32 bits.
TEST(RunStatistics, LongRunsNeitherOverflowNorDrift) {
  RunStatistics stats;
  constexpr std::int64_t kSolved = 150'000'000;
  for (std::int64_t k = 0; k < 1000; ++k) accumulate_statistics(stats, 1, 32, 31, 0.1f);
  // The rest in bulk: what 150 million such lines add up to.
  stats.vectorSum = 32 * kSolved;
  stats.usedSum = 31 * kSolved;
  stats.fitSum = static_cast<double>(0.1f) * kSolved;
  stats.patternsDone = kSolved + 2'000'000'000;
  stats.unsolvedCount = 2'000'000'000;
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  report_statistics(stats, 1, console);
  EXPECT_EQ(out.str(),
            " Number of unsolved patterns :                2000000000\n"
            " Average number of scattering vectors :         32.00000    \n"
            " Average number of used scattering vectors :    31.00000    \n"
            " Average fit :                                 0.1000000    \n\n");
}

}  // namespace
}  // namespace pelorin
