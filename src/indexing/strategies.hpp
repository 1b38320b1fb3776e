// Indexing strategies: pair matching over angle windows, family votes and admission.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "common/constants.hpp"
#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "crystal/two_pairs.hpp"
#include "indexing/evaluate_candidate.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

// What every strategy needs of a measured pair (i < j): its angle window and
// its pair frame; made once per pattern.
struct MeasuredPair {
  AngleWindow window;
  Mat3 frame;
  bool frameOk;
};

// How the orientation votes look the rotated vectors up in the direction
// index: one at a time, four side by side (SSE2) or eight (AVX2). Each gives
// the same votes; the widest the processor runs is found once, on first use.
enum class VoteLanes { kPlain, kSse2, kAvx2 };
VoteLanes widest_vote_lanes();

struct IndexingScratch {
  std::array<std::array<MeasuredPair, kMaxVectors>, kMaxVectors> pair;
  std::array<std::array<float, kMaxFamilies>, kMaxVectors> votes{};
  // The orientation votes again, summed in the same order in double precision:
  // they decide the admission where a single-precision vote has overflowed.
  std::array<std::array<double, kMaxFamilies>, kMaxVectors> wideVotes{};
  // Complete pair matching: the orientation votes as counts, per vector,
  // family and number of vectors the voting rotation matched (at
  // ((i * kMaxFamilies + f) * (kMaxVectors + 1) + n)), weighed only once
  // all are cast. Any order of the vectors gives the same rotations up to
  // symmetry, but in another order, and a sum of different weights rounds
  // differently in another order: on tied votes that picked the family.
  std::vector<std::uint32_t> voteCounts;
  std::array<std::array<bool, kMaxFamilies>, kMaxVectors> allowed{};
  int familiesPerVector = 1;
  float voteExponent = 2.0f;  // set once per run from the reflection table
  // Pairs (and triples) are formed of the first pairVectors vectors only; the
  // candidates are still judged on every vector (Laue mode: the strongest
  // spots propose, more spots decide).
  int pairVectors = kMaxVectors;
  VoteLanes voteLanes = widest_vote_lanes();
};

// The pair frame of an assignment (PairAssignment bit number 0..3) of the
// measured pair (v, w) whose frame F(v, w) is given: F(-v, -w), F(w, v) and
// F(-w, -v) are F(v, w) with two columns negated, bit for bit.
inline Mat3 assigned_frame(const Mat3& frame, int which) {
  static constexpr float kSign[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  Mat3 r;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r(i, j) = frame(i, j) * kSign[which][j];
  return r;
}

// The source frames of the four assignments of one measured pair.
struct AssignedSources {
  explicit AssignedSources(const Mat3& frame)
      : source{SourceFrame(assigned_frame(frame, 0)), SourceFrame(assigned_frame(frame, 1)),
               SourceFrame(assigned_frame(frame, 2)), SourceFrame(assigned_frame(frame, 3))} {}
  SourceFrame source[4];
};

// The assignments of row k tried for the pair (i, j): those of the table, less,
// when restricted, those whose families are not admitted for the vectors.
unsigned tried_assignments(const IndexingScratch& scratch, const AngleTable& angles, int k, int i,
                           int j, bool restricted);

// Everything a strategy reads and writes for one pattern.
struct Indexer {
  const RunSettings& settings;
  const CrystalModel& crystal;
  const AngleTable& angles;
  IndexingScratch& scratch;
  CandidateContext& candidates;  // pattern, octant lists, solution and the gate
};

// The exponent of the orientation votes, set once per run: larger tables give
// more chance matches, which a steeper weight suppresses.
float vote_exponent(const ReflectionTable& reflections);

// The vectors that pairs are formed of: the pattern's, at most pairVectors.
inline int pair_vectors(const Indexer& ix) {
  return ix.candidates.pattern.vectorCount < ix.scratch.pairVectors
             ? ix.candidates.pattern.vectorCount
             : ix.scratch.pairVectors;
}

// Runs the strategy chosen by settings.indexingStrategy on the current pattern.
void index_pattern(Indexer& ix);

// Fills scratch.pair for the current pattern; every strategy starts with it.
void prepare_measured_pairs(Indexer& ix);

// Angle (radians) between measured vectors i and j (counted from 0).
float measured_pair_angle(const Pattern& pattern, int i, int j);

// Every pair (i < j) against every row of its angle window: the lower vector
// to the row's first direction. Restricted: only rows whose families are
// admitted for both vectors. Needs prepare_measured_pairs for the pattern.
void match_measured_pairs(Indexer& ix, bool restricted);

// Admits, per vector, the K best-voted families (lowest family on ties).
void admit_families(Indexer& ix);
// The admission of the orientation votes: on the single-precision votes while
// all of them are finite, else on wideVotes (summed alike in double precision).
void admit_orientation_votes(Indexer& ix);

void index_by_all_pairs(Indexer& ix);          // strategy 2
void index_by_window_votes(Indexer& ix);       // strategy 1
void index_by_orientation_votes(Indexer& ix);  // strategy 3
void index_by_triplet_votes(Indexer& ix);      // strategy 4

// The distinct families of the rows of a window, as a set. Strategies 1 and 4
// vote once per family of a window (or of an intersection of windows), and a
// family's vote does not depend on the order the families are counted in, so
// a set of bits stands in for a list and needs no allocation.
struct FamilySet {
  std::uint64_t bits[kMaxFamilies / 64];

  void add(int family) {  // counted from 1
    bits[(family - 1) / 64] |= std::uint64_t{1} << ((family - 1) % 64);
  }
  bool contains(int family) const {
    return (bits[(family - 1) / 64] >> ((family - 1) % 64) & 1) != 0;
  }
  bool empty() const { return (bits[0] | bits[1]) == 0; }
  FamilySet operator&(const FamilySet& o) const {
    FamilySet r{};
    r.bits[0] = bits[0] & o.bits[0];
    r.bits[1] = bits[1] & o.bits[1];
    return r;
  }
  // Adds 1 to votes[f] for every family f of the set (f counted from 0).
  void vote(std::array<float, kMaxFamilies>& votes) const {
    for (int w = 0; w < 2; ++w)
      for (std::uint64_t b = bits[w]; b != 0; b &= b - 1)
        votes[static_cast<size_t>(w * 64 + std::countr_zero(b))] += 1.0f;
  }
};

// Complete: rows without assignments (see AngleTable) are left out.
FamilySet window_family_set(const AngleTable& angles, const AngleWindow& window,
                            bool complete = false);

// Families admitted per vector by strategies 1 and 4: half of them, at least one.
int admitted_families(int familyCount);

// 3-subsets of 1..v in lexicographic order: start sets (1,2,3); next returns
// false after the last one.
struct Combination {
  int a = 1, b = 2, c = 3;
};
bool next_combination(Combination& t, int v);

// Adds n^E to the vote of each measured vector for the first family (in family
// and member order) with a member within p2 of R v (up to sign), when at least
// three vectors find one.
void vote_orientation(Indexer& ix, const Mat3& rotation);

}  // namespace pelorin
