// Counters and sums over the patterns of a run, and their report.
#include "run/statistics.hpp"

#include "common/layout.hpp"

namespace pelorin {

void reset_statistics(RunStatistics& stats) {
  stats.unsolvedCount = 0;
  stats.vectorSum = 0;
  stats.usedSum = 0;
  stats.fitSum = 0.0;
}

void report_statistics(const RunStatistics& stats, Console& console) {
  console.line(" Number of unsolved patterns :              " + free_int(stats.unsolvedCount));
  const std::int64_t solved = stats.patternsDone - stats.unsolvedCount;
  if (solved > 0) {
    const double n = static_cast<double>(solved);
    const auto average = [n](double sum) { return free_real(static_cast<float>(sum / n)); };
    console.line(" Average number of scattering vectors :      " +
                 average(static_cast<double>(stats.vectorSum)));
    console.line(" Average number of used scattering vectors : " +
                 average(static_cast<double>(stats.usedSum)));
    console.line(" Average fit :                               " + average(stats.fitSum));
  }
  console.empty_line();
}

void count_unsolved(RunStatistics& stats) { ++stats.unsolvedCount; }

void accumulate_statistics(RunStatistics& stats, int printStatistics, int all, int used,
                           float fit) {
  if (printStatistics == 0) return;
  stats.vectorSum += all;
  stats.usedSum += used;
  stats.fitSum += static_cast<double>(fit);
}

}  // namespace pelorin
