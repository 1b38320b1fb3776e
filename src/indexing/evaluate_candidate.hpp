// Scoring a candidate rotation against the measured vectors, refining it and
// keeping the best.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/mat3.hpp"
#include "common/rotator.hpp"
#include "indexing/solution.hpp"
#include "input/pattern.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

// The matched sets (partner of every measured vector, or none) refined so far in
// a sweep. The same set gives the same rotation and fit again, which can change
// nothing: that fit was not below the stored one then, the stored fit only
// falls, and the gate already stands at the set's count. So forgetting a set
// costs only time: once the memo is full, it starts afresh with the next new
// set. A sweep that sees millions of sets (large crystals, wide windows) so keeps
// a fixed size: at most 2^21 partners (16 MiB) in at most 2^18 sets, whose
// hashes and slots take 4 MiB more. The common workloads see a few dozen sets.
class RefinedSets {
 public:
  static constexpr int kPartnerBudget = 1 << 21;
  // Sets held at most for patterns of width vectors (2^18 up to 8 vectors).
  static int capacity(int width, int budget = kPartnerBudget) {
    return budget / std::max(width, 8);
  }

  RefinedSets() = default;
  // A smaller budget (in partners), for tests that fill the memo.
  explicit RefinedSets(int partnerBudget) : budget_(partnerBudget) {}

  void clear(int width);
  // True when the set (width partners) was refined before in this sweep and is
  // still held; otherwise records it.
  bool seen_or_add(const Vec3* const* partners, int width);
  int size() const { return count_; }
  bool full() const { return count_ == capacity_; }
  // Set number k (0 = the first recorded since the memo last started): one
  // partner or null per measured vector.
  const Vec3* const* set(int k) const {
    return keys_.data() + static_cast<std::ptrdiff_t>(k) * width_;
  }

 private:
  static constexpr size_t kInitialSlots = 256;
  void grow();

  int width_ = 0;
  int count_ = 0;
  int budget_ = kPartnerBudget;
  int capacity_ = 0;                   // capacity(width_, budget_)
  std::vector<const Vec3*> keys_;      // width_ partners per set
  std::vector<std::uint64_t> hashes_;  // one per set
  std::vector<int> slots_;             // set number, or -1; a power of two, at most 2^19
};

struct CandidateContext {
  CandidateContext(const Pattern& p, const ReflectionTable& r, float c, Solution& s)
      : pattern(p), reflections(r), cosP2(c), solution(s) {}

  const Pattern& pattern;
  const ReflectionTable& reflections;
  float cosP2;
  Solution& solution;
  int bestMatchedCount = 0;  // largest number of matched vectors in this sweep
  RefinedSets refined;       // every matched set of the sweep, in the order met
  int settled = 0;           // sets of `refined` already weighed against the solution
};

// Starts a sweep over the candidates of one pattern.
void begin_sweep(CandidateContext& ctx);

// Matches every measured vector to the first reflection direction of its octant
// list within p2; candidates matching fewer vectors than the best seen in the
// sweep stop there. Otherwise the matched set is kept for finish_sweep, unless
// the sweep has met it before.
// builtFrom1 and builtFrom2: the measured vectors (counted from 0) the rotation
// was built from, or -1; they are looked at last, which changes nothing but
// the work.
void evaluate_candidate(CandidateContext& ctx, const Rotator& rotation, int builtFrom1 = -1,
                        int builtFrom2 = -1);
inline void evaluate_candidate(CandidateContext& ctx, const Mat3& rotation, int builtFrom1 = -1,
                               int builtFrom2 = -1) {
  evaluate_candidate(ctx, Rotator(rotation), builtFrom1, builtFrom2);
}

// Weighs the sets kept since the sweep began (or since the last call: it may be
// called within a sweep too), in the order they were met, as if
// each had been refined by least squares on arrival, its fit (vectors minus the
// sum of cosines) computed, and stored in the solution when there was none or
// its fit was strictly lower. The solution is complete only after this call.
void finish_sweep(CandidateContext& ctx);

// Octant (0 to 7) whose diagonal is closest to u; the lower number wins ties.
int choose_octant(const Vec3& u);

// The partner of u: the first entry of u's octant list whose dot product with
// u exceeds cosP2 (strict), or null.
const Vec3* find_partner_in_octant_list(const ReflectionTable& table, const Vec3& u, float cosP2);

// The same partner, found through the table's direction index when it has one.
inline const Vec3* find_partner(const ReflectionTable& table, const Vec3& u, float cosP2) {
  if (table.indexed) {
    const DirectionIndex::Range r = table.index.candidates(u);
    if (r.valid) {
      for (const int* e = r.begin; e != r.end; ++e) {
        const Vec3& t = table.direction[static_cast<size_t>(*e)];
        if (dot(u, t) > cosP2) return &t;
      }
      return nullptr;
    }
  }
  return find_partner_in_octant_list(table, u, cosP2);
}

}  // namespace pelorin
