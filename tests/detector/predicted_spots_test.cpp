// The Laue forward model: known spots of a cubic crystal, harmonics under
// systematic absences, the edges of the energy band, and every predicted spot
// consistent with its pixel, its energy and a direct computation.
#include "detector/predicted_spots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "companion/load_model.hpp"
#include "crystal/lattice_directions.hpp"

namespace pelorin {
namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kSilicon = 5.431;  // Angstrom

LaueLattice cubic(double a) { return lattice_from_basis({{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}); }

ReflectionConditions silicon_conditions() {
  std::ifstream in(std::filesystem::path(PELORIN_TEST_DATA) / "silicon_operations.txt");
  ReflectionConditions c;
  for (std::string line; std::getline(in, line);) {
    SpaceGroupOperation op;
    std::string error;
    if (!line.empty() && line[0] != '#' && parse_operation(line, op, error)) c.add(op);
  }
  EXPECT_FALSE(c.operations.empty());
  return c;
}

// A detector square above the sample: the 001 direction of a crystal with the
// identity orientation (tilt 40) reflects at 2theta 80 with chi 0, onto
// (xcen, ycen + dd cot 80 / pixel).
DetectorCalibration flat_calibration() { return {70, 1024, 1024, 0, 0, 0.08, 2048, 2048}; }

const PredictedSpot* find_spot(const std::vector<PredictedSpot>& spots, std::array<int, 3> hkl) {
  for (const PredictedSpot& s : spots)
    if (s.hkl == hkl) return &s;
  return nullptr;
}

Mat3d random_rotation(std::mt19937& rng) {
  std::normal_distribution<double> gauss;
  const Vec3d axis = unit(Vec3d{gauss(rng), gauss(rng), gauss(rng)});
  const double angle = std::uniform_real_distribution<double>(0, std::numbers::pi)(rng);
  const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  return {{{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
           {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
           {z * x * v - y * s, z * y * v + x * s, c + z * z * v}}};
}

TEST(PredictedSpots, CubicCrystalGivesThe001SpotWhereExpected) {
  const double e1 = kHcKeVAngstrom / (2 * kSilicon * std::sin(40 * kDegree));
  const ReflectionConditions si = silicon_conditions(), none;
  const double d = 1e-9;
  const struct {
    const char* what;
    const ReflectionConditions& conditions;
    EnergyBand band;
    int order;  // 0: no 001 spot
  } cases[] = {
      {"every order allowed: the third is the first in the band", none, {5, 22}, 3},
      {"silicon: 200 absent, 400 reflects", si, {5, 22}, 4},
      {"silicon, band holding only 200", si, {3, 5}, 0},
      {"every order allowed, band holding only 200", none, {3, 5}, 2},
      {"band ending just above 2 E1", none, {3, 2 * e1 + d}, 2},
      {"band ending just below 2 E1", none, {3, 2 * e1 - d}, 0},
      {"band starting just below 4 E1", si, {4 * e1 - d, 4 * e1 + 1}, 4},
      {"band starting just above 4 E1", si, {4 * e1 + d, 14}, 0},
      {"band starting just above 4 E1, up to 8 E1", si, {4 * e1 + d, 22}, 8},
  };
  const DetectorGeometry geometry(flat_calibration(), 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SpotPredictor predictor(coprime_directions(cubic(kSilicon), 3, c.conditions), geometry,
                                  c.band);
    const std::vector<PredictedSpot> spots = predictor.predict(identity3d());
    const PredictedSpot* s = find_spot(spots, {0, 0, 1});
    ASSERT_EQ(s != nullptr, c.order != 0);
    if (!s) continue;
    EXPECT_EQ(s->order, c.order);
    EXPECT_NEAR(s->energy, c.order * e1, 1e-9);
    EXPECT_NEAR(s->pixel.x, 1024, 1e-9);
    EXPECT_NEAR(s->pixel.y, 1024 + 70 / std::tan(80 * kDegree) / 0.08, 1e-9);
    EXPECT_NEAR(s->q[2], 1, 1e-12);  // the sample frame's z
  }
}

// Every spot, recomputed directly: its pixel gives back its vector, its vector
// turned by g lies along its hkl, its energy follows from its 2theta, its
// order is the lowest allowed in the band; and a spot is predicted for every
// direction and sign that reaches the detector in the band, and only those.
TEST(PredictedSpots, EverySpotAgreesWithADirectComputation) {
  const ReflectionConditions si = silicon_conditions();
  const LaueLattice lattice = cubic(kSilicon);
  const EnergyBand band{5, 22};
  const DetectorCalibration calibrations[] = {
      {69.1965, 1051.35, 1117.58, 0.2865, -0.214, 0.0734, 2018, 2016},
      {120, 300, 1800, -20, 15, 0.2, 2048, 2048}};
  std::mt19937 rng(7);
  int total = 0;
  for (const DetectorCalibration& calibration : calibrations) {
    const DetectorGeometry geometry(calibration, 40);
    const SpotPredictor predictor(coprime_directions(lattice, 13, si), geometry, band);
    std::vector<PredictedSpot> spots;
    for (int trial = 0; trial < 20; ++trial) {
      const Mat3d g = random_rotation(rng);
      predictor.predict(g, spots);
      std::size_t next = 0;
      for (std::size_t i = 0; i < predictor.directions().size(); ++i) {
        const LaueDirection& dir = predictor.directions()[i];
        // Directly: the sign whose q points against the beam, every order.
        int expectedOrder = 0;
        double sign = 0;
        std::optional<Pixel> pixel;
        for (double s : {1.0, -1.0}) {
          const Vec3d q = s * (transpose(g) * dir.normal);
          if (!(geometry.sample_to_lab(q)[0] < 0)) continue;
          sign = s;
          pixel = geometry.pixel_of_q_sample(q);
          const double sinTheta = -geometry.sample_to_lab(q)[0];
          for (int n = 1; n <= kHighestLaueOrder && expectedOrder == 0; ++n) {
            const double e = n * kHcKeVAngstrom * dir.reciprocalLength / (2 * sinTheta);
            if (e >= band.min && e <= band.max &&
                !si.absent({n * dir.hkl[0], n * dir.hkl[1], n * dir.hkl[2]}))
              expectedOrder = n;
          }
        }
        if (!pixel || expectedOrder == 0) {
          EXPECT_TRUE(next == spots.size() || spots[next].direction != static_cast<int>(i));
          continue;
        }
        ASSERT_LT(next, spots.size());
        const PredictedSpot& s = spots[next++];
        ASSERT_EQ(s.direction, static_cast<int>(i));
        ++total;
        EXPECT_EQ(s.order, expectedOrder);
        EXPECT_EQ(s.hkl[0], static_cast<int>(sign) * dir.hkl[0]);
        EXPECT_NEAR(s.pixel.x, pixel->x, 1e-9);
        EXPECT_NEAR(s.pixel.y, pixel->y, 1e-9);
        // From the pixel back: the vector, and the energy from 2theta.
        const Vec3d back = geometry.q_sample(s.pixel);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[k], s.q[k], 1e-9);
        const Vec3d crystal = g * s.q;
        const Vec3d along =
            unit(lattice.reciprocal * Vec3d{double(s.hkl[0]), double(s.hkl[1]), double(s.hkl[2])});
        EXPECT_NEAR(dot(crystal, along), 1, 1e-12);
        const double theta = geometry.angles(s.pixel).twoTheta / 2 * kDegree;
        EXPECT_NEAR(s.energy,
                    s.order * kHcKeVAngstrom * dir.reciprocalLength / (2 * std::sin(theta)), 1e-9);
      }
      EXPECT_EQ(next, spots.size());
    }
  }
  EXPECT_GT(total, 2000);  // the comparison above saw spots in plenty
}

TEST(PredictedSpots, DirectionsOfReflectionsCarryTheirHarmonics) {
  const LaueLattice lattice = cubic(4);
  const ReflectionConditions none;
  // 002 alone: the direction 001 in orders 2, 4, 6...; 111, 222 and -1-1-1:
  // the direction 111 in every order.
  const std::vector<LaueDirection> d =
      directions_of(lattice, {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {-1, -1, -1}, {0, 0, 0}}, none);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].hkl, (std::array<int, 3>{0, 0, 1}));
  EXPECT_EQ(d[0].orders, 0xAAAAAAAAAAAAAAAAull);
  EXPECT_NEAR(d[0].reciprocalLength, 0.25, 1e-15);
  EXPECT_EQ(d[1].hkl, (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(d[1].orders, ~0ull);
  // Silicon's 100: orders 4, 8, ...; its 110: 2, 4, ...
  const ReflectionConditions si = silicon_conditions();
  EXPECT_EQ(allowed_orders(si, {1, 0, 0}), 0x8888888888888888ull);
  EXPECT_EQ(allowed_orders(si, {1, 1, 0}), 0xAAAAAAAAAAAAAAAAull);
  EXPECT_EQ(allowed_orders(si, {1, 1, 0}, 3), 0x0820820820820820ull);  // multiples of 6
}

TEST(PredictedSpots, HeaderCrystalsGiveTheirDirections) {
  // A cubic basis: every coprime hkl up to the index.
  RunSettings settings;
  CrystalModel cubicCrystal;
  ASSERT_TRUE(
      load_model_text("_LatticeBasis\n3.6 0 0\n0 3.6 0\n0 0 3.6\n", settings, cubicCrystal));
  std::vector<LaueDirection> d;
  std::string error;
  ASSERT_TRUE(header_directions(cubicCrystal, 5, ReflectionConditions{}, d, error)) << error;
  EXPECT_EQ(d.size(), coprime_indices(5).size());
  EXPECT_EQ(d[0].hkl, (std::array<int, 3>{0, 0, 1}));
  EXPECT_NEAR(d[0].reciprocalLength * 3.6, 1, 1e-6);

  // A four-index basis: the members of the families, hkil read as h k l.
  CrystalModel hexagonal;
  std::ifstream in(std::filesystem::path(PELORIN_EXAMPLES) / "hexagonal.pln");
  ASSERT_TRUE(load_model(in, "hexagonal.pln", settings, hexagonal, error)) << error;
  ASSERT_TRUE(header_directions(hexagonal, 5, ReflectionConditions{}, d, error)) << error;
  LaueLattice lattice;
  ASSERT_TRUE(lattice_of(hexagonal, lattice, error));
  int members = 0;
  for (int f = 0; f < hexagonal.familyCount; ++f)
    for (int m = 0; m < hexagonal.memberCount[static_cast<std::size_t>(f)]; ++m) {
      const Vec3d u = to_vec3d(
          hexagonal.memberNormal[static_cast<std::size_t>(f)][static_cast<std::size_t>(m)]);
      const bool found = std::any_of(d.begin(), d.end(), [&](const LaueDirection& x) {
        return std::fabs(dot(x.normal, u)) > 1 - 1e-6;
      });
      EXPECT_TRUE(found) << "family " << f << " member " << m;
      ++members;
    }
  EXPECT_GT(members, 20);
  for (const LaueDirection& x : d) {
    const Vec3d g =
        lattice.reciprocal * Vec3d{double(x.hkl[0]), double(x.hkl[1]), double(x.hkl[2])};
    EXPECT_NEAR(dot(unit(g), x.normal), 1, 1e-12);
  }
  // 0002 of the example: the direction 001 in even orders.
  const auto c = std::find_if(d.begin(), d.end(), [](const LaueDirection& x) {
    return x.hkl == std::array<int, 3>{0, 0, 1};
  });
  ASSERT_NE(c, d.end());
  EXPECT_EQ(c->orders, 0xAAAAAAAAAAAAAAAAull);

  CrystalModel five = cubicCrystal;
  five.basisCount = 5;
  EXPECT_FALSE(header_directions(five, 5, ReflectionConditions{}, d, error));
  EXPECT_NE(error.find("neither three lattice vectors nor a four-index basis"), std::string::npos);
}

}  // namespace
}  // namespace pelorin
