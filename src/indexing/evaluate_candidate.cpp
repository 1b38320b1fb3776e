// Scoring a candidate rotation against the measured vectors, refining it and
// keeping the best.
#include "indexing/evaluate_candidate.hpp"

#include <algorithm>
#include <cstddef>

#include "common/rotator.hpp"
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
  capacity_ = capacity(width);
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
        keys_.reserve(
            std::min(std::max(2 * keys_.capacity(), need), static_cast<size_t>(kPartnerBudget)));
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
}

void evaluate_candidate(CandidateContext& ctx, const Mat3& rotation) {
  const Pattern& pattern = ctx.pattern;
  const int n = pattern.vectorCount;
  // Matched pairs as (measured vector number, partner); plain arrays, so that
  // nothing is initialised per call.
  int matched[kMaxVectors];
  const Vec3* found[kMaxVectors];
  int k = 0;
  const Rotator r(rotation);
  for (int i = 0; i < n; ++i) {
    const Vec3* t =
        find_partner(ctx.reflections, r.apply(pattern.vectors[static_cast<size_t>(i)]), ctx.cosP2);
    found[i] = t;
    if (t != nullptr) {
      matched[k++] = i;
    } else if (k + (n - 1 - i) < ctx.bestMatchedCount) {
      return;  // cannot reach the gate any more: the candidate changes nothing
    }
  }

  // The gate rises before the fit is known.
  if (k < ctx.bestMatchedCount) return;
  ctx.bestMatchedCount = k;
  if (ctx.refined.seen_or_add(found, n)) return;

  Mat3 g;
  for (int p = 0; p < k; ++p) {
    const Vec3& m = pattern.vectors[static_cast<size_t>(matched[p])];
    const Vec3& t = *found[matched[p]];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) g(i, j) = g(i, j) + t[i] * m[j];
  }
  refine_rotation(g);

  float sum = 0.0f;
  for (int p = 0; p < k; ++p)
    sum = sum + dot(*found[matched[p]], mul(g, pattern.vectors[static_cast<size_t>(matched[p])]));
  const float fit = static_cast<float>(n) - sum;

  Solution& s = ctx.solution;
  if (s.count <= 0 || fit < s.fit) {
    s.count = 1;
    s.rotation = g;
    s.fit = fit;
    s.matchedCount = k;
  }
}

}  // namespace pelorin
