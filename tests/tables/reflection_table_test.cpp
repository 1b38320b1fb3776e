// Tests of the signed reflection directions and their eight octant lists.
#include "tables/reflection_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "common/constants.hpp"
#include "crystal/build_model.hpp"
#include "input/header_reader.hpp"

namespace pelorin {
namespace {

bool same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool holds(const std::vector<Vec3>& list, const Vec3& v) {
  for (const Vec3& w : list)
    if (same(w, v)) return true;
  return false;
}

// Default crystal and settings, built on request; the console has no input.
struct Harness {
  Harness() { reset(); }
  void reset() { set_defaults(settings, crystal); }

  void set_p2(float degrees) {
    settings.p2 = degrees_to_radians(degrees);
    settings.cosP2 = std::cos(settings.p2);
  }

  void build() {
    std::ostringstream out;
    std::istringstream in;
    Console console(out, in);
    build_crystal_model(crystal, settings, console);
    build_reflection_table(table, crystal, settings);
  }

  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable table;
};

TEST(ReflectionTable, DefaultCrystalHoldsFiftyDirections) {
  Harness h;
  auto& [settings, crystal, table] = h;
  h.build();
  EXPECT_EQ(table.count, 50);
  EXPECT_EQ(table.direction.size(), 50u);
}

TEST(ReflectionTable, SingleMemberGivesItsReverseThenItself) {
  Harness h;
  auto& [settings, crystal, table] = h;
  crystal.familyCount = 1;
  crystal.millerIndices[0] = {1, 2, 3, 0, 0, 0};
  crystal.symmetryCount = 1;
  crystal.symmetry[0] = identity();
  h.build();
  ASSERT_EQ(table.count, 2);
  const Vec3 n = crystal.memberNormal[0][0];
  EXPECT_TRUE(same(table.direction[0], Vec3{-n.x, -n.y, -n.z}));
  EXPECT_TRUE(same(table.direction[1], n));
}

// Each direction is stored with both signs, so the list of a diagonal and the
// list of the opposite diagonal hold each other's reverses.
TEST(ReflectionTable, OppositeOctantListsMirrorEachOther) {
  Harness h;
  auto& [settings, crystal, table] = h;
  for (float p2 : {0.1f, 2.0f, 10.0f}) {
    h.set_p2(p2);
    h.build();
    for (int k = 0; k < 4; ++k) {
      const auto& list = table.octantList[static_cast<size_t>(k)];
      const auto& opposite = table.octantList[static_cast<size_t>(k + 4)];
      EXPECT_EQ(list.size(), opposite.size()) << "octants " << k + 1 << "/" << k + 5;
      for (const Vec3& v : list)
        EXPECT_TRUE(holds(opposite, Vec3{-v.x, -v.y, -v.z})) << "octant " << k + 5;
    }
  }
}

// Any direction lies within 54.74 degrees of some diagonal, inside every cone.
TEST(ReflectionTable, EveryDirectionIsInSomeOctantList) {
  Harness h;
  auto& [settings, crystal, table] = h;
  std::mt19937 rng(4711);
  h.set_p2(0.1f);
  crystal.symmetryCount = 1;
  crystal.symmetry[0] = identity();
  crystal.basis[1] = {0.3f, 1.0f, 0.0f};  // a skew cell turns integer indices anywhere
  crystal.basis[2] = {0.2f, -0.4f, 1.0f};
  crystal.familyCount = kMaxFamilies;
  std::uniform_int_distribution<int> index(-5, 5);
  for (auto& hkl : crystal.millerIndices) {
    hkl = {0, 0, 0, 0, 0, 0};
    while (hkl[0] == 0 && hkl[1] == 0 && hkl[2] == 0)
      hkl = {index(rng), index(rng), index(rng), 0, 0, 0};
  }
  crystal.millerIndices[0] = {1, 0, 0, 0, 0, 0};  // along an axis: farthest from every diagonal
  h.build();
  ASSERT_EQ(table.count, 2 * kMaxFamilies);
  for (int i = 0; i < table.count; ++i) {
    const Vec3& d = table.direction[static_cast<size_t>(i)];
    bool found = false;
    for (const auto& list : table.octantList) found = found || holds(list, d);
    EXPECT_TRUE(found) << "entry " << i << " (" << d.x << ", " << d.y << ", " << d.z << ")";
  }
  // Default crystal, default p2.
  h.reset();
  h.build();
  for (const Vec3& d : table.direction) {
    bool found = false;
    for (const auto& list : table.octantList) found = found || holds(list, d);
    EXPECT_TRUE(found) << "(" << d.x << ", " << d.y << ", " << d.z << ")";
  }
}

// The cone half-angle is 70.5288 degrees + 1.2 p2: directions just inside and
// just outside the cone of the first diagonal.
TEST(ReflectionTable, ConeAboutADiagonalWidensWithP2) {
  Harness h;
  auto& [settings, crystal, table] = h;
  const Vec3 diagonal = octant_diagonals()[0];
  struct Case {
    float p2Degrees;
    float offDiagonalDegrees;
    bool inside;
  };
  const Case cases[] = {
      {2.0f, 72.8f, true}, {2.0f, 73.2f, false}, {10.0f, 82.3f, true}, {10.0f, 82.8f, false}};
  for (const Case& c : cases) {
    h.set_p2(c.p2Degrees);
    // cos w d + sin w p, with p = (1, 1, -2) / sqrt 6 perpendicular to the diagonal d.
    const double w = c.offDiagonalDegrees * 3.14159265358979 / 180.0;
    const double a = std::cos(w) / std::sqrt(3.0), b = std::sin(w) / std::sqrt(6.0);
    const Vec3 v{static_cast<float>(a + b), static_cast<float>(a + b),
                 static_cast<float>(a - 2.0 * b)};
    crystal.familyCount = 1;
    crystal.memberCount[0] = 1;
    crystal.memberNormal[0][0] = v;
    build_reflection_table(table, crystal, settings);
    EXPECT_NEAR(std::acos(dot(v, diagonal)) * 180.0 / 3.14159265358979, c.offDiagonalDegrees, 1e-3);
    EXPECT_EQ(holds(table.octantList[0], v), c.inside)
        << "p2 " << c.p2Degrees << ", " << c.offDiagonalDegrees << " degrees off the diagonal";
  }
}

}  // namespace
}  // namespace pelorin
