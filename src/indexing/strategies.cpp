// The strategy dispatch and the run's vote exponent.
#include "indexing/strategies.hpp"

namespace pelorin {

float vote_exponent(const ReflectionTable& reflections) {
  return static_cast<float>(reflections.count) / 100.0f + 1.5f;
}

void index_pattern(Indexer& ix) {
  switch (ix.settings.indexingStrategy) {
    case 1:
      index_by_window_votes(ix);
      break;
    case 2:
      index_by_all_pairs(ix);
      break;
    case 3:
      index_by_orientation_votes(ix);
      break;
    case 4:
      index_by_triplet_votes(ix);
      break;
    default:
      break;
  }
}

}  // namespace pelorin
