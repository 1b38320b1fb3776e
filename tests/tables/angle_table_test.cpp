// Tests of the interplanar angle table and of the angle-window lookup.
#include "tables/angle_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "companion/load_model.hpp"
#include "crystal/build_model.hpp"
#include "crystal/misorientation.hpp"
#include "crystal/symmetry.hpp"
#include "crystal/two_pairs.hpp"
#include "input/header_reader.hpp"

namespace pelorin {
namespace {

// Default crystal and settings, built on request; the console has no input.
struct Harness {
  Harness() { set_defaults(settings, crystal); }

  void build() {
    std::ostringstream out;
    std::istringstream in;
    Console console(out, in);
    build_crystal_model(crystal, settings, console);
    build_angle_table(table, crystal);
  }

  // One family under the given operations.
  void one_family(const std::array<int, kMaxBasis>& miller, std::initializer_list<Mat3> ops) {
    crystal.familyCount = 1;
    crystal.millerIndices[0] = miller;
    crystal.symmetryCount = 0;
    for (const Mat3& op : ops) crystal.symmetry[static_cast<size_t>(crystal.symmetryCount++)] = op;
  }

  RunSettings settings;
  CrystalModel crystal;
  AngleTable table;
};

TEST(AngleTable, SingleMemberFamilyWithItselfGivesOneAntiparallelRow) {
  Harness h;
  auto& table = h.table;
  h.one_family({0, 0, 1, 0, 0, 0}, {identity()});
  h.build();
  ASSERT_EQ(table.count(), 1);
  const AngleRow& r = table.row[0];
  EXPECT_EQ(r.family1, 1);
  EXPECT_EQ(r.member1, -1);
  EXPECT_EQ(r.family2, 1);
  EXPECT_EQ(r.member2, 1);
  EXPECT_NEAR(r.angle, kPi, 1e-6f);
}

// Only pairs closer than the parallel limit (cos 0.9998, about 1.146 degrees) are
// left out: a pair exactly at it keeps its row.
TEST(AngleTable, PairExactlyAtTheParallelLimitKeepsItsRow) {
  Harness h;
  auto& [settings, crystal, table] = h;
  h.one_family({1, 0, 0, 0, 0, 0},
               {identity(), rotation_from_axis_angle(1.1457736f * kPi / 180.0f, {0, 0, 1})});
  h.build();
  ASSERT_EQ(crystal.memberCount[0], 2);
  ASSERT_EQ(dot(crystal.memberNormal[0][0], crystal.memberNormal[0][1]), 0.9998f);
  int near = 0;
  for (const AngleRow& r : table.row) near += std::fabs(r.angle - 0.02f) < 1e-3f;
  EXPECT_GE(near, 1) << "the 1.146-degree row";
}

// Every row names existing directions in family order, its angle is the angle
// between them (the sort moves whole rows), and the angles ascend.
TEST(AngleTable, DefaultTableIsSortedAndConsistent) {
  Harness h;
  auto& [settings, crystal, table] = h;
  h.build();
  ASSERT_GE(table.count(), 1);
  for (int k = 0; k < table.count(); ++k) {
    const AngleRow& r = table.row[static_cast<size_t>(k)];
    ASSERT_GE(r.family1, 1);
    ASSERT_LE(r.family1, r.family2) << "row " << k;
    ASSERT_LE(r.family2, crystal.familyCount);
    ASSERT_GE(r.member2, 1);
    ASSERT_LE(std::abs(r.member1), crystal.memberCount[static_cast<size_t>(r.family1 - 1)]);
    ASSERT_LE(r.member2, crystal.memberCount[static_cast<size_t>(r.family2 - 1)]);
    const Vec3 a = row_direction(crystal, r.family1, r.member1);
    const Vec3 b = row_direction(crystal, r.family2, r.member2);
    EXPECT_NEAR(r.angle, clamped_acos(dot(a, b)), 1e-6f) << "row " << k;
    if (k > 0) {
      EXPECT_LE(table.row[static_cast<size_t>(k - 1)].angle, r.angle) << "row " << k;
    }
  }
}

// Equivalent direction pairs are kept once: each family pair of the default
// crystal gives a handful of distinct angles, never one row per member pair.
TEST(AngleTable, SymmetryEquivalentPairsAreKeptOnce) {
  Harness h;
  auto& [settings, crystal, table] = h;
  h.build();
  for (int k = 0; k < table.count(); ++k) {
    const AngleRow& r = table.row[static_cast<size_t>(k)];
    for (int l = k + 1; l < table.count(); ++l) {
      const AngleRow& s = table.row[static_cast<size_t>(l)];
      if (s.angle - r.angle >= 1e-4f) break;
      if (s.family1 != r.family1 || s.family2 != r.family2) continue;
      // Two rows of one family pair at one angle must not be related by a cubic rotation.
      const Vec3 p1 = row_direction(crystal, r.family1, r.member1);
      const Vec3 p2 = row_direction(crystal, r.family2, r.member2);
      const Vec3 q1 = row_direction(crystal, s.family1, s.member1);
      const Vec3 q2 = row_direction(crystal, s.family2, s.member2);
      for (int op = 0; op < crystal.symmetryCount; ++op) {
        const Mat3& S = crystal.symmetry[static_cast<size_t>(op)];
        const Vec3 a = mul(S, p1), b = mul(S, p2);
        const bool straight = dot(a, q1) > 0.9999f && dot(b, q2) > 0.9999f;
        const bool swapped = dot(a, q2) > 0.9999f && dot(b, q1) > 0.9999f;
        EXPECT_FALSE(straight || swapped)
            << "rows " << k << " and " << l << ", operation " << op + 1;
      }
    }
  }
}

// Every angle between a signed direction of one family and a direction of
// another (or the same) family is in the table for that family pair, except
// for nearly parallel directions.
TEST(AngleTable, DefaultTableHoldsEveryInterplanarAngle) {
  Harness h;
  auto& [settings, crystal, table] = h;
  h.build();
  const int families = crystal.familyCount;
  for (int f1 = 1; f1 <= families; ++f1) {
    for (int f2 = f1; f2 <= families; ++f2) {
      std::vector<float> listed;
      for (const AngleRow& r : table.row)
        if (r.family1 == f1 && r.family2 == f2) listed.push_back(r.angle);
      for (int m1 = 1; m1 <= crystal.memberCount[static_cast<size_t>(f1 - 1)]; ++m1) {
        for (int s : {-1, 1}) {
          for (int m2 = 1; m2 <= crystal.memberCount[static_cast<size_t>(f2 - 1)]; ++m2) {
            const float d = dot(row_direction(crystal, f2, m2), row_direction(crystal, f1, s * m1));
            if (d > 0.9998f) continue;
            const float angle = clamped_acos(d);
            bool found = false;
            for (float a : listed) found = found || std::fabs(a - angle) < 1e-4f;
            EXPECT_TRUE(found) << "families " << f1 << ", " << f2 << ": " << angle * 180 / kPi
                               << " degrees";
          }
        }
      }
    }
  }
}

AngleTable table_of(std::initializer_list<float> angles) {
  AngleTable t;
  for (float a : angles) t.row.push_back({1, 1, 1, 1, a});
  return t;
}

// Rows counted from 0. Neither bisection tests its starting bounds: row 0
// enters a window only when it is the only row, and the last row only alone.
TEST(AngleTable, WindowEdgeCases) {
  const AngleTable five = table_of({0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  struct Case {
    const char* name;
    float theta;
    float p1;
    int first;
    int last;
  };
  const Case cases[] = {
      {"one row inside", 0.3f, 0.01f, 2, 2},
      {"two rows inside", 0.35f, 0.1f, 2, 3},
      {"no row within p1: the next row above", 0.25f, 0.01f, 2, 2},
      {"below every angle: row 1, never row 0", 0.0f, 0.01f, 1, 1},
      {"row 0 inside the limits is still left out", 0.1f, 0.01f, 1, 1},
      {"all rows inside: the last one is left out", 0.3f, 1.0f, 1, 3},
      {"theta - p1 beyond the largest angle", 0.6f, 0.01f, 4, 4},
      {"theta - p1 just below the largest angle", 0.51f, 0.01f, 4, 4},
  };
  for (const Case& c : cases) {
    const AngleWindow w = find_angle_window(five, c.theta, c.p1);
    EXPECT_EQ(w.first, c.first) << c.name;
    EXPECT_EQ(w.last, c.last) << c.name;
  }
  const AngleTable one = table_of({1.0f});
  for (float theta : {0.0f, 1.0f, 3.0f}) {
    const AngleWindow w = find_angle_window(one, theta, 0.01f);
    EXPECT_EQ(w.first, 0);
    EXPECT_EQ(w.last, 0);
  }
}

// Any measured angle gets a non-empty window without row 0 once there are two rows.
TEST(AngleTable, WindowNeverEmptyAndNeverRow0) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> angle(0.0f, kPi);
  std::uniform_real_distribution<float> tolerance(0.001f, 0.2f);
  for (int n : {2, 3, 7, 40}) {
    AngleTable t;
    for (int k = 0; k < n; ++k) t.row.push_back({1, 1, 1, 1, angle(rng)});
    sort_angle_rows(t.row, 0, t.count());
    for (int trial = 0; trial < 200; ++trial) {
      const float theta = angle(rng), p1 = tolerance(rng);
      const AngleWindow w = find_angle_window(t, theta, p1);
      ASSERT_GE(w.first, 1) << n;
      ASSERT_LE(w.first, w.last) << n;
      ASSERT_LT(w.last, n) << n;
      if (w.last == n - 1) {
        EXPECT_EQ(w.first, n - 1) << n;
      }
    }
  }
}

TEST(AngleTable, SortOrdersAnglesAndMovesWholeRows) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(0, 9);  // many equal angles
  AngleTable t;
  for (int k = 0; k < 300; ++k)
    t.row.push_back({k, -k, k + 1, k + 2, 0.25f * static_cast<float>(level(rng))});
  const auto before = t.row;
  sort_angle_rows(t.row, 0, t.count());
  std::vector<int> seen(before.size(), 0);
  for (int k = 0; k < t.count(); ++k) {
    const AngleRow& r = t.row[static_cast<size_t>(k)];
    if (k > 0) {
      EXPECT_LE(t.row[static_cast<size_t>(k - 1)].angle, r.angle) << k;
    }
    ASSERT_GE(r.family1, 0);
    ASSERT_LT(r.family1, t.count());
    const AngleRow& original = before[static_cast<size_t>(r.family1)];
    EXPECT_EQ(r.member1, original.member1);
    EXPECT_EQ(r.family2, original.family2);
    EXPECT_EQ(r.member2, original.member2);
    EXPECT_EQ(r.angle, original.angle);
    ++seen[static_cast<size_t>(r.family1)];
  }
  for (int s : seen) EXPECT_EQ(s, 1);
}

// Families (h k l) of the given loops, in loop order, as a header section.
std::string family_section(const std::vector<std::array<int, 3>>& families) {
  std::string text = "_NumberOfFamiliesOfReflectingPlanes\n" + std::to_string(families.size()) +
                     "\n_FamiliesOfReflectingPlanes\n";
  for (const auto& f : families)
    text += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
  return text;
}

std::string cubic_118_families() {
  std::vector<std::array<int, 3>> families;
  for (int h = 0; h <= 8; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l)
        if (h + k + l > 0 && families.size() < 118) families.push_back({h, k, l});
  return family_section(families);
}

std::string low_symmetry_60_families() {
  std::vector<std::array<int, 3>> families;
  for (int h = 0; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l) {
        if (std::gcd(std::gcd(h, std::abs(k)), std::abs(l)) != 1) continue;
        if (h == 0 && !(k > 0 || (k == 0 && l > 0))) continue;
        if (families.size() < 60) families.push_back({h, k, l});
      }
  return "_LatticeBasis\n1 0 0\n0 1.37 0\n0.3 0 1.83\n" + family_section(families) +
         "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 1 0 180\n";
}

// The build that compares only the candidates an operation can carry onto each
// other takes exactly the rows of the full comparison, on groups, on lists that
// are no group, with parallel families (antiparallel pairs whose frames fail)
// and with operations close to the equivalence limit of 0.001 rad.
TEST(AngleTable, SkippingComparisonsTakesTheSameRows) {
  const std::string hexagonal =
      "_NumberOfBasisVectors\n4\n_LatticeBasis\n1 0 0\n-0.5 0.8660254 0\n-0.5 -0.8660254 0\n"
      "0 0 1.587\n_NumberOfFamiliesOfReflectingPlanes\n7\n_FamiliesOfReflectingPlanes\n"
      "1 0 -1 0\n0 0 0 2\n1 0 -1 1\n1 0 -1 2\n1 1 -2 0\n1 0 -1 3\n1 1 -2 2\n"
      "_NumberOfSymmetryOperations\n12\n_SymmetryOperations\n0 0 1 0\n0 0 1 60\n0 0 1 120\n"
      "0 0 1 180\n0 0 1 240\n0 0 1 300\n1 0 0 180\n0.5 0.8660254 0 180\n-0.5 0.8660254 0 180\n"
      "0 1 0 180\n0.8660254 0.5 0 180\n-0.8660254 0.5 0 180\n";
  const std::string families =
      "_NumberOfFamiliesOfReflectingPlanes\n5\n_FamiliesOfReflectingPlanes\n"
      "1 1 1\n0 0 2\n1 2 3\n0 0 4\n2 2 0\n";
  const std::string noGroup = families +
                              "_NumberOfSymmetryOperations\n5\n_SymmetryOperations\n0 0 1 0\n"
                              "0 0 1 90\n1 2 3 37\n1 1 0 180\n0 0 0 45\n";
  // Rotations of 0.055 to 0.06 degrees straddle the 0.001 rad limit.
  const std::string nearLimit = families +
                                "_NumberOfSymmetryOperations\n6\n_SymmetryOperations\n0 0 1 0\n"
                                "0 0 1 0.0570\n0 0 1 0.0573\n1 1 1 0.0575\n0 1 0 90\n"
                                "0 1 0 90.0572\n_ParametersOfStrategy\n1 0.1\n";
  // Members 0.57 degrees apart (two images of one member within reach) and a
  // family 0.72 degrees off another (images reach a member of another family
  // that is not parallel); cosines close to -1, where the angle is steep.
  const std::string closeMembers =
      "_NumberOfFamiliesOfReflectingPlanes\n4\n_FamiliesOfReflectingPlanes\n"
      "1 0 0\n200 0 1\n80 0 1\n1 1 1\n_ParametersOfStrategy\n1 0.1\n";
  const struct {
    const char* name;
    std::string header;
  } crystals[] = {
      {"default cubic", ""},
      {"cubic, 118 families", cubic_118_families()},
      {"hexagonal, 622", hexagonal},
      {"60 families, two operations", low_symmetry_60_families()},
      {"operations that are no group", noGroup},
      {"operations near the limit", nearLimit},
      {"cubic, close members and nearly parallel families", closeMembers},
  };
  for (const auto& c : crystals) {
    RunSettings settings;
    CrystalModel crystal;
    ASSERT_TRUE(load_model_text(c.header, settings, crystal)) << c.name;
    const std::vector<AngleRow> skipping = distinct_angle_rows(crystal, false);
    const std::vector<AngleRow> all = distinct_angle_rows(crystal, true);
    ASSERT_EQ(skipping.size(), all.size()) << c.name;
    for (size_t k = 0; k < all.size(); ++k) {
      const AngleRow& a = skipping[k];
      const AngleRow& b = all[k];
      ASSERT_TRUE(a.family1 == b.family1 && a.member1 == b.member1 && a.family2 == b.family2 &&
                  a.member2 == b.member2 &&
                  std::bit_cast<std::uint32_t>(a.angle) == std::bit_cast<std::uint32_t>(b.angle))
          << c.name << ", row " << k;
    }
  }
}

// The skipping build takes the trace of S R^T from R itself, where the
// reference multiplies R by the identity first: the same trace, bit for bit
// (a zero may change sign), for rotations of pair frames, with zero entries
// (quarter turns) and with NaN.
TEST(AngleTable, TraceOfTheRotationItselfIsTheTraceAfterTheIdentity) {
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const auto same = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;  // equal nonzero floats have equal bits
  };
  for (int n = 0; n < 20000; ++n) {
    Mat3 r;
    if (n % 4 == 0) {  // a symmetry operation: entries 0 and 1
      r = crystal.symmetry[static_cast<size_t>(n / 4 % crystal.symmetryCount)];
    } else {
      const Vec3 a{u(random), u(random), u(random)}, b{u(random), u(random), u(random)};
      const Vec3 c{u(random), u(random), u(random)}, d{u(random), u(random), u(random)};
      Mat3 f, g;
      if (!pair_frame(a, b, f) || !pair_frame(c, d, g)) continue;
      r = rotation_from_frames(f, g);
    }
    if (n % 97 == 0) r(n % 3, n % 2) = std::numeric_limits<float>::quiet_NaN();
    const Mat3 d = mul(r, transpose(identity()));
    for (int s = 0; s < crystal.symmetryCount; ++s) {
      const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
      ASSERT_TRUE(same(symmetry_trace(op, r), symmetry_trace(op, d))) << n << " " << s;
    }
  }
}

// The skipping build takes the cosine and the pair frame of (-a, b) from
// those of (a, b): the cosine negated (a zero cosine is summed afresh) and the
// frame -[F0, F2, F1]. Equal values; only a zero may change sign.
TEST(AngleTable, NegatedFirstDirectionMirrorsCosineAndPairFrame) {
  std::mt19937 random(23);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> small(-2, 2);
  for (int n = 0; n < 4000; ++n) {
    Vec3 a{u(random), u(random), u(random)};
    Vec3 b{u(random), u(random), u(random)};
    if (n % 2 == 0) {  // integer directions: exact zeros and cancellations
      a = {static_cast<float>(small(random)), static_cast<float>(small(random)), 1.0f};
      b = {static_cast<float>(small(random)), 1.0f, static_cast<float>(small(random))};
    }
    const Vec3 minusA{a.x * -1.0f, a.y * -1.0f, a.z * -1.0f};
    const float d = dot(b, a);
    if (d != 0.0f) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(dot(b, minusA)), std::bit_cast<std::uint32_t>(-d));
    }
    Mat3 f, g;
    ASSERT_EQ(pair_frame(a, b, f), pair_frame(minusA, b, g)) << n;
    if (!pair_frame(a, b, f)) continue;
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(g(r, 0), -f(r, 0)) << n;
      EXPECT_EQ(g(r, 1), -f(r, 2)) << n;
      EXPECT_EQ(g(r, 2), -f(r, 1)) << n;
    }
  }
}

// Two cosines within 1e-6 of each other and at most 0.9999 in magnitude give
// angles closer than the 1e-4 rad that makes two candidates comparable, so the
// skipping build needs no arccosine for them. The steepest places are the ends.
TEST(AngleTable, CloseCosinesGiveComparableAngles) {
  for (float c : {0.9999f, -0.9999f, 0.999f, -0.5f, 0.0f}) {
    for (float step : {1e-6f, -1e-6f}) {
      float other = c + step;  // the farthest float within 1e-6
      while (std::fabs(other - c) > 1e-6f) other = std::nextafter(other, c);
      if (std::fabs(other) > 0.9999f) continue;
      EXPECT_LT(std::fabs(clamped_acos(other) - clamped_acos(c)), 1e-4f) << c << " " << step;
    }
  }
}

// The skipping build swaps a pair by negating two frame columns: that must be
// the frame of the swapped pair bit for bit.
TEST(AngleTable, SwappedPairFrameIsTheFrameWithTwoColumnsNegated) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n = 0; n < 1000; ++n) {
    const Vec3 a{u(random), u(random), u(random)};
    const Vec3 b{u(random), u(random), u(random)};
    Mat3 ab, ba;
    ASSERT_EQ(pair_frame(a, b, ab), pair_frame(b, a, ba));
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ba(r, 0)), std::bit_cast<std::uint32_t>(-ab(r, 0)));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ba(r, 1)), std::bit_cast<std::uint32_t>(ab(r, 1)));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ba(r, 2)), std::bit_cast<std::uint32_t>(-ab(r, 2)));
    }
  }
}

// Complete pair matching: the rows and their tried assignments cover every
// signed, ordered pair of member directions, each named by its family,
// exactly once up to the crystal's rotations: none is missing and none is
// tried twice. Pairs within the parallel limit of parallel or antiparallel
// have none. The crystals hold families of every kind: pairs that a two-fold
// axis turns onto their opposite, families that share a direction (one
// listed with both signs) or that the rotations carry onto each other, and a
// group without two-fold axes.
TEST(AngleTable, PairAssignmentsCoverEverySignedOrderedPairOnce) {
  const struct {
    const char* name;
    std::string header;
  } crystals[] = {
      {"default cubic", ""},
      {"triclinic, one family with both signs",
       "_LatticeBasis\n1 0 0\n-0.0135 0.986 0\n0.227 -0.364 1.73\n"
       "_NumberOfFamiliesOfReflectingPlanes\n5\n_FamiliesOfReflectingPlanes\n"
       "0 1 2\n0 -1 0\n1 -1 -2\n0 1 0\n-1 2 1\n"
       "_NumberOfSymmetryOperations\n1\n_SymmetryOperations\n0 0 1 0\n"},
      {"monoclinic",
       "_LatticeBasis\n1 0 0\n0 1.37 0\n0.3 0 1.83\n"
       "_NumberOfFamiliesOfReflectingPlanes\n4\n_FamiliesOfReflectingPlanes\n"
       "1 0 1\n1 1 0\n0 1 2\n2 0 -1\n"
       "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 1 0 180\n"},
      {"orthorhombic, 110 and 1-10 listed apart",
       "_LatticeBasis\n1 0 0\n0 1.37 0\n0 0 1.83\n"
       "_NumberOfFamiliesOfReflectingPlanes\n4\n_FamiliesOfReflectingPlanes\n"
       "1 1 0\n0 1 1\n1 -1 0\n1 1 1\n"
       "_NumberOfSymmetryOperations\n4\n_SymmetryOperations\n0 0 1 0\n1 0 0 180\n0 1 0 180\n"
       "0 0 1 180\n"},
      {"trigonal -3",
       "_LatticeBasis\n1 0 0\n-0.5 0.8660254 0\n0 0 1.1\n"
       "_NumberOfFamiliesOfReflectingPlanes\n3\n_FamiliesOfReflectingPlanes\n"
       "1 0 1\n0 1 2\n1 1 0\n"
       "_NumberOfSymmetryOperations\n3\n_SymmetryOperations\n0 0 1 0\n0 0 1 120\n"
       "0 0 1 240\n"},
  };
  for (const auto& c : crystals) {
    RunSettings settings;
    CrystalModel crystal;
    ASSERT_TRUE(load_model_text(c.header, settings, crystal)) << c.name;
    AngleTable table;
    build_angle_table(table, crystal);
    mark_pair_assignments(table, crystal);
    // Signed members numbered 0, 1, ...: family by family, +m then -m.
    std::vector<int> firstOf;
    std::vector<Vec3> direction;
    for (int f = 1; f <= crystal.familyCount; ++f) {
      firstOf.push_back(static_cast<int>(direction.size()));
      for (int m = 1; m <= crystal.memberCount[static_cast<size_t>(f - 1)]; ++m) {
        direction.push_back(row_direction(crystal, f, m));
        direction.push_back(row_direction(crystal, f, -m));
      }
    }
    const int n = static_cast<int>(direction.size());
    // The signed member of family f that u is.
    const auto member_of = [&](int f, const Vec3& u) {
      const int first = firstOf[static_cast<size_t>(f - 1)];
      const int end = first + 2 * crystal.memberCount[static_cast<size_t>(f - 1)];
      int best = first;
      for (int k = first; k < end; ++k)
        if (dot(u, direction[static_cast<size_t>(k)]) >
            dot(u, direction[static_cast<size_t>(best)]))
          best = k;
      EXPECT_GT(dot(u, direction[static_cast<size_t>(best)]), 0.9999f) << c.name;
      return best;
    };
    std::vector<int> covered(static_cast<size_t>(n * n), 0);
    for (int k = 0; k < table.count(); ++k) {
      const AngleRow& r = table.row[static_cast<size_t>(k)];
      const Vec3 a = row_direction(crystal, r.family1, r.member1);
      const Vec3 b = row_direction(crystal, r.family2, r.member2);
      const Vec3 na{-a.x, -a.y, -a.z}, nb{-b.x, -b.y, -b.z};
      // What the first and the second measured vector go to, with the families.
      const struct {
        PairAssignment bit;
        Vec3 first, second;
        int family1, family2;
      } kAssigned[] = {{kAsListed, a, b, r.family1, r.family2},
                       {kNegated, na, nb, r.family1, r.family2},
                       {kSwapped, b, a, r.family2, r.family1},
                       {kSwappedNegated, nb, na, r.family2, r.family1}};
      for (const auto& t : kAssigned) {
        if ((table.assignments[static_cast<size_t>(k)] & t.bit) == 0) continue;
        std::vector<int> images;  // the ordered pairs this assignment stands for
        for (int s = 0; s < crystal.symmetryCount; ++s) {
          const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
          images.push_back(member_of(t.family1, mul(op, t.first)) * n +
                           member_of(t.family2, mul(op, t.second)));
        }
        std::sort(images.begin(), images.end());
        images.erase(std::unique(images.begin(), images.end()), images.end());
        for (int i : images) ++covered[static_cast<size_t>(i)];
      }
    }
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const float d = dot(direction[static_cast<size_t>(i)], direction[static_cast<size_t>(j)]);
        const int want = d > 0.9998f || -d > 0.9998f ? 0 : 1;
        const int got = covered[static_cast<size_t>(i * n + j)];
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << c.name << ": signed members " << i << " and " << j << " tried " << got
                        << " times";
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

}  // namespace
}  // namespace pelorin
