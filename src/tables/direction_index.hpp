// A uniform grid over the cube [-1, 1]^3 that finds, for a near-unit vector u,
// every reflection direction that may lie within the matching tolerance of u.
#pragma once

#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/vec3.hpp"

namespace pelorin {

// Each cell lists, in ascending table order, every entry t that can pass
// u . t > cosP2 for some u of the cell with |u| within kUnitSlack of 1, so that
// the first entry of the cell passing the exact test is the first entry of the
// whole table passing it.
class DirectionIndex {
 public:
  static constexpr double kUnitSlack = 1e-4;

  void build(const std::vector<Vec3>& directions, float cosP2);

  // Entries [begin, end) of the cell holding u. valid is false when |u| is
  // not within the slack of 1 (or not finite): the caller must scan instead.
  struct Range {
    const int* begin;
    const int* end;
    bool valid;
  };
  Range candidates(const Vec3& u) const {
    const float norm2 = u.x * u.x + u.y * u.y + u.z * u.z;
    if (!(norm2 >= kMinNorm2 && norm2 <= kMaxNorm2) || grid_ == 0) return {nullptr, nullptr, false};
    const size_t cell = static_cast<size_t>((bin(u.x) * cells_ + bin(u.y)) * cells_ + bin(u.z));
    const int* base = entries_.data();
    return {base + start_[cell], base + start_[cell + 1], true};
  }

#if defined(__SSE2__)
  // candidates() of four vectors given component by component, side by side;
  // each lane computes the norm and the bins in the same order and rounding.
  void candidates4(__m128 x, __m128 y, __m128 z, Range out[4]) const {
    const __m128 norm2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const int ok = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(norm2, _mm_set1_ps(kMinNorm2)),
                                              _mm_cmple_ps(norm2, _mm_set1_ps(kMaxNorm2))));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(halfGrid_);
    alignas(16) int bx[4], by[4], bz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bx), _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(x, one), half)));
    _mm_store_si128(reinterpret_cast<__m128i*>(by), _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(y, one), half)));
    _mm_store_si128(reinterpret_cast<__m128i*>(bz), _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(z, one), half)));
    const int* base = entries_.data();
    for (int k = 0; k < 4; ++k) {
      if (!((ok >> k) & 1) || grid_ == 0) {
        out[k] = {nullptr, nullptr, false};
        continue;
      }
      const size_t cell = static_cast<size_t>((bx[k] * cells_ + by[k]) * cells_ + bz[k]);
      out[k] = {base + start_[cell], base + start_[cell + 1], true};
    }
  }
#endif

 private:
  static constexpr float kMinNorm2 = static_cast<float>((1.0 - kUnitSlack) * (1.0 - kUnitSlack));
  static constexpr float kMaxNorm2 = static_cast<float>((1.0 + kUnitSlack) * (1.0 + kUnitSlack));

  // |x| <= 1 + kUnitSlack here: (x + 1) halfGrid_ lies in (-1, grid_ + 1), which
  // truncates to 0 .. grid_, the grid_ + 1 cells per axis.
  int bin(float x) const { return static_cast<int>((x + 1.0f) * halfGrid_); }

  int grid_ = 0;   // cells across [-1, 1]
  int cells_ = 0;  // grid_ + 1 per axis: the last one covers [1, 1 + 2 / grid_)
  float halfGrid_ = 0.0f;
  std::vector<int> start_;    // cells_^3 + 1 offsets into entries_
  std::vector<int> entries_;  // table indices
};

}  // namespace pelorin
