// Tests of the reciprocal basis, the family normals and the family members.
#include "crystal/build_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "console/console.hpp"
#include "crystal/symmetry.hpp"
#include "input/header_reader.hpp"

namespace pelorin {
namespace {

struct Triple {
  float x, y, z;
};

Vec3 unit(const Triple& t) {
  const float len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
  return {t.x / len, t.y / len, t.z / len};
}

void expect_near(const Vec3& got, const Vec3& want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The crystal under test starts from the defaults; the console has no input,
// so a pause returns at once.
class BuildModel : public ::testing::Test {
 protected:
  void SetUp() override { set_defaults(settings, crystal); }

  void build() {
    Console console(out, in);
    build_crystal_model(crystal, settings, console);
  }

  // The message number of the fatal error, -1 when the build returned normally;
  // the console shows the message as the job would.
  int build_expecting_end() {
    try {
      build();
    } catch (const FatalError& error) {
      Console console(out, in);
      show_fatal_error(console, error);
      return error.number();
    }
    return -1;
  }

  void only_operations(const std::vector<Mat3>& ops) {
    crystal.symmetryCount = static_cast<int>(ops.size());
    for (size_t s = 0; s < ops.size(); ++s) crystal.symmetry[s] = ops[s];
  }

  std::vector<Vec3> members(int family) const {
    const auto& list = crystal.memberNormal[static_cast<size_t>(family)];
    return {list.begin(), list.begin() + crystal.memberCount[static_cast<size_t>(family)]};
  }

  RunSettings settings;
  CrystalModel crystal;
  std::ostringstream out;
  std::istringstream in;
};

TEST_F(BuildModel, DefaultMembersComeInOperationOrder) {
  build();
  const std::vector<std::vector<Triple>> expected = {
      {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
      {{0, 0, 2}, {0, 2, 0}, {2, 0, 0}},
      {{0, 2, 2}, {2, 0, 2}, {2, 2, 0}, {0, -2, 2}, {2, -2, 0}, {-2, 0, 2}},
      {{1, 1, 3},
       {1, -1, 3},
       {1, 3, 1},
       {-1, -1, 3},
       {3, -1, 1},
       {-1, 3, 1},
       {3, 1, 1},
       {-1, 1, 3},
       {-1, -3, 1},
       {1, -3, 1},
       {3, 1, -1},
       {-3, 1, 1}}};
  ASSERT_EQ(crystal.familyCount, 4);
  for (int f = 0; f < 4; ++f) {
    const auto got = members(f);
    const auto& want = expected[static_cast<size_t>(f)];
    ASSERT_EQ(got.size(), want.size()) << "family " << f + 1;
    for (size_t m = 0; m < want.size(); ++m)
      expect_near(got[m], unit(want[m]), 1e-6f,
                  "family " + std::to_string(f + 1) + " member " + std::to_string(m + 1));
  }
}

TEST_F(BuildModel, DoubledBasisHalvesTheReciprocalAndKeepsTheNormals) {
  build();
  const auto reference = crystal.memberNormal;
  crystal.basis[0] = {2, 0, 0};
  crystal.basis[1] = {0, 2, 0};
  crystal.basis[2] = {0, 0, 2};
  build();
  for (int j = 0; j < 3; ++j) {
    Vec3 want{0, 0, 0};
    want[j] = 0.5f;
    expect_near(crystal.reciprocalBasis[static_cast<size_t>(j)], want, 1e-6f,
                "reciprocal " + std::to_string(j + 1));
  }
  for (int f = 0; f < 4; ++f)
    for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m)
      expect_near(crystal.memberNormal[static_cast<size_t>(f)][static_cast<size_t>(m)],
                  reference[static_cast<size_t>(f)][static_cast<size_t>(m)], 1e-6f,
                  "family " + std::to_string(f + 1));
}

// The rank tolerance follows the size of the basis, so only the shape counts.
TEST_F(BuildModel, ScaledBasisBehavesLikeTheUnscaled) {
  // A slightly skewed cell, so that the check is not about axes only.
  const auto members_at = [&](float scale) {
    crystal.basis[0] = {scale * 1.0f, 0, 0};
    crystal.basis[1] = {scale * 0.1f, scale * 1.0f, 0};
    crystal.basis[2] = {0, scale * 0.2f, scale * 1.0f};
    EXPECT_EQ(build_expecting_end(), -1) << "scale " << scale << ": " << out.str();
    return std::make_pair(crystal.memberNormal, crystal.memberCount);
  };
  const auto unscaled = members_at(1.0f);
  for (float scale : {1000.0f, 1e-6f}) {
    const auto scaled = members_at(scale);
    EXPECT_EQ(scaled.second, unscaled.second) << "scale " << scale;
    for (int f = 0; f < 4; ++f)
      for (int m = 0; m < unscaled.second[static_cast<size_t>(f)]; ++m)
        expect_near(scaled.first[static_cast<size_t>(f)][static_cast<size_t>(m)],
                    unscaled.first[static_cast<size_t>(f)][static_cast<size_t>(m)], 1e-5f,
                    "scale " + std::to_string(scale));
  }
}

TEST_F(BuildModel, BasisThatDoesNotSpanSpaceEndsWithMessage1) {
  struct Case {
    const char* name;
    int basisCount;
    Vec3 b1, b2, b3;
  };
  const Case cases[] = {
      {"coplanar", 3, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
      {"coplanar, scaled", 3, {1000, 0, 0}, {0, 1000, 0}, {1000, 1000, 0}},
      // The smallest singular value is about 3e-7 of the largest: below the 1e-6 limit.
      {"nearly coplanar", 3, {1, 0, 0}, {0, 1, 0}, {1, 1, 5e-7f}},
      {"collinear", 3, {1, 0, 0}, {2, 0, 0}, {-1, 0, 0}},
      {"two vectors", 2, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    out.str("");
    crystal.basisCount = c.basisCount;
    crystal.basis = {};
    crystal.basis[0] = c.b1;
    crystal.basis[1] = c.b2;
    crystal.basis[2] = c.b3;
    EXPECT_EQ(build_expecting_end(), 1) << c.name;
    EXPECT_NE(out.str().find("Vectors of the crystal basis are coplanar."), std::string::npos)
        << c.name << ": " << out.str();
  }
}

TEST_F(BuildModel, ZeroMillerIndicesEndWithMessage2AfterTheEarlierFamilies) {
  crystal.millerIndices[2] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(build_expecting_end(), 2);
  EXPECT_NE(out.str().find("One of the reflections has Miller indices (0 0 0)."), std::string::npos)
      << out.str();
  EXPECT_EQ(crystal.memberCount[0], 4);  // families before the zero one are expanded
  EXPECT_EQ(crystal.memberCount[1], 3);
}

TEST_F(BuildModel, IdentityAloneGivesEachFamilyItsNormal) {
  only_operations({identity()});
  build();
  const Triple normals[] = {{1, 1, 1}, {0, 0, 2}, {0, 2, 2}, {1, 1, 3}};
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(crystal.memberCount[static_cast<size_t>(f)], 1) << "family " << f + 1;
    expect_near(crystal.memberNormal[static_cast<size_t>(f)][0], unit(normals[f]), 1e-6f,
                "family " + std::to_string(f + 1));
  }
}

// Images closer than p2 / 2, directly or up to sign, are one member.
TEST_F(BuildModel, ImagesWithinHalfP2Merge) {
  struct Case {
    float turnDegrees;  // second operation: a turn about z
    float p2Degrees;
    int members;
  };
  const Case cases[] = {
      {4.0f, 10.0f, 1},   {6.0f, 10.0f, 2},
      {4.0f, 2.0f, 2},    {176.0f, 10.0f, 1},  // 4 degrees from the reverse of the normal
      {174.0f, 10.0f, 2},
  };
  for (const Case& c : cases) {
    only_operations(
        {identity(), rotation_from_axis_angle(degrees_to_radians(c.turnDegrees), Vec3{0, 0, 1})});
    crystal.familyCount = 1;
    crystal.millerIndices[0] = {1, 0, 0, 0, 0, 0};
    settings.p2 = degrees_to_radians(c.p2Degrees);
    build();
    EXPECT_EQ(crystal.memberCount[0], c.members)
        << "turn " << c.turnDegrees << ", p2 " << c.p2Degrees;
    expect_near(crystal.memberNormal[0][0], {1, 0, 0}, 1e-7f, "the first image survives");
  }
}

// Four-vector hexagonal basis (a1, a2, a3, c) with six turns about c.
TEST_F(BuildModel, RedundantHexagonalBasisUsesThePseudoInverse) {
  const float h = std::sqrt(3.0f) / 2.0f;
  crystal.basisCount = 4;
  crystal.basis = {};
  crystal.basis[0] = {1, 0, 0};
  crystal.basis[1] = {-0.5f, h, 0};
  crystal.basis[2] = {-0.5f, -h, 0};
  crystal.basis[3] = {0, 0, 1.587f};
  crystal.familyCount = 2;
  crystal.millerIndices[0] = {1, 0, -1, 0, 0, 0};
  crystal.millerIndices[1] = {0, 0, 0, 2, 0, 0};
  std::vector<Mat3> ops;
  for (int k = 0; k < 6; ++k)
    ops.push_back(
        rotation_from_axis_angle(degrees_to_radians(60.0f * static_cast<float>(k)), Vec3{0, 0, 1}));
  only_operations(ops);
  build();

  // X A = I: the reciprocal vectors undo the basis.
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      float sum = 0.0f;
      for (int j = 0; j < 4; ++j)
        sum += crystal.reciprocalBasis[static_cast<size_t>(j)][i] *
               crystal.basis[static_cast<size_t>(j)][k];
      EXPECT_NEAR(sum, i == k ? 1.0f : 0.0f, 1e-5f) << "(X A)(" << i + 1 << "," << k + 1 << ")";
    }
  }

  // (1 0 -1 0): the prism plane holding a2 and c; its normal lies 30 degrees from a1.
  const auto prism = members(0);
  ASSERT_EQ(prism.size(), 3u);
  expect_near(prism[0], {h, 0.5f, 0}, 1e-6f, "prism normal");
  for (size_t a = 0; a < prism.size(); ++a) {
    EXPECT_NEAR(prism[a].z, 0.0f, 1e-6f);
    for (size_t b = a + 1; b < prism.size(); ++b)
      EXPECT_NEAR(std::fabs(dot(prism[a], prism[b])), 0.5f, 1e-6f) << "60 degrees apart";
  }
  // (0 0 0 2): the basal plane, one member along c.
  const auto basal = members(1);
  ASSERT_EQ(basal.size(), 1u);
  expect_near(basal[0], {0, 0, 1}, 1e-6f, "basal normal");
}

}  // namespace
}  // namespace pelorin
