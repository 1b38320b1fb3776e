// Laue mode's per-pattern step: grain after grain from the vectors that earlier
// grains left unexplained.
#pragma once

#include <cstdint>
#include <vector>

#include "indexing/grain_fit.hpp"
#include "input/pattern.hpp"
#include "output/laue_file.hpp"
#include "run/pattern_indexer.hpp"

namespace pelorin {

// The vectors (indices into a pattern) within an angle of a reflection under a
// rotation, with the reflection each one is nearest to and its cosine.
struct GrainMatches {
  std::vector<int> vector;
  std::vector<int> reflection;
  std::vector<double> cosine;
};

class GrainSearch {
 public:
  GrainSearch(const RunTables& tables, const ExplainingReflections& reflections);

  // Indexes the strongest vectors not yet explained, refits the grain on every
  // vector within the tolerance and keeps it when so many matches are
  // unlikely by chance; stops at the first grain kept out, after the header's
  // number of grains, or when too few vectors are left.
  LaueResult search(std::int64_t i, const LauePattern& pattern);

 private:
  // Indexes the strongest vectors left, pairs formed of the first `proposing`,
  // refines the orientation (r) on what it explains (explained) and tells
  // whether so many matches are unlikely by chance.
  bool find_grain(std::int64_t i, const LauePattern& pattern, const std::vector<Vec3d>& vectors,
                  const std::vector<int>& left, int proposing, Mat3d& r, GrainMatches& explained);
  // Replaces r and what it explains (within the tolerance) by the orientation,
  // of r and those that put two of the strongest spots r explains on
  // low-index reflections, whose strongest spots have the lowest indices among
  // those that explain nearly as many vectors as the best.
  void lower_index_alternative(const std::vector<Vec3d>& vectors, const std::vector<int>& left,
                               Mat3d& r, GrainMatches& explained) const;

  const RunTables tables_;
  const ExplainingReflections& reflections_;
  PatternIndexer indexer_;
  double tolerance_;  // radians: a vector this close to a reflection is explained
  double chance_;     // the fraction of the sphere within the tolerance of a reflection
  std::vector<int> lowIndex_;       // reflections with no index above 2
  std::vector<int> lowIndexFirst_;  // one of each set of them the operations relate
};

}  // namespace pelorin
