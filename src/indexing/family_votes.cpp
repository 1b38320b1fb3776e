// Family votes from angle windows of pairs (strategy 1) and of consistent triples
// (strategy 4), and from candidate rotations (strategy 3).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/rotator.hpp"
#include "crystal/two_pairs.hpp"
#include "indexing/strategies.hpp"

namespace pelorin {

namespace {

// Only the rows of the pattern's vectors and the crystal's families are ever
// read, so only those are cleared.
void clear_votes(IndexingScratch& s, int vectors, int families) {
  for (int i = 0; i < vectors; ++i)
    std::fill_n(s.votes[static_cast<size_t>(i)].begin(), families, 0.0f);
}

// The window of pair (i, j), i < j; the same whichever way round its angle is taken.
const AngleWindow& pair_window(const Indexer& ix, int i, int j) {
  return ix.scratch.pair[static_cast<size_t>(i)][static_cast<size_t>(j)].window;
}

// The family of the first entry of a valid index range within p2 of u; -1 when
// there is none. The table holds -n and +n of every member in family and
// member order, and u . (-n) is exactly -(u . n): its first entry beyond cosP2
// belongs to the first member with |u . n| beyond cosP2.
int first_family_in(const ReflectionTable& table, const DirectionIndex::Range& r, const Vec3& u,
                    float cosP2) {
  for (const int* e = r.begin; e != r.end; ++e)
    if (dot(u, table.direction[static_cast<size_t>(*e)]) > cosP2)
      return table.family[static_cast<size_t>(*e)];
  return -1;
}

// The family of the first member, in family and member order, within p2 of u
// up to sign, counted from 0; -1 when there is none.
int first_matching_family(const Indexer& ix, const Vec3& u) {
  const ReflectionTable& table = ix.candidates.reflections;
  const float cosP2 = ix.settings.cosP2;
  if (table.indexed) {
    const DirectionIndex::Range r = table.index.candidates(u);
    if (r.valid) return first_family_in(table, r, u, cosP2);
  }
  const CrystalModel& crystal = ix.crystal;
  for (int f = 0; f < crystal.familyCount; ++f) {
    const auto& members = crystal.memberNormal[static_cast<size_t>(f)];
    for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m)
      if (std::fabs(dot(u, members[static_cast<size_t>(m)])) > cosP2) return f;
  }
  return -1;
}

}  // namespace

FamilySet window_family_set(const AngleTable& angles, const AngleWindow& window) {
  FamilySet set{};
  for (int k = window.first; k <= window.last; ++k) {
    const AngleRow& row = angles.row[static_cast<size_t>(k)];
    set.add(row.family1);
    set.add(row.family2);
  }
  return set;
}

int admitted_families(int familyCount) { return std::max(familyCount / 2, 1); }

bool next_combination(Combination& t, int v) {
  if (t.c < v) {
    ++t.c;
    return true;
  }
  if (t.b < v - 1) {
    ++t.b;
    t.c = t.b + 1;
    return true;
  }
  if (t.a < v - 2) {
    ++t.a;
    t.b = t.a + 1;
    t.c = t.b + 1;
    return true;
  }
  return false;
}

void index_by_window_votes(Indexer& ix) {
  prepare_measured_pairs(ix);
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = admitted_families(ix.crystal.familyCount);
  clear_votes(s, ix.candidates.pattern.vectorCount, ix.crystal.familyCount);
  const int v = ix.candidates.pattern.vectorCount;
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      // A family named by several rows of the window votes once.
      const FamilySet families = window_family_set(ix.angles, pair_window(ix, i, j));
      families.vote(s.votes[static_cast<size_t>(i)]);
      families.vote(s.votes[static_cast<size_t>(j)]);
    }
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

void index_by_triplet_votes(Indexer& ix) {
  prepare_measured_pairs(ix);
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = admitted_families(ix.crystal.familyCount);
  clear_votes(s, ix.candidates.pattern.vectorCount, ix.crystal.familyCount);
  const int v = ix.candidates.pattern.vectorCount;
  FamilySet side[kMaxVectors][kMaxVectors];  // only i < j < v is filled and read
  for (int i = 0; i < v - 1; ++i)
    for (int j = i + 1; j < v; ++j)
      side[i][j] = window_family_set(ix.angles, pair_window(ix, i, j));
  Combination t;
  if (v >= 3) {
    do {
      const int a = t.a - 1, b = t.b - 1, c = t.c - 1;
      const FamilySet& fab = side[a][b];
      const FamilySet& fbc = side[b][c];
      const FamilySet& fca = side[a][c];
      const FamilySet xa = fca & fab;
      const FamilySet xb = fab & fbc;
      const FamilySet xc = fbc & fca;
      // A triple votes only when every vertex is consistent with both its sides.
      if (xa.empty() || xb.empty() || xc.empty()) continue;
      xa.vote(s.votes[static_cast<size_t>(a)]);
      xb.vote(s.votes[static_cast<size_t>(b)]);
      xc.vote(s.votes[static_cast<size_t>(c)]);
    } while (next_combination(t, v));
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

namespace {

// The pattern's vectors component by component, filled once per pattern, so
// that four of them load as three vectors.
struct PatternLanes {
  alignas(16) float x[kMaxVectors];
  alignas(16) float y[kMaxVectors];
  alignas(16) float z[kMaxVectors];

  explicit PatternLanes(const Pattern& pattern) {
    for (int i = 0; i < pattern.vectorCount; ++i) {
      const Vec3& p = pattern.vectors[static_cast<size_t>(i)];
      x[i] = p.x;
      y[i] = p.y;
      z[i] = p.z;
    }
  }
};

// A candidate rotation by its columns; under SSE2 each column is a vector
// whose lane i holds R(i, j).
struct RotationColumns {
#if defined(__SSE2__)
  __m128 c[3];

  static RotationColumns of(const Mat3& r) {
    return {{_mm_setr_ps(r(0, 0), r(1, 0), r(2, 0), 0.0f),
             _mm_setr_ps(r(0, 1), r(1, 1), r(2, 1), 0.0f),
             _mm_setr_ps(r(0, 2), r(1, 2), r(2, 2), 0.0f)}};
  }
  Mat3 matrix() const {
    alignas(16) float a[3][4];
    Mat3 r;
    for (int j = 0; j < 3; ++j) {
      _mm_store_ps(a[j], c[j]);
      for (int i = 0; i < 3; ++i) r(i, j) = a[j][i];
    }
    return r;
  }
#else
  Mat3 m;

  static RotationColumns of(const Mat3& r) { return {r}; }
  Mat3 matrix() const { return m; }
#endif
};

// rotation_from_frames(target, source) by columns: the source's entries are
// given broadcast (s[j][m] = S(j, m) in every lane), and each lane sums
// (T(i,0) S(j,0) + T(i,1) S(j,1)) + T(i,2) S(j,2) as mul() does.
#if defined(__SSE2__)
struct BroadcastFrame {
  __m128 s[3][3];

  explicit BroadcastFrame(const Mat3& source) {
    for (int j = 0; j < 3; ++j)
      for (int m = 0; m < 3; ++m) s[j][m] = _mm_set1_ps(source(j, m));
  }
};

RotationColumns rotation_columns(const Mat3& target, const BroadcastFrame& source) {
  const __m128 t0 = _mm_loadu_ps(&target.m[0]);  // lane 3 is not used
  const __m128 t1 = _mm_loadu_ps(&target.m[3]);
  const __m128 t2 = _mm_setr_ps(target.m[6], target.m[7], target.m[8], 0.0f);
  RotationColumns r;
  for (int j = 0; j < 3; ++j)
    r.c[j] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, source.s[j][0]), _mm_mul_ps(t1, source.s[j][1])),
                        _mm_mul_ps(t2, source.s[j][2]));
  return r;
}
#else
struct BroadcastFrame {
  Mat3 s;
  explicit BroadcastFrame(const Mat3& source) : s(source) {}
};

RotationColumns rotation_columns(const Mat3& target, const BroadcastFrame& source) {
  return {rotation_from_frames(target, source.s)};
}
#endif

// Inlined into the loop over the candidate rotations, so that its set-up is
// hoisted out of that loop.
[[gnu::always_inline]] inline void vote_with_lanes(Indexer& ix, const RotationColumns& rotation,
                                                   [[maybe_unused]] const PatternLanes& lanesOf) {
  const Pattern& pattern = ix.candidates.pattern;
  int vector[kMaxVectors];
  int family[kMaxVectors];
  int n = 0;
  const int v = pattern.vectorCount;
  int first = 0;
#if defined(__SSE2__)
  // Four vectors at a time: the rotated components are the bits Rotator gives
  // ((R(r,0) x + R(r,1) y) + R(r,2) z per lane), and their index cells are
  // found side by side, so that the table lookups of the four overlap.
  const ReflectionTable& table = ix.candidates.reflections;
  if (table.indexed) {
    const float cosP2 = ix.settings.cosP2;
    const __m128* col = rotation.c;
    const __m128 r00 = _mm_shuffle_ps(col[0], col[0], 0x00),
                 r10 = _mm_shuffle_ps(col[0], col[0], 0x55),
                 r20 = _mm_shuffle_ps(col[0], col[0], 0xAA),
                 r01 = _mm_shuffle_ps(col[1], col[1], 0x00),
                 r11 = _mm_shuffle_ps(col[1], col[1], 0x55),
                 r21 = _mm_shuffle_ps(col[1], col[1], 0xAA),
                 r02 = _mm_shuffle_ps(col[2], col[2], 0x00),
                 r12 = _mm_shuffle_ps(col[2], col[2], 0x55),
                 r22 = _mm_shuffle_ps(col[2], col[2], 0xAA);
    const auto row = [](__m128 a, __m128 b, __m128 c, __m128 x, __m128 y, __m128 z) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
    };
    for (; first + 4 <= v; first += 4) {
      const __m128 x = _mm_load_ps(lanesOf.x + first);
      const __m128 y = _mm_load_ps(lanesOf.y + first);
      const __m128 z = _mm_load_ps(lanesOf.z + first);
      const __m128 ux = row(r00, r01, r02, x, y, z);
      const __m128 uy = row(r10, r11, r12, x, y, z);
      const __m128 uz = row(r20, r21, r22, x, y, z);
      const DirectionIndex::Lanes4 lanes = table.index.first_entries4(ux, uy, uz, cosP2);
      if (lanes.valid == 0xF && (lanes.match | lanes.more) == 0) continue;  // no lane matches
      alignas(16) float ox[4], oy[4], oz[4];
      _mm_store_ps(ox, ux);
      _mm_store_ps(oy, uy);
      _mm_store_ps(oz, uz);
      // Only the lanes that may match, in vector order.
      for (int todo = lanes.match | lanes.more | (~lanes.valid & 0xF); todo != 0;
           todo &= todo - 1) {
        const int k = std::countr_zero(static_cast<unsigned>(todo));
        const Vec3 u{ox[k], oy[k], oz[k]};
        const int bit = 1 << k;
        int f = -1;
        if (!(lanes.valid & bit)) {
          f = first_matching_family(ix, u);
        } else if (lanes.match & bit) {
          f = table.family[static_cast<size_t>(*table.index.cell_begin(lanes.cell[k]))];
        } else if (lanes.more & bit) {  // the first entry failed: go on from the second
          const int* begin = table.index.cell_begin(lanes.cell[k]) + 1;
          f = first_family_in(table, {begin, table.index.cell_end(lanes.cell[k]), true}, u, cosP2);
        }
        if (f < 0) continue;
        vector[n] = first + k;
        family[n] = f;
        ++n;
      }
    }
  }
#endif
  if (first < v) {  // made only when some vectors are left
    const Rotator r(rotation.matrix());
    for (int i = first; i < v; ++i) {
      const int f = first_matching_family(ix, r.apply(pattern.vectors[static_cast<size_t>(i)]));
      if (f < 0) continue;
      vector[n] = i;
      family[n] = f;
      ++n;
    }
  }
  if (n < 3) return;
  const float weight = std::pow(static_cast<float>(n), ix.scratch.voteExponent);
  for (int p = 0; p < n; ++p)
    ix.scratch.votes[static_cast<size_t>(vector[p])][static_cast<size_t>(family[p])] += weight;
}

}  // namespace

void vote_orientation(Indexer& ix, const Mat3& rotation) {
  vote_with_lanes(ix, RotationColumns::of(rotation), PatternLanes(ix.candidates.pattern));
}

void index_by_orientation_votes(Indexer& ix) {
  prepare_measured_pairs(ix);
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = 1;
  clear_votes(s, ix.candidates.pattern.vectorCount, ix.crystal.familyCount);
  const Pattern& pattern = ix.candidates.pattern;
  const int v = pattern.vectorCount;
  const PatternLanes lanes(pattern);
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      const MeasuredPair& pair = ix.scratch.pair[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (!pair.frameOk) continue;  // a degenerate measured pair fails against every row
      const BroadcastFrame source(pair.frame);
      for (int k = pair.window.first; k <= pair.window.last; ++k) {
        if (!ix.angles.frameOk[static_cast<size_t>(k)]) continue;
        const Mat3& target = ix.angles.frame[static_cast<size_t>(k)];
        vote_with_lanes(ix, rotation_columns(target, source), lanes);
      }
    }
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

}  // namespace pelorin
