// The strain fit on simulated germanium grains (the forward model, random
// orientations and strains up to 5e-3, 40 to 100 spots, 0.1 pixel noise, exact
// calibration): how many grains have every component within 1e-4 of the
// truth, the scatter of the errors against the reported standard deviations,
// and the cost of a fit beside the Laue grain search that finds the grain.
// usage: pelorin_strain_bench [GRAINS] [MAX_STRAIN] [PIXEL_NOISE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "run/grain_search.hpp"
#include "support/strained_grains.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

using namespace pelorin;
// The thread's processor time: the machine may be shared.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
};

namespace {

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

constexpr double kDegree = 3.14159265358979323846 / 180;

// Degrees between two orientations of a cubic crystal, and the operation S
// of the cube that carries b nearest to a (S b ~ a).
double misorientation_degrees(const Mat3d& a, const Mat3d& b, Mat3d* nearest = nullptr) {
  double best = 180;
  for (const Mat3d& op : testing_support::cubic_operations()) {
    const Mat3d d = transpose(op) * a * transpose(b);
    const double c = std::clamp((d[0][0] + d[1][1] + d[2][2] - 1) / 2, -1.0, 1.0);
    if (std::acos(c) / kDegree < best) {
      best = std::acos(c) / kDegree;
      if (nearest != nullptr) *nearest = op;
    }
  }
  return best;
}

struct Tally {
  int grains = 0, ok = 0, within = 0, withinSample = 0, rounds = 0, iterations = 0;
  Mat3d squared{}, reported{};
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int grains = argc > 1 ? std::atoi(argv[1]) : 1000;
  const double maxStrain = argc > 2 ? std::atof(argv[2]) : 5e-3;
  const double noise = argc > 3 ? std::atof(argv[3]) : 0.1;

  const testing_support::Germanium ge;
  const LaueLattice& lattice = ge.lattice;
  ReflectionTable reflectionTable;
  AngleTable angles;
  build_reflection_table(reflectionTable, ge.crystal, ge.settings);
  build_angle_table(angles, ge.crystal);
  const RunTables tables{ge.settings, ge.crystal, reflectionTable, angles};
  const LaueReflections laue = make_laue_reflections(ge.crystal, ge.settings);
  GrainSearch search(tables, laue);
  const ReflectionLookup lookup = reflection_lookup(ge.reflections);
  const DetectorGeometry detector(testing_support::example_calibration());

  Tally tally[2];  // angles, pixels
  double searchSeconds = 0;
  int found = 0;
  std::mt19937 rng(33);
  for (int k = 0; k < grains; ++k) {
    const testing_support::StrainedGrain grain =
        testing_support::strained_grain(lattice, detector, 6, maxStrain, noise, 40, 100, rng);
    // The grain search on the same spots: the time it takes, and its orientation to start from.
    LauePattern pattern;
    for (std::size_t s = 0; s < grain.measured.q.size(); ++s) {
      const Vec3d& q = grain.measured.q[s];
      pattern.vectors.push_back(
          {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
      pattern.number.push_back(static_cast<int>(s) + 1);
    }
    pattern.countAsRead = static_cast<int>(pattern.vectors.size());
    const Clock::time_point searchStart = Clock::now();
    const LaueResult result = search.search(k + 1, pattern);
    searchSeconds += seconds_since(searchStart);
    // The fit starts from the grain search's orientation when it finds the
    // grain, else (a strained grain taken for its twin) from the truth a little turned.
    std::normal_distribution<double> turn(0, 0.03 * kDegree);
    Mat3d start = grain.g * rotation_of_vector({turn(rng), turn(rng), turn(rng)});
    if (!result.grains.empty()) {
      Mat3d g{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g[i][j] = result.grains[0].orientation(i, j);
      if (misorientation_degrees(g, grain.g) < 0.5) {
        ++found;
        start = g;
      }
    }
    for (int mode = 0; mode < 2; ++mode) {
      StrainFitOptions options;
      if (mode == 1) options.detector = &detector;
      const Clock::time_point fitStart = Clock::now();
      const StrainFit fit = fit_strain(lattice, grain.measured, start, {}, lookup, options);
      Tally& t = tally[mode];
      t.seconds += seconds_since(fitStart);
      ++t.grains;
      t.rounds += fit.rounds;
      t.iterations += fit.iterations;
      if (fit.status != StrainStatus::Ok) continue;
      ++t.ok;
      // The truth in the fit's cubic setting S: the definition's triangular
      // bases make the strain depend on it at the order of its square.
      Mat3d op = identity3d();
      misorientation_degrees(fit.orientation, grain.g, &op);
      const DeviatoricStrain truth = testing_support::true_strain(
          lattice, op * grain.g, op * grain.strain * transpose(op), detector.tilt());
      const double sampleError =
          testing_support::largest_difference(fit.strainSample, truth.sample);
      t.withinSample += sampleError < 0.1 ? 1 : 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const double e = fit.strainSample[i][j] - truth.sample[i][j];
          t.squared[i][j] += e * e;
          t.reported[i][j] += fit.deviationSample[i][j] * fit.deviationSample[i][j];
        }
    }
  }
  std::printf(
      "%d grains (strain up to %g, %g pixel noise, 40 to 100 spots); the grain search "
      "finds %d within 0.5 degree, %.0f us per pattern\n",
      grains, maxStrain, noise, found, 1e6 * searchSeconds / grains);
  const char* names[] = {"angles", "pixels"};
  for (int mode = 0; mode < 2; ++mode) {
    const Tally& t = tally[mode];
    std::printf(
        "%s: fitted %d of %d; every sample-frame component within 1e-4: %d (%.1f %%); "
        "%.0f us per fit (%.2f x the search); %.1f rounds, %.1f iterations\n",
        names[mode], t.ok, t.grains, t.withinSample,
        t.grains > 0 ? 100.0 * t.withinSample / t.grains : 0.0,
        1e6 * t.seconds / std::max(1, t.grains), t.seconds / std::max(1e-12, searchSeconds),
        double(t.rounds) / std::max(1, t.grains), double(t.iterations) / std::max(1, t.grains));
    std::printf("  component   rms error (1e-3)   rms reported sd (1e-3)   ratio\n");
    const char* axes = "xyz";
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) {
        const double rms = std::sqrt(t.squared[i][j] / std::max(1, t.ok));
        const double sd = std::sqrt(t.reported[i][j] / std::max(1, t.ok));
        std::printf("  %c%c          %8.4f           %8.4f                 %5.2f\n", axes[i],
                    axes[j], rms, sd, rms / sd);
      }
  }
  return 0;
}
