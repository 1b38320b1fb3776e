// Synthetic Laue patterns on a detector, written as peak lists and as vectors.
#include "companion/simulate_detector.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "companion/interruption.hpp"
#include "companion/replacing_file.hpp"
#include "detector/calibration_file.hpp"
#include "indexing/deviatoric_strain.hpp"

namespace pelorin {

namespace {

constexpr double kStrongestCounts = 60000.0;  // Isub of a pattern's strongest spot
constexpr double kBackground = 100.0;         // counts per pixel under a spot
constexpr const char* kDatColumns =
    "peak_X peak_Y peak_Itot peak_Isub peak_fwaxmaj peak_fwaxmin peak_inclination Xdev Ydev "
    "peak_bkg Ipixmax";

Mat3d to_mat3d(const double g[3][3]) {
  return {{{g[0][0], g[0][1], g[0][2]}, {g[1][0], g[1][1], g[1][2]}, {g[2][0], g[2][1], g[2][2]}}};
}

// A pixel inside the frame [0, size].
double inside(double v, int size) { return std::clamp(v, 0.0, static_cast<double>(size)); }

// The folder of the peak lists as pelorin-peaks' titles show it: no trailing '/'.
std::string folder_text(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string peak_file_name(std::int64_t pattern) {
  char name[48];
  std::snprintf(name, sizeof name, "pattern_%06lld.dat", static_cast<long long>(pattern));
  return name;
}

// The value that a text of printf's %.3f reads back to: what pelorin-peaks sees.
double written(double v, char* text, std::size_t size) {
  const int n = std::snprintf(text, size, "%.3f", v);
  double back = 0;
  std::from_chars(text, text + n, back);
  return back;
}

// The lattice strain of a grain: the one given, or each component uniform
// in [-limit, limit].
Mat3d lattice_strain(const LaueSimulation& laue, SimRandom& random) {
  std::array<double, 6> c{};
  if (laue.latticeStrain)
    c = *laue.latticeStrain;
  else
    for (double& x : c) x = laue.latticeStrainLimit * (2 * random.uniform() - 1);
  return {{{c[0], c[5], c[4]}, {c[5], c[1], c[3]}, {c[4], c[3], c[2]}}};
}

// A grain's directions turned by the lattice strain e: the reciprocal basis
// of (I + e) A0 is (I + e)^-1 B0. Its strain column: the largest principal
// value of e, in degrees, which bounds the turn of a direction as --strain's does.
void set_lattice_strain(LaueGrainState& grain, const Mat3d& e, LaueGrain& truth) {
  Mat3d stretch = e;
  for (int i = 0; i < 3; ++i) stretch[i][i] += 1;
  const Mat3d turn = inverse(stretch);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) grain.stretch[i][j] = turn[i][j];
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = e[i][j];
  truth.strain = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m, Eigen::EigenvaluesOnly)
                     .eigenvalues()
                     .cwiseAbs()
                     .maxCoeff() *
                 180 / std::numbers::pi;
}

// The deviatoric strain columns of a grain (x 1e-3): crystal then sample
// frame, xx yy zz yz xz xy each.
std::string deviatoric_columns(const LaueLattice& reference, const Mat3d& g, const Mat3d& e,
                               double tilt) {
  Mat3d stretch = e;
  for (int i = 0; i < 3; ++i) stretch[i][i] += 1;
  const Mat3d bl = busing_levy_basis(reference.direct);
  const Mat3d ub =
      orientation_matrix(g, inverse(stretch) * reference.reciprocal, bl, sample_tilt(tilt));
  const DeviatoricStrain d = deviatoric_strain(ub, bl, sample_tilt(tilt));
  std::string out;
  char text[32];
  for (const Mat3d* m : {&d.crystal, &d.sample})
    for (const auto& [i, j] : {std::pair{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}) {
      // What rounds to zero is written 0.000000, never -0.000000.
      const double v = std::fabs((*m)[i][j]) < 5e-7 ? 0.0 : (*m)[i][j];
      std::snprintf(text, sizeof text, ",%.6f", v);
      out += text;
    }
  return out;
}

}  // namespace

bool template_phase(const CrystalModel& crystal, int maxIndex, DetectorPhase& phase,
                    std::string& error) {
  phase = DetectorPhase{};
  phase.name = "the template";
  return header_directions(crystal, maxIndex, ReflectionConditions{}, phase.directions, error);
}

DetectorPattern simulate_detector_pattern(const std::vector<SpotPredictor>& phases,
                                          const std::vector<DetectorPhase>& phaseData,
                                          double pixelNoise, const SimulationOptions& options,
                                          SimRandom& random) {
  DetectorPattern p;
  const LaueDraw draw = draw_laue_pattern(options.laue, random, p.grains);
  std::vector<LaueGrainState> state = draw.state;
  if (options.laue.latticeStrain || options.laue.latticeStrainLimit > 0)
    for (std::size_t k = 0; k < state.size(); ++k) {
      const Mat3d e = lattice_strain(options.laue, random);
      set_lattice_strain(state[k], e, p.grains[k]);
      p.latticeStrain.push_back({to_mat3d(state[k].g), e});
    }
  const std::vector<int>& counts = draw.counts;
  const int grains = static_cast<int>(state.size());
  const DetectorGeometry& geometry = phases.front().geometry();
  const DetectorCalibration& c = geometry.calibration();

  std::vector<PredictedSpot> predicted;
  std::vector<DetectorSpot> made;
  std::vector<std::size_t> order;
  for (int k = 0; k < grains; ++k) {
    const LaueGrainState& grain = state[static_cast<std::size_t>(k)];
    const std::size_t phase = static_cast<std::size_t>(k) % phases.size();
    const SpotPredictor& predictor = phases[phase];
    const Mat3d g = to_mat3d(grain.g);
    predictor.predict(g, predicted);
    // Each spot of the strained grain: its direction turned by the strain, its
    // pixel and energy from that direction; intensity |F|^2 / |g|^4 of its
    // order times a random factor and the grain's share.
    made.clear();
    for (const PredictedSpot& s : predicted) {
      const LaueDirection& d = predictor.directions()[static_cast<std::size_t>(s.direction)];
      const Vec3d v = strained_direction(grain, g * s.q);
      const std::optional<Pixel> pixel = geometry.pixel_of_q_sample(v);
      if (!pixel) continue;
      const double reciprocal = s.order * d.reciprocalLength;
      DetectorSpot spot;
      spot.pixel = *pixel;
      spot.grain = k + 1;
      spot.hkl = s.hkl;
      spot.order = s.order;
      spot.energy =
          s.order * kHcKeVAngstrom * d.reciprocalLength / (2 * -geometry.sample_to_lab(v)[0]);
      spot.intensity = grain.share *
                       phaseData[phase].weight_of(static_cast<std::size_t>(s.direction), s.order) *
                       (0.1 + 0.9 * random.uniform()) / std::pow(reciprocal, 4);
      made.push_back(spot);
    }
    const std::size_t n =
        std::min(made.size(), static_cast<std::size_t>(counts[static_cast<std::size_t>(k)]));
    order.resize(made.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::partial_sort(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
        [&](std::size_t x, std::size_t y) { return made[x].intensity > made[y].intensity; });
    for (std::size_t i = 0; i < n; ++i) {
      DetectorSpot spot = made[order[i]];
      spot.pixel.x = inside(spot.pixel.x + pixelNoise * random.gaussian(), c.frameWidth);
      spot.pixel.y = inside(spot.pixel.y + pixelNoise * random.gaussian(), c.frameHeight);
      p.spots.push_back(spot);
    }
    p.grains[static_cast<std::size_t>(k)].spots = static_cast<int>(n);
  }
  // Spots at random pixels, as strong as a spot of a grain drawn at random.
  const int explainedSpots = static_cast<int>(p.spots.size());
  for (int k = 0; k < draw.unexplained; ++k) {
    DetectorSpot spot;
    spot.pixel = {c.frameWidth * random.uniform(), c.frameHeight * random.uniform()};
    const double typical =
        explainedSpots > 0
            ? p.spots[static_cast<std::size_t>(random.below(explainedSpots))].intensity
            : 1.0;
    spot.intensity = typical * (0.5 + random.uniform());
    p.spots.push_back(spot);
  }
  std::stable_sort(
      p.spots.begin(), p.spots.end(),
      [](const DetectorSpot& x, const DetectorSpot& y) { return x.intensity > y.intensity; });
  return p;
}

int write_detector_simulation(const std::vector<std::string>& templateLines,
                              const std::vector<std::string>& files,
                              const SimulationOptions& options, const CrystalModel& crystal,
                              const DetectorCalibration& calibration,
                              const std::vector<DetectorPhase>& phases, std::ostream& err) {
  const LaueSimulation& laue = options.laue;
  std::string error;
  LaueTemplate found;
  if (!read_laue_template(templateLines, found, error)) {
    err << "pelorin-simulate: " << error << "\n";
    return 1;
  }
  const DetectorGeometry geometry(calibration, kDefaultSampleTilt);
  // The calibration written, and that of OUT.pln's vectors: moved by the offset.
  DetectorCalibration shown = calibration;
  if (laue.calibrationOffset) {
    const std::array<double, 5>& d = *laue.calibrationOffset;
    shown.dd += d[0];
    shown.xcen += d[1];
    shown.ycen += d[2];
    shown.xbet += d[3];
    shown.xgam += d[4];
    if (const std::string problem = calibration_problem(shown); !problem.empty()) {
      err << "pelorin-simulate: --calibration-offset: the calibration written is not usable: "
          << problem << "\n";
      return 1;
    }
  }
  const DetectorGeometry writtenGeometry(shown, kDefaultSampleTilt);
  LaueLattice reference;
  const bool strained = laue.latticeStrain || laue.latticeStrainLimit > 0;
  if (strained && !lattice_of(crystal, reference, error)) {
    err << "pelorin-simulate: --lattice-strain: the template's crystal: " << error << "\n";
    return 1;
  }
  const EnergyBand band{laue.minEnergy, laue.maxEnergy};
  std::vector<SpotPredictor> predictors;
  for (const DetectorPhase& phase : phases)
    predictors.emplace_back(phase.directions, geometry, band);

  const std::string dir = folder_text(laue.peakDir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    err << "pelorin-simulate: cannot make the folder " << dir << " for the peak lists\n";
    return 1;
  }
  // The peak lists are committed one by one; on a failure those of this run go.
  std::int64_t committed = 0;
  const auto undo = [&]() {
    for (std::int64_t i = 1; i <= committed; ++i)
      std::filesystem::remove(dir + "/" + peak_file_name(i), ec);
    std::filesystem::remove(dir + "/calibration.det", ec);
  };
  {
    ReplacingFile det(dir + "/calibration.det");
    write_calibration(det.out(), shown,
                      laue.calibrationOffset
                          ? "the detector of pelorin-simulate's peak lists, moved by "
                            "--calibration-offset"
                          : "the detector of pelorin-simulate's peak lists");
    if (!det.commit(error)) {
      err << "pelorin-simulate: " << error << "\n";
      return 1;
    }
  }

  ReplacingFile outFile(files[1]), grainFile(files[2]), spotFile(files[3]);
  std::ostream& out = outFile.out();
  std::ostream& grains = grainFile.out();
  std::ostream& spots = spotFile.out();
  for (const auto& l :
       laue_header(templateLines, options.patterns, found, laue.maxSpots, laue.maxGrains))
    out << l << '\n';
  grains << truth_first_line(crystal) << "\npattern,grain,phi1,Phi,phi2,n_spots,strain";
  if (strained)
    for (const char* frame : {"crystal", "sample"})
      for (const char* c : {"xx", "yy", "zz", "yz", "xz", "xy"})
        grains << ",dev_" << frame << "_" << c;
  grains << '\n';
  spots << truth_first_line(crystal) << "\npattern,vector,grain,h,k,l,intensity,x,y,energy,order\n";
  SimRandom random(options.seed);
  char buf[160], xText[40], yText[40];
  for (std::int64_t i = 1; i <= options.patterns; ++i) {
    const DetectorPattern p =
        simulate_detector_pattern(predictors, phases, laue.pixelNoise, options, random);
    const std::string name = dir + "/" + peak_file_name(i);
    ReplacingFile datFile(name);
    std::ostream& dat = datFile.out();
    dat << kDatColumns << '\n';
    out << name << '\n' << p.spots.size() << '\n';
    const double scale = p.spots.empty() ? 1.0 : kStrongestCounts / p.spots.front().intensity;
    for (std::size_t v = 0; v < p.spots.size(); ++v) {
      const DetectorSpot& s = p.spots[v];
      const Pixel pixel{written(s.pixel.x, xText, sizeof xText),
                        written(s.pixel.y, yText, sizeof yText)};
      const double counts = s.intensity * scale;
      std::snprintf(buf, sizeof buf, "%s %s %.6g %.6g 1.2 1.1 0 0 0 %.0f %.0f\n", xText, yText,
                    counts + 9 * kBackground, counts, kBackground, counts / 8 + kBackground);
      dat << buf;
      const Vec3d q = writtenGeometry.q_sample(pixel);
      std::snprintf(buf, sizeof buf, "%11.7f %11.7f %11.7f\n", q[0], q[1], q[2]);
      out << buf;
      spots << i << ',' << v + 1 << ',' << s.grain << ',' << s.hkl[0] << ',' << s.hkl[1] << ','
            << s.hkl[2];
      std::snprintf(buf, sizeof buf, ",%.6g,%s,%s,%.4f,%d\n", s.intensity, xText, yText, s.energy,
                    s.order);
      spots << buf;
    }
    std::vector<std::string> deviatoric;
    for (const DetectorPattern::Strain& e : p.latticeStrain)
      deviatoric.push_back(deviatoric_columns(reference, e.g, e.e, kDefaultSampleTilt));
    write_grain_rows(grains, i, p.grains, deviatoric);
    if (Interruption::requested()) {
      undo();  // the open peak list's temporary goes with datFile
      err << "pelorin-simulate: interrupted; no file written\n";
      return 1;
    }
    if (!datFile.commit(error)) {
      undo();
      err << "pelorin-simulate: " << error << "\n";
      return 1;
    }
    ++committed;
  }
  // All or none: patterns without their truth are of no use.
  ReplacingFile* const all[] = {&outFile, &grainFile, &spotFile};
  for (std::size_t k = 0; k < 3; ++k)
    if (!all[k]->commit(error)) {
      for (std::size_t j = 0; j < k; ++j) std::remove(files[j + 1].c_str());
      undo();
      err << "pelorin-simulate: " << error << "\n";
      return 1;
    }
  return 0;
}

}  // namespace pelorin
