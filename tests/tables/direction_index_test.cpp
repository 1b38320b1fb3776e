// The direction index finds exactly the partner that a scan of the octant list finds.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "companion/load_model.hpp"
#include "indexing/evaluate_candidate.hpp"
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

void build_indexed_table(const char* header, RunSettings& settings, ReflectionTable& table) {
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text(header, settings, crystal));
  build_reflection_table(table, crystal, settings);
  ASSERT_TRUE(table.indexed);
}

TEST_P(DirectionIndexEquivalence, SamePartnerAsTheOctantList) {
  RunSettings settings;
  ReflectionTable table;
  ASSERT_NO_FATAL_FAILURE(build_indexed_table(GetParam().header, settings, table));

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

#if defined(__SSE2__)
// Four vectors side by side: each lane finds the cell candidates() finds
// (cell numbers formed in single precision), and its first-entry test agrees
// with the scalar test, on the cell edges and beyond the unit slack too.
TEST_P(DirectionIndexEquivalence, FourLanesFindTheCellsOfTheScalarLookup) {
  RunSettings settings;
  ReflectionTable table;
  ASSERT_NO_FATAL_FAILURE(build_indexed_table(GetParam().header, settings, table));
  const DirectionIndex& index = table.index;

  std::mt19937 rng(23);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
  for (int trial = 0; trial < 50000; ++trial) {
    alignas(16) float x[4], y[4], z[4];
    for (int k = 0; k < 4; ++k) {
      Vec3 u{gauss(rng), gauss(rng), gauss(rng)};
      if (trial % 7 == 0) u.x = 0.0f;  // on a cell edge
      const float n = norm(u);
      const float scale = k == 3 && trial % 3 == 0 ? 1.0f + 0.01f * jitter(rng) : 1.0f;
      x[k] = scale * (u.x / n);
      y[k] = scale * (u.y / n);
      z[k] = scale * (u.z / n);
    }
    if (trial == 0) x[2] = y[2] = z[2] = std::numeric_limits<float>::quiet_NaN();
    const DirectionIndex::Lanes4 lanes =
        index.first_entries4(_mm_load_ps(x), _mm_load_ps(y), _mm_load_ps(z), settings.cosP2);
    for (int k = 0; k < 4; ++k) {
      const Vec3 u{x[k], y[k], z[k]};
      const DirectionIndex::Range r = index.candidates(u);
      const int bit = 1 << k;
      ASSERT_EQ((lanes.valid & bit) != 0, r.valid) << "trial " << trial << " lane " << k;
      if (!r.valid) continue;
      ASSERT_EQ(index.cell_begin(lanes.cell[k]), r.begin) << "trial " << trial << " lane " << k;
      ASSERT_EQ(index.cell_end(lanes.cell[k]), r.end) << "trial " << trial << " lane " << k;
      const bool match = r.begin != r.end &&
                         dot(u, table.direction[static_cast<size_t>(*r.begin)]) > settings.cosP2;
      ASSERT_EQ((lanes.match & bit) != 0, match) << "trial " << trial << " lane " << k;
      ASSERT_EQ((lanes.more & bit) != 0, !match && r.end - r.begin > 1)
          << "trial " << trial << " lane " << k;
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Crystals, DirectionIndexEquivalence,
    testing::Values(
        Crystal{"DefaultCubic", ""}, Crystal{"WideTolerance", "_ParametersOfStrategy\n10 10\n"},
        Crystal{"NarrowTolerance", "_ParametersOfStrategy\n0.1 0.1\n"},
        Crystal{"Fcc",
                "_NumberOfFamiliesOfReflectingPlanes\n8\n_FamiliesOfReflectingPlanes\n"
                "1 1 1\n2 0 0\n2 2 0\n3 1 1\n2 2 2\n4 0 0\n3 3 1\n4 2 0\n"},
        Crystal{"Hexagonal",
                "_NumberOfBasisVectors\n4\n_LatticeBasis\n1 0 0\n-0.5 0.8660254 0\n"
                "-0.5 -0.8660254 0\n0 0 1.587\n_NumberOfFamiliesOfReflectingPlanes\n3\n"
                "_FamiliesOfReflectingPlanes\n1 0 -1 0\n0 0 0 2\n1 0 -1 1\n"
                "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 0 1 180\n"}),
    [](const testing::TestParamInfo<Crystal>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace pelorin
