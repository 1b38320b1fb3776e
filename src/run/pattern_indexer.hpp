// The per-pattern step of the job: a strategy over one pattern, then its
// result line. Each instance owns its scratch and reads the run's tables, so
// any number of them can work side by side.
#pragma once

#include <cstdint>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "indexing/evaluate_candidate.hpp"
#include "indexing/strategies.hpp"
#include "input/pattern.hpp"
#include "output/result_line.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

// The read-only records of a run once its tables are built.
struct RunTables {
  const RunSettings& settings;
  const CrystalModel& crystal;
  const ReflectionTable& reflections;
  const AngleTable& angles;
};

class PatternIndexer {
 public:
  explicit PatternIndexer(const RunTables& tables);
  PatternIndexer(const PatternIndexer&) = delete;
  PatternIndexer& operator=(const PatternIndexer&) = delete;

  // The result line of pattern i (counted from 1). Patterns of fewer than three
  // vectors are not indexed: their line is the unsolved one.
  ResultLine index(std::int64_t i, const Pattern& pattern);
  // Pairs are formed of the first n vectors of a pattern only (Laue mode).
  void set_pair_vectors(int n) { scratch_.pairVectors = n; }
  // The best solution of the pattern indexed last.
  const Solution& solution() const { return solution_; }
  // The orientations the pairs of its pair vectors propose: every row (and,
  // with complete pair matching, every assignment) of each pair's angle
  // window, as strategy 2 evaluates them. The other strategies weigh the same
  // orientations by their votes before they evaluate some of them. 0 for a
  // pattern of fewer than three vectors.
  std::int64_t orientations_in_view() const;

 private:
  const RunTables tables_;
  Pattern pattern_;
  Solution solution_;
  IndexingScratch scratch_;
  CandidateContext candidates_;
  Indexer indexer_;
};

}  // namespace pelorin
