// The direction index finds exactly the partner that a scan of the octant list finds.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "indexing/evaluate_candidate.hpp"
#include "tools/load_model.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {
namespace {

struct Crystal {
  const char* name;
  const char* header;
};

// How ctest shows the parameter (otherwise a dump of the bytes, pointers included).
void PrintTo(const Crystal& c, std::ostream* os) { *os << c.name; }

class DirectionIndexEquivalence : public testing::TestWithParam<Crystal> {};

TEST_P(DirectionIndexEquivalence, SamePartnerAsTheOctantList) {
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text(GetParam().header, settings, crystal));
  ReflectionTable table;
  build_reflection_table(table, crystal, settings);
  ASSERT_TRUE(table.indexed);

  std::mt19937 rng(17);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, table.count - 1);
  std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
  int matched = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    Vec3 u;
    if (trial % 2 == 0) {
      u = {gauss(rng), gauss(rng), gauss(rng)};  // anywhere
    } else {
      // Near a reflection direction, around the edge of the tolerance.
      const Vec3& t = table.direction[static_cast<size_t>(pick(rng))];
      const float r = 1.5f * settings.p2;
      u = {t.x + r * jitter(rng), t.y + r * jitter(rng), t.z + r * jitter(rng)};
    }
    const float n = norm(u);
    if (n < 1e-3f) continue;
    // Mostly unit length; some a little off, some beyond the index's slack.
    const float scale = trial % 5 == 0 ? 1.0f + 0.03f * jitter(rng) : 1.0f;
    u = {scale * (u.x / n), scale * (u.y / n), scale * (u.z / n)};
    const Vec3* fast = find_partner(table, u, settings.cosP2);
    const Vec3* slow = find_partner_in_octant_list(table, u, settings.cosP2);
    ASSERT_EQ(fast == nullptr, slow == nullptr) << "trial " << trial;
    if (fast != nullptr) {
      ++matched;
      ASSERT_EQ(fast->x, slow->x);
      ASSERT_EQ(fast->y, slow->y);
      ASSERT_EQ(fast->z, slow->z);
    }
  }
  EXPECT_GT(matched, 1000);  // the near cases do exercise matching
}

INSTANTIATE_TEST_SUITE_P(
    Crystals, DirectionIndexEquivalence,
    testing::Values(
        Crystal{"DefaultCubic", ""},
        Crystal{"WideTolerance", "_ParametersOfStrategy\n10 10\n"},
        Crystal{"NarrowTolerance", "_ParametersOfStrategy\n0.1 0.1\n"},
        Crystal{"Fcc", "_NumberOfFamiliesOfReflectingPlanes\n8\n_FamiliesOfReflectingPlanes\n"
                       "1 1 1\n2 0 0\n2 2 0\n3 1 1\n2 2 2\n4 0 0\n3 3 1\n4 2 0\n"},
        Crystal{"Hexagonal",
                "_NumberOfBasisVectors\n4\n_LatticeBasis\n1 0 0\n-0.5 0.8660254 0\n"
                "-0.5 -0.8660254 0\n0 0 1.587\n_NumberOfFamiliesOfReflectingPlanes\n3\n"
                "_FamiliesOfReflectingPlanes\n1 0 -1 0\n0 0 0 2\n1 0 -1 1\n"
                "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 0 1 180\n"}),
    [](const testing::TestParamInfo<Crystal>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pelorin
