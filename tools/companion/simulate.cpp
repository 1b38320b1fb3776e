// Synthetic patterns of known orientation for tests, benchmarks and accuracy tables.
#include "companion/simulate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "companion/crystal_fingerprint.hpp"
#include "output/euler.hpp"

namespace pelorin {

namespace {

using D3 = std::array<double, 3>;
constexpr double kPiD = std::numbers::pi;
constexpr double kParallel = 1.0 - 1e-6;

double dotd(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

D3 unit(const D3& a) {
  const double n = std::sqrt(dotd(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

}  // namespace

D3 random_unit(SimRandom& random) {
  for (;;) {
    const D3 v{random.gaussian(), random.gaussian(), random.gaussian()};
    const double n = std::sqrt(dotd(v, v));
    if (n > 1e-6) return {v[0] / n, v[1] / n, v[2] / n};
  }
}

namespace {

// Two unit vectors perpendicular to v and to each other.
void perpendicular_frame(const D3& v, D3& e1, D3& e2) {
  const D3 helper = std::fabs(v[0]) < 0.9 ? D3{1, 0, 0} : D3{0, 1, 0};
  e1 = unit({v[1] * helper[2] - v[2] * helper[1], v[2] * helper[0] - v[0] * helper[2],
             v[0] * helper[1] - v[1] * helper[0]});
  e2 = {v[1] * e1[2] - v[2] * e1[1], v[2] * e1[0] - v[0] * e1[2], v[0] * e1[1] - v[1] * e1[0]};
}

}  // namespace

std::uint64_t SimRandom::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SimRandom::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double SimRandom::gaussian() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  double u1;
  do u1 = uniform();
  while (u1 <= 0.0);
  const double u2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(u1));
  spare_ = r * std::sin(2.0 * kPiD * u2);
  haveSpare_ = true;
  return r * std::cos(2.0 * kPiD * u2);
}

int SimRandom::below(int n) { return static_cast<int>(uniform() * n); }

std::vector<D3> distinct_directions(const CrystalModel& crystal) {
  std::vector<D3> out;
  for (int f = 0; f < crystal.familyCount; ++f) {
    for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m) {
      const Vec3& n = crystal.memberNormal[static_cast<size_t>(f)][static_cast<size_t>(m)];
      const D3 d = unit({n.x, n.y, n.z});
      const bool seen = std::any_of(out.begin(), out.end(),
                                    [&](const D3& e) { return std::fabs(dotd(d, e)) > kParallel; });
      if (!seen) out.push_back(d);
    }
  }
  return out;
}

void random_rotation(SimRandom& random, double g[3][3]) {
  // Uniform orientation: a normalised 4-D Gaussian is a uniform unit quaternion.
  double q[4];
  double qn = 0.0;
  do {
    for (double& c : q) c = random.gaussian();
    qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  } while (qn < 1e-9);
  for (double& c : q) c /= qn;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double m[3][3] = {
      {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
      {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
      {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = m[i][j];
}

void bunge_degrees(const double g[3][3], double& phi1Deg, double& PhiDeg, double& phi2Deg) {
  const BungeAngles angles = bunge_angles(g, 1e-9);
  double phi1 = angles.phi1, phi2 = angles.phi2;
  const double Phi = angles.Phi;
  if (phi1 < 0) phi1 += 2 * kPiD;
  if (phi2 < 0) phi2 += 2 * kPiD;
  phi1Deg = phi1 * 180.0 / kPiD;
  PhiDeg = Phi * 180.0 / kPiD;
  phi2Deg = phi2 * 180.0 / kPiD;
}

D3 turned_by_noise(const D3& s, double sigmaDegrees, SimRandom& random) {
  D3 e1, e2;
  perpendicular_frame(s, e1, e2);
  const double sigma = sigmaDegrees * kPiD / 180.0;
  const double a = random.gaussian() * sigma, b = random.gaussian() * sigma;
  return unit(
      {s[0] + a * e1[0] + b * e2[0], s[1] + a * e1[1] + b * e2[1], s[2] + a * e1[2] + b * e2[2]});
}

SimulatedPattern simulate_pattern(const std::vector<D3>& directions,
                                  const SimulationOptions& options, SimRandom& random) {
  // g maps sample directions to crystal directions.
  double g[3][3];
  random_rotation(random, g);
  return simulate_pattern_for(g, directions, options, random);
}

SimulatedPattern simulate_pattern_for(const double g[3][3], const std::vector<D3>& directions,
                                      const SimulationOptions& options, SimRandom& random) {
  SimulatedPattern p;
  bunge_degrees(g, p.phi1, p.Phi, p.phi2);

  const int span = options.maxVectors - options.minVectors + 1;
  int v = options.minVectors + (span > 1 ? random.below(span) : 0);
  v = std::min<int>(v, static_cast<int>(directions.size()));
  // Partial Fisher-Yates: v distinct directions.
  std::vector<int> index(directions.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
  std::vector<D3> sample;
  for (int k = 0; k < v; ++k) {
    const int j = k + random.below(static_cast<int>(index.size()) - k);
    std::swap(index[static_cast<size_t>(k)], index[static_cast<size_t>(j)]);
    D3 t = directions[static_cast<size_t>(index[static_cast<size_t>(k)])];
    if (random.uniform() < 0.5) t = {-t[0], -t[1], -t[2]};
    D3 s{g[0][0] * t[0] + g[1][0] * t[1] + g[2][0] * t[2],
         g[0][1] * t[0] + g[1][1] * t[1] + g[2][1] * t[2],
         g[0][2] * t[0] + g[1][2] * t[1] + g[2][2] * t[2]};  // g^T t
    if (options.sigmaDegrees > 0.0) s = turned_by_noise(s, options.sigmaDegrees, random);
    sample.push_back(s);
  }
  const int outliers = std::min(options.outliers, v);
  for (int k = 0; k < outliers; ++k) sample[static_cast<size_t>(k)] = random_unit(random);
  p.outlierCount = outliers;
  p.trueCount = v - outliers;
  for (int k = v - 1; k > 0; --k)
    std::swap(sample[static_cast<size_t>(k)], sample[static_cast<size_t>(random.below(k + 1))]);
  for (const D3& s : sample)
    p.vectors.push_back(
        {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])});
  return p;
}

GrainMap simulate_grain_map(const MapSimulation& map, SimRandom& random) {
  GrainMap out;
  if (map.grains <= 0) return out;
  std::vector<std::array<double, 2>> seed;
  for (int k = 0; k < map.grains; ++k) {
    seed.push_back({random.uniform() * map.columns, random.uniform() * map.rows});
    double g[3][3];
    random_rotation(random, g);
    out.orientation.push_back(
        {g[0][0], g[0][1], g[0][2], g[1][0], g[1][1], g[1][2], g[2][0], g[2][1], g[2][2]});
  }
  // Each point joins its nearest seed (the first of equals), in units of the step.
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.columns; ++c) {
      int best = 0;
      double nearest = 1e300;
      for (int k = 0; k < map.grains; ++k) {
        const double dx = c - seed[static_cast<std::size_t>(k)][0];
        const double dy = r - seed[static_cast<std::size_t>(k)][1];
        if (dx * dx + dy * dy < nearest) nearest = dx * dx + dy * dy, best = k;
      }
      out.grainOf.push_back(best);
    }
  return out;
}

std::string pattern_label(const SimulationOptions& options, std::int64_t i) {
  if (options.map.columns == 0) return "Pattern " + std::to_string(i);
  const std::int64_t k = i - 1;
  char text[64];
  std::snprintf(text, sizeof text, "x=%g y=%g",
                static_cast<double>(k % options.map.columns) * options.map.step,
                static_cast<double>(k / options.map.columns) * options.map.step);
  return text;
}

namespace {

bool whole_number(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

bool real_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

constexpr const char* kTruthMark = "# pelorin-simulate truth; crystal fingerprint ";

// N or NMIN-NMAX, whole numbers.
bool whole_range(const std::string& text, long long& low, long long& high) {
  const auto dash = text.find('-', 1);
  if (!whole_number(text.substr(0, dash), low)) return false;
  high = low;
  return dash == std::string::npos || whole_number(text.substr(dash + 1), high);
}

// X or XMIN-XMAX, numbers without a sign or exponent sign (1e-3 reads as one number).
bool real_range(const std::string& text, double& low, double& high) {
  if (real_number(text, low)) return high = low, true;
  const auto dash = text.find('-', 1);
  return dash != std::string::npos && real_number(text.substr(0, dash), low) &&
         real_number(text.substr(dash + 1), high);
}

constexpr int kMaxLaueSpots = 1024;  // what a Laue-mode pattern holds
constexpr long long kMaxMapSide = 1000000;
constexpr long long kMaxMapPoints = 2147483647;   // the program's largest pattern count
constexpr int kMaxPlainLaueIndex = 12;            // without a detector
constexpr int kMaxDetectorIndex = kMaxLaueIndex;  // spots on a detector go up to high indices

bool detector_option(const std::string& a) {
  return a == "--detector" || a == "--peaks" || a == "--energy-band" || a == "--pixel-noise" ||
         a == "--lattice-strain" || a == "--calibration-offset";
}

constexpr double kLargestLatticeStrain = 0.05;

// Comma-separated reals, exactly `count` of them.
bool real_list(const std::string& text, std::size_t count, std::vector<double>& values) {
  values.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    double v = 0.0;
    if (!real_number(text.substr(start, comma - start), v)) return false;
    values.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values.size() == count;
}

// The Laue-mode options; false with the reason when the value is out of range.
bool parse_laue_option(const std::string& a, const std::string& v, LaueSimulation& laue,
                       std::string& error) {
  const std::string shown = a + " " + v + ": ";
  long long n = 0, m = 0;
  double x = 0.0, y = 0.0;
  // The counts: option, letter, bounds, what is counted, where it goes.
  const struct {
    const char* option;
    const char* letter;
    int lowest, highest;
    const char* counted;
    int *low, *high;
  } counts[] = {
      {"--grains", "G", 1, kMaxGrains, "grains", &laue.minGrains, &laue.maxGrains},
      {"--spots", "S", 1, kMaxLaueSpots, "spots", &laue.minSpots, &laue.maxSpots},
      {"--unexplained", "U", 0, kMaxLaueSpots, "spots", &laue.minUnexplained, &laue.maxUnexplained},
  };
  for (const auto& c : counts) {
    if (a != c.option) continue;
    const std::string l = c.letter;
    if (!whole_range(v, n, m))
      return error = shown + "give " + l + " or " + l + "MIN-" + l + "MAX, whole numbers", false;
    if (n < c.lowest || m > c.highest)
      return error = shown + "from " + std::to_string(c.lowest) + " to " +
                     std::to_string(c.highest) + " " + c.counted,
             false;
    if (n > m) return error = shown + l + "MIN is above " + l + "MAX", false;
    *c.low = static_cast<int>(n);
    *c.high = static_cast<int>(m);
    return true;
  }
  if (a == "--misorientation") {
    if (!real_range(v, x, y) || x < 0 || y > 180 || x > y)
      return error = shown + "give degrees D or DMIN-DMAX from 0 to 180", false;
    laue.minMisorientation = x;
    laue.maxMisorientation = y;
  } else if (a == "--strain") {
    if (!real_range(v, x, y) || x < 0 || y > 1 || x > y)
      return error = shown + "give degrees D or DMIN-DMAX from 0 to 1", false;
    laue.minStrain = x;
    laue.maxStrain = y;
  } else if (a == "--cif") {
    if (laue.cif.empty()) laue.cif = v;
    laue.cifs.push_back(v);
  } else if (a == "--detector") {
    laue.detector = v;
  } else if (a == "--peaks") {
    laue.peakDir = v;
  } else if (a == "--energy-band") {
    if (!real_range(v, x, y) || x <= 0 || x >= y)
      return error = shown + "give EMIN-EMAX in keV, 0 < EMIN < EMAX", false;
    laue.minEnergy = x;
    laue.maxEnergy = y;
  } else if (a == "--pixel-noise") {
    if (!real_number(v, x) || x < 0)
      return error = shown + "the noise must be a number of pixels, 0 or more", false;
    laue.pixelNoise = x;
  } else if (a == "--lattice-strain") {
    std::vector<double> e;
    const auto fits = [](double c) { return std::fabs(c) <= kLargestLatticeStrain; };
    if (real_list(v, 6, e) && std::all_of(e.begin(), e.end(), fits)) {
      laue.latticeStrain = std::array<double, 6>{e[0], e[1], e[2], e[3], e[4], e[5]};
      laue.latticeStrainLimit = 0.0;
    } else if (real_number(v, x) && x >= 0 && fits(x)) {
      laue.latticeStrain.reset();
      laue.latticeStrainLimit = x;
    } else {
      return error = shown +
                     "give the largest component (0 to 0.05) or E11,E22,E33,E23,E13,E12 "
                     "(each -0.05 to 0.05)",
             false;
    }
  } else if (a == "--calibration-offset") {
    std::vector<double> d;
    if (!real_list(v, 5, d))
      return error = shown + "give DD,XCEN,YCEN,XBET,XGAM (mm, pixels, degrees)", false;
    laue.calibrationOffset = std::array<double, 5>{d[0], d[1], d[2], d[3], d[4]};
  } else if (a == "--block") {
    laue.block = v;
  } else if (a == "--radiation") {
    if (v != "xray" && v != "electron" && v != "neutron")
      return error = shown + "the radiation is xray, electron or neutron", false;
    laue.radiation = v;
  } else {
    // Up to 20 with --detector, checked when all options are read.
    if (!whole_number(v, n) || n < 1 || n > kMaxDetectorIndex)
      return error = shown +
                     "the maximum index must be a whole number from 1 to 12 (20 with --detector)",
             false;
    laue.maxIndex = static_cast<int>(n);
  }
  return true;
}

bool laue_option(const std::string& a) {
  return a == "--grains" || a == "--spots" || a == "--unexplained" || a == "--misorientation" ||
         a == "--strain" || a == "--max-index" || a == "--cif" || a == "--block" ||
         a == "--radiation" || detector_option(a);
}

// The checks of the detector's options once all are read; empty when they fit.
std::string detector_problem(const LaueSimulation& laue, const std::string& lastDetectorOption,
                             bool sigmaGiven) {
  if (laue.detector.empty()) {
    if (!lastDetectorOption.empty()) return lastDetectorOption + " needs --detector";
    if (laue.cifs.size() > 1)
      return "--cif given " + std::to_string(laue.cifs.size()) +
             " times: several phases need --detector";
    if (laue.maxIndex > kMaxPlainLaueIndex)
      return "--max-index " + std::to_string(laue.maxIndex) +
             ": the maximum index must be a whole number from 1 to 12 (20 with --detector)";
    return std::string();
  }
  if (sigmaGiven) return "-s does not apply with --detector: --pixel-noise moves the spots";
  if (!laue.block.empty() && laue.cifs.size() > 1)
    return "--block names one block of one CIF file, not of " + std::to_string(laue.cifs.size());
  return std::string();
}

}  // namespace

bool parse_simulate_args(const std::vector<std::string>& args, std::vector<std::string>& files,
                         SimulationOptions& options, std::string& error) {
  files.clear();
  std::string lastLaueOption, lastPointOption;  // for the checks that need all of them
  std::string lastDetectorOption;
  bool sigmaGiven = false, countGiven = false, stepGiven = false;
  std::string grains;  // --grains: per pattern with --laue, else the grains of a map
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--laue") {
      options.laue.on = true;
      continue;
    }
    if (a == "--grid") {
      long long c = 0, r = 0;
      if (i + 2 >= args.size()) return error = "--grid needs two values: COLUMNS ROWS", false;
      const std::string shown = "--grid " + args[i + 1] + " " + args[i + 2] + ": ";
      if (!whole_number(args[i + 1], c) || !whole_number(args[i + 2], r) || c < 1 || r < 1 ||
          c > kMaxMapSide || r > kMaxMapSide)
        return error = shown + "columns and rows are whole numbers from 1 to " +
                       std::to_string(kMaxMapSide),
               false;
      if (c * r > kMaxMapPoints)
        return error = shown + "a map holds at most " + std::to_string(kMaxMapPoints) + " patterns",
               false;
      options.map.columns = static_cast<int>(c);
      options.map.rows = static_cast<int>(r);
      i += 2;
      continue;
    }
    if (a != "-n" && a != "-v" && a != "-s" && a != "-k" && a != "--seed" && a != "--step" &&
        !laue_option(a)) {
      if (a.size() > 1 && a[0] == '-') {
        error = "unknown option " + a;
        return false;
      }
      files.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    const std::string shown = a + " " + v + ": ";
    long long n = 0, m = 0;
    double x = 0.0;
    if (a == "--grains") {
      grains = v;
    } else if (laue_option(a)) {
      if (!parse_laue_option(a, v, options.laue, error)) return false;
      lastLaueOption = a;
      if (detector_option(a)) lastDetectorOption = a;
    } else if (a == "--step") {
      if (!real_number(v, x) || !(x > 0.0))
        return error = shown + "the step must be positive", false;
      options.map.step = x;
      stepGiven = true;
    } else if (a == "-n") {
      if (!whole_number(v, n))
        return error = shown + "the pattern count must be a whole number", false;
      if (n < 1) return error = shown + "at least 1 pattern", false;
      options.patterns = n;
      countGiven = true;
    } else if (a == "-v") {
      const auto dash = v.find('-', 1);
      const std::string low = v.substr(0, dash),
                        high = dash == std::string::npos ? low : v.substr(dash + 1);
      if (!whole_number(low, n) || !whole_number(high, m))
        return error = shown + "give V or VMIN-VMAX, whole numbers", false;
      if (n < 0) return error = shown + "at least 0 vectors", false;
      if (m > kMaxVectors)
        return error = shown + "at most " + std::to_string(kMaxVectors) + " vectors per pattern",
               false;
      if (n > m) return error = shown + "VMIN is above VMAX", false;
      options.minVectors = static_cast<int>(n);
      options.maxVectors = static_cast<int>(m);
      lastPointOption = a;
    } else if (a == "-s") {
      if (!real_number(v, x) || x < 0.0)
        return error = shown + "the noise must be a number of degrees, 0 or more", false;
      options.sigmaDegrees = x;
      sigmaGiven = true;
    } else if (a == "-k") {
      if (!whole_number(v, n) || n < 0 || n > kMaxVectors)
        return error = shown + "the outlier count must be a whole number from 0 to " +
                       std::to_string(kMaxVectors),
               false;
      options.outliers = static_cast<int>(n);
      lastPointOption = a;
    } else {
      unsigned long long seed = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), seed);
      if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
        return error = shown + "the seed must be a whole number from 0 to 2^64 - 1", false;
      options.seed = seed;
    }
  }
  const bool map = options.map.columns > 0;
  if (!grains.empty()) {
    const std::string shown = "--grains " + grains + ": ";
    long long n = 0;
    if (options.laue.on) {
      if (!parse_laue_option("--grains", grains, options.laue, error)) return false;
    } else if (!map) {
      return error =
                 "--grains needs --laue (grains per pattern) or --grid COLUMNS ROWS (a map "
                 "of grains)",
             false;
    } else if (!whole_number(grains, n) || n < 1 ||
               n > static_cast<long long>(options.map.columns) * options.map.rows) {
      return error =
                 shown + "the map's grains, a whole number from 1 to its " +
                 std::to_string(static_cast<long long>(options.map.columns) * options.map.rows) +
                 " points",
             false;
    } else {
      options.map.grains = static_cast<int>(n);
    }
  }
  if (stepGiven && !map) return error = "--step needs --grid COLUMNS ROWS", false;
  if (map && countGiven)
    return error = "-n does not apply with --grid: the map holds COLUMNS x ROWS patterns", false;
  if (map) options.patterns = static_cast<std::int64_t>(options.map.columns) * options.map.rows;
  if (!options.laue.on && !lastLaueOption.empty())
    return error = lastLaueOption + " needs --laue", false;
  if (options.laue.on) {
    if (!lastPointOption.empty())
      return error = lastPointOption +
                     " does not apply with --laue: --spots and --unexplained set the spots",
             false;
    if (options.laue.minSpots < options.laue.maxGrains)
      return error = "--spots " + std::to_string(options.laue.minSpots) + " is below --grains " +
                     std::to_string(options.laue.maxGrains) + ": every grain needs a spot",
             false;
    // The strain turns the directions; noise on top only when asked for.
    if (!sigmaGiven) options.sigmaDegrees = 0.0;
    if (const std::string problem = detector_problem(options.laue, lastDetectorOption, sigmaGiven);
        !problem.empty())
      return error = problem, false;
    if (files.size() != 4) {
      error = "give four files with --laue: TEMPLATE.pln OUT.pln GRAINS.csv SPOTS.csv (" +
              std::to_string(files.size()) + " given)";
      return false;
    }
    return true;
  }
  if (files.size() != 3) {
    error = "give three files: TEMPLATE.pln OUT.pln TRUTH.csv (" + std::to_string(files.size()) +
            " given)";
    return false;
  }
  return true;
}

namespace {

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

std::string simulate_usage() {
  const SimulationOptions d;
  char sigma[32];
  std::snprintf(sigma, sizeof sigma, "%g", d.sigmaDegrees);
  char strainLow[32], strainHigh[32];
  std::snprintf(strainLow, sizeof strainLow, "%g", d.laue.minStrain);
  std::snprintf(strainHigh, sizeof strainHigh, "%g", d.laue.maxStrain);
  return "usage: pelorin-simulate TEMPLATE.pln OUT.pln TRUTH.csv [-n N] [-v V|VMIN-VMAX]\n"
         "                        [-s SIGMA_DEG] [-k OUTLIERS] [--seed S]\n"
         "                        [--grid COLUMNS ROWS [--step S] [--grains N]]\n"
         "  -n N        patterns, at least 1 (default " +
         std::to_string(d.patterns) +
         ")\n"
         "  -v V        distinct reflection directions per pattern, 0 to " +
         std::to_string(kMaxVectors) + ", or a range VMIN-VMAX (default " +
         std::to_string(d.minVectors) +
         ")\n"
         "  -s SIGMA    angular noise in degrees per axis (default " +
         sigma +
         ")\n"
         "  -k K        vectors replaced by random outliers (default " +
         std::to_string(d.outliers) +
         ")\n"
         "  --seed S    seed of the generator (default " +
         std::to_string(d.seed) +
         ")\n"
         "  --grid C R  a map of C x R patterns (not -n), row by row, labelled x=.. y=..\n"
         "  --step S    the map's step (default 1)\n"
         "  --grains N  the map's grains: Voronoi cells of N random points, each of one random\n"
         "              orientation (default: every point of its own)\n"
         "The template's header defines the crystal and the settings; its patterns are ignored.\n"
         "\n"
         "usage: pelorin-simulate --laue TEMPLATE.pln OUT.pln GRAINS.csv SPOTS.csv [-n N]\n"
         "                        [--grains G|GMIN-GMAX] [--spots S|SMIN-SMAX]\n"
         "                        [--unexplained U|UMIN-UMAX] [--misorientation D|DMIN-DMAX]\n"
         "                        [--strain D|DMIN-DMAX] [--max-index N] [-s SIGMA_DEG] [--seed "
         "S]\n"
         "                        [--cif FILE.cif [--block NAME] [--radiation R]] [--grid C R]\n"
         "                        [--detector FILE.det [--peaks DIR] [--energy-band EMIN-EMAX]\n"
         "                        [--pixel-noise P] [--lattice-strain S]\n"
         "                        [--calibration-offset DD,XCEN,YCEN,XBET,XGAM]]\n"
         "  --laue      Laue patterns: several grains, peak lists strongest first\n"
         "  --grains G  grains per pattern, 1 to 16 (default " +
         std::to_string(d.laue.minGrains) + "-" + std::to_string(d.laue.maxGrains) +
         ")\n"
         "  --spots S   spots per pattern, 1 to 1024 (default " +
         std::to_string(d.laue.minSpots) + "-" + std::to_string(d.laue.maxSpots) +
         ")\n"
         "  --unexplained U\n"
         "              of them random directions (default " +
         std::to_string(d.laue.minUnexplained) + "-" + std::to_string(d.laue.maxUnexplained) +
         ")\n"
         "  --misorientation D\n"
         "              grains turned D degrees from the first about random axes\n"
         "              (default: every grain of random orientation)\n"
         "  --strain D  per grain, directions turned by at most D degrees (default " +
         strainLow + "-" + strainHigh +
         ")\n"
         "  --max-index N\n"
         "              reflections of indices up to N, 1 to 12, 20 with --detector (default\n"
         "              the template's _GrainSearch index, else 12): every coprime hkl of a\n"
         "              cubic basis, else the members of the template's families\n"
         "  -s SIGMA    noise on top of the strain (default 0 with --laue)\n"
         "  --cif FILE  the phase's CIF file (the template's cell): each direction reflects by\n"
         "              its first allowed harmonic, weighted by its |F|^2 (--block NAME, "
         "--radiation\n"
         "              xray (default), electron or neutron); directions with none make no spot\n"
         "  --detector FILE.det\n"
         "              spots on this detector: predicted inside the energy band, written also\n"
         "              as peak lists DIR/pattern_NNNNNN.dat with DIR/calibration.det; --cif may\n"
         "              be repeated, grain k taking phase (k - 1) mod the count; --max-index up\n"
         "              to 20\n"
         "  --peaks DIR the peak lists' folder (default OUT's name with _peaks)\n"
         "  --energy-band EMIN-EMAX\n"
         "              keV (default " +
         number_text(d.laue.minEnergy) + "-" + number_text(d.laue.maxEnergy) +
         ")\n"
         "  --pixel-noise P\n"
         "              Gaussian noise of the spots, pixels per axis (default " +
         number_text(d.laue.pixelNoise) +
         ")\n"
         "  --lattice-strain S | E11,E22,E33,E23,E13,E12\n"
         "              each grain's lattice strained (direct basis (I + e) A0, crystal frame)\n"
         "              in place of --strain: components uniform in -S to S (at most 0.05), or\n"
         "              the given e for every grain; GRAINS.csv gains the deviatoric strain\n"
         "              (x 1e-3) in the crystal and the sample frame\n"
         "  --calibration-offset DD,XCEN,YCEN,XBET,XGAM\n"
         "              write calibration.det and OUT.pln's vectors with the calibration moved\n"
         "              by these (mm, pixels, degrees); the spots stay those of FILE.det\n"
         "Spot intensity: |F|^2 (1 without --cif) / |g|^4 of the reflection times a random factor\n"
         "and the grain's share.\n"
         "Without _MaximumVectorsPerPattern and _GrainsPerPattern in the template, OUT.pln gets\n"
         "them (the largest spot and grain counts). GRAINS.csv holds every grain, SPOTS.csv\n"
         "every spot (grain 0: unexplained) with its indices and intensity.\n";
}

std::string truth_first_line(const CrystalModel& crystal) {
  return kTruthMark + crystal_fingerprint(crystal);
}

std::string truth_fingerprint(const std::string& firstLine) {
  const std::string mark = kTruthMark;
  if (firstLine.compare(0, mark.size(), mark) != 0) return std::string();
  std::string rest = firstLine.substr(mark.size());
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

namespace {

// The first item of a line, as the program's reader separates items.
std::string first_item(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_first_of(" \t,/", b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

bool has_pattern_data(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return first_item(l) == "_PatternData"; });
}

std::vector<std::string> header_with_pattern_count(const std::vector<std::string>& lines,
                                                   std::int64_t n) {
  std::vector<std::string> out;
  bool counted = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string item = first_item(lines[i]);
    if (item == "_PatternData") {
      if (!counted) {
        out.push_back("_NumberOfPatterns");
        out.push_back(std::to_string(n));
      }
      out.push_back(lines[i]);
      return out;
    }
    out.push_back(lines[i]);
    if (item == "_NumberOfPatterns") {
      // The value is the next line holding an item.
      size_t j = i + 1;
      while (j < lines.size() && first_item(lines[j]).empty()) out.push_back(lines[j++]);
      out.push_back(std::to_string(n));
      i = j;
      counted = true;
    }
  }
  if (!counted) {
    out.push_back("_NumberOfPatterns");
    out.push_back(std::to_string(n));
  }
  out.push_back("_PatternData");
  return out;
}

}  // namespace pelorin
