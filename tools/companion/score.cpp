// Comparing a result file with the truth of a simulation.
#include "companion/score.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <unordered_map>

#include "companion/crystal_fingerprint.hpp"
#include "companion/load_model.hpp"
#include "companion/result_owner.hpp"
#include "companion/simulate.hpp"
#include "output/result_file.hpp"

namespace pelorin {

namespace {
constexpr double kPiD = std::numbers::pi;
// Numbers beyond these are no pattern or grain numbers (nor convertible to one).
constexpr double kMaxPatternNumber = 1e15;
constexpr double kMaxGrainNumber = 1e6;

struct TruthRow {
  long long pattern = 0;
  std::vector<double> values;
};

// The pattern number and the next `fields` numbers of each row of a truth
// file; '#' lines, the column heads and rows with fewer numbers are passed over.
std::vector<TruthRow> truth_rows(std::istream& truth, std::size_t fields) {
  std::vector<TruthRow> rows;
  std::string line;
  while (std::getline(truth, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("pattern,", 0) == 0) continue;
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    TruthRow row;
    row.values.resize(fields);
    std::size_t k = 0;
    if (s >> row.pattern)
      while (k < fields && s >> row.values[k]) ++k;
    if (k == fields) rows.push_back(row);
  }
  return rows;
}

}  // namespace

double misorientation_degrees(const double a[3][3], const double b[3][3],
                              const CrystalModel& crystal) {
  double d[3][3];  // A B^T
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1] + a[i][2] * b[j][2];
  double best = -1.0;
  for (int s = 0; s < crystal.symmetryCount; ++s) {
    const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
    double t = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) t += static_cast<double>(op(i, k)) * d[i][k];
    best = std::max(best, t);
  }
  return std::acos(std::clamp((best - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPiD;
}

ScoreSummary score_results(std::istream& result, std::istream& truth, const CrystalModel& crystal,
                           double thresholdDegrees) {
  std::unordered_map<long long, std::array<double, 3>> known;
  for (const TruthRow& r : truth_rows(truth, 3))
    known[r.pattern] = {r.values[0], r.values[1], r.values[2]};
  std::string line;
  ScoreSummary sum;
  sum.truthPatterns = static_cast<long long>(known.size());
  double fitSum = 0.0, misSum = 0.0;
  for (int k = 0; k < kResultHeaderLines && std::getline(result, line); ++k) {
  }
  while (std::getline(result, line)) {
    WrittenResultLine r;
    if (!parse_result_line(line, r)) continue;
    ++sum.patterns;
    const auto it = known.find(r.pattern);
    ScoreMiss miss{r.pattern, r.used != 0, it != known.end(), 0.0};
    if (!miss.solved || !miss.known) {
      sum.solved += miss.solved ? 1 : 0;
      fitSum += miss.solved ? r.fit : 0.0;
      sum.misses.push_back(miss);
      continue;
    }
    ++sum.solved;
    fitSum += r.fit;
    double a[3][3], b[3][3];
    bunge_matrix(r.phi1, r.Phi, r.phi2, a);
    bunge_matrix(it->second[0], it->second[1], it->second[2], b);
    const double m = misorientation_degrees(a, b, crystal);
    if (m < thresholdDegrees) {
      ++sum.correct;
      misSum += m;
      sum.maxMisorientation = std::max(sum.maxMisorientation, m);
    } else {
      miss.misorientation = m;
      sum.misses.push_back(miss);
    }
  }
  if (sum.correct > 0) sum.meanMisorientation = misSum / static_cast<double>(sum.correct);
  if (sum.solved > 0) sum.meanFit = fitSum / static_cast<double>(sum.solved);
  return sum;
}

namespace {

struct GrainAngles {
  int grain = 0;
  double g[3][3];
  bool taken = false;
};

// Bunge angles in degrees to the orientation matrix.
GrainAngles grain_of(int grain, double phi1, double Phi, double phi2) {
  GrainAngles a;
  a.grain = grain;
  bunge_matrix(phi1, Phi, phi2, a.g);
  return a;
}

// The closest grain of `others` (-1 degrees when there is none).
double closest(const double g[3][3], const std::vector<GrainAngles>& others,
               const CrystalModel& crystal) {
  double best = -1.0;
  for (const GrainAngles& o : others) {
    const double m = misorientation_degrees(g, o.g, crystal);
    if (best < 0.0 || m < best) best = m;
  }
  return best;
}

}  // namespace

LaueScoreSummary score_laue_results(std::istream& result, std::istream& truth,
                                    const CrystalModel& crystal, double thresholdDegrees) {
  std::map<long long, std::vector<GrainAngles>> known, found;
  for (const TruthRow& r : truth_rows(truth, 4)) {
    const double grain = r.values[0];
    if (grain >= 0 && grain <= kMaxGrainNumber)
      known[r.pattern].push_back(
          grain_of(static_cast<int>(grain), r.values[1], r.values[2], r.values[3]));
  }
  std::string line;
  LaueScoreSummary sum;
  sum.truthPatterns = static_cast<long long>(known.size());
  double fitSum = 0.0, misSum = 0.0;
  for (int k = 0; k < kResultHeaderLines && std::getline(result, line); ++k) {
  }
  long long previous = -1;
  while (std::getline(result, line)) {
    // A grain's line: pattern grain phi1 Phi phi2 used all fit; the unsolved
    // line has no grain.
    std::istringstream s(line);
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    if ((v.size() != 7 && v.size() != 8) || !(std::abs(v[0]) < kMaxPatternNumber) ||
        (v.size() == 8 && !(v[1] >= 0 && v[1] <= kMaxGrainNumber)))
      continue;
    const auto pattern = static_cast<long long>(v[0]);
    if (pattern != previous) ++sum.patterns;
    previous = pattern;
    if (v.size() == 7) continue;
    found[pattern].push_back(grain_of(static_cast<int>(v[1]), v[2], v[3], v[4]));
    ++sum.foundGrains;
    fitSum += v[7];
  }
  for (const auto& [pattern, grains] : known)
    sum.truthGrains += static_cast<long long>(grains.size());

  // Closest pairs first, per pattern.
  std::vector<LaueScoreMiss> spurious;
  for (auto& [pattern, truths] : known) {
    std::vector<GrainAngles>& mine = found[pattern];
    struct Pair {
      double m;
      std::size_t t, f;
    };
    std::vector<Pair> pairs;
    for (std::size_t t = 0; t < truths.size(); ++t)
      for (std::size_t f = 0; f < mine.size(); ++f) {
        const double m = misorientation_degrees(truths[t].g, mine[f].g, crystal);
        if (m < thresholdDegrees) pairs.push_back({m, t, f});
      }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      return a.m < b.m || (a.m == b.m && (a.t < b.t || (a.t == b.t && a.f < b.f)));
    });
    for (const Pair& p : pairs) {
      if (truths[p.t].taken || mine[p.f].taken) continue;
      truths[p.t].taken = mine[p.f].taken = true;
      ++sum.recovered;
      misSum += p.m;
      sum.maxMisorientation = std::max(sum.maxMisorientation, p.m);
    }
    for (const GrainAngles& t : truths)
      if (!t.taken) sum.misses.push_back({pattern, t.grain, false, closest(t.g, mine, crystal)});
  }
  for (const auto& [pattern, mine] : found)
    for (const GrainAngles& f : mine)
      if (!f.taken) {
        const auto it = known.find(pattern);
        spurious.push_back(
            {pattern, f.grain, true, it == known.end() ? -1.0 : closest(f.g, it->second, crystal)});
      }
  sum.spurious = static_cast<long long>(spurious.size());
  sum.misses.insert(sum.misses.end(), spurious.begin(), spurious.end());
  if (sum.recovered > 0) sum.meanMisorientation = misSum / static_cast<double>(sum.recovered);
  if (sum.foundGrains > 0) sum.meanFit = fitSum / static_cast<double>(sum.foundGrains);
  return sum;
}

namespace {

constexpr const char* kUsage =
    "usage: pelorin-score RESULT.res TRUTH.csv INPUT.pln [THRESHOLD_DEG] [--list]\n"
    "  THRESHOLD_DEG  largest misorientation counted as correct (default 2)\n"
    "  --list         list the patterns that failed, with their misorientation\n";

constexpr const char* kTruthHeads = "pattern,phi1,Phi,phi2,n_true,n_outliers";
// The grain file of pelorin-simulate --laue: every grain of every pattern.
constexpr const char* kLaueTruthHeads = "pattern,grain,phi1,Phi,phi2,n_spots,strain";

// The column heads that follow the '#' lines of a truth file.
std::string truth_heads(std::istream& truth) {
  std::string line;
  while (std::getline(truth, line) && !line.empty() && line[0] == '#') {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  truth.clear();
  truth.seekg(0);
  return line;
}

void write_score(std::ostream& out, const ScoreSummary& s, double threshold, bool list) {
  char line[160];
  std::snprintf(
      line, sizeof line, "patterns %lld\nsolved %lld\ncorrect %lld (%.2f %%, below %.2f deg)\n",
      s.patterns, s.solved, s.correct,
      s.patterns ? 100.0 * static_cast<double>(s.correct) / static_cast<double>(s.patterns) : 0.0,
      threshold);
  out << line;
  std::snprintf(line, sizeof line,
                "mean misorientation of correct %.4f deg\nmax misorientation of correct %.4f deg\n",
                s.meanMisorientation, s.maxMisorientation);
  out << line;
  std::snprintf(line, sizeof line, "mean fit %.4f deg\n", s.meanFit);
  out << line;
  if (list) {
    out << "failed " << s.misses.size() << "\n";
    for (const ScoreMiss& m : s.misses) {
      if (!m.solved)
        std::snprintf(line, sizeof line, "%lld unsolved\n", m.pattern);
      else if (!m.known)
        std::snprintf(line, sizeof line, "%lld not in the truth\n", m.pattern);
      else
        std::snprintf(line, sizeof line, "%lld misorientation %.4f deg\n", m.pattern,
                      m.misorientation);
      out << line;
    }
  }
}

void write_laue_score(std::ostream& out, const LaueScoreSummary& s, double threshold, bool list) {
  char line[160];
  std::snprintf(line, sizeof line,
                "patterns %lld\ngrains in the truth %lld\ngrains found %lld\n"
                "recovered %lld (%.2f %%, below %.2f deg)\nspurious %lld\n",
                s.patterns, s.truthGrains, s.foundGrains, s.recovered,
                s.truthGrains
                    ? 100.0 * static_cast<double>(s.recovered) / static_cast<double>(s.truthGrains)
                    : 0.0,
                threshold, s.spurious);
  out << line;
  std::snprintf(line, sizeof line,
                "mean misorientation of recovered %.4f deg\n"
                "max misorientation of recovered %.4f deg\nmean fit %.4f deg\n",
                s.meanMisorientation, s.maxMisorientation, s.meanFit);
  out << line;
  if (!list) return;
  out << "failed " << s.misses.size() << "\n";
  for (const LaueScoreMiss& m : s.misses) {
    const char* what = m.found ? "spurious" : "not recovered";
    if (m.misorientation < 0.0)
      std::snprintf(line, sizeof line, "%lld grain %d %s (no grain to compare)\n", m.pattern,
                    m.grain, what);
    else
      std::snprintf(line, sizeof line, "%lld grain %d %s (closest %.4f deg)\n", m.pattern, m.grain,
                    what, m.misorientation);
    out << line;
  }
}

}  // namespace

int run_score(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> files;
  bool list = false;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--list")
      list = true;
    else
      files.push_back(a);
  }
  double threshold = 2.0;
  char* end = nullptr;
  if (files.size() == 4) threshold = std::strtod(files[3].c_str(), &end);
  if (files.size() < 3 || files.size() > 4 ||
      (files.size() == 4 && (end != files[3].c_str() + files[3].size() || !(threshold > 0.0)))) {
    err << kUsage;
    return 2;
  }
  std::ifstream result(files[0], std::ios::binary), truth(files[1], std::ios::binary),
      pln(files[2], std::ios::binary);
  for (std::size_t k = 0; k < 3; ++k) {
    if (!(k == 0 ? result : k == 1 ? truth : pln)) {
      err << "pelorin-score: cannot open " << files[k] << "\n";
      return 2;
    }
  }
  const std::string heads = truth_heads(truth);
  const bool laue = heads == kLaueTruthHeads;
  if (!laue && heads != kTruthHeads) {
    err << "pelorin-score: " << files[1] << " is not a truth file of pelorin-simulate (no line "
        << kTruthHeads << "); the order is RESULT.res TRUTH.csv INPUT.pln\n";
    return 2;
  }
  RunSettings settings;
  CrystalModel crystal;
  std::string error;
  if (!load_model(pln, files[2], settings, crystal, error)) {
    err << "pelorin-score: the input file is not valid:\n" << error;
    return 2;
  }
  std::string title;
  for (int k = 0; k < 4 && std::getline(result, title); ++k) {
  }
  if (!result_belongs_to(title, files[0], files[2], error)) {
    err << "pelorin-score: " << error << "\n";
    return 2;
  }
  result.clear();
  result.seekg(0);
  std::string first;
  std::getline(truth, first);
  const std::string recorded = truth_fingerprint(first);
  if (!recorded.empty() && recorded != crystal_fingerprint(crystal)) {
    err << "pelorin-score: the crystal of " << files[2] << " (fingerprint "
        << crystal_fingerprint(crystal) << ") is not the one " << files[1] << " was made for ("
        << recorded << ")\n";
    return 2;
  }
  if (laue != settings.laueMode) {
    err << "pelorin-score: " << files[1]
        << (laue ? " lists grains (pelorin-simulate --laue), but " + files[2] +
                       " is not in Laue mode"
                 : " lists one orientation per pattern, but " + files[2] +
                       " is in Laue mode: give the grain file of pelorin-simulate --laue")
        << "\n";
    return 2;
  }
  truth.seekg(0);
  long long scored = 0, truthPatterns = 0;
  if (laue) {
    const LaueScoreSummary s = score_laue_results(result, truth, crystal, threshold);
    write_laue_score(out, s, threshold, list);
    scored = s.patterns;
    truthPatterns = s.truthPatterns;
  } else {
    const ScoreSummary s = score_results(result, truth, crystal, threshold);
    write_score(out, s, threshold, list);
    scored = s.patterns;
    truthPatterns = s.truthPatterns;
  }
  if (scored < truthPatterns)
    err << "pelorin-score: " << scored << " of " << truthPatterns
        << " patterns scored: " << files[0] << " holds fewer patterns than " << files[1]
        << " (a run that did not finish?)\n";
  if (recorded.empty())
    err << "pelorin-score: " << files[1]
        << " records no crystal fingerprint (an older truth file): "
        << "the crystal was not checked\n";
  return 0;
}

}  // namespace pelorin
