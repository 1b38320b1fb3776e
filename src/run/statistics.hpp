// Counters and sums over the patterns of a run, and their report.
#pragma once

#include <cstdint>

#include "run/console.hpp"

namespace pelorin {

// Sums are wide so that long runs neither overflow nor drift.
struct RunStatistics {
  std::int64_t patternsDone = 0;
  std::int64_t unsolvedCount = 0;
  std::int64_t vectorSum = 0;
  std::int64_t usedSum = 0;
  double fitSum = 0.0;
};

// Mode 0 resets the counters and sums (not patternsDone); any other mode prints.
void report_statistics(RunStatistics& stats, int mode, Console& console);

void count_unsolved(RunStatistics& stats);

// Only when statistics are switched on.
void accumulate_statistics(RunStatistics& stats, int printStatistics, int all, int used,
                           float fit);

}  // namespace pelorin
