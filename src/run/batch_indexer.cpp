// Indexing blocks of patterns on several threads, each with its own scratch.
#include "run/batch_indexer.hpp"

#include <cstddef>

namespace pelorin {

BatchIndexer::BatchIndexer(const RunTables& tables, int threads) : pool_(threads) {
  // Large scratch: on the heap, one per thread.
  for (int t = 0; t < pool_.threads(); ++t)
    workers_.push_back(std::make_unique<PatternIndexer>(tables));
}

BatchIndexer::~BatchIndexer() = default;

void BatchIndexer::index(std::int64_t firstNumber, std::span<const Pattern> patterns,
                         std::span<ResultLine> results) {
  start(firstNumber, patterns, results);
  finish();
}

void BatchIndexer::start(std::int64_t firstNumber, std::span<const Pattern> patterns,
                         std::span<ResultLine> results) {
  pool_.start(patterns.size(), [this, firstNumber, patterns, results](int worker, std::size_t begin,
                                                                      std::size_t end) {
    PatternIndexer& indexer = *workers_[static_cast<std::size_t>(worker)];
    for (std::size_t k = begin; k < end; ++k)
      results[k] = indexer.index(firstNumber + static_cast<std::int64_t>(k), patterns[k]);
  });
}

void BatchIndexer::finish() { pool_.finish(); }

}  // namespace pelorin
