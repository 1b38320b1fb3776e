// The per-pattern step of the job: a strategy over one pattern, then its
// result line.
#include "run/pattern_indexer.hpp"

#include <algorithm>
#include <bit>

namespace pelorin {

PatternIndexer::PatternIndexer(const RunTables& tables)
    : tables_(tables),
      candidates_(pattern_, tables.reflections, tables.settings.cosP2, solution_),
      indexer_{tables.settings, tables.crystal, tables.angles, scratch_, candidates_} {
  scratch_.voteExponent = vote_exponent(tables.reflections);
}

ResultLine PatternIndexer::index(std::int64_t i, const Pattern& pattern) {
  pattern_ = pattern;
  solution_.count = 0;
  if (pattern_.vectorCount >= 3) index_pattern(indexer_);
  return make_result_line(i, pattern_.vectorCount, solution_, tables_.crystal);
}

std::int64_t PatternIndexer::orientations_in_view() const {
  if (pattern_.vectorCount < 3) return 0;
  const AngleTable& angles = tables_.angles;
  const bool complete = tables_.settings.completePairMatching != 0;
  const int v = std::min(pattern_.vectorCount, scratch_.pairVectors);
  std::int64_t count = 0;
  for (int i = 0; i < v - 1; ++i)
    for (int j = i + 1; j < v; ++j) {
      const MeasuredPair& pair = scratch_.pair[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (!pair.frameOk) continue;
      for (int k = pair.window.first; k <= pair.window.last; ++k) {
        if (!angles.frameOk[static_cast<size_t>(k)]) continue;
        count += complete ? std::popcount(angles.assignments[static_cast<size_t>(k)]) : 1;
      }
    }
  return count;
}

}  // namespace pelorin
