// The IPF colour key of every Laue class: one colour for symmetry-equivalent directions,
// the documented colours at the sector's corners, no jump anywhere on the sphere, and the
// class's setting found from the crystal's own rotations.
#include "companion/ipf_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "crystal/symmetry.hpp"

namespace pelorin {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct Generator {
  Vec3d axis;
  double degrees;
};

// The class's rotations as a header lists them: the closure of its generators.
std::vector<Mat3> rotation_group(const std::vector<Generator>& generators) {
  std::vector<Mat3> group = {identity()};
  const auto known = [&](const Mat3& m) {
    return std::any_of(group.begin(), group.end(), [&](const Mat3& g) {
      float d = 0.0f;
      for (int k = 0; k < 9; ++k) d = std::max(d, std::fabs(g.m[k] - m.m[k]));
      return d < 1e-4f;
    });
  };
  std::vector<Mat3> gens;
  for (const Generator& g : generators)
    gens.push_back(
        rotation_from_axis_angle(static_cast<float>(g.degrees * kDeg),
                                 {static_cast<float>(g.axis[0]), static_cast<float>(g.axis[1]),
                                  static_cast<float>(g.axis[2])}));
  for (std::size_t i = 0; i < group.size(); ++i)
    for (const Mat3& g : gens) {
      const Mat3 m = mul(g, group[i]);
      if (!known(m)) group.push_back(m);
    }
  return group;
}

struct LaueCase {
  int laueGroup;
  const char* name;
  std::vector<Generator> generators;
};

const std::vector<LaueCase>& laue_cases() {
  const Vec3d x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, d{1, 1, 1};
  static const std::vector<LaueCase> cases = {
      {1, "-1", {}},
      {2, "2/m", {{y, 180}}},
      {3, "mmm", {{z, 180}, {x, 180}}},
      {4, "4/m", {{z, 90}}},
      {5, "4/mmm", {{z, 90}, {x, 180}}},
      {6, "-3", {{z, 120}}},
      {7, "-3m", {{z, 120}, {x, 180}}},
      {8, "6/m", {{z, 60}}},
      {9, "6/mmm", {{z, 60}, {x, 180}}},
      {10, "m-3", {{z, 180}, {x, 180}, {d, 120}}},
      {11, "m-3m", {{z, 90}, {d, 120}}},
  };
  return cases;
}

// A crystal whose basis (the identity's columns) and rotations are turned by t (t S t^T).
CrystalModel crystal_of(const std::vector<Mat3>& ops, const Mat3& t) {
  CrystalModel c;
  c.basisCount = 3;
  for (int k = 0; k < 3; ++k) c.basis[static_cast<std::size_t>(k)] = {t(0, k), t(1, k), t(2, k)};
  c.symmetryCount = static_cast<int>(ops.size());
  for (std::size_t k = 0; k < ops.size(); ++k) c.symmetry[k] = mul(mul(t, ops[k]), transpose(t));
  return c;
}

Vec3d apply(const Mat3& m, const Vec3d& v) {
  const Vec3 r =
      mul(m, Vec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  return {r.x, r.y, r.z};
}

double colour_distance(const Rgb& a, const Rgb& b) {
  return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

Vec3d random_direction(std::mt19937& rng) {
  std::normal_distribution<double> n;
  return unit({n(rng), n(rng), n(rng)});
}

// Every operation, with and without the inversion, gives a direction the colour of the
// direction itself: for random directions, and for directions on the sector's edges (where
// a key that is not built for it gives the two copies of an edge two colours). In a turned
// setting too, where the colours turn with the crystal.
TEST(IpfKey, SymmetricEquivalentsShareOneColour) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const Mat3 turned = rotation_from_axis_angle(0.7f, {u(rng), u(rng), u(rng)});
  for (const LaueCase& c : laue_cases()) {
    const std::vector<Mat3> ops = rotation_group(c.generators);
    IpfKey first;  // the key in the setting of the generators
    for (const Mat3& t : {identity(), turned}) {
      const CrystalModel crystal = crystal_of(ops, t);
      IpfKey key;
      std::string error;
      ASSERT_TRUE(make_ipf_key(crystal, key, error)) << c.name << ": " << error;
      ASSERT_EQ(key.laueGroup, c.laueGroup) << c.name;
      std::vector<Vec3d> directions;
      for (int k = 0; k < 200; ++k) directions.push_back(random_direction(rng));
      // Points along the sector's edges, in the crystal frame.
      for (std::size_t k = 0; k < key.outline.size(); ++k)
        for (double s : {0.0, 0.3, 0.5, 0.8})
          directions.push_back(
              transpose(key.frame) *
              unit((1 - s) * key.outline[k] + s * key.outline[(k + 1) % key.outline.size()]));
      for (const Vec3d& v : directions) {
        const Rgb colour = ipf_colour(key, v);
        for (int s = 0; s < crystal.symmetryCount; ++s)
          for (double sign : {1.0, -1.0})
            ASSERT_LT(
                colour_distance(
                    ipf_colour(key, sign * apply(crystal.symmetry[static_cast<std::size_t>(s)], v)),
                    colour),
                1e-5)
                << c.name << " direction " << v[0] << " " << v[1] << " " << v[2];
      }
      // The key follows the crystal's lattice and axes, not the Cartesian frame.
      if (first.anchor.empty()) first = key;
      for (int k = 0; k < 50; ++k) {
        const Vec3d v = random_direction(rng);
        EXPECT_LT(colour_distance(ipf_colour(key, apply(t, v)), ipf_colour(first, v)), 1e-5)
            << c.name << " turned";
      }
    }
  }
}

// The documented colours: the classic key's red, green and blue corners and white centre;
// the wheels' white axis and their hues in sixths along the far boundary.
TEST(IpfKey, CornersHaveTheirDocumentedColours) {
  const Rgb R{1, 0, 0}, G{0, 1, 0}, B{0, 0, 1}, W{1, 1, 1}, Y{1, 1, 0}, C{0, 1, 1}, M{1, 0, 1};
  const auto eq = [](double deg) { return Vec3d{std::cos(deg * kDeg), std::sin(deg * kDeg), 0}; };
  const auto pol = [](double theta, double phi) {
    return Vec3d{std::sin(theta * kDeg) * std::cos(phi * kDeg),
                 std::sin(theta * kDeg) * std::sin(phi * kDeg), std::cos(theta * kDeg)};
  };
  const Vec3d x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const Vec3d e101 = unit({1, 0, 1}), e111 = unit({1, 1, 1});
  struct Corner {
    int laueGroup;
    Vec3d direction;  // crystal frame of the conventional setting above
    Rgb colour;
  };
  const Corner corners[] = {
      {11, z, R},
      {11, e101, G},
      {11, e111, B},
      {11, z + e101 + e111, W},
      {10, e111, W},
      {10, x, R},
      {10, y, R},
      {10, eq(15), Y},
      {10, eq(30), G},
      {10, eq(45), C},
      {10, eq(60), B},
      {10, eq(75), M},
      {9, z, R},
      {9, x, G},
      {9, eq(30), B},
      {9, z + x + eq(30), W},
      {8, z, W},
      {8, x, R},
      {8, eq(20), G},
      {8, eq(40), B},
      {8, eq(60), R},
      {7, x, W},
      {7, z, C},
      {7, eq(30), R},
      {7, eq(-30), R},
      {7, pol(30, -30), G},
      {7, pol(30, 30), B},
      {7, pol(60, 30), M},
      {6, z, W},
      {6, x, R},
      {6, eq(20), G},
      {6, eq(40), B},
      {6, eq(60), R},
      {6, eq(120), R},
      {5, z, R},
      {5, x, G},
      {5, eq(45), B},
      {5, z + x + eq(45), W},
      {4, z, W},
      {4, x, R},
      {4, eq(30), G},
      {4, eq(45), C},
      {4, eq(60), B},
      {4, y, R},
      {3, z, R},
      {3, x, G},
      {3, y, B},
      {3, x + y + z, W},
      // 2/m, two-fold axis along y (unique axis b): white on it, red along z.
      {2, y, W},
      {2, z, R},
      {2, x, C},
      {2, -1.0 * z, R},
      {2, pol(60, 0), G},
      {1, z, W},
      {1, x, R},
      {1, eq(60), G},
      {1, y, C},
      {1, eq(120), B},
      {1, -1.0 * x, R},
  };
  for (const Corner& k : corners) {
    const LaueCase& c = laue_cases()[static_cast<std::size_t>(k.laueGroup - 1)];
    IpfKey key;
    std::string error;
    ASSERT_TRUE(make_ipf_key(crystal_of(rotation_group(c.generators), identity()), key, error))
        << error;
    const Rgb got = ipf_colour(key, k.direction);
    EXPECT_LT(colour_distance(got, k.colour), 1e-5)
        << c.name << " at " << k.direction[0] << " " << k.direction[1] << " " << k.direction[2]
        << ": " << got[0] << " " << got[1] << " " << got[2];
  }
}

// A small step anywhere on the sphere changes the colour little: inside the sector, across
// the fan's seams and across the sector's edges into the next copy.
TEST(IpfKey, ColourIsContinuousEverywhere) {
  constexpr double kStep = 1e-4;
  // The colour moves by at most this much per radian (measured: up to 9, for m-3m near its
  // 111 corner); a jump would move it by about 1 / kStep.
  constexpr double kLargestRate = 30.0;
  std::mt19937 rng(11);
  for (const LaueCase& c : laue_cases()) {
    IpfKey key;
    std::string error;
    ASSERT_TRUE(make_ipf_key(crystal_of(rotation_group(c.generators), identity()), key, error));
    double rate = 0.0;
    for (int k = 0; k < 20000; ++k) {
      const Vec3d v = random_direction(rng);
      const Vec3d w = unit(v + kStep * random_direction(rng));
      const double angle = std::acos(std::clamp(dot(v, w), -1.0, 1.0));
      if (angle <= 0.0) continue;
      rate = std::max(rate, colour_distance(ipf_colour(key, v), ipf_colour(key, w)) / angle);
    }
    EXPECT_LT(rate, kLargestRate) << c.name;
  }
}

// Rotations that are no Laue class, or the right count with a wrong rotation among them,
// get a reason instead of a key.
TEST(IpfKey, RotationsOfNoClassAreRefused) {
  const std::vector<Mat3> cubic = rotation_group(laue_cases()[10].generators);
  struct Case {
    const char* what;
    std::vector<Mat3> ops;
    const char* says;
  };
  std::vector<Mat3> wrong = cubic;
  wrong[5] = rotation_from_axis_angle(static_cast<float>(90 * kDeg), {1, 2, 0});
  const Case cases[] = {
      {"five rotations", std::vector<Mat3>(cubic.begin(), cubic.begin() + 5), "are not those of"},
      {"a wrong fourfold axis", wrong, "rotation 6 of the crystal"},
  };
  for (const Case& c : cases) {
    IpfKey key;
    std::string error;
    EXPECT_FALSE(make_ipf_key(crystal_of(c.ops, identity()), key, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

// Indices of directions in the crystal's basis: three, four for a hexagonal four-vector
// basis, none where the basis has no lattice or no small indices give the direction.
TEST(IpfKey, DirectionIndicesInTheCrystalsBasis) {
  CrystalModel cubic;
  cubic.basisCount = 3;
  cubic.basis = {Vec3{4, 0, 0}, Vec3{0, 4, 0}, Vec3{0, 0, 4}};
  CrystalModel hexagonal = cubic;
  const float h = std::sqrt(3.0f) / 2.0f;
  hexagonal.basis = {Vec3{3, 0, 0}, Vec3{-1.5f, 3 * h, 0}, Vec3{0, 0, 5}};
  CrystalModel fourIndex = hexagonal;
  fourIndex.basisCount = 4;
  fourIndex.basis = {Vec3{3, 0, 0}, Vec3{-1.5f, 3 * h, 0}, Vec3{-1.5f, -3 * h, 0}, Vec3{0, 0, 5}};
  struct Case {
    const CrystalModel* crystal;
    Vec3d direction;
    std::vector<int> indices;
  };
  const Case cases[] = {
      {&cubic, {1, 1, 1}, {1, 1, 1}},
      {&cubic, {0, -2, 1}, {0, -2, 1}},
      {&cubic, {1, 0, 0.05}, {}},  // [20 0 1]: above the largest index shown
      {&hexagonal, {1, 0, 0}, {1, 0, 0}},
      {&hexagonal, {h, 0.5, 0}, {2, 1, 0}},
      {&fourIndex, {1, 0, 0}, {2, -1, -1, 0}},
      {&fourIndex, {h, 0.5, 0}, {1, 0, -1, 0}},
      {&fourIndex, {0, 0, 1}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(direction_indices(*c.crystal, c.direction), c.indices)
        << c.direction[0] << " " << c.direction[1] << " " << c.direction[2];
}

}  // namespace
}  // namespace pelorin
