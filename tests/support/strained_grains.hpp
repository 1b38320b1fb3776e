// Laue spots of strained grains on a detector, made with the forward model:
// data of known strain and calibration for the strain and calibration tests
// and their benchmarks.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/vec3d.hpp"
#include "companion/load_model.hpp"
#include "detector/detector_geometry.hpp"
#include "detector/predicted_spots.hpp"
#include "indexing/deviatoric_strain.hpp"
#include "indexing/grain_fit.hpp"
#include "indexing/strain_fit.hpp"

namespace pelorin::testing_support {

// Germanium, the usual reference crystal, and a Laue-mode header of its basis
// with the families of indices up to 3 (the strongest spots' reflections).
constexpr double kGermanium = 5.6575;  // Angstrom
inline const char* const kGermaniumHeader =
    "_LatticeBasis\n5.6575 0 0\n0 5.6575 0\n0 0 5.6575\n"
    "_NumberOfFamiliesOfReflectingPlanes\n13\n_FamiliesOfReflectingPlanes\n"
    "1 0 0\n1 1 0\n1 1 1\n2 1 0\n2 1 1\n2 2 1\n3 1 0\n3 1 1\n3 2 0\n3 2 1\n3 2 2\n3 3 1\n3 3 2\n"
    "_MaximumVectorsPerPattern\n400\n_GrainsPerPattern\n1\n_GrainSearch\n16 0.15 12 1e-9 8\n"
    "_ParametersOfStrategy\n0.1 0.2\n";

// The germanium header read: its settings, crystal, lattice and Laue mode's
// reflections.(checked with GoogleTest's EXPECT where a test uses it).
struct Germanium {
  RunSettings settings;
  CrystalModel crystal;
  LaueLattice lattice;
  ExplainingReflections reflections;

  Germanium() {
    std::string error;
    if (!load_model_text(kGermaniumHeader, settings, crystal) ||
        !lattice_of(crystal, lattice, error))
      std::abort();  // the header above is valid
    reflections = make_explaining_reflections(crystal, settings);
  }
};

// The largest difference between the elements of two matrices.
inline double largest_difference(const Mat3d& a, const Mat3d& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
  return d;
}

// The 24 proper rotations of the cube (signed permutation matrices).
inline std::vector<Mat3d> cubic_operations() {
  std::vector<Mat3d> ops;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& p : perms)
    for (int signs = 0; signs < 8; ++signs) {
      Mat3d m{};
      for (int i = 0; i < 3; ++i) m[i][p[i]] = (signs >> i & 1) != 0 ? -1 : 1;
      if (determinant(m) > 0) ops.push_back(m);
    }
  return ops;
}

// The detector of the worked example with a frame of 2048 x 2048 pixels.
inline DetectorCalibration example_calibration() {
  return {70, 1024, 1024, 0.5, 0.3, 0.08, 2048, 2048};
}

inline Mat3d uniform_rotation(std::mt19937& rng) {
  // A normalised Gaussian quaternion is uniform over the rotations.
  std::normal_distribution<double> gauss;
  double q[4];
  double n = 0;
  for (double& x : q) {
    x = gauss(rng);
    n += x * x;
  }
  n = std::sqrt(n);
  const double a = q[0] / n, b = q[1] / n, c = q[2] / n, d = q[3] / n;
  return {{{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
           {2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)},
           {2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d}}};
}

// A symmetric strain of components uniform in [-largest, largest].
inline Mat3d random_strain(std::mt19937& rng, double largest) {
  std::uniform_real_distribution<double> u(-largest, largest);
  Mat3d e{};
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) e[i][j] = e[j][i] = u(rng);
  return e;
}

// The strained lattice of direct basis (I + strain) A0.
inline LaueLattice strained_lattice(const LaueLattice& reference, const Mat3d& strain) {
  Mat3d stretch = strain;
  for (int i = 0; i < 3; ++i) stretch[i][i] += 1;
  return lattice_from_basis(stretch * reference.direct);
}

inline int index_square(const std::array<int, 3>& hkl) {
  return hkl[0] * hkl[0] + hkl[1] * hkl[1] + hkl[2] * hkl[2];
}

struct StrainedGrain {
  Mat3d g{};                         // sample -> crystal
  Mat3d strain{};                    // crystal frame, symmetric
  std::vector<PredictedSpot> spots;  // exact, in the order of `measured`
  LaueSpots measured;                // pixels with noise and their vectors
};

// A grain of random orientation and strain (up to maxStrain) whose predicted
// spots (every coprime hkl up to maxIndex inside the band) number at least
// minSpots; `count` of them (minSpots to maxSpots) are kept, lowest index
// first, with Gaussian noise of pixelNoise on each pixel coordinate: a random
// choice, or with `strongest` those of the lowest indices.
inline StrainedGrain strained_grain(const LaueLattice& reference, const DetectorGeometry& detector,
                                    int maxIndex, double maxStrain, double pixelNoise, int minSpots,
                                    int maxSpots, std::mt19937& rng, bool strongest = false) {
  StrainedGrain grain;
  for (;;) {
    grain.g = uniform_rotation(rng);
    grain.strain = random_strain(rng, maxStrain);
    const SpotPredictor predictor(
        coprime_directions(strained_lattice(reference, grain.strain), maxIndex, {}), detector,
        EnergyBand{});
    grain.spots = predictor.predict(grain.g);
    if (static_cast<int>(grain.spots.size()) >= minSpots) break;
  }
  // Strongest first, as peak lists come: low indices are the strong spots.
  const auto lower = [](const PredictedSpot& a, const PredictedSpot& b) {
    return index_square(a.hkl) < index_square(b.hkl);
  };
  if (!strongest) std::shuffle(grain.spots.begin(), grain.spots.end(), rng);
  if (strongest) std::stable_sort(grain.spots.begin(), grain.spots.end(), lower);
  const int count = std::uniform_int_distribution<int>(minSpots, maxSpots)(rng);
  grain.spots.resize(std::min(grain.spots.size(), static_cast<std::size_t>(count)));
  std::stable_sort(grain.spots.begin(), grain.spots.end(), lower);
  std::normal_distribution<double> noise(0, pixelNoise);
  for (const PredictedSpot& s : grain.spots) {
    const Pixel p{s.pixel.x + noise(rng), s.pixel.y + noise(rng)};
    grain.measured.pixel.push_back(p);
    grain.measured.q.push_back(detector.q_sample(p));
  }
  return grain;
}

// The true deviatoric strain (units of 1e-3) of a grain, in the crystal and
// the sample frame, by the definition from its exact UB.
inline DeviatoricStrain true_strain(const LaueLattice& reference, const Mat3d& g,
                                    const Mat3d& strain, double tilt) {
  const Mat3d bl = busing_levy_basis(reference.direct);
  const Mat3d ub =
      orientation_matrix(g, strained_lattice(reference, strain).reciprocal, bl, sample_tilt(tilt));
  return deviatoric_strain(ub, bl, sample_tilt(tilt));
}

}  // namespace pelorin::testing_support
