// Counters and sums over the patterns of a run, and their report.
#pragma once

#include <cstdint>

#include "console/console.hpp"

namespace pelorin {

// Sums are wide so that long runs neither overflow nor drift.
struct RunStatistics {
  std::int64_t patternsDone = 0;
  std::int64_t unsolvedCount = 0;
  std::int64_t vectorSum = 0;
  std::int64_t usedSum = 0;
  double fitSum = 0.0;
};

// The counters and sums to zero (not patternsDone).
void reset_statistics(RunStatistics& stats);

// The unsolved count and the averages over the solved patterns.
void report_statistics(const RunStatistics& stats, Console& console);

void count_unsolved(RunStatistics& stats);

// Only when statistics are switched on.
void accumulate_statistics(RunStatistics& stats, int printStatistics, int all, int used, float fit);

}  // namespace pelorin
