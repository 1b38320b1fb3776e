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

FamilySet window_family_set(const AngleTable& angles, const AngleWindow& window, bool complete) {
  FamilySet set{};
  for (int k = window.first; k <= window.last; ++k) {
    // A row without assignments is not matched in complete pair matching.
    if (complete && angles.assignments[static_cast<size_t>(k)] == 0) continue;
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
  const int v = pair_vectors(ix);
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      // A family named by several rows of the window votes once.
      const FamilySet families = window_family_set(ix.angles, pair_window(ix, i, j),
                                                   ix.settings.completePairMatching != 0);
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
  const int v = pair_vectors(ix);
  FamilySet side[kMaxVectors][kMaxVectors];  // only i < j < v is filled and read
  for (int i = 0; i < v - 1; ++i)
    for (int j = i + 1; j < v; ++j)
      side[i][j] = window_family_set(ix.angles, pair_window(ix, i, j),
                                     ix.settings.completePairMatching != 0);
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

VoteLanes widest_vote_lanes() {
  static const VoteLanes widest = [] {
#if defined(PELORIN_AVX2_LANES)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? VoteLanes::kAvx2 : VoteLanes::kSse2;
#elif defined(__SSE2__)
    return VoteLanes::kSse2;
#else
    return VoteLanes::kPlain;
#endif
  }();
  return widest;
}

namespace {

// What every candidate rotation of a pattern reads: the pattern's vectors
// component by component (zero beyond the last, so that eight of them load
// at once) and the weight n^E of a vote by n vectors.
struct VoteInputs {
  alignas(32) float x[kMaxVectors] = {};
  alignas(32) float y[kMaxVectors] = {};
  alignas(32) float z[kMaxVectors] = {};
  float weight[kMaxVectors + 1] = {};  // for n >= 3
  double wideWeight[kMaxVectors + 1] = {};
  bool counted = false;  // the votes go to voteCounts, weighed later

  VoteInputs(const Pattern& pattern, float exponent) {
    for (int i = 0; i < pattern.vectorCount; ++i) {
      const Vec3& p = pattern.vectors[static_cast<size_t>(i)];
      x[i] = p.x;
      y[i] = p.y;
      z[i] = p.z;
    }
    // The same call on the same arguments as for each vote, made once.
    for (int n = 3; n <= pattern.vectorCount; ++n) {
      weight[n] = std::pow(static_cast<float>(n), exponent);
      wideWeight[n] = std::pow(static_cast<double>(n), static_cast<double>(exponent));
    }
  }
};

// Candidate rotations gathered so that a vote kernel sets up once for many.
struct RotationBlock {
  static constexpr int kCapacity = 32;
  // col[b][j][i] = R(i, j) of rotation b; lane 3 is not used.
  alignas(16) float col[kCapacity][3][4];
  int count = 0;

  void add(const Mat3& r) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) col[count][j][i] = r(i, j);
      col[count][j][3] = 0.0f;
    }
    ++count;
  }
  Mat3 matrix(int b) const {
    Mat3 r;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) r(i, j) = col[b][j][i];
    return r;
  }
};

// rotation_from_frames(target, source) into the block.
void add_rotation(RotationBlock& block, const Mat3& target, const SourceFrame& source) {
#if defined(__SSE2__)
  __m128 c[3];
  source.columns(target, c);
  for (int j = 0; j < 3; ++j) _mm_store_ps(block.col[block.count][j], c[j]);
  ++block.count;
#else
  block.add(source.rotation(target));
#endif
}

// Where voteCounts holds the votes of vector i for family f (both counted
// from 0) by rotations that matched n vectors.
size_t vote_count_at(int i, int f, int n) {
  return (static_cast<size_t>(i) * kMaxFamilies + static_cast<size_t>(f)) * (kMaxVectors + 1) +
         static_cast<size_t>(n);
}

// Complete pair matching: votes and wideVotes from the counts, each sum taken
// over n in ascending order, whatever order the rotations came in.
void weigh_vote_counts(Indexer& ix, const VoteInputs& in) {
  IndexingScratch& s = ix.scratch;
  const int v = ix.candidates.pattern.vectorCount;
  for (int i = 0; i < v; ++i) {
    for (int f = 0; f < ix.crystal.familyCount; ++f) {
      float vote = 0.0f;
      double wideVote = 0.0;
      for (int n = 3; n <= v; ++n) {
        const std::uint32_t c = s.voteCounts[vote_count_at(i, f, n)];
        if (c == 0) continue;  // 0 times an infinite weight would be no number
        vote += static_cast<float>(c) * in.weight[n];
        wideVote += static_cast<double>(c) * in.wideWeight[n];
      }
      s.votes[static_cast<size_t>(i)][static_cast<size_t>(f)] = vote;
      s.wideVotes[static_cast<size_t>(i)][static_cast<size_t>(f)] = wideVote;
    }
  }
}

// Adds the vote of one rotation: n^E to each vector that found a family,
// when at least three did. Each vector appears once, so each sum gains one
// term per rotation, in rotation order.
void add_votes(Indexer& ix, const VoteInputs& in, const int* vector, const int* family, int n) {
  if (n < 3) return;
  if (in.counted) {
    for (int p = 0; p < n; ++p) ++ix.scratch.voteCounts[vote_count_at(vector[p], family[p], n)];
    return;
  }
  const float weight = in.weight[n];
  const double wideWeight = in.wideWeight[n];
  for (int p = 0; p < n; ++p) {
    const auto i = static_cast<size_t>(vector[p]);
    const auto f = static_cast<size_t>(family[p]);
    ix.scratch.votes[i][f] += weight;
    ix.scratch.wideVotes[i][f] += wideWeight;
  }
}

// One vector at a time, rotated with the bits of mul(R, v).
void vote_block_plain(Indexer& ix, const RotationBlock& block, const VoteInputs& in) {
  const Pattern& pattern = ix.candidates.pattern;
  for (int b = 0; b < block.count; ++b) {
    const Rotator r(block.matrix(b));
    int vector[kMaxVectors];
    int family[kMaxVectors];
    int n = 0;
    for (int i = 0; i < pattern.vectorCount; ++i) {
      const int f = first_matching_family(ix, r.apply(pattern.vectors[static_cast<size_t>(i)]));
      if (f < 0) continue;
      vector[n] = i;
      family[n] = f;
      ++n;
    }
    add_votes(ix, in, vector, family, n);
  }
}

// The family of lane k of a side-by-side lookup (DirectionIndex::Lanes4 or
// Lanes8) of u when u did not match its cell's first entry: a scan when u is
// off the index, else the cell's further entries; -1 when there is none.
template <typename Lanes>
int unmatched_lane_family(const Indexer& ix, const Vec3& u, const Lanes& lanes, int k) {
  if (!(lanes.valid & 1 << k)) return first_matching_family(ix, u);
  const ReflectionTable& table = ix.candidates.reflections;
  const int cell = lanes.cell[k];
  return first_family_in(table,
                         {table.index.cell_begin(cell) + 1, table.index.cell_end(cell), true}, u,
                         ix.settings.cosP2);
}

// What the side-by-side lookups of one rotation found, group by group: the
// rotated vectors, each group's answer, and per vector whether it matches its
// cell's first entry (match) or needs more (other: further entries of the
// cell, or a scan when it is off the index).
template <typename Lanes>
struct RotatedLookups {
  static constexpr int kWidth = sizeof(Lanes::cell) / sizeof(int);
  Lanes group[kMaxVectors / kWidth];
  alignas(32) float x[kMaxVectors];
  alignas(32) float y[kMaxVectors];
  alignas(32) float z[kMaxVectors];
  std::uint32_t match = 0;
  std::uint32_t other = 0;

  // Takes the answer of the group from vector `first` on; lanes at v and
  // beyond hold the zero padding and are dropped.
  void take(int first, int v) {
    const Lanes& lanes = group[first / kWidth];
    const int live = v - first >= kWidth ? (1 << kWidth) - 1 : (1 << (v - first)) - 1;
    match |= static_cast<std::uint32_t>(lanes.match & live) << first;
    other |= static_cast<std::uint32_t>((lanes.more | ~lanes.valid) & live) << first;
  }
};

// Resolves the lanes of one rotation and casts its vote. Lanes whose first
// entry matches give their family at once; the rest are tried only while
// three finds remain possible. That casts the vote of the vector-by-vector
// path: the lookups have no side effects, fewer than three finds cast none,
// and each vector's sum gains at most one term per rotation, so the order the
// lanes are resolved in changes no sum.
template <typename Lanes>
void resolve_and_vote(Indexer& ix, const VoteInputs& in, const RotatedLookups<Lanes>& r) {
  constexpr int w = RotatedLookups<Lanes>::kWidth;
  if (std::popcount(r.match | r.other) < 3) return;  // no vote whatever the lanes find
  const ReflectionTable& table = ix.candidates.reflections;
  int vector[kMaxVectors];
  int family[kMaxVectors];
  int n = 0;
  for (std::uint32_t m = r.match; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    vector[n] = i;
    family[n] = table.family[static_cast<size_t>(r.group[i / w].entry[i % w])];
    ++n;
  }
  for (std::uint32_t m = r.other; m != 0 && n + std::popcount(m) >= 3; m &= m - 1) {
    const int i = std::countr_zero(m);
    const int f = unmatched_lane_family(ix, {r.x[i], r.y[i], r.z[i]}, r.group[i / w], i % w);
    if (f < 0) continue;
    vector[n] = i;
    family[n] = f;
    ++n;
  }
  add_votes(ix, in, vector, family, n);
}

#if defined(__SSE2__)
// Four vectors at a time: the rotated components are the bits Rotator gives
// ((R(r,0) x + R(r,1) y) + R(r,2) z per lane), and their index cells are
// found side by side, so that the table lookups of the four overlap. The last
// group is filled up with zero vectors, whose lanes are dropped: the other
// lanes' bits do not depend on them.
void vote_block_sse2(Indexer& ix, const RotationBlock& block, const VoteInputs& in) {
  const ReflectionTable& table = ix.candidates.reflections;
  if (!table.indexed) return vote_block_plain(ix, block, in);
  const float cosP2 = ix.settings.cosP2;
  const int v = ix.candidates.pattern.vectorCount;
  const auto row = [](__m128 a, __m128 b, __m128 c, __m128 x, __m128 y, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
  };
  for (int b = 0; b < block.count; ++b) {
    const float(&c)[3][4] = block.col[b];
    const __m128 r00 = _mm_set1_ps(c[0][0]), r10 = _mm_set1_ps(c[0][1]), r20 = _mm_set1_ps(c[0][2]),
                 r01 = _mm_set1_ps(c[1][0]), r11 = _mm_set1_ps(c[1][1]), r21 = _mm_set1_ps(c[1][2]),
                 r02 = _mm_set1_ps(c[2][0]), r12 = _mm_set1_ps(c[2][1]), r22 = _mm_set1_ps(c[2][2]);
    RotatedLookups<DirectionIndex::Lanes4> r;
    for (int first = 0; first < v; first += 4) {
      const __m128 x = _mm_load_ps(in.x + first);
      const __m128 y = _mm_load_ps(in.y + first);
      const __m128 z = _mm_load_ps(in.z + first);
      const __m128 ux = row(r00, r01, r02, x, y, z);
      const __m128 uy = row(r10, r11, r12, x, y, z);
      const __m128 uz = row(r20, r21, r22, x, y, z);
      r.group[first / 4] = table.index.first_entries4(ux, uy, uz, cosP2);
      _mm_store_ps(r.x + first, ux);
      _mm_store_ps(r.y + first, uy);
      _mm_store_ps(r.z + first, uz);
      r.take(first, v);
    }
    resolve_and_vote(ix, in, r);
  }
}
#endif

#if defined(PELORIN_AVX2_LANES)
// Eight vectors at a time, as vote_block_sse2 does four.
__attribute__((target("avx2"))) void vote_block_avx2(Indexer& ix, const RotationBlock& block,
                                                     const VoteInputs& in) {
  const ReflectionTable& table = ix.candidates.reflections;
  if (!table.indexed) return vote_block_plain(ix, block, in);
  const float cosP2 = ix.settings.cosP2;
  const int v = ix.candidates.pattern.vectorCount;
  for (int b = 0; b < block.count; ++b) {
    const float(&c)[3][4] = block.col[b];
    const __m256 r00 = _mm256_broadcast_ss(&c[0][0]), r10 = _mm256_broadcast_ss(&c[0][1]),
                 r20 = _mm256_broadcast_ss(&c[0][2]), r01 = _mm256_broadcast_ss(&c[1][0]),
                 r11 = _mm256_broadcast_ss(&c[1][1]), r21 = _mm256_broadcast_ss(&c[1][2]),
                 r02 = _mm256_broadcast_ss(&c[2][0]), r12 = _mm256_broadcast_ss(&c[2][1]),
                 r22 = _mm256_broadcast_ss(&c[2][2]);
    RotatedLookups<DirectionIndex::Lanes8> r;
    for (int first = 0; first < v; first += 8) {
      const __m256 x = _mm256_load_ps(in.x + first);
      const __m256 y = _mm256_load_ps(in.y + first);
      const __m256 z = _mm256_load_ps(in.z + first);
      const __m256 ux = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r00, x), _mm256_mul_ps(r01, y)),
                                      _mm256_mul_ps(r02, z));
      const __m256 uy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r10, x), _mm256_mul_ps(r11, y)),
                                      _mm256_mul_ps(r12, z));
      const __m256 uz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r20, x), _mm256_mul_ps(r21, y)),
                                      _mm256_mul_ps(r22, z));
      table.index.first_entries8(ux, uy, uz, cosP2, r.group[first / 8]);
      _mm256_store_ps(r.x + first, ux);
      _mm256_store_ps(r.y + first, uy);
      _mm256_store_ps(r.z + first, uz);
      r.take(first, v);
    }
    resolve_and_vote(ix, in, r);
  }
}
#endif

void vote_block(Indexer& ix, RotationBlock& block, const VoteInputs& in) {
  switch (ix.scratch.voteLanes) {
#if defined(PELORIN_AVX2_LANES)
    case VoteLanes::kAvx2:
      vote_block_avx2(ix, block, in);
      break;
#endif
#if defined(__SSE2__)
    case VoteLanes::kSse2:
      vote_block_sse2(ix, block, in);
      break;
#endif
    default:
      vote_block_plain(ix, block, in);
  }
  block.count = 0;
}

}  // namespace

void vote_orientation(Indexer& ix, const Mat3& rotation) {
  const VoteInputs in(ix.candidates.pattern, ix.scratch.voteExponent);
  RotationBlock block;
  block.add(rotation);
  vote_block(ix, block, in);
}

void index_by_orientation_votes(Indexer& ix) {
  prepare_measured_pairs(ix);
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = 1;
  clear_votes(s, ix.candidates.pattern.vectorCount, ix.crystal.familyCount);
  for (int i = 0; i < ix.candidates.pattern.vectorCount; ++i)
    std::fill_n(s.wideVotes[static_cast<size_t>(i)].begin(), ix.crystal.familyCount, 0.0);
  const bool complete = ix.settings.completePairMatching != 0;
  if (complete) {
    s.voteCounts.resize(static_cast<size_t>(kMaxVectors) * kMaxFamilies * (kMaxVectors + 1));
    for (int i = 0; i < ix.candidates.pattern.vectorCount; ++i)
      for (int f = 0; f < ix.crystal.familyCount; ++f)
        std::fill_n(s.voteCounts.begin() + static_cast<std::ptrdiff_t>(vote_count_at(i, f, 0)),
                    ix.candidates.pattern.vectorCount + 1, 0u);
  }
  const int v = pair_vectors(ix);
  VoteInputs in(ix.candidates.pattern, s.voteExponent);
  in.counted = complete;
  RotationBlock block;
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      const MeasuredPair& pair = s.pair[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (!pair.frameOk) continue;  // a degenerate measured pair fails against every row
      if (complete) {
        const AssignedSources sources(pair.frame);
        for (int k = pair.window.first; k <= pair.window.last; ++k) {
          if (!ix.angles.frameOk[static_cast<size_t>(k)]) continue;
          const unsigned tried = tried_assignments(s, ix.angles, k, i, j, false);
          for (unsigned m = tried; m != 0; m &= m - 1) {
            const int b = std::countr_zero(m);
            add_rotation(block, ix.angles.frame[static_cast<size_t>(k)], sources.source[b]);
            if (block.count == RotationBlock::kCapacity) vote_block(ix, block, in);
          }
        }
        continue;
      }
      const SourceFrame source(pair.frame);
      for (int k = pair.window.first; k <= pair.window.last; ++k) {
        if (!ix.angles.frameOk[static_cast<size_t>(k)]) continue;
        add_rotation(block, ix.angles.frame[static_cast<size_t>(k)], source);
        if (block.count == RotationBlock::kCapacity) vote_block(ix, block, in);
      }
    }
  }
  vote_block(ix, block, in);  // the rotations left over, in their order
  if (complete) weigh_vote_counts(ix, in);
  // Infinite votes would all compare equal and hand the admission to the
  // lowest family: then the double-precision sums decide.
  admit_orientation_votes(ix);
  match_measured_pairs(ix, true);
}

}  // namespace pelorin
