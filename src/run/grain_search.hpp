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
  GrainSearch(const RunTables& tables, const LaueReflections& reflections);

  // Indexes the strongest vectors not yet explained, refits the grain on every
  // vector within the tolerance and keeps it when so many matches are
  // unlikely by chance; stops at the first grain kept out, after the header's
  // number of grains, or when too few vectors are left.
  LaueResult search(std::int64_t i, const LauePattern& pattern);

 private:
  // Indexes the strongest vectors left, pairs formed of the first `proposing`,
  // refines the orientation (r) on what it explains (explained) and tells
  // whether the grain is kept. `tried` counts the orientations tried for this
  // grain, over both stages of proposing.
  bool find_grain(std::int64_t i, const LauePattern& pattern, const std::vector<Vec3d>& vectors,
                  const std::vector<int>& left, int proposing, Mat3d& r, GrainMatches& explained,
                  std::int64_t& tried);
  // Replaces r and what it explains (within the tolerance) by the orientation,
  // of r and those that put two of the strongest spots r explains on
  // low-index reflections, whose strongest spots have the lowest indices among
  // those that explain nearly as many vectors as the best. Returns the number
  // of orientations it tried.
  // The orientations an alternative was built from, kept in `tried` across
  // calls for one grain: each is evaluated once.
  class Tried;
  int lower_index_alternative(const std::vector<Vec3d>& vectors, const std::vector<int>& left,
                              Mat3d& r, GrainMatches& explained, Tried& tried) const;
  // Refits r to what it explains with weights that leave out chance matches
  // (far from their reflection against the grain's own), then matches again.
  void refine_robustly(const std::vector<Vec3d>& vectors, const std::vector<int>& left, Mat3d& r,
                       GrainMatches& explained) const;
  // Whether a grain that explains `explained` of the vectors left, found
  // among `tried` orientations, is kept: when the best of that many
  // orientations would explain so many by chance with a probability below the
  // header's limit. Vectors claimed by a grain kept before are no trials.
  bool kept(const std::vector<int>& left, const GrainMatches& explained, std::int64_t tried) const;
  // Marks the vectors left that lie close to a reflection of index above N
  // (up to the largest an index may have) of a grain kept with orientation r.
  void claim(const std::vector<Vec3d>& vectors, const std::vector<int>& left, const Mat3d& r,
             const GrainMatches& explained);

  const RunTables tables_;
  const ExplainingReflections& reflections_;
  PatternIndexer indexer_;
  double tolerance_;  // radians: a vector this close to a reflection is explained
  // Per index cut m: the fraction of the sphere within the tolerance of a
  // reflection of no index above m.
  std::vector<double> chanceUpTo_;
  const ExplainingReflections& beyond_;  // see LaueReflections
  std::vector<char> claimed_;            // per vector of the pattern searched
  std::vector<int> lowIndex_;            // reflections with no index above kLowIndex
  std::vector<int> lowIndexFirst_;       // one of each set of them the operations relate
  // Per entry of lowIndexFirst_: the cosines with every low-index reflection,
  // ascending, with that reflection.
  std::vector<std::vector<std::pair<double, int>>> lowIndexPairs_;
};

}  // namespace pelorin
