// Tests of candidate scoring (partner choice, gate, keep-the-best) and of the
// misorientation angle.
#include "indexing/evaluate_candidate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/constants.hpp"
#include "crystal/misorientation.hpp"
#include "crystal/symmetry.hpp"
#include "support/rotations.hpp"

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
    EXPECT_EQ(ctx.bestMatchedCount, atLimit ? 2 : 3) << (atLimit ? "at cos p2" : "just above");
  }
}

TEST(EvaluateCandidate, NoMatchStoresFitNAndTheHalfTurn) {
  Scene scene;
  CandidateContext ctx = scene.context(0.5f);
  evaluate_candidate(ctx, identity());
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
  EXPECT_EQ(ctx.bestMatchedCount, 2);
  EXPECT_NEAR(scene.solution.fit, 1.0f, 1e-5f);
  scene.solution.count = 0;
  begin_sweep(ctx);
  evaluate_candidate(ctx, scene.three);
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
  EXPECT_EQ(ctx.bestMatchedCount, 3);
  EXPECT_TRUE(same(scene.solution.rotation, marker()));
  EXPECT_EQ(scene.solution.fit, 1.1f);

  evaluate_candidate(ctx, scene.two);
  EXPECT_EQ(ctx.bestMatchedCount, 3);
  EXPECT_TRUE(same(scene.solution.rotation, marker())) << "fewer matches must be skipped";
  EXPECT_EQ(scene.solution.fit, 1.1f);

  // Without the raised gate the same candidate replaces the stored one.
  begin_sweep(ctx);
  evaluate_candidate(ctx, scene.two);
  EXPECT_EQ(ctx.bestMatchedCount, 2);
  EXPECT_FALSE(same(scene.solution.rotation, marker()));
  EXPECT_LT(scene.solution.fit, 1.1f);
}

TEST(EvaluateCandidate, EqualFitKeepsTheEarlierSolution) {
  GateScene scene;
  CandidateContext ctx = scene.context(GateScene::kCosP2);
  evaluate_candidate(ctx, scene.two);
  const float fit = scene.solution.fit;
  struct Case {
    float stored;
    bool replaced;
  };
  for (const Case& c : {Case{fit, false}, Case{std::nextafter(fit, 10.0f), true}}) {
    scene.solution = {1, marker(), c.stored};
    begin_sweep(ctx);
    evaluate_candidate(ctx, scene.two);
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
