// Scoring a candidate rotation against the measured vectors, refining it and
// keeping the best.
#pragma once

#include "common/mat3.hpp"
#include "indexing/solution.hpp"
#include "input/pattern.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

struct CandidateContext {
  const Pattern& pattern;
  const ReflectionTable& reflections;
  float cosP2;
  Solution& solution;
  int bestMatchedCount = 0;  // largest number of matched vectors in this sweep
};

// Matches every measured vector to the first reflection direction of its octant
// list within p2; candidates matching fewer vectors than the best seen in the
// sweep stop there. Otherwise the rotation is refined by least squares, its fit
// (vectors minus the sum of cosines) computed, and it replaces the stored
// solution when there is none or its fit is strictly lower.
void evaluate_candidate(CandidateContext& ctx, const Mat3& rotation);

// Octant (0 to 7) whose diagonal is closest to u; the lower number wins ties.
int choose_octant(const Vec3& u);

// The partner of u: the first entry of u's octant list whose dot product with
// u exceeds cosP2 (strict), or null.
const Vec3* find_partner_in_octant_list(const ReflectionTable& table, const Vec3& u, float cosP2);

// The same partner, found through the table's direction index when it has one.
const Vec3* find_partner(const ReflectionTable& table, const Vec3& u, float cosP2);

}  // namespace pelorin
