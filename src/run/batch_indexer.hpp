// Indexing blocks of patterns on several threads, each with its own scratch,
// over one run's read-only tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "run/pattern_indexer.hpp"
#include "run/worker_pool.hpp"

namespace pelorin {

class BatchIndexer {
 public:
  // `threads` indexing threads, threads < 1 meaning one; the caller of index()
  // or finish() is one of them while it waits.
  BatchIndexer(const RunTables& tables, int threads);
  ~BatchIndexer();
  BatchIndexer(const BatchIndexer&) = delete;
  BatchIndexer& operator=(const BatchIndexer&) = delete;

  int threads() const { return pool_.threads(); }

  // results[k] becomes the line of patterns[k], numbered firstNumber + k. The
  // lines do not depend on the number of threads.
  void index(std::int64_t firstNumber, std::span<const Pattern> patterns,
             std::span<ResultLine> results);

  // The same in two steps, so that the caller can read and write other blocks
  // meanwhile: start returns at once (a block still running is finished
  // first); finish returns when every line is made, and rethrows what a
  // worker threw. Both spans must stay valid until then.
  void start(std::int64_t firstNumber, std::span<const Pattern> patterns,
             std::span<ResultLine> results);
  void finish();

 private:
  std::vector<std::unique_ptr<PatternIndexer>> workers_;
  WorkerPool pool_;  // declared last: its threads are joined before the scratch goes
};

}  // namespace pelorin
