// The orientation votes are the same bits whichever lane width looks the
// rotated vectors up: one at a time, four (SSE2) or eight (AVX2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/rotator.hpp"
#include "companion/load_model.hpp"
#include "indexing/strategies.hpp"
#include "support/rotations.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {
namespace {

using testing_support::random_rotation;
using testing_support::random_unit;

// The widths this processor runs; the widest is what the program uses.
std::vector<VoteLanes> runnable_widths() {
  std::vector<VoteLanes> widths = {VoteLanes::kPlain};
#if defined(__SSE2__)
  widths.push_back(VoteLanes::kSse2);
#endif
  if (widest_vote_lanes() == VoteLanes::kAvx2) widths.push_back(VoteLanes::kAvx2);
  return widths;
}

const char* width_name(VoteLanes w) {
  return w == VoteLanes::kPlain ? "plain" : w == VoteLanes::kSse2 ? "SSE2" : "AVX2";
}

// A monoclinic cell with every family h = 0..2, k, l = -2..2 (coprime, one of
// each +-pair for h = 0) and a two-fold axis: many directions, so that index
// cells hold several entries.
std::string monoclinic_header() {
  std::ostringstream families;
  int count = 0;
  for (int h = 0; h <= 2; ++h)
    for (int k = -2; k <= 2; ++k)
      for (int l = -2; l <= 2; ++l) {
        if (std::gcd(std::gcd(h, std::abs(k)), std::abs(l)) != 1) continue;
        if (h == 0 && (k < 0 || (k == 0 && l < 0))) continue;
        families << h << ' ' << k << ' ' << l << '\n';
        ++count;
      }
  return "_LatticeBasis\n1 0 0\n0 1.37 0\n0.3 0 1.83\n_NumberOfFamiliesOfReflectingPlanes\n" +
         std::to_string(count) + "\n_FamiliesOfReflectingPlanes\n" + families.str() +
         "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 1 0 180\n";
}

struct Crystal {
  const char* name;
  std::string header;
};

void PrintTo(const Crystal& c, std::ostream* os) { *os << c.name; }

// Everything the strategy reads, for one crystal and one pattern at a time.
struct Indexing {
  explicit Indexing(const std::string& header) {
    EXPECT_TRUE(load_model_text(header, settings, crystal));
    build_reflection_table(reflections, crystal, settings);
    build_angle_table(angles, crystal);
    scratch.voteExponent = vote_exponent(reflections);
  }
  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable reflections;
  AngleTable angles;
  IndexingScratch scratch;
  Pattern pattern;
  Solution solution;
  CandidateContext candidates{pattern, reflections, settings.cosP2, solution};
  Indexer ix{settings, crystal, angles, scratch, candidates};
};

// v vectors, most of them reflection directions seen under `rotation` (R v
// near a direction, within about 1.5 p2), the rest anywhere; some a little
// off unit length and some beyond the index's unit slack.
Pattern make_pattern(const Indexing& run, const Mat3& rotation, int v, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, run.reflections.count - 1);
  std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  const Mat3 back = transpose(rotation);
  Pattern p;
  p.vectorCount = v;
  for (int i = 0; i < v; ++i) {
    const int k = kind(rng);
    Vec3 u = random_unit(rng);
    if (k < 7) {
      const Vec3& t = run.reflections.direction[static_cast<size_t>(pick(rng))];
      const float r = 1.5f * run.settings.p2;
      const Vec3 near{t.x + r * jitter(rng), t.y + r * jitter(rng), t.z + r * jitter(rng)};
      u = mul(back, near);
      const float n = norm(u);
      u = {u.x / n, u.y / n, u.z / n};
    }
    const float scale = k == 7   ? 1.0f + 2e-5f * jitter(rng)
                        : k == 8 ? 1.0f + 0.01f * jitter(rng)
                                 : 1.0f;
    p.vectors[static_cast<size_t>(i)] = {scale * u.x, scale * u.y, scale * u.z};
  }
  return p;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Votes of the pattern's vectors over the crystal's families.
std::vector<float> votes_of(const Indexing& run) {
  std::vector<float> votes;
  for (int i = 0; i < run.pattern.vectorCount; ++i)
    for (int f = 0; f < run.crystal.familyCount; ++f)
      votes.push_back(run.scratch.votes[static_cast<size_t>(i)][static_cast<size_t>(f)]);
  return votes;
}

void expect_same_votes(const std::vector<float>& a, const std::vector<float>& b,
                       const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t e = 0; e < a.size(); ++e)
    ASSERT_TRUE(same_bits(a[e], b[e]))
        << what << ": entry " << e << ", " << a[e] << " against " << b[e];
}

class OrientationVotes : public testing::TestWithParam<Crystal> {};

// Many rotations near and away from the pattern's own, every vector count
// 3..32 (each remainder of four and eight), added up as the strategy adds
// them: every width ends with the same bits in every vote.
TEST_P(OrientationVotes, EveryWidthCastsTheSameVotes) {
  Indexing run(GetParam().header);
  ASSERT_TRUE(run.reflections.indexed);
  std::mt19937 rng(41);
  const std::vector<VoteLanes> widths = runnable_widths();
  int voted = 0, offSlack = 0, severalTried = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int v = 3 + trial % 30;
    const Mat3 truth = random_rotation(rng);
    run.pattern = make_pattern(run, truth, v, rng);
    // The pattern's rotation, rotations close to it and unrelated ones.
    std::vector<Mat3> rotations = {truth};
    for (int r = 0; r < 6; ++r)
      rotations.push_back(r % 2 == 0
                              ? mul(testing_support::axis_angle(random_unit(rng), 0.01 * r), truth)
                              : random_rotation(rng));
    // What the lookups meet: lanes beyond the slack, cells whose first entry fails.
    for (const Mat3& r : rotations)
      for (int i = 0; i < v; ++i) {
        const Vec3 u = Rotator(r).apply(run.pattern.vectors[static_cast<size_t>(i)]);
        const DirectionIndex::Range c = run.reflections.index.candidates(u);
        if (!c.valid) {
          ++offSlack;
        } else if (c.end - c.begin > 1 &&
                   dot(u, run.reflections.direction[static_cast<size_t>(*c.begin)]) <=
                       run.settings.cosP2) {
          ++severalTried;
        }
      }
    std::vector<float> first;
    for (VoteLanes w : widths) {
      run.scratch.voteLanes = w;
      for (auto& row : run.scratch.votes) row.fill(0.0f);
      for (const Mat3& r : rotations) vote_orientation(run.ix, r);
      const std::vector<float> votes = votes_of(run);
      if (w == widths.front()) {
        first = votes;
        for (float x : votes) voted += x != 0.0f ? 1 : 0;
      } else {
        ASSERT_NO_FATAL_FAILURE(expect_same_votes(
            first, votes, std::string(width_name(w)) + ", trial " + std::to_string(trial)));
      }
    }
  }
  // The cases above do occur.
  EXPECT_GT(voted, 1000);
  EXPECT_GT(offSlack, 500);
  EXPECT_GT(severalTried, 100);
}

// The whole strategy on patterns of every size: the many candidate rotations
// of each go to the lookups in blocks, and the votes, the admitted families
// and the solution come out the same for every width.
TEST_P(OrientationVotes, EveryWidthIndexesAlike) {
  Indexing run(GetParam().header);
  std::mt19937 rng(43);
  const std::vector<VoteLanes> widths = runnable_widths();
  for (int trial = 0; trial < 30; ++trial) {
    const int v = 3 + trial % 30;
    const Pattern pattern = make_pattern(run, random_rotation(rng), v, rng);
    std::vector<float> firstVotes;
    Solution firstSolution;
    std::vector<bool> firstAllowed;
    for (VoteLanes w : widths) {
      run.scratch.voteLanes = w;
      run.pattern = pattern;
      run.solution = Solution{};
      run.candidates.bestMatchedCount = 0;
      index_by_orientation_votes(run.ix);
      std::vector<bool> allowed;
      for (int i = 0; i < v; ++i)
        for (int f = 0; f < run.crystal.familyCount; ++f)
          allowed.push_back(run.scratch.allowed[static_cast<size_t>(i)][static_cast<size_t>(f)]);
      const std::string what = std::string(width_name(w)) + ", trial " + std::to_string(trial);
      if (w == widths.front()) {
        firstVotes = votes_of(run);
        firstSolution = run.solution;
        firstAllowed = allowed;
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expect_same_votes(firstVotes, votes_of(run), what));
      EXPECT_EQ(allowed, firstAllowed) << what;
      ASSERT_EQ(run.solution.count, firstSolution.count) << what;
      EXPECT_EQ(run.solution.matchedCount, firstSolution.matchedCount) << what;
      EXPECT_TRUE(same_bits(run.solution.fit, firstSolution.fit)) << what;
      for (int e = 0; e < 9; ++e)
        EXPECT_TRUE(same_bits(run.solution.rotation.m[e], firstSolution.rotation.m[e])) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crystals, OrientationVotes,
    testing::Values(Crystal{"Monoclinic", monoclinic_header()},
                    Crystal{"WideToleranceCubic", "_ParametersOfStrategy\n10 10\n"},
                    Crystal{"Fcc",
                            "_NumberOfFamiliesOfReflectingPlanes\n8\n_FamiliesOfReflectingPlanes\n"
                            "1 1 1\n2 0 0\n2 2 0\n3 1 1\n2 2 2\n4 0 0\n3 3 1\n4 2 0\n"}),
    [](const testing::TestParamInfo<Crystal>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace pelorin
