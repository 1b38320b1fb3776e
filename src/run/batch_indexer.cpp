// Indexing blocks of patterns on several threads, each with its own scratch.
#include "run/batch_indexer.hpp"

#include <cstddef>

namespace pelorin {

BatchIndexer::BatchIndexer(const RunTables& tables, int threads) {
  const int n = threads < 1 ? 1 : threads;
  for (int t = 0; t < n; ++t) workers_.push_back(std::make_unique<PatternIndexer>(tables));
}

BatchIndexer::~BatchIndexer() = default;

// One thread for now: the lines are the same whichever worker makes them.
void BatchIndexer::index(std::int64_t firstNumber, std::span<const Pattern> patterns,
                         std::span<ResultLine> results) {
  for (std::size_t k = 0; k < patterns.size(); ++k)
    results[k] = workers_[0]->index(firstNumber + static_cast<std::int64_t>(k), patterns[k]);
}

}  // namespace pelorin
