// Synthetic Laue patterns: several strained grains, peak lists strongest first.
#include "companion/simulate_laue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>

namespace pelorin {

namespace {

using D3 = std::array<double, 3>;
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kParallel = 1.0 - 1e-6;
// An index read back from a member normal lies this close to a whole number.
constexpr double kWholeIndex = 0.05;

D3 to_d3(const Vec3& v) { return {v.x, v.y, v.z}; }
double dot3(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 unit3(const D3& a) {
  const double n = std::sqrt(dot3(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

// (a b) for 3 x 3 matrices.
void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Rotation by angle (radians) about a unit axis (Rodrigues).
void axis_rotation(const D3& n, double angle, double r[3][3]) {
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double m[3][3] = {
      {t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
      {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
      {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
}

int uniform_in(SimRandom& random, int low, int high) {
  return low + (high > low ? random.below(high - low + 1) : 0);
}

double uniform_in(SimRandom& random, double low, double high) {
  return low + (high - low) * random.uniform();
}

}  // namespace

// A symmetric e whose largest principal value is strain (radians) in
// magnitude: no direction u turns further than that, as the part of e u
// perpendicular to u is at most |e u|.
void random_stretch(SimRandom& random, double strain, double stretch[3][3]) {
  double q[3][3];
  random_rotation(random, q);
  double principal[3];
  double largest = 0.0;
  for (double& p : principal) {
    p = uniform_in(random, -1.0, 1.0);
    largest = std::max(largest, std::fabs(p));
  }
  for (double& p : principal) p = largest > 0 ? p / largest * strain : 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double e = 0.0;
      for (int k = 0; k < 3; ++k) e += q[i][k] * principal[k] * q[j][k];
      stretch[i][j] = (i == j ? 1.0 : 0.0) + e;
    }
}

LaueDraw draw_laue_pattern(const LaueSimulation& laue, SimRandom& random,
                           std::vector<LaueGrain>& grains) {
  LaueDraw d;
  const int count = uniform_in(random, laue.minGrains, laue.maxGrains);
  const int spots = uniform_in(random, laue.minSpots, laue.maxSpots);
  d.unexplained = std::max(
      0, std::min(uniform_in(random, laue.minUnexplained, laue.maxUnexplained), spots - count));
  double shares = 0.0;
  d.state = draw_laue_grains(count, laue, random, grains, shares);
  d.counts = spots_per_grain(spots - d.unexplained, d.state, shares);
  return d;
}

void write_grain_rows(std::ostream& out, std::int64_t pattern, const std::vector<LaueGrain>& grains,
                      const std::vector<std::string>& more) {
  char buf[160];
  for (std::size_t k = 0; k < grains.size(); ++k) {
    const LaueGrain& g = grains[k];
    std::snprintf(buf, sizeof buf, "%lld,%zu,%.6f,%.6f,%.6f,%d,%.6f",
                  static_cast<long long>(pattern), k + 1, g.phi1, g.Phi, g.phi2, g.spots, g.strain);
    out << buf << (k < more.size() ? more[k] : std::string()) << '\n';
  }
}

std::vector<LaueGrainState> draw_laue_grains(int grains, const LaueSimulation& laue,
                                             SimRandom& random, std::vector<LaueGrain>& drawn,
                                             double& shares) {
  std::vector<LaueGrainState> state(static_cast<size_t>(grains));
  shares = 0.0;
  for (int k = 0; k < grains; ++k) {
    LaueGrainState& s = state[static_cast<size_t>(k)];
    LaueGrain grain{};
    if (k == 0 || laue.minMisorientation < 0) {
      random_rotation(random, s.g);
    } else {
      double turn[3][3];
      axis_rotation(random_unit(random),
                    uniform_in(random, laue.minMisorientation, laue.maxMisorientation) * kDegree,
                    turn);
      multiply(turn, state[0].g, s.g);
    }
    bunge_degrees(s.g, grain.phi1, grain.Phi, grain.phi2);
    grain.strain = uniform_in(random, laue.minStrain, laue.maxStrain);
    random_stretch(random, grain.strain * kDegree, s.stretch);
    s.share = 0.5 + random.uniform();
    shares += s.share;
    drawn.push_back(grain);
  }
  return state;
}

std::vector<int> spots_per_grain(int explained, const std::vector<LaueGrainState>& state,
                                 double shares) {
  const int grains = static_cast<int>(state.size());
  std::vector<int> counts;
  int given = 0;
  for (int k = 0; k < grains; ++k) {
    int n = std::max(1, static_cast<int>(explained * state[static_cast<size_t>(k)].share / shares));
    n = std::min(n, explained - given - (grains - 1 - k));
    if (k == grains - 1) n = explained - given;
    counts.push_back(n);
    given += n;
  }
  return counts;
}

std::array<double, 3> strained_direction(const LaueGrainState& s, const std::array<double, 3>& t) {
  D3 strained{};
  for (int a = 0; a < 3; ++a)
    strained[static_cast<size_t>(a)] =
        s.stretch[a][0] * t[0] + s.stretch[a][1] * t[1] + s.stretch[a][2] * t[2];
  D3 v{};  // g^T: crystal to sample
  for (int a = 0; a < 3; ++a)
    v[static_cast<size_t>(a)] =
        s.g[0][a] * strained[0] + s.g[1][a] * strained[1] + s.g[2][a] * strained[2];
  return unit3(v);
}

std::vector<LaueReflection> laue_reflections(const CrystalModel& crystal, int maxIndex) {
  std::vector<LaueReflection> out;
  if (is_cubic_basis(crystal)) {
    const D3 a[3] = {to_d3(crystal.basis[0]), to_d3(crystal.basis[1]), to_d3(crystal.basis[2])};
    const double length = std::sqrt(dot3(a[0], a[0]));
    for (const auto& [h, k, l] : coprime_indices(maxIndex)) {
      LaueReflection r{};
      D3 g{};
      for (int i = 0; i < 3; ++i) g[i] = h * a[0][i] + k * a[1][i] + l * a[2][i];
      r.direction = unit3(g);
      r.hkl[0] = h;
      r.hkl[1] = k;
      r.hkl[2] = l;
      r.g = std::sqrt(double(h * h + k * k + l * l)) / length;
      out.push_back(r);
    }
    return out;
  }
  // h_j = a_j . g for a reciprocal vector g of the basis (four-index bases too).
  for (int f = 0; f < crystal.familyCount; ++f) {
    D3 family{};
    for (size_t j = 0; j < static_cast<size_t>(crystal.basisCount); ++j) {
      const D3 b = to_d3(crystal.reciprocalBasis[j]);
      const int index = crystal.millerIndices[static_cast<size_t>(f)][j];
      for (size_t i = 0; i < 3; ++i) family[i] += index * b[i];
    }
    const double length = std::sqrt(dot3(family, family));
    for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m) {
      LaueReflection r{};
      r.direction =
          unit3(to_d3(crystal.memberNormal[static_cast<size_t>(f)][static_cast<size_t>(m)]));
      if (std::any_of(out.begin(), out.end(), [&](const LaueReflection& e) {
            return std::fabs(dot3(e.direction, r.direction)) > kParallel;
          }))
        continue;
      bool whole = true;
      for (int j = 0; j < crystal.basisCount; ++j) {
        const double x = length * dot3(to_d3(crystal.basis[static_cast<size_t>(j)]), r.direction);
        r.hkl[static_cast<size_t>(j)] = static_cast<int>(std::lround(x));
        whole = whole && std::fabs(x - std::round(x)) < kWholeIndex;
      }
      r.g = length;
      if (whole) out.push_back(r);
    }
  }
  return out;
}

SimulatedLauePattern simulate_laue_pattern(const std::vector<LaueReflection>& reflections,
                                           const SimulationOptions& options, SimRandom& random) {
  SimulatedLauePattern p;
  const LaueDraw draw = draw_laue_pattern(options.laue, random, p.grains);
  const std::vector<LaueGrainState>& state = draw.state;
  const std::vector<int>& counts = draw.counts;
  const int grains = static_cast<int>(state.size());
  const int unexplained = draw.unexplained;
  for (int k = 0; k < grains; ++k)
    p.grains[static_cast<size_t>(k)].spots =
        std::min<int>(counts[static_cast<size_t>(k)], static_cast<int>(reflections.size()));

  std::vector<double> intensity(reflections.size());
  std::vector<size_t> order(reflections.size());
  for (int k = 0; k < grains; ++k) {
    const LaueGrainState& s = state[static_cast<size_t>(k)];
    // |F|^2 / |g|^4 times a random factor: high orders come late but not all last.
    for (size_t r = 0; r < reflections.size(); ++r) {
      const double gl = reflections[r].g;
      intensity[r] =
          s.share * reflections[r].weight * (0.1 + 0.9 * random.uniform()) / (gl * gl * gl * gl);
    }
    std::iota(order.begin(), order.end(), size_t{0});
    const size_t n = static_cast<size_t>(p.grains[static_cast<size_t>(k)].spots);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [&](size_t x, size_t y) { return intensity[x] > intensity[y]; });
    for (size_t i = 0; i < n; ++i) {
      const LaueReflection& r = reflections[order[i]];
      LaueSpot spot;
      spot.grain = k + 1;
      spot.hkl = r.hkl;
      spot.intensity = intensity[order[i]];
      D3 t = r.direction;
      if (random.uniform() < 0.5) {
        t = {-t[0], -t[1], -t[2]};
        for (int& x : spot.hkl) x = -x;
      }
      D3 v = strained_direction(s, t);
      if (options.sigmaDegrees > 0.0) v = turned_by_noise(v, options.sigmaDegrees, random);
      spot.vector = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
      p.spots.push_back(spot);
    }
  }
  // Random directions, as strong as a spot of a grain drawn at random.
  const int explainedSpots = static_cast<int>(p.spots.size());
  for (int k = 0; k < unexplained; ++k) {
    LaueSpot spot;
    const D3 v = random_unit(random);
    spot.vector = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    spot.intensity = p.spots[static_cast<size_t>(random.below(explainedSpots))].intensity *
                     (0.5 + random.uniform());
    p.spots.push_back(spot);
  }
  std::stable_sort(p.spots.begin(), p.spots.end(),
                   [](const LaueSpot& x, const LaueSpot& y) { return x.intensity > y.intensity; });
  return p;
}

namespace {

// The items of a line as the program's reader separates them.
std::vector<std::string> items(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = line.find_first_not_of(" \t,/", i)) != std::string::npos) {
    const size_t e = line.find_first_of(" \t,/", i);
    out.push_back(line.substr(i, e == std::string::npos ? std::string::npos : e - i));
    i = e;
  }
  return out;
}

struct LaueKeyword {
  const char* name;
  int values;
};
constexpr LaueKeyword kLaueKeywords[] = {
    {"_MaximumVectorsPerPattern", 1}, {"_GrainsPerPattern", 1}, {"_GrainSearch", 5}};

// The Laue-mode section starting at line i: its value count, 0 when it is none.
int section_values(const std::vector<std::string>& lines, size_t i) {
  const std::vector<std::string> first = items(lines[i]);
  if (first.empty()) return 0;
  for (const LaueKeyword& k : kLaueKeywords)
    if (first[0] == k.name) return k.values;
  return 0;
}

}  // namespace

bool read_laue_template(const std::vector<std::string>& lines, LaueTemplate& found,
                        std::string& error) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int wanted = section_values(lines, i);
    if (wanted == 0) continue;
    const std::string keyword = items(lines[i])[0];
    std::vector<std::string> values;
    for (size_t j = i + 1; j < lines.size() && static_cast<int>(values.size()) < wanted; ++j)
      for (const std::string& item : items(lines[j])) values.push_back(item);
    // The grain search's third value is its index; the others have one value.
    const size_t used = keyword == "_GrainSearch" ? 2 : 0;
    long long value = 0;
    const auto r =
        used < values.size()
            ? std::from_chars(values[used].data(), values[used].data() + values[used].size(), value)
            : std::from_chars_result{nullptr, std::errc::invalid_argument};
    if (r.ec != std::errc() || r.ptr != values[used].data() + values[used].size()) {
      error = "the template's " + keyword + " has no readable value";
      return false;
    }
    if (keyword == "_MaximumVectorsPerPattern")
      found.vectors = value;
    else if (keyword == "_GrainsPerPattern")
      found.grains = value;
    else
      found.maxIndex = value;
  }
  return true;
}

std::vector<std::string> without_laue_sections(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    int wanted = section_values(lines, i);
    if (wanted == 0) {
      out.push_back(lines[i]);
      continue;
    }
    while (wanted > 0 && i + 1 < lines.size()) wanted -= static_cast<int>(items(lines[++i]).size());
  }
  return out;
}

std::vector<std::string> laue_header(const std::vector<std::string>& templateLines,
                                     std::int64_t patterns, const LaueTemplate& found, int maxSpots,
                                     int maxGrains) {
  std::vector<std::string> out = header_with_pattern_count(templateLines, patterns);
  const std::string patternData = out.back();
  out.pop_back();
  if (!found.vectors) {
    constexpr int kFewestLaueVectors = 33;  // a Laue-mode pattern holds more than 32
    out.push_back("_MaximumVectorsPerPattern");
    out.push_back(std::to_string(std::max(kFewestLaueVectors, maxSpots)));
  }
  if (!found.grains) {
    out.push_back("_GrainsPerPattern");
    out.push_back(std::to_string(maxGrains));
  }
  out.push_back(patternData);
  return out;
}

}  // namespace pelorin
