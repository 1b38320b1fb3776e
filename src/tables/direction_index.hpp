// A uniform grid over the cube [-1, 1]^3 that finds, for a near-unit vector u,
// every reflection direction that may lie within the matching tolerance of u.
#pragma once

#include <cstddef>
#include <vector>

#include "common/lanes.hpp"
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
  // The first entry of the cell of each of four vectors given component by
  // component, tested side by side: lane k of the result tells whether the
  // exact test of candidates() and its first entry, u . t > cosP2, passes
  // (match), whether the cell has further entries to try when it does not
  // (more), or whether the lane must go through candidates() (not valid). The
  // norm, the bins and the dot product are summed in the order and rounding of
  // the scalar path.
  struct Lanes4 {
    int match;  // bit k: lane k matches the cell's first entry
    int more;   // bit k: no match on the first entry, more entries follow
    int valid;  // bit k: candidates() would give a valid range
    alignas(16) int cell[4];
    alignas(16) int entry[4];  // the cell's first entry, where it has one
  };
  Lanes4 first_entries4(__m128 x, __m128 y, __m128 z, float cosP2) const {
    Lanes4 out{};
    const __m128 norm2 =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const __m128 inRange = grid_ == 0 ? _mm_setzero_ps()
                                      : _mm_and_ps(_mm_cmpge_ps(norm2, _mm_set1_ps(kMinNorm2)),
                                                   _mm_cmple_ps(norm2, _mm_set1_ps(kMaxNorm2)));
    out.valid = _mm_movemask_ps(inRange);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(halfGrid_);
    // The bins are whole numbers up to grid_ and the cell number stays below
    // 2^24, so it is formed exactly in single precision, all lanes at once;
    // lanes that are not valid get cell 0.
    const auto bins = [&](__m128 c) {
      return _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(c, one), half)));
    };
    const __m128 cells = _mm_set1_ps(static_cast<float>(cells_));
    const __m128 rowOf = _mm_add_ps(_mm_mul_ps(bins(x), cells), bins(y));
    const __m128 cell = _mm_add_ps(_mm_mul_ps(rowOf, cells), bins(z));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.cell),
                    _mm_and_si128(_mm_cvttps_epi32(cell), _mm_castps_si128(inRange)));
    __m128 h[4];
    for (int k = 0; k < 4; ++k) h[k] = _mm_load_ps(&head_[static_cast<size_t>(out.cell[k])].x);
    _MM_TRANSPOSE4_PS(h[0], h[1], h[2], h[3]);  // first-entry x, y, z and the tag
    const __m128 d =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, h[0]), _mm_mul_ps(y, h[1])), _mm_mul_ps(z, h[2]));
    const __m128i tag = _mm_castps_si128(h[3]);
    const __m128i kind = _mm_and_si128(tag, _mm_set1_epi32(kKindMask));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.entry), _mm_srli_epi32(tag, kKindBits));
    const int empty =
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(kind, _mm_set1_epi32(kEmpty))));
    const int several =
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(kind, _mm_set1_epi32(kSeveral))));
    out.match = _mm_movemask_ps(_mm_cmpgt_ps(d, _mm_set1_ps(cosP2))) & ~empty & out.valid;
    out.more = several & ~out.match & out.valid;
    return out;
  }
#endif

#if defined(PELORIN_AVX2_LANES)
  // first_entries4 for eight vectors, into out (every field is written); the
  // same operations in eight lanes give the same bits (AVX2 without FMA).
  struct Lanes8 {
    int match;
    int more;
    int valid;
    alignas(32) int cell[8];
    alignas(32) int entry[8];
  };
  __attribute__((target("avx2"))) void first_entries8(__m256 x, __m256 y, __m256 z, float cosP2,
                                                      Lanes8& out) const {
    const __m256 norm2 =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    // Ordered comparisons: a NaN norm is out of range, as in the scalar test.
    const __m256 inRange =
        grid_ == 0 ? _mm256_setzero_ps()
                   : _mm256_and_ps(_mm256_cmp_ps(norm2, _mm256_set1_ps(kMinNorm2), _CMP_GE_OQ),
                                   _mm256_cmp_ps(norm2, _mm256_set1_ps(kMaxNorm2), _CMP_LE_OQ));
    out.valid = _mm256_movemask_ps(inRange);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(halfGrid_);
    const __m256 bx =
        _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(x, one), half)));
    const __m256 by =
        _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(y, one), half)));
    const __m256 bz =
        _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(z, one), half)));
    const __m256 cells = _mm256_set1_ps(static_cast<float>(cells_));
    const __m256 cell =
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(bx, cells), by), cells), bz);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.cell),
                       _mm256_and_si256(_mm256_cvttps_epi32(cell), _mm256_castps_si256(inRange)));
    // Heads k and k + 4 share a register, so that the in-lane transpose leaves
    // lane k of each result for vector k.
    __m256 h[4];
    for (int k = 0; k < 4; ++k)
      h[k] = _mm256_insertf128_ps(
          _mm256_castps128_ps256(_mm_load_ps(&head_[static_cast<size_t>(out.cell[k])].x)),
          _mm_load_ps(&head_[static_cast<size_t>(out.cell[k + 4])].x), 1);
    const __m256 xy01 = _mm256_unpacklo_ps(h[0], h[1]), xy23 = _mm256_unpacklo_ps(h[2], h[3]);
    const __m256 zk01 = _mm256_unpackhi_ps(h[0], h[1]), zk23 = _mm256_unpackhi_ps(h[2], h[3]);
    const __m256 hx = _mm256_shuffle_ps(xy01, xy23, 0x44), hy = _mm256_shuffle_ps(xy01, xy23, 0xEE);
    const __m256 hz = _mm256_shuffle_ps(zk01, zk23, 0x44);
    const __m256i tag = _mm256_castps_si256(_mm256_shuffle_ps(zk01, zk23, 0xEE));
    const __m256i kind = _mm256_and_si256(tag, _mm256_set1_epi32(kKindMask));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.entry), _mm256_srli_epi32(tag, kKindBits));
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, hx), _mm256_mul_ps(y, hy)),
                                   _mm256_mul_ps(z, hz));
    const int empty = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(kind, _mm256_set1_epi32(kEmpty))));
    const int several = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(kind, _mm256_set1_epi32(kSeveral))));
    out.match = _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(cosP2), _CMP_GT_OQ)) & ~empty &
                out.valid;
    out.more = several & ~out.match & out.valid;
  }
#endif

  // Entries [begin, end) of a cell that first_entries4 gave.
  const int* cell_begin(int cell) const {
    return entries_.data() + start_[static_cast<size_t>(cell)];
  }
  const int* cell_end(int cell) const {
    return entries_.data() + start_[static_cast<size_t>(cell) + 1];
  }

 private:
  static constexpr float kMinNorm2 = static_cast<float>((1.0 - kUnitSlack) * (1.0 - kUnitSlack));
  static constexpr float kMaxNorm2 = static_cast<float>((1.0 + kUnitSlack) * (1.0 + kUnitSlack));

  // |x| <= 1 + kUnitSlack here: (x + 1) halfGrid_ lies in (-1, grid_ + 1), which
  // truncates to 0 .. grid_, the grid_ + 1 cells per axis.
  int bin(float x) const { return static_cast<int>((x + 1.0f) * halfGrid_); }

  int grid_ = 0;   // cells across [-1, 1]
  int cells_ = 0;  // grid_ + 1 per axis: the last one covers [1, 1 + 2 / grid_)
  float halfGrid_ = 0.0f;
  std::vector<int> start_;  // cells_^3 + 1 offsets into entries_
  // Per cell: the direction of its first entry, and a tag holding that
  // entry's table index above the cell kind (how many entries it has), so
  // that a match needs no further lookup.
  static constexpr int kOne = 0, kSeveral = 1, kEmpty = 2;
  static constexpr int kKindBits = 2, kKindMask = (1 << kKindBits) - 1;
  struct alignas(16) CellHead {
    float x, y, z;
    int tag;
  };
  std::vector<CellHead> head_;
  std::vector<int> entries_;  // table indices
};

}  // namespace pelorin
