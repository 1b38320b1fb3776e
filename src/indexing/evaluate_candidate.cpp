// Scoring a candidate rotation against the measured vectors, refining it and
// keeping the best.
#include "indexing/evaluate_candidate.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/rotator.hpp"
#include "indexing/eigen.hpp"
#include "indexing/refine.hpp"

namespace pelorin {

int choose_octant(const Vec3& u) {
  const float sums[8] = {u.x + u.y + u.z,  u.x + u.y - u.z,  u.x - u.y + u.z,  -u.x + u.y + u.z,
                         -u.x - u.y - u.z, -u.x - u.y + u.z, -u.x + u.y - u.z, u.x - u.y - u.z};
  int best = 0;
  for (int k = 1; k < 8; ++k)
    if (sums[k] > sums[best]) best = k;
  return best;
}

const Vec3* find_partner_in_octant_list(const ReflectionTable& table, const Vec3& u, float cosP2) {
  for (const Vec3& t : table.octantList[static_cast<size_t>(choose_octant(u))])
    if (dot(u, t) > cosP2) return &t;
  return nullptr;
}

void RefinedSets::clear(int width) {
  width_ = width;
  count_ = 0;
  keys_.clear();
  hashes_.clear();
  capacity_ = capacity(width, budget_);
  // Back to the small table (its storage stays): a sweep after a large one
  // does not pay for clearing the large one.
  if (slots_.size() > kInitialSlots) slots_.resize(kInitialSlots);
  if (slots_.empty())
    slots_.assign(kInitialSlots, -1);
  else
    std::fill(slots_.begin(), slots_.end(), -1);
}

void RefinedSets::grow() {
  slots_.assign(slots_.size() * 2, -1);
  const size_t mask = slots_.size() - 1;
  for (int k = 0; k < count_; ++k) {
    size_t slot = hashes_[static_cast<size_t>(k)] & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = k;
  }
}

bool RefinedSets::seen_or_add(const Vec3* const* partners, int width) {
  if (slots_.empty() || width != width_) clear(width);
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < width_; ++i) {
    h ^= reinterpret_cast<std::uintptr_t>(partners[i]);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
    const int k = slots_[slot];
    if (k < 0) {
      if (count_ == capacity_) {  // full: forget every set, keep the new one
        clear(width_);
        slot = h & (slots_.size() - 1);
      }
      slots_[slot] = count_;
      hashes_.push_back(h);
      const size_t need = keys_.size() + static_cast<size_t>(width_);
      if (need > keys_.capacity())  // grow as usual, never beyond the budget
        keys_.reserve(std::min(std::max(2 * keys_.capacity(), need), static_cast<size_t>(budget_)));
      keys_.insert(keys_.end(), partners, partners + width_);
      ++count_;
      if (2 * static_cast<size_t>(count_) > slots_.size()) grow();
      return false;
    }
    if (hashes_[static_cast<size_t>(k)] == h &&
        std::equal(partners, partners + width_,
                   keys_.begin() + static_cast<std::ptrdiff_t>(k) * width_))
      return true;
  }
}

void begin_sweep(CandidateContext& ctx) {
  ctx.bestMatchedCount = 0;
  ctx.refined.clear(ctx.pattern.vectorCount);
  ctx.settled = 0;
}

namespace {

struct RefinedSet {
  Mat3 rotation;
  float fit;
  int matchedCount;
};

// The least-squares rotations of up to eight matched sets (one partner or null
// per measured vector), refined side by side, and their fits: vectors minus
// the sum of the cosines.
void refine_sets(const Pattern& pattern, const Vec3* const* const* sets, int count,
                 RefinedSet* out) {
  const int n = pattern.vectorCount;
  int matched[8][kMaxVectors];  // listed without a jump per vector
  int k[8];
  Mat3 g[8];
  for (int s = 0; s < count; ++s) {
    const Vec3* const* found = sets[s];
    k[s] = 0;
    for (int p = 0; p < n; ++p) {
      matched[s][k[s]] = p;
      k[s] += found[p] != nullptr;
    }
    for (int c = 0; c < k[s]; ++c) {
      const Vec3& m = pattern.vectors[static_cast<size_t>(matched[s][c])];
      const Vec3& t = *found[matched[s][c]];
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) g[s](i, j) = g[s](i, j) + t[i] * m[j];
    }
  }
  refine_rotations(g, count);
  for (int s = 0; s < count; ++s) {
    float sum = 0.0f;
    for (int c = 0; c < k[s]; ++c)
      sum = sum + dot(*sets[s][matched[s][c]],
                      mul(g[s], pattern.vectors[static_cast<size_t>(matched[s][c])]));
    out[s] = {g[s], static_cast<float>(n) - sum, k[s]};
  }
}

// A value the computed fit of a matched set cannot fall below, whatever the
// refinement gives. Each cosine is t . (G m) with |G m| <= |q|^2 |m| for the
// quaternion q the rotation is made of; q is a column of a product of plane
// rotations and reflections rounded in single precision (at most a few hundred
// of them), so |q|^2 < 1.0002, and rounding the product, the dot products and
// the sums adds less than 1e-5 relative. Each term is thus below 1.002 |t| |m|
// with room to spare; 1e-5 (n + 1) covers the rounding of the final difference.
// lengths[p]: |m_p| in double.
double fit_floor(const Pattern& pattern, const Vec3* const* found, const double* lengths) {
  const int n = pattern.vectorCount;
  double bound = 0.0;
  for (int p = 0; p < n; ++p) {
    if (found[p] == nullptr) continue;
    const Vec3& t = *found[p];
    const double x = t.x, y = t.y, z = t.z;
    bound += std::sqrt(x * x + y * y + z * z) * lengths[p];
  }
  return n - 1.002 * bound - 1e-5 * (n + 1);
}

void store_if_better(Solution& s, const RefinedSet& r) {
  if (s.count <= 0 || r.fit < s.fit) {
    s.count = 1;
    s.rotation = r.rotation;
    s.fit = r.fit;
    s.matchedCount = r.matchedCount;
  }
}

// Weighs the sets met since the last call. Taken one by one in arrival order
// with "store when strictly lower", the solution ends as the earliest set of
// lowest fit (or the stored one, if no set is strictly lower). That set is
// found walking backwards, keeping a set whose fit is lower or equal; a set
// whose fit floor lies above the lowest fit found after it can be neither, so
// it is not refined. Counts of matched vectors only rise in a sweep, so the
// walk meets the sets of most matches first, and their fits exclude nearly all
// of the rest. Only a NaN fit would break the argument (NaN is never lower, yet
// is stored when it comes first): then the sets are replayed in order.
void settle_sets(CandidateContext& ctx) {
  const int first = ctx.settled;
  const int last = ctx.refined.size();
  ctx.settled = last;
  if (first == last) return;
  const Pattern& pattern = ctx.pattern;
  double lengths[kMaxVectors];
  for (int p = 0; p < pattern.vectorCount; ++p) {
    const Vec3& m = pattern.vectors[static_cast<size_t>(p)];
    const double x = m.x, y = m.y, z = m.z;
    lengths[p] = std::sqrt(x * x + y * y + z * z);
  }

  // Sets are refined as many at a time as the eigen solver takes side by side:
  // a set taken into a batch although a fit found earlier in the same batch
  // excludes it is simply not lower or equal.
  const int width = eigen_lane_width();
  bool found = false;
  RefinedSet best{};
  for (int c = last - 1; c >= first;) {
    const Vec3* const* batch[8];
    int count = 0;
    for (; c >= first && count < width; --c) {
      const Vec3* const* set = ctx.refined.set(c);
      if (found && fit_floor(pattern, set, lengths) > static_cast<double>(best.fit)) continue;
      batch[count++] = set;
    }
    RefinedSet r[8];
    refine_sets(pattern, batch, count, r);
    for (int q = 0; q < count; ++q) {
      if (std::isnan(r[q].fit)) {
        for (int d = first; d < last; ++d) {
          const Vec3* const* one[1] = {ctx.refined.set(d)};
          refine_sets(pattern, one, 1, r);
          store_if_better(ctx.solution, r[0]);
        }
        return;
      }
      if (!found || r[q].fit <= best.fit) {
        best = r[q];
        found = true;
      }
    }
  }
  store_if_better(ctx.solution, best);
}

}  // namespace

void evaluate_candidate(CandidateContext& ctx, const Rotator& r, int builtFrom1, int builtFrom2) {
  const Pattern& pattern = ctx.pattern;
  const int n = pattern.vectorCount;
  const Vec3* found[kMaxVectors];
  int k = 0;
  int looked = 0;
  // False when the candidate cannot reach the gate any more: it changes nothing.
  // Whatever the order the vectors are looked at in, a candidate that goes on
  // has looked at all of them, so the order changes only where one ends.
  const auto look = [&](int i) {
    const Vec3* t =
        find_partner(ctx.reflections, r.apply(pattern.vectors[static_cast<size_t>(i)]), ctx.cosP2);
    found[i] = t;
    ++looked;
    if (t != nullptr) {
      ++k;
      return true;
    }
    return k + (n - looked) >= ctx.bestMatchedCount;
  };
  // The vectors the rotation was built from almost always match: they come last.
  if (builtFrom1 < 0 || builtFrom1 >= n) builtFrom1 = -1;
  if (builtFrom2 < 0 || builtFrom2 >= n || builtFrom2 == builtFrom1) builtFrom2 = -1;
  for (int i = 0; i < n; ++i)
    if (i != builtFrom1 && i != builtFrom2 && !look(i)) return;
  if (builtFrom1 >= 0 && !look(builtFrom1)) return;
  if (builtFrom2 >= 0 && !look(builtFrom2)) return;

  // The gate rises before the fit is known.
  if (k < ctx.bestMatchedCount) return;
  ctx.bestMatchedCount = k;
  if (ctx.refined.full()) {  // weigh what the memo holds before it starts afresh
    settle_sets(ctx);
    ctx.refined.clear(n);
    ctx.settled = 0;
  }
  // A set met before gives the same rotation and fit again, which can change nothing.
  ctx.refined.seen_or_add(found, n);
}

void finish_sweep(CandidateContext& ctx) { settle_sets(ctx); }

}  // namespace pelorin
