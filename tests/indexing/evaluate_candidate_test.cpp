// Tests of candidate scoring (partner choice, gate, keep-the-best) and of the
// misorientation angle.
#include "indexing/evaluate_candidate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "crystal/misorientation.hpp"
#include "crystal/symmetry.hpp"
#include "indexing/refine.hpp"
#include "input/load_header.hpp"
#include "support/rotations.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {
namespace {

const Vec3 e1{1, 0, 0}, e2{0, 1, 0}, e3{0, 0, 1};

Vec3 neg(const Vec3& v) { return {-v.x, -v.y, -v.z}; }

Mat3 from_columns(const Vec3& a, const Vec3& b, const Vec3& c) {
  Mat3 m;
  for (int i = 0; i < 3; ++i) {
    m(i, 0) = a[i];
    m(i, 1) = b[i];
    m(i, 2) = c[i];
  }
  return m;
}

bool same(const Mat3& a, const Mat3& b) {
  for (int k = 0; k < 9; ++k)
    if (a.m[k] != b.m[k]) return false;
  return true;
}

// A stored solution nothing else can produce.
Mat3 marker() { return from_columns({7, 0, 0}, {0, 7, 0}, {0, 0, 7}); }

// Pattern e1, e2, e3 against octant lists set by hand; octant lists counted from 0.
struct Scene {
  Scene() {
    pattern.vectorCount = 3;
    pattern.vectors[0] = e1;
    pattern.vectors[1] = e2;
    pattern.vectors[2] = e3;
  }
  CandidateContext context(float cosP2) {
    return CandidateContext{pattern, table, cosP2, solution};
  }

  Pattern pattern;
  ReflectionTable table;
  Solution solution;
};

// Under the identity, e1, e2 and e3 all fall into octant 0 (ties go low).
TEST(EvaluateCandidate, FirstQualifyingListEntryIsThePartner) {
  const float c = std::cos(degrees_to_radians(1.5f)), s = std::sin(degrees_to_radians(1.5f));
  const Vec3 near{c, s, 0};  // 1.5 degrees from e1, within p2
  struct Case {
    std::vector<Vec3> list;
    bool offPartnerChosen;
  };
  const Case cases[] = {{{near, e1, e2, e3}, true}, {{e1, near, e2, e3}, false}};
  for (const Case& k : cases) {
    Scene scene;
    scene.table.octantList[0] = k.list;
    CandidateContext ctx = scene.context(std::cos(degrees_to_radians(2.0f)));
    evaluate_candidate(ctx, identity());
    finish_sweep(ctx);
    ASSERT_EQ(scene.solution.count, 1);
    EXPECT_EQ(ctx.bestMatchedCount, 3);
    if (k.offPartnerChosen)
      EXPECT_GT(scene.solution.fit, 1e-5f) << "the nearer e1 is listed second";
    else
      EXPECT_LT(std::fabs(scene.solution.fit), 1e-6f);
  }
}

TEST(EvaluateCandidate, DotProductMustExceedCosP2Strictly) {
  const float c = std::cos(degrees_to_radians(1.0f)), s = std::sin(degrees_to_radians(1.0f));
  const Vec3 t{c, s, 0};  // e1 . t is exactly c
  for (bool atLimit : {true, false}) {
    Scene scene;
    scene.table.octantList[0] = {e2, e3, t};
    CandidateContext ctx = scene.context(atLimit ? c : std::nextafter(c, 0.0f));
    evaluate_candidate(ctx, identity());
    finish_sweep(ctx);
    EXPECT_EQ(ctx.bestMatchedCount, atLimit ? 2 : 3) << (atLimit ? "at cos p2" : "just above");
  }
}

TEST(EvaluateCandidate, NoMatchStoresFitNAndTheHalfTurn) {
  Scene scene;
  CandidateContext ctx = scene.context(0.5f);
  evaluate_candidate(ctx, identity());
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 0);
  ASSERT_EQ(scene.solution.count, 1);
  EXPECT_EQ(scene.solution.fit, 3.0f);
  const Mat3 halfTurn = from_columns(neg(e1), neg(e2), e3);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(scene.solution.rotation.m[k], halfTurn.m[k], 1e-6f);
}

// Candidate "two": e1 -> -e1 (octant 3), e2 -> -e3 (octant 1), e3 -> -e2
// (octant 2, empty): two exact matches, fit 1. Candidate "three" (the
// identity): all three vectors to the one direction (1,1,1)/sqrt3 of octant 0,
// cos 54.7 deg > 0.5: three matches, fit 3 - sqrt 3 = 1.27.
struct GateScene : Scene {
  GateScene() {
    const float a = 1.0f / std::sqrt(3.0f);
    table.octantList[0] = {{a, a, a}};
    table.octantList[3] = {neg(e1)};
    table.octantList[1] = {neg(e3)};
  }
  const Mat3 two = from_columns(neg(e1), neg(e3), neg(e2));
  const Mat3 three = identity();
  static constexpr float kCosP2 = 0.5f;
};

TEST(EvaluateCandidate, GateScenePreconditions) {
  GateScene scene;
  CandidateContext ctx = scene.context(GateScene::kCosP2);
  evaluate_candidate(ctx, scene.two);
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 2);
  EXPECT_NEAR(scene.solution.fit, 1.0f, 1e-5f);
  scene.solution.count = 0;
  begin_sweep(ctx);
  evaluate_candidate(ctx, scene.three);
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 3);
  EXPECT_NEAR(scene.solution.fit, 3.0f - std::sqrt(3.0f), 1e-5f);
}

// More matches with a worse fit: not stored, yet the gate rises, and a later
// candidate with fewer matches is skipped although its fit would be better.
TEST(EvaluateCandidate, GateRisesBeforeTheFitIsKnown) {
  GateScene scene;
  scene.solution = {1, marker(), 1.1f};
  CandidateContext ctx = scene.context(GateScene::kCosP2);
  evaluate_candidate(ctx, scene.three);
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 3);
  EXPECT_TRUE(same(scene.solution.rotation, marker()));
  EXPECT_EQ(scene.solution.fit, 1.1f);

  evaluate_candidate(ctx, scene.two);
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 3);
  EXPECT_TRUE(same(scene.solution.rotation, marker())) << "fewer matches must be skipped";
  EXPECT_EQ(scene.solution.fit, 1.1f);

  // Without the raised gate the same candidate replaces the stored one.
  begin_sweep(ctx);
  evaluate_candidate(ctx, scene.two);
  finish_sweep(ctx);
  EXPECT_EQ(ctx.bestMatchedCount, 2);
  EXPECT_FALSE(same(scene.solution.rotation, marker()));
  EXPECT_LT(scene.solution.fit, 1.1f);
}

TEST(EvaluateCandidate, EqualFitKeepsTheEarlierSolution) {
  GateScene scene;
  CandidateContext ctx = scene.context(GateScene::kCosP2);
  evaluate_candidate(ctx, scene.two);
  finish_sweep(ctx);
  const float fit = scene.solution.fit;
  struct Case {
    float stored;
    bool replaced;
  };
  for (const Case& c : {Case{fit, false}, Case{std::nextafter(fit, 10.0f), true}}) {
    scene.solution = {1, marker(), c.stored};
    begin_sweep(ctx);
    evaluate_candidate(ctx, scene.two);
    finish_sweep(ctx);
    EXPECT_EQ(!same(scene.solution.rotation, marker()), c.replaced) << "stored fit " << c.stored;
    EXPECT_EQ(scene.solution.fit, c.replaced ? fit : c.stored);
  }
}

TEST(EvaluateCandidate, OctantTiesGoToTheLowerOctant) {
  struct Case {
    Vec3 u;
    int octant;
  };
  const Case cases[] = {
      {{1, 0, 0}, 0},  {{0, 1, 0}, 0},   {{0, 0, 1}, 0},   {{-1, 0, 0}, 3},
      {{0, -1, 0}, 2}, {{0, 0, -1}, 1},  {{1, 1, 0}, 0},   {{-1, -1, 0}, 4},
      {{0, 0, 0}, 0},  {{1, -1, -1}, 7}, {{-1, 1, -1}, 6}, {{-1, -1, 1}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_octant(c.u), c.octant)
        << "(" << c.u.x << ", " << c.u.y << ", " << c.u.z << ")";
}

// Counts of matches rise within a sweep, but with a wide p2 a set with fewer
// matches can fit better: settled at the end of the sweep, it must still win.
TEST(EvaluateCandidate, FewerMatchesWithALowerFitWinAtTheEndOfTheSweep) {
  GateScene scene;
  CandidateContext ctx = scene.context(GateScene::kCosP2);
  begin_sweep(ctx);
  evaluate_candidate(ctx, scene.two);    // 2 matches, fit 1
  evaluate_candidate(ctx, scene.three);  // 3 matches, fit 1.27
  EXPECT_EQ(scene.solution.count, 0) << "nothing is weighed before the sweep is settled";
  finish_sweep(ctx);
  ASSERT_EQ(scene.solution.count, 1);
  EXPECT_EQ(scene.solution.matchedCount, 2);
  EXPECT_NEAR(scene.solution.fit, 1.0f, 1e-5f);
}

// The reference: every new matched set refined on arrival and stored when its
// fit is strictly lower, as the sweep is defined.
struct ArrivalReference {
  const Pattern& pattern;
  const ReflectionTable& table;
  float cosP2;
  Solution solution;
  int gate = 0;
  std::set<std::vector<const Vec3*>> seen{};

  void offer(const Mat3& rotation) {
    const int n = pattern.vectorCount;
    std::vector<const Vec3*> found(static_cast<size_t>(n));
    int k = 0;
    for (int i = 0; i < n; ++i) {
      found[static_cast<size_t>(i)] =
          find_partner(table, mul(rotation, pattern.vectors[static_cast<size_t>(i)]), cosP2);
      if (found[static_cast<size_t>(i)] != nullptr) ++k;
    }
    if (k < gate) return;
    gate = k;
    if (!seen.insert(found).second) return;
    Mat3 g;
    for (int p = 0; p < n; ++p) {
      if (found[static_cast<size_t>(p)] == nullptr) continue;
      const Vec3& m = pattern.vectors[static_cast<size_t>(p)];
      const Vec3& t = *found[static_cast<size_t>(p)];
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) g(i, j) = g(i, j) + t[i] * m[j];
    }
    refine_rotation(g);
    float sum = 0.0f;
    for (int p = 0; p < n; ++p)
      if (found[static_cast<size_t>(p)] != nullptr)
        sum = sum +
              dot(*found[static_cast<size_t>(p)], mul(g, pattern.vectors[static_cast<size_t>(p)]));
    const float fit = static_cast<float>(n) - sum;
    if (solution.count <= 0 || fit < solution.fit) solution = {1, g, fit, k};
  }
};

// Weighing the sets at the end of the sweep (or in several goes within it)
// skips refinements, never changes the outcome: the same solution bit for bit
// as refining each set on arrival, over wide tolerances and poor candidates,
// with and without a solution stored before the sweep, with a memo so small
// that it fills (what it holds is settled before it starts afresh), and with
// any vectors named as the rotation's sources.
TEST(EvaluateCandidate, SettlingTheSweepLaterGivesTheSolutionOfRefiningOnArrival) {
  struct Case {
    float p2;  // degrees, also wider than a header allows
    int vectors;
    int settleEvery;   // 0: only at the end of the sweep
    bool randomTurns;  // candidates unrelated to the pattern, one family {100}: poor fits
    int memoBudget;    // partners the memo holds (0: as in a run); a full memo is settled
  };
  const Case cases[] = {{2, 8, 0, false, 0},   {2, 16, 7, false, 0},  {10, 8, 0, false, 0},
                        {25, 5, 0, false, 0},  {40, 4, 3, false, 0},  {60, 3, 0, false, 0},
                        {25, 12, 1, false, 0}, {40, 3, 0, true, 0},   {45, 4, 2, true, 0},
                        {2, 8, 0, false, 8},   {25, 5, 0, false, 24}, {45, 4, 0, true, 16}};
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    RunSettings settings;
    CrystalModel crystal;
    std::istringstream header(c.randomTurns ? "_NumberOfFamiliesOfReflectingPlanes\n1\n"
                                              "_FamiliesOfReflectingPlanes\n1 0 0\n_PatternData\n"
                                            : "_NumberOfFamiliesOfReflectingPlanes\n5\n"
                                              "_FamiliesOfReflectingPlanes\n1 1 1\n2 0 0\n"
                                              "2 2 0\n3 1 1\n3 3 1\n_PatternData\n");
    load_header(header, "t.pln", settings, crystal);
    settings.p2 = degrees_to_radians(c.p2);
    settings.cosP2 = std::cos(settings.p2);
    ReflectionTable table;
    build_reflection_table(table, crystal, settings);
    std::normal_distribution<double> noise(0.0, 0.3 * settings.p2);  // wide: poor fits
    for (int trial = 0; trial < 40; ++trial) {
      // Directions of the crystal seen under a random orientation, with noise;
      // candidates: that orientation, its symmetry images, nearby and random turns.
      const Mat3 truth = testing_support::random_rotation(rng);
      Pattern pattern;
      pattern.vectorCount = c.vectors;
      for (int i = 0; i < c.vectors; ++i) {
        const int f = static_cast<int>(rng() % static_cast<unsigned>(crystal.familyCount));
        const Vec3 t = crystal.memberNormal[static_cast<size_t>(
            f)][rng() % static_cast<size_t>(crystal.memberCount[static_cast<size_t>(f)])];
        const Vec3 m = mul(transpose(truth), t);
        Vec3 v{static_cast<float>(m.x + noise(rng)), static_cast<float>(m.y + noise(rng)),
               static_cast<float>(m.z + noise(rng))};
        const float len = norm(v);
        pattern.vectors[static_cast<size_t>(i)] = {v.x / len, v.y / len, v.z / len};
      }
      std::vector<Mat3> candidates;
      for (int k = 0; k < 60; ++k) {
        const int kind = c.randomTurns ? 2 : static_cast<int>(rng() % 3);
        const Mat3 near = mul(testing_support::axis_angle(testing_support::random_unit(rng),
                                                          0.05 * static_cast<double>(rng() % 8)),
                              truth);
        candidates.push_back(kind == 0   ? near
                             : kind == 1 ? mul(crystal.symmetry[rng() % 24], near)
                                         : testing_support::random_rotation(rng));
      }
      for (bool storedBefore : {false, true}) {
        Solution solution;
        ArrivalReference reference{pattern, table, settings.cosP2, {}, 0, {}};
        if (storedBefore) {  // a solution from before the sweep, somewhere among the fits
          const float stored = static_cast<float>(c.vectors) * static_cast<float>(rng() % 4) / 8.0f;
          solution = reference.solution = {1, marker(), stored, 2};
        }
        CandidateContext ctx(pattern, table, settings.cosP2, solution);
        if (c.memoBudget > 0) ctx.refined = RefinedSets(c.memoBudget);
        begin_sweep(ctx);
        for (size_t k = 0; k < candidates.size(); ++k) {
          // Vectors named as the rotation's sources are looked at last: only
          // the work may change (also for a vector named twice or out of range).
          const int from1 = static_cast<int>(rng() % static_cast<unsigned>(c.vectors + 2)) - 1;
          const int from2 = static_cast<int>(rng() % static_cast<unsigned>(c.vectors + 2)) - 1;
          evaluate_candidate(ctx, candidates[k], from1, from2);
          reference.offer(candidates[k]);
          if (c.settleEvery > 0 && k % static_cast<size_t>(c.settleEvery) == 0) finish_sweep(ctx);
        }
        finish_sweep(ctx);
        const std::string where = "p2 " + std::to_string(c.p2) + ", trial " + std::to_string(trial);
        ASSERT_EQ(solution.count, reference.solution.count) << where;
        EXPECT_EQ(std::memcmp(&solution.fit, &reference.solution.fit, sizeof(float)), 0) << where;
        EXPECT_TRUE(same(solution.rotation, reference.solution.rotation)) << where;
        EXPECT_EQ(solution.matchedCount, reference.solution.matchedCount) << where;
      }
    }
  }
}

// The memo holds a fixed number of sets: a new set beyond it starts it afresh
// (the forgotten sets are refined again, which changes nothing).
TEST(RefinedSets, StartsAfreshWhenFull) {
  constexpr int kWidth = 8;
  const int capacity = RefinedSets::capacity(kWidth);
  ASSERT_EQ(capacity, 1 << 18);
  std::vector<Vec3> slots(16);
  // Set number i: its partners are the base-16 digits of i.
  const auto set = [&](int i) {
    std::vector<const Vec3*> partners(kWidth);
    for (int j = 0; j < kWidth; ++j, i /= 16)
      partners[static_cast<size_t>(j)] = &slots[static_cast<size_t>(i % 16)];
    return partners;
  };
  RefinedSets memo;
  memo.clear(kWidth);
  for (int i = 0; i < capacity; ++i) ASSERT_FALSE(memo.seen_or_add(set(i).data(), kWidth)) << i;
  EXPECT_EQ(memo.size(), capacity);
  EXPECT_TRUE(memo.seen_or_add(set(0).data(), kWidth));
  EXPECT_TRUE(memo.seen_or_add(set(capacity - 1).data(), kWidth));
  EXPECT_EQ(memo.size(), capacity) << "a set seen before is not added again";

  EXPECT_FALSE(memo.seen_or_add(set(capacity).data(), kWidth));
  EXPECT_EQ(memo.size(), 1);
  EXPECT_TRUE(memo.seen_or_add(set(capacity).data(), kWidth));
  EXPECT_FALSE(memo.seen_or_add(set(0).data(), kWidth)) << "forgotten when the memo started afresh";
  EXPECT_EQ(RefinedSets::capacity(32), 1 << 16) << "wider sets: the same partner budget";
}

// Turn by angle (radians) about a unit axis, acting on column vectors.
Mat3 turn(const Vec3& axis, double angle) { return testing_support::axis_angle(axis, angle); }

Vec3 random_axis(std::mt19937& rng) { return testing_support::random_unit(rng); }

TEST(Misorientation, SymmetryRelatedOrientationsAreZeroApart) {
  Mat3 ops[24];
  default_cubic_rotations(ops);
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> angle(0.0, kPi);
  for (int trial = 0; trial < 5; ++trial) {
    const Mat3 a = turn(random_axis(rng), angle(rng));
    for (int s = 0; s < 24; ++s)
      EXPECT_NEAR(misorientation_angle(a, mul(ops[s], a), ops, 24), 0.0f, 1e-3f)
          << "operation " << s + 1;
  }
}

TEST(Misorientation, TenDegreeTurnWithIdentityOnly) {
  const Mat3 only[1] = {identity()};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(0.0, kPi);
  const double ten = 10.0 * 3.14159265358979 / 180.0;
  for (int trial = 0; trial < 5; ++trial) {
    const Mat3 a = turn(random_axis(rng), angle(rng));
    const Mat3 b = mul(turn(random_axis(rng), ten), a);
    EXPECT_NEAR(misorientation_angle(a, b, only, 1), ten, 1e-4);
    EXPECT_NEAR(misorientation_angle(b, a, only, 1), ten, 1e-4);
  }
  EXPECT_NEAR(misorientation_angle(identity(), identity(), only, 0), kPi, 1e-6f) << "no operations";
}

// The operations need not form a group: a lone quarter turn relates itself to the
// identity (the trace is taken of S D^T, not of S D, which gives a half turn).
TEST(Misorientation, LoneQuarterTurnAgainstTheIdentity) {
  const Mat3 quarter[1] = {turn(e3, kPi / 2)};
  EXPECT_NEAR(misorientation_angle(quarter[0], identity(), quarter, 1), 0.0f, 1e-3f);
}

}  // namespace
}  // namespace pelorin
