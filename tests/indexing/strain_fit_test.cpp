// The strain fit of a Laue grain: synthetic strains recovered on angles and on
// pixels, standard deviations that match the scatter of the errors, the same
// sample-frame strain from any cubic setting, and too few spots refused.
#include "indexing/strain_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/strained_grains.hpp"

namespace pelorin {
namespace {

using testing_support::cubic_operations;
using testing_support::Germanium;
using testing_support::largest_difference;
using testing_support::StrainedGrain;

const Germanium& germanium() {
  static const Germanium g;
  return g;
}

// A starting orientation a little off the truth (the grain search's).
Mat3d nudged(const Mat3d& g, std::mt19937& rng) {
  std::normal_distribution<double> gauss(0, 0.03 * 3.14159265358979323846 / 180);
  return g * rotation_of_vector({gauss(rng), gauss(rng), gauss(rng)});
}

struct Trial {
  StrainedGrain grain;
  StrainFit fit;
  DeviatoricStrain truth;
};

// A grain of 40 to 100 spots and `unexplained` spots at random pixels after them.
Trial fit_trial(std::mt19937& rng, bool onPixels, double maxStrain, double noise,
                int unexplained = 0) {
  const Germanium& ge = germanium();
  const DetectorGeometry detector(testing_support::example_calibration());
  Trial t;
  t.grain =
      testing_support::strained_grain(ge.lattice, detector, 6, maxStrain, noise, 40, 100, rng);
  std::uniform_real_distribution<double> across(0, 2048);
  for (int k = 0; k < unexplained; ++k) {
    const Pixel p{across(rng), across(rng)};
    t.grain.measured.pixel.push_back(p);
    t.grain.measured.q.push_back(detector.q_sample(p));
  }
  StrainFitOptions options;
  if (onPixels) options.detector = &detector;
  t.fit = fit_strain(ge.lattice, t.grain.measured, nudged(t.grain.g, rng), {},
                     reflection_lookup(ge.reflections), options);
  t.truth = testing_support::true_strain(ge.lattice, t.grain.g, t.grain.strain, detector.tilt());
  return t;
}

// Random orientations, strains up to 5e-3 and 40 to 100 spots of 0.1 pixel
// noise among 10 unexplained spots: every component within 1e-4 of the truth
// (0.1 in units of 1e-3) in both frames for 95 % of the grains fitted on
// pixels and 90 % of those fitted on angles (which cannot weigh a spot by its
// distance; bench/strain_bench.cpp measures 99 % and 97 %), within 2e-4 for
// all; each spot of the grain matched to its own reflection, none of the others.
TEST(StrainFit, RecoversSyntheticStrainsOnAnglesAndOnPixels) {
  constexpr int kGrains = 20;
  for (const bool onPixels : {false, true}) {
    std::mt19937 rng(onPixels ? 71 : 17);
    int within = 0;
    for (int trial = 0; trial < kGrains; ++trial) {
      const Trial t = fit_trial(rng, onPixels, 5e-3, 0.1, 10);
      SCOPED_TRACE(testing::Message() << (onPixels ? "pixels" : "angles") << ", trial " << trial);
      ASSERT_EQ(t.fit.status, StrainStatus::Ok);
      const double error = std::max(largest_difference(t.fit.strainCrystal, t.truth.crystal),
                                    largest_difference(t.fit.strainSample, t.truth.sample));
      within += error < 0.1 ? 1 : 0;
      EXPECT_LT(error, 0.2);
      ASSERT_EQ(t.fit.matches.spot.size(), t.grain.spots.size());
      for (std::size_t k = 0; k < t.fit.matches.spot.size(); ++k) {
        const auto& truth = t.grain.spots[static_cast<std::size_t>(t.fit.matches.spot[k])].hkl;
        const auto& found = t.fit.matches.hkl[k];
        // The same direction (up to the sign the lookup gives it).
        const std::array<int, 3> opposite{-truth[0], -truth[1], -truth[2]};
        EXPECT_TRUE(found == truth || found == opposite);
      }
      EXPECT_LT(onPixels ? t.fit.rmsPixel : t.fit.rmsAngle, onPixels ? 0.2 : 0.01);
    }
    EXPECT_GE(within, kGrains * (onPixels ? 95 : 90) / 100) << (onPixels ? "pixels" : "angles");
  }
}

// Over many noisy copies of grains, the standard deviation each fit reports
// agrees with the scatter of its errors within a factor 1.5, per component.
TEST(StrainFit, StandardDeviationsMatchTheScatterOfTheErrors) {
  constexpr int kTrials = 150;
  for (const bool onPixels : {false, true}) {
    std::mt19937 rng(onPixels ? 5 : 6);
    Mat3d squared{}, reported{};
    for (int trial = 0; trial < kTrials; ++trial) {
      const Trial t = fit_trial(rng, onPixels, 2e-3, 0.1);
      ASSERT_EQ(t.fit.status, StrainStatus::Ok);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const double e = t.fit.strainSample[i][j] - t.truth.sample[i][j];
          squared[i][j] += e * e;
          reported[i][j] += t.fit.deviationSample[i][j] * t.fit.deviationSample[i][j];
        }
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double ratio = std::sqrt(squared[i][j] / reported[i][j]);
        EXPECT_GT(ratio, 1 / 1.5) << (onPixels ? "pixels" : "angles") << " (" << i << "," << j
                                  << ")";
        EXPECT_LT(ratio, 1.5) << (onPixels ? "pixels" : "angles") << " (" << i << "," << j << ")";
      }
  }
}

// The same grain started from each of its 24 cubic settings S g: the fit is
// the same (the orientation S g', the residual), and so is the sample-frame
// strain, but for the square of the strain that the definition's triangular
// bases bring (a strain ten times smaller, a difference a hundred times smaller).
// The crystal-frame strain is the setting's S eps S^T to the same order.
TEST(StrainFit, SampleFrameStrainDoesNotDependOnTheCubicSetting) {
  const Germanium& ge = germanium();
  const DetectorGeometry detector(testing_support::example_calibration());
  const ReflectionLookup lookup = reflection_lookup(ge.reflections);
  StrainFitOptions options;
  options.detector = &detector;
  const struct {
    double strain, tolerance;  // 1e-3
  } cases[] = {{3e-3, 0.03}, {3e-4, 3e-4}};
  for (const auto& c : cases) {
    std::mt19937 rng(24);
    const StrainedGrain grain =
        testing_support::strained_grain(ge.lattice, detector, 6, c.strain, 0.1, 60, 60, rng);
    const StrainFit first = fit_strain(ge.lattice, grain.measured, grain.g, {}, lookup, options);
    ASSERT_EQ(first.status, StrainStatus::Ok);
    for (const Mat3d& op : cubic_operations()) {
      const StrainFit fit =
          fit_strain(ge.lattice, grain.measured, op * grain.g, {}, lookup, options);
      ASSERT_EQ(fit.status, StrainStatus::Ok);
      EXPECT_LT(largest_difference(fit.orientation, op * first.orientation), 1e-10);
      EXPECT_NEAR(fit.rmsPixel, first.rmsPixel, 1e-9);
      EXPECT_LT(largest_difference(fit.strainSample, first.strainSample), c.tolerance);
      EXPECT_LT(largest_difference(fit.strainCrystal, op * first.strainCrystal * transpose(op)),
                c.tolerance);
    }
  }
}

// Seven matched spots fix no strain; eight do. The status says which, and a
// grain without strain keeps its starting orientation and a zero strain.
TEST(StrainFit, FewerThanEightSpotsGetNoStrain) {
  const Germanium& ge = germanium();
  const DetectorGeometry detector(testing_support::example_calibration());
  std::mt19937 rng(8);
  const StrainedGrain grain =
      testing_support::strained_grain(ge.lattice, detector, 6, 2e-3, 0.1, 40, 40, rng);
  for (const int spots : {7, 8}) {
    LaueSpots few;
    few.q.assign(grain.measured.q.begin(), grain.measured.q.begin() + spots);
    const StrainFit fit = fit_strain(ge.lattice, few, grain.g, {},
                                     reflection_lookup(ge.reflections), StrainFitOptions{});
    EXPECT_EQ(fit.status, spots < 8 ? StrainStatus::TooFewSpots : StrainStatus::Ok) << spots;
    EXPECT_EQ(fit.matches.spot.size(), static_cast<std::size_t>(spots));
    if (spots < 8) {
      EXPECT_EQ(fit.orientation, grain.g);
      EXPECT_EQ(fit.strainSample, Mat3d{});
    }
  }
}

}  // namespace
}  // namespace pelorin
