// The per-pattern step of the job: a strategy over one pattern, then its
// result line.
#include "run/pattern_indexer.hpp"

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
  candidates_.evaluated = 0;
  if (pattern_.vectorCount >= 3) index_pattern(indexer_);
  return make_result_line(i, pattern_.vectorCount, solution_, tables_.crystal);
}

}  // namespace pelorin
