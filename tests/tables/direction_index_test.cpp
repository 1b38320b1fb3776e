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
// Lane k of a side-by-side lookup agrees with candidates() and the scalar
// first-entry test for u.
void expect_lane_agrees(const ReflectionTable& table, float cosP2, const Vec3& u, int k, int valid,
                        int match, int more, int cell, int entry, const std::string& what) {
  const DirectionIndex& index = table.index;
  const DirectionIndex::Range r = index.candidates(u);
  const int bit = 1 << k;
  ASSERT_EQ((valid & bit) != 0, r.valid) << what;
  if (!r.valid) return;
  ASSERT_EQ(index.cell_begin(cell), r.begin) << what;
  ASSERT_EQ(index.cell_end(cell), r.end) << what;
  if (r.begin != r.end) {
    ASSERT_EQ(entry, *r.begin) << what;
  }
  const bool first =
      r.begin != r.end && dot(u, table.direction[static_cast<size_t>(*r.begin)]) > cosP2;
  ASSERT_EQ((match & bit) != 0, first) << what;
  ASSERT_EQ((more & bit) != 0, !first && r.end - r.begin > 1) << what;
}

// Lanes many vectors at once: unit vectors, some on a cell edge, some a little
// off unit length and beyond the slack, one not a number.
template <int kLanes>
void fill_lanes(std::mt19937& rng, int trial, float* x, float* y, float* z) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
  for (int k = 0; k < kLanes; ++k) {
    Vec3 u{gauss(rng), gauss(rng), gauss(rng)};
    if (trial % 7 == 0) u.x = 0.0f;  // on a cell edge
    const float n = norm(u);
    const float scale = k % 4 == 3 && trial % 3 == 0 ? 1.0f + 0.01f * jitter(rng) : 1.0f;
    x[k] = scale * (u.x / n);
    y[k] = scale * (u.y / n);
    z[k] = scale * (u.z / n);
  }
  if (trial == 0) x[2] = y[2] = z[2] = std::numeric_limits<float>::quiet_NaN();
}

// Groups of kLanes vectors through lookup(x, y, z), which gives their
// Lanes4 or Lanes8; every lane is checked.
template <int kLanes, typename Lookup>
void check_lanes(const ReflectionTable& table, float cosP2, unsigned seed, int trials,
                 Lookup lookup) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < trials; ++trial) {
    alignas(32) float x[kLanes], y[kLanes], z[kLanes];
    fill_lanes<kLanes>(rng, trial, x, y, z);
    const auto lanes = lookup(x, y, z);
    for (int k = 0; k < kLanes; ++k)
      ASSERT_NO_FATAL_FAILURE(expect_lane_agrees(
          table, cosP2, {x[k], y[k], z[k]}, k, lanes.valid, lanes.match, lanes.more, lanes.cell[k],
          lanes.entry[k], "trial " + std::to_string(trial) + " lane " + std::to_string(k)));
  }
}

// Four vectors side by side: each lane finds the cell candidates() finds
// (cell numbers formed in single precision), and its first-entry test agrees
// with the scalar test, on the cell edges and beyond the unit slack too.
TEST_P(DirectionIndexEquivalence, FourLanesFindTheCellsOfTheScalarLookup) {
  RunSettings settings;
  ReflectionTable table;
  ASSERT_NO_FATAL_FAILURE(build_indexed_table(GetParam().header, settings, table));
  check_lanes<4>(table, settings.cosP2, 23, 50000,
                 [&](const float* x, const float* y, const float* z) {
                   return table.index.first_entries4(_mm_load_ps(x), _mm_load_ps(y), _mm_load_ps(z),
                                                     settings.cosP2);
                 });
}
#endif

#if defined(PELORIN_AVX2_LANES)
__attribute__((target("avx2"))) DirectionIndex::Lanes8 first_entries8(const DirectionIndex& index,
                                                                      const float* x,
                                                                      const float* y,
                                                                      const float* z, float cosP2) {
  DirectionIndex::Lanes8 lanes;
  index.first_entries8(_mm256_load_ps(x), _mm256_load_ps(y), _mm256_load_ps(z), cosP2, lanes);
  return lanes;
}

// The same for eight vectors side by side, where the processor has AVX2.
TEST_P(DirectionIndexEquivalence, EightLanesFindTheCellsOfTheScalarLookup) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  RunSettings settings;
  ReflectionTable table;
  ASSERT_NO_FATAL_FAILURE(build_indexed_table(GetParam().header, settings, table));
  check_lanes<8>(table, settings.cosP2, 29, 25000,
                 [&](const float* x, const float* y, const float* z) {
                   return first_entries8(table.index, x, y, z, settings.cosP2);
                 });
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
