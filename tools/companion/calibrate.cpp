// pelorin-calibrate: the detector calibration refined on a reference crystal.
#include "companion/calibrate.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

#include "companion/load_model.hpp"
#include "companion/peaks.hpp"
#include "companion/replacing_file.hpp"
#include "detector/calibration_file.hpp"
#include "detector/predicted_spots.hpp"
#include "detector/text_fields.hpp"
#include "indexing/grain_fit.hpp"
#include "indexing/levenberg_marquardt.hpp"
#include "run/grain_search.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr int kCalibrationNumbers = 5;  // dd, xcen, ycen, xbet, xgam
// After a fit, spots are matched within this many times its RMS angle, and
// never within less than kNarrowestWindow nor more than the header's
// tolerance (the first rounds: the start window).
constexpr double kOutlierFactor = 6;
constexpr double kNarrowestWindow = 0.01 * kDegree;
constexpr double kRmsOfMedian = 1.2;  // sqrt(2) / sqrt(2 ln 2): Rayleigh's RMS over its median
// The robust rounds' weights 1 / (1 + (d / s)^2) of a spot at d pixels, with
// s this many times the median distance, and at least kSmallestScale pixels.
constexpr double kCauchyScale = 3;
constexpr double kSmallestScale = 0.05;
// Steps of the numerical derivatives by dd (mm), xcen, ycen (pixels), xbet,
// xgam (degrees): small against their uncertainties, large against round-off.
constexpr double kCalibrationStep[kCalibrationNumbers] = {1e-4, 1e-3, 1e-3, 1e-5, 1e-5};

double& number(DetectorCalibration& c, int k) {
  double* const numbers[kCalibrationNumbers] = {&c.dd, &c.xcen, &c.ycen, &c.xbet, &c.xgam};
  return *numbers[k];
}

Vec3d as_vector(const std::array<int, 3>& hkl) {
  return {double(hkl[0]), double(hkl[1]), double(hkl[2])};
}

// The geometry of a calibration without its frame: a predicted spot may fall
// just outside it.
DetectorGeometry unbounded(DetectorCalibration c, double tilt) {
  c.frameWidth = c.frameHeight = 0;
  return DetectorGeometry(c, tilt);
}

struct CalibrationState {
  DetectorCalibration calibration;
  std::vector<Mat3d> g;  // per fitted pattern
};

// The fitted patterns' matched spots.
struct FittedSpot {
  int pattern;  // index into the state's orientations
  Pixel measured;
  Vec3d reciprocal;   // B0 hkl
  double weight = 1;  // of its residuals (the square root of a least-squares weight)
};

// The least-squares problem: pixel residuals of every matched spot against
// the five numbers (central differences) and each pattern's turn (the
// predicted direction p = v / |v|, v = g^T B0 hkl, changes under a turn w of
// v by w x v: the pixel's gradient f projected and divided by |v| gives the
// Jacobian's row v x f).
class CalibrationProblem {
 public:
  CalibrationProblem(const std::vector<FittedSpot>& spots, int patterns, double tilt)
      : spots_(spots), patterns_(patterns), tilt_(tilt) {}

  int parameters() const { return kCalibrationNumbers + 3 * patterns_; }

  bool evaluate(const CalibrationState& s, Eigen::VectorXd& r, Eigen::MatrixXd& jacobian) const {
    if (!calibration_problem(s.calibration).empty()) return false;
    const std::size_t n = spots_.size();
    r.resize(static_cast<Eigen::Index>(2 * n));
    jacobian = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(2 * n), parameters());
    const DetectorGeometry geometry = unbounded(s.calibration, tilt_);
    std::vector<Vec3d> predicted(n);
    for (std::size_t i = 0; i < n; ++i) {
      const FittedSpot& spot = spots_[i];
      const Vec3d v = transpose(s.g[static_cast<std::size_t>(spot.pattern)]) * spot.reciprocal;
      const double length = norm(v);
      const Vec3d p = v / length;
      predicted[i] = p;
      std::array<Vec3d, 2> gradient;
      const std::optional<Pixel> at = geometry.pixel_of_q_sample(p, gradient);
      if (!at) return false;
      const auto row = static_cast<Eigen::Index>(2 * i);
      r(row) = spot.weight * (at->x - spot.measured.x);
      r(row + 1) = spot.weight * (at->y - spot.measured.y);
      const int column = kCalibrationNumbers + 3 * spot.pattern;
      for (int k = 0; k < 2; ++k) {
        const Vec3d& g = gradient[static_cast<std::size_t>(k)];
        const Vec3d turn = cross(v, (g - dot(g, p) * p) / length);
        for (int a = 0; a < 3; ++a)
          jacobian(row + k, column + a) = spot.weight * turn[static_cast<std::size_t>(a)];
      }
    }
    for (int k = 0; k < kCalibrationNumbers; ++k) {
      DetectorCalibration plus = s.calibration, minus = s.calibration;
      number(plus, k) += kCalibrationStep[k];
      number(minus, k) -= kCalibrationStep[k];
      if (!calibration_problem(plus).empty() || !calibration_problem(minus).empty()) return false;
      const DetectorGeometry up = unbounded(plus, tilt_), down = unbounded(minus, tilt_);
      for (std::size_t i = 0; i < n; ++i) {
        const std::optional<Pixel> a = up.pixel_of_q_sample(predicted[i]);
        const std::optional<Pixel> b = down.pixel_of_q_sample(predicted[i]);
        if (!a || !b) return false;
        const auto row = static_cast<Eigen::Index>(2 * i);
        const double scale = spots_[i].weight / (2 * kCalibrationStep[k]);
        jacobian(row, k) = scale * (a->x - b->x);
        jacobian(row + 1, k) = scale * (a->y - b->y);
      }
    }
    return true;
  }

 private:
  const std::vector<FittedSpot>& spots_;
  int patterns_;
  double tilt_;
};

CalibrationState moved(const CalibrationState& s, const Eigen::VectorXd& delta) {
  CalibrationState t = s;
  for (int k = 0; k < kCalibrationNumbers; ++k) number(t.calibration, k) += delta(k);
  for (std::size_t p = 0; p < t.g.size(); ++p) {
    const Eigen::Index at = kCalibrationNumbers + 3 * static_cast<Eigen::Index>(p);
    t.g[p] = t.g[p] * transpose(rotation_of_vector({delta(at), delta(at + 1), delta(at + 2)}));
  }
  return t;
}

// The run tables of a header for the grain search, built and owned together.
struct SearchTables {
  RunSettings settings;
  const CrystalModel& crystal;
  ReflectionTable reflections;
  AngleTable angles;
  LaueReflections laue;

  SearchTables(const CrystalModel& c, const RunSettings& s) : settings(s), crystal(c) {
    build_reflection_table(reflections, crystal, settings);
    build_angle_table(angles, crystal);
    laue = make_laue_reflections(crystal, settings);
  }
  RunTables tables() const { return RunTables{settings, crystal, reflections, angles}; }
};

// The settings of the first search: the header's, with windows and a chance
// test fit for the errors of a starting calibration.
RunSettings start_settings(RunSettings s, const CalibrationSettings& c) {
  const float window = static_cast<float>(c.startWindow * kDegree);
  s.laueMode = true;
  s.grainsPerPattern = 1;
  s.p1 = std::max(s.p1, window);
  s.p2 = std::max(s.p2, 2 * window);
  s.cosP2 = std::cos(s.p2);
  s.grainTolerance = std::max(s.grainTolerance, static_cast<float>(c.startWindow));
  s.maximumIndex = std::min(s.maximumIndex, c.startIndex);
  return s;
}

std::vector<Vec3d> vectors_of(const std::vector<Pixel>& pixels, const DetectorGeometry& geometry) {
  std::vector<Vec3d> q;
  q.reserve(pixels.size());
  for (const Pixel& p : pixels) q.push_back(geometry.q_sample(p));
  return q;
}

// Indexes a pattern by the grain search: the orientation it writes and the
// spots it explains with their hkl.
bool search_pattern(GrainSearch& search, const std::vector<Vec3d>& q, int maximumVectors,
                    int indexCount, PatternCalibration& out) {
  LauePattern pattern;
  const std::size_t n = std::min(q.size(), static_cast<std::size_t>(std::max(maximumVectors, 3)));
  for (std::size_t k = 0; k < n; ++k) {
    pattern.vectors.push_back(
        {static_cast<float>(q[k][0]), static_cast<float>(q[k][1]), static_cast<float>(q[k][2])});
    pattern.number.push_back(static_cast<int>(k) + 1);
  }
  pattern.countAsRead = static_cast<int>(n);
  const LaueResult result = search.search(1, pattern);
  if (result.grains.empty()) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.orientation[i][j] = result.grains[0].orientation(i, j);
  out.matches = SpotMatches{};
  for (std::size_t k = 0; k < n; ++k) {
    if (result.grainOf[k] != 1) continue;
    const auto& hkl = result.hkl[k];
    out.matches.spot.push_back(static_cast<int>(k));
    out.matches.hkl.push_back(indexCount == 4 ? std::array<int, 3>{hkl[0], hkl[1], hkl[3]}
                                              : std::array<int, 3>{hkl[0], hkl[1], hkl[2]});
  }
  return true;
}

// The residual of a matched spot under a state: the angle (radians) between
// its measured and predicted directions, and the pixel distance.
struct SpotResidual {
  double angle = 0, pixels = 0;
};

SpotResidual residual_of(const FittedSpot& spot, const CalibrationState& s,
                         const DetectorGeometry& geometry) {
  const Vec3d v = unit(transpose(s.g[static_cast<std::size_t>(spot.pattern)]) * spot.reciprocal);
  const Vec3d q = geometry.q_sample(spot.measured);
  SpotResidual r;
  r.angle = std::atan2(norm(cross(v, q)), dot(v, q));
  const std::optional<Pixel> at = geometry.pixel_of_q_sample(v);
  r.pixels = at ? std::hypot(at->x - spot.measured.x, at->y - spot.measured.y)
                : std::numeric_limits<double>::infinity();
  return r;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

CalibrationResult calibrate_detector(const CrystalModel& crystal, const RunSettings& settings,
                                     const std::vector<CalibrationPattern>& patterns,
                                     const DetectorCalibration& start,
                                     const CalibrationSettings& cs) {
  CalibrationResult result;
  result.calibration = start;
  result.patterns.resize(patterns.size());
  LaueLattice lattice;
  std::string error;
  if (!calibration_problem(start).empty() || !lattice_of(crystal, lattice, error)) {
    result.status = CalibrationStatus::Unusable;
    return result;
  }

  // The first indexing, on the starting calibration.
  {
    const SearchTables first(crystal, start_settings(settings, cs));
    GrainSearch search(first.tables(), first.laue);
    const DetectorGeometry geometry(start, cs.tilt);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      PatternCalibration& out = result.patterns[p];
      out.used =
          search_pattern(search, vectors_of(patterns[p].pixels, geometry),
                         first.settings.maximumVectors, first.laue.explaining.indexCount, out) &&
          static_cast<int>(out.matches.spot.size()) >= cs.minimumSpots;
    }
  }
  // Later matches: every reflection of the header's index.
  RunSettings matchSettings = settings;
  matchSettings.grainTolerance =
      std::max(settings.grainTolerance, static_cast<float>(cs.startWindow));
  const ExplainingReflections explaining = make_explaining_reflections(crystal, matchSettings);
  const ReflectionLookup lookup = reflection_lookup(explaining);

  // Rounds of fitting and matching. First robustly: the spots within the
  // start window, weighed down (Cauchy's weights, from the spots' pixel
  // distances before the fit) where the first search gave them a wrong
  // reflection or the start is far off, until the matches stay the same;
  // then by plain least squares within a window the fit allows, until they
  // stay the same again.
  CalibrationState state{start, {}};
  std::vector<std::size_t> fitted;  // the patterns in the state, in order
  double window = cs.startWindow * kDegree;
  bool robust = true;
  LeastSquaresResult last;
  bool settled = false;
  for (result.rounds = 1; result.rounds <= cs.maximumRounds; ++result.rounds) {
    fitted.clear();
    state.g.clear();
    std::vector<FittedSpot> spots;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const PatternCalibration& pc = result.patterns[p];
      if (!pc.used) continue;
      const int index = static_cast<int>(fitted.size());
      fitted.push_back(p);
      state.g.push_back(pc.orientation);
      for (std::size_t i = 0; i < pc.matches.spot.size(); ++i)
        spots.push_back({index, patterns[p].pixels[static_cast<std::size_t>(pc.matches.spot[i])],
                         lattice.reciprocal * as_vector(pc.matches.hkl[i])});
    }
    if (fitted.empty()) {
      result.status = CalibrationStatus::NothingIndexed;
      return result;
    }
    if (robust) {
      const DetectorGeometry geometry = unbounded(state.calibration, cs.tilt);
      std::vector<double> distance;
      for (const FittedSpot& spot : spots)
        distance.push_back(residual_of(spot, state, geometry).pixels);
      const double scale = std::max(kCauchyScale * median(distance), kSmallestScale);
      for (std::size_t i = 0; i < spots.size(); ++i)
        spots[i].weight = 1 / std::sqrt(1 + std::pow(distance[i] / scale, 2));
    }
    const CalibrationProblem problem(spots, static_cast<int>(fitted.size()), cs.tilt);
    last = levenberg_marquardt(
        state, problem.parameters(),
        [&](const CalibrationState& s, Eigen::VectorXd& r, Eigen::MatrixXd& j) {
          return problem.evaluate(s, r, j);
        },
        moved);
    if (last.status == LeastSquaresStatus::Failed) break;
    result.calibration = state.calibration;
    result.spots = static_cast<int>(spots.size());
    if (last.status == LeastSquaresStatus::Singular) break;

    // The residuals under the new geometry.
    const DetectorGeometry geometry = unbounded(state.calibration, cs.tilt);
    std::vector<double> angles;
    std::vector<double> squares(fitted.size(), 0.0);
    double allSquares = 0;
    for (const FittedSpot& spot : spots) {
      const SpotResidual r = residual_of(spot, state, geometry);
      angles.push_back(r.angle);
      squares[static_cast<std::size_t>(spot.pattern)] += r.pixels * r.pixels;
      allSquares += r.pixels * r.pixels;
    }
    result.rmsPixel = std::sqrt(allSquares / static_cast<double>(spots.size()));
    for (std::size_t f = 0; f < fitted.size(); ++f) {
      PatternCalibration& pc = result.patterns[fitted[f]];
      pc.orientation = state.g[f];
      pc.rmsPixel = std::sqrt(squares[f] / static_cast<double>(pc.matches.spot.size()));
    }
    // Matched again with the new geometry; out of the robust rounds within a
    // window from the median angle, which wrong matches do not move (the
    // angle of a spot of Gaussian noise has an RMS of 1.2 times its median).
    const auto match_all = [&](double w) {
      bool same = true;
      for (std::size_t f = 0; f < fitted.size(); ++f) {
        PatternCalibration& pc = result.patterns[fitted[f]];
        SpotMatches again = match_spots(vectors_of(patterns[fitted[f]].pixels, geometry),
                                        pc.orientation, Mat3d{}, lookup, w);
        same = same && again.spot == pc.matches.spot && again.hkl == pc.matches.hkl;
        pc.matches = std::move(again);
        pc.used = static_cast<int>(pc.matches.spot.size()) >= cs.minimumSpots;
      }
      return same;
    };
    const double tight =
        std::clamp(kOutlierFactor * kRmsOfMedian * median(angles), kNarrowestWindow, window);
    if (robust) {
      if (match_all(window)) {
        robust = false;
        window = tight;
        match_all(window);
      }
      continue;
    }
    window = tight;
    if (match_all(window)) {
      settled = true;
      break;
    }
  }
  if (last.status == LeastSquaresStatus::Singular || last.status == LeastSquaresStatus::Failed) {
    result.status = CalibrationStatus::Undetermined;
    return result;
  }
  result.status = settled && last.status == LeastSquaresStatus::Converged
                      ? CalibrationStatus::Ok
                      : CalibrationStatus::NotConverged;
  const double variance = last.variance();
  for (int k = 0; k < kCalibrationNumbers; ++k)
    result.deviation[static_cast<std::size_t>(k)] = std::sqrt(last.covariance(k, k) * variance);
  return result;
}

namespace {

constexpr const char* kTool = "pelorin-calibrate: ";

// A file name as a line of text shows it: control characters as '?'.
std::string printable(const std::string& name) {
  std::string out;
  for (char c : name) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out;
}

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The header's lines up to _PatternData, which is added when missing.
bool read_header_text(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in;
  if (!open_text_file(path, in, error)) return false;
  text.clear();
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim_blanks(line) == "_PatternData") break;
    text += line + '\n';
  }
  if (in.bad()) return error = "cannot read " + path, false;
  text += "_PatternData\n";
  return true;
}

const char* status_text(CalibrationStatus s) {
  switch (s) {
    case CalibrationStatus::Ok:
      return "";
    case CalibrationStatus::Unusable:
      return "the starting calibration or the crystal's basis cannot be used";
    case CalibrationStatus::NothingIndexed:
      return "no peak list was indexed as the reference crystal (a grain of 8 spots or more) from "
             "the starting calibration: check the crystal, the calibration and the sample tilt";
    case CalibrationStatus::NotConverged:
      return "the fit did not settle: the spots matched changed in every round";
    case CalibrationStatus::Undetermined:
      break;
  }
  return "the spots do not fix the five numbers (too few of them, or all in one region of the "
         "detector): give more peak lists";
}

}  // namespace

bool parse_calibrate_args(const std::vector<std::string>& args, CalibrateOptions& o,
                          std::string& error) {
  o = CalibrateOptions{};
  DetectorOptions detector;
  std::vector<std::string> valued = {"--header", "--cif", "-o"};
  valued.insert(valued.end(), DetectorOptions::names().begin(), DetectorOptions::names().end());
  const auto take = [&](const std::string& a, const std::string& v) {
    if (a == "--header")
      o.header = v;
    else if (a == "--cif")
      o.cif = v;
    else if (a == "-o")
      o.output = v;
    else
      return detector.take(a, v, error);
    return true;
  };
  if (!walk_arguments(args, valued, o.files, take, error)) return false;
  o.detFile = detector.detFile;
  o.type = detector.type;
  o.tilt = detector.tilt;
  if (o.header.empty() == o.cif.empty())
    return error = "give the reference crystal as --header FILE.pln or --cif FILE.cif (one)", false;
  if (!detector.finish(o.calibration, error)) return false;
  if (o.files.empty()) return error = "give the peak lists of the reference crystal", false;
  if (o.output.empty()) return error = "give the output file: -o OUT.det", false;
  return true;
}

std::string calibrate_usage() {
  return "usage: pelorin-calibrate (--header FILE.pln | --cif FILE.cif)\n"
         "                         (--det FILE.det | --calibration DD,XCEN,YCEN,XBET,XGAM\n"
         "                         --pixel-size P [--frame-size NX,NY]) -o OUT.det [options] "
         "PEAKS...\n"
         "Refines the detector calibration (dd, xcen, ycen, xbet, xgam) on peak lists of a\n"
         "strain-free reference crystal of known lattice (germanium, silicon): each list's spots\n"
         "are indexed by Laue mode's grain search on the starting calibration's vectors, then\n"
         "the five numbers and each pattern's orientation are fitted to the spots' pixels by\n"
         "least squares, matching the spots again as the geometry improves.\n"
         "  --header FILE.pln  the reference crystal: its basis (Angstrom), families and\n"
         "                     Laue-mode keywords (as pelorin-header --laue writes them)\n"
         "  --cif FILE.cif     the reference crystal's CIF file, made into such a header\n"
         "  --det FILE.det     the starting calibration; or --calibration with --pixel-size\n"
         "                     (mm) and --frame-size; without either, the first .cor file's own\n"
         "  PEAKS...           peak lists: .dat (peak search), .cor or .csv (X, Y, intensity)\n"
         "  --type T           dat, cor or csv for every file (default: by the extension)\n"
         "  --tilt DEG         the sample tilt (default 40)\n"
         "  -o OUT.det         the refined calibration, written whole or not at all, its\n"
         "                     comment lines holding the spots used and the pixel deviation\n"
         "A start off by a millimetre, 20 pixels and half a degree converges.\n";
}

int run_calibrate(const std::vector<std::string>& args, std::ostream& console, std::ostream& notes,
                  const CifToHeader& cifToHeader) {
  CalibrateOptions o;
  std::string error;
  if (!parse_calibrate_args(args, o, error)) {
    notes << kTool << error << "\n" << calibrate_usage();
    return 2;
  }
  const auto fail = [&](const std::string& message) {
    notes << kTool << message << "\n";
    return 1;
  };
  // The reference crystal.
  std::string headerText;
  const std::string crystalName = o.header.empty() ? o.cif : o.header;
  if (!o.header.empty()) {
    if (!read_header_text(o.header, headerText, error)) return fail(error);
  } else if (!cifToHeader) {
    return fail(
        "--cif needs the crystallography library gemmi, which this build lacks: give "
        "--header (pelorin-header --cif FILE.cif --laue writes one)");
  } else if (!cifToHeader(o.cif, headerText, error)) {
    return fail(error);
  }
  RunSettings settings;
  CrystalModel crystal;
  std::istringstream headerIn(headerText);
  if (!load_model(headerIn, crystalName, settings, crystal, error))
    return fail("the reference crystal of " + crystalName + " is not valid:\n" + error);
  LaueLattice lattice;
  if (!lattice_of(crystal, lattice, error)) return fail(crystalName + ": " + error);

  // The starting calibration and the peak lists.
  if (!o.detFile.empty()) {
    DetectorCalibration c;
    if (!read_calibration_file(o.detFile, c, error)) return fail(error);
    o.calibration = c;
  }
  std::vector<CalibrationPattern> patterns;
  for (const std::string& name : o.files) {
    const std::optional<PeakFormat> format = o.type ? o.type : peak_format_of_path(name);
    if (!format) return fail(name + " is not named .dat, .cor or .csv (give --type)");
    PeakList list;
    if (!read_peak_file(name, *format, list, error)) return fail(error);
    if (!o.calibration && *format == PeakFormat::Cor && list.calibration.complete()) {
      o.calibration = list.calibration.calibration();
      if (const std::string problem = calibration_problem(*o.calibration); !problem.empty())
        return fail(name + ": its calibration is not usable: " + problem);
    }
    sort_strongest_first(list.peaks);
    CalibrationPattern pattern;
    pattern.name = name;
    for (const Peak& p : list.peaks) pattern.pixels.push_back({p.x, p.y});
    patterns.push_back(std::move(pattern));
  }
  if (!o.calibration)
    return fail(
        "no starting calibration: give --det or --calibration (only .cor files carry "
        "their own)");

  CalibrationSettings cs;
  cs.tilt = o.tilt;
  const CalibrationResult r = calibrate_detector(crystal, settings, patterns, *o.calibration, cs);
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const PatternCalibration& pc = r.patterns[p];
    console << kTool << printable(patterns[p].name) << ": ";
    if (pc.used)
      console << pc.matches.spot.size() << " of " << patterns[p].pixels.size()
              << " spots used, RMS " << fixed(pc.rmsPixel, 3) << " pixel\n";
    else
      console << "not indexed (" << patterns[p].pixels.size() << " spots)\n";
  }
  if (r.status != CalibrationStatus::Ok) return fail(status_text(r.status));

  const int used = static_cast<int>(
      std::count_if(r.patterns.begin(), r.patterns.end(), [](const auto& p) { return p.used; }));
  const DetectorCalibration& c = r.calibration;
  const std::string summary = std::to_string(r.spots) + " spots of " + std::to_string(used) +
                              (used == 1 ? " peak list" : " peak lists");
  std::vector<std::string> lines = {
      "# Calibrated by pelorin-calibrate on " + summary + " of the reference crystal of " +
          printable(crystalName),
      "# Spots used : " + std::to_string(r.spots),
      "# Pixel deviation : " + fixed(r.rmsPixel, 4) + " (RMS distance, pixels)",
      "# Standard deviations : dd " + fixed(r.deviation[0], 4) + " mm, xcen " +
          fixed(r.deviation[1], 3) + ", ycen " + fixed(r.deviation[2], 3) + " pixel, xbet " +
          fixed(r.deviation[3], 4) + ", xgam " + fixed(r.deviation[4], 4) + " degree"};
  for (std::size_t p = 0; p < patterns.size(); ++p)
    if (r.patterns[p].used)
      lines.push_back("Experimental Data file: " + printable(patterns[p].name));
  ReplacingFile out(o.output);
  write_calibration(out.out(), c, lines);
  if (!out.commit(error)) return fail(error);

  console << kTool << summary << ", RMS pixel deviation " << fixed(r.rmsPixel, 3) << ", written to "
          << printable(o.output) << "\n";
  const DetectorCalibration& s = *o.calibration;
  const struct {
    const char* name;
    double value, start, deviation;
    int decimals;
    const char* unit;
  } rows[] = {{"dd", c.dd, s.dd, r.deviation[0], 4, "mm"},
              {"xcen", c.xcen, s.xcen, r.deviation[1], 3, "pixel"},
              {"ycen", c.ycen, s.ycen, r.deviation[2], 3, "pixel"},
              {"xbet", c.xbet, s.xbet, r.deviation[3], 4, "degree"},
              {"xgam", c.xgam, s.xgam, r.deviation[4], 4, "degree"}};
  for (const auto& row : rows)
    console << "  " << row.name << " " << fixed(row.value, row.decimals) << " +- "
            << fixed(row.deviation, row.decimals) << " " << row.unit << " (start "
            << fixed(row.start, row.decimals) << ")\n";
  return 0;
}

}  // namespace pelorin
