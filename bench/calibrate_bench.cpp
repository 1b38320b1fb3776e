// The detector calibration on simulated germanium patterns (the forward model,
// random orientations, the 60 to 100 spots of lowest index, 0.1 pixel noise)
// from a start off by 1 mm, 20 pixels and 0.5 degree (random signs): how many
// calibrations reach dd within 0.01 mm, the centre within 0.1 pixel and the
// tilts within 0.005 degree, the scatter of the errors against the reported
// standard deviations, and the time a calibration takes.
// usage: pelorin_calibrate_bench [CALIBRATIONS] [PATTERNS_EACH] [PIXEL_NOISE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "companion/calibrate.hpp"
#include "support/strained_grains.hpp"

using namespace pelorin;

namespace {

double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const int patternsEach = argc > 2 ? std::atoi(argv[2]) : 1;
  const double noise = argc > 3 ? std::atof(argv[3]) : 0.1;

  const testing_support::Germanium ge;
  const DetectorCalibration truth = testing_support::example_calibration();
  const DetectorGeometry detector(truth);
  const char* names[5] = {"dd (mm)", "xcen (px)", "ycen (px)", "xbet (deg)", "xgam (deg)"};
  const double goal[5] = {0.01, 0.1, 0.1, 0.005, 0.005};
  const double offset[5] = {1, 20, 20, 0.5, 0.5};
  int ok = 0, allGoals = 0;
  int within[5] = {};
  double squared[5] = {}, reported[5] = {}, seconds = 0, spots = 0, rms = 0;
  std::mt19937 rng(33);
  for (int run = 0; run < runs; ++run) {
    std::vector<CalibrationPattern> patterns;
    for (int p = 0; p < patternsEach; ++p) {
      const testing_support::StrainedGrain g =
          testing_support::strained_grain(ge.lattice, detector, 8, 0, noise, 60, 100, rng, true);
      patterns.push_back({"simulated", g.measured.pixel});
    }
    DetectorCalibration start = truth;
    std::bernoulli_distribution sign;
    for (int k = 0; k < 5; ++k) {
      double* const value[5] = {&start.dd, &start.xcen, &start.ycen, &start.xbet, &start.xgam};
      *value[k] += sign(rng) ? offset[k] : -offset[k];
    }
    const double begin = processor_seconds();
    const CalibrationResult r = calibrate_detector(ge.crystal, ge.settings, patterns, start);
    seconds += processor_seconds() - begin;
    if (r.status != CalibrationStatus::Ok) continue;
    ++ok;
    spots += r.spots;
    rms += r.rmsPixel;
    const double found[5] = {r.calibration.dd, r.calibration.xcen, r.calibration.ycen,
                             r.calibration.xbet, r.calibration.xgam};
    const double exact[5] = {truth.dd, truth.xcen, truth.ycen, truth.xbet, truth.xgam};
    bool all = true;
    for (int k = 0; k < 5; ++k) {
      const double e = found[k] - exact[k];
      within[k] += std::fabs(e) < goal[k] ? 1 : 0;
      all = all && std::fabs(e) < goal[k];
      squared[k] += e * e;
      reported[k] +=
          r.deviation[static_cast<std::size_t>(k)] * r.deviation[static_cast<std::size_t>(k)];
    }
    allGoals += all ? 1 : 0;
  }
  std::printf(
      "%d calibrations of %d pattern%s (60 to 100 spots, %g pixel noise) from a start off "
      "by 1 mm, 20 pixels, 0.5 degree: %d converged, %d (%.1f %%) reach every goal; "
      "%.1f spots, RMS %.3f pixel; %.1f ms each\n",
      runs, patternsEach, patternsEach == 1 ? "" : "s", noise, ok, allGoals,
      100.0 * allGoals / runs, spots / std::max(1, ok), rms / std::max(1, ok),
      1e3 * seconds / runs);
  std::printf("  number       goal     within    rms error   rms reported sd   ratio\n");
  for (int k = 0; k < 5; ++k) {
    const double error_rms = std::sqrt(squared[k] / std::max(1, ok));
    const double sd = std::sqrt(reported[k] / std::max(1, ok));
    std::printf("  %-11s %6g   %5.1f %%   %9.5f   %9.5f         %5.2f\n", names[k], goal[k],
                100.0 * within[k] / runs, error_rms, sd, error_rms / sd);
  }
  return 0;
}
