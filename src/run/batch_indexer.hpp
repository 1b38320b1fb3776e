// Indexing blocks of patterns on several threads, each with its own scratch,
// over one run's read-only tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "run/pattern_indexer.hpp"

namespace pelorin {

class BatchIndexer {
 public:
  // threads < 1 means one thread.
  BatchIndexer(const RunTables& tables, int threads);
  ~BatchIndexer();
  BatchIndexer(const BatchIndexer&) = delete;
  BatchIndexer& operator=(const BatchIndexer&) = delete;

  int threads() const { return static_cast<int>(workers_.size()); }

  // results[k] becomes the line of patterns[k], numbered firstNumber + k. The
  // lines do not depend on the number of threads.
  void index(std::int64_t firstNumber, std::span<const Pattern> patterns,
             std::span<ResultLine> results);

 private:
  std::vector<std::unique_ptr<PatternIndexer>> workers_;
};

}  // namespace pelorin
