// Exporting a result file with its crystal and pattern labels: CSV, TSL .ang, HKL .ctf.
#include "companion/export.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>

#include "common/constants.hpp"
#include "common/fatal_error.hpp"
#include "common/text.hpp"
#include "companion/crystal_fingerprint.hpp"
#include "companion/replacing_file.hpp"
#include "companion/result_owner.hpp"
#include "companion/run_files.hpp"
#include "companion/version.hpp"
#include "input/load_header.hpp"
#include "input/pattern.hpp"
#include "input/pattern_reader.hpp"
#include "output/euler.hpp"
#include "output/laue_file.hpp"
#include "output/result_file.hpp"

namespace pelorin {

namespace {

constexpr int kResultLineLength = 56;
constexpr int kLaueResultLineLength = 64;  // a grain's line
constexpr double kPiD = std::numbers::pi;
// TSL marks a point that was not indexed with Euler angles of 4 pi.
constexpr double kAngNotIndexedAngle = 4.0 * kPiD;
// HKL error code "no solution".
constexpr int kCtfNoSolution = 3;

std::string strip_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "(1 0 0)" for a vector or a set of indices.
template <typename T>
std::string tuple_text(const T* values, int count) {
  std::string s = "(";
  for (int k = 0; k < count; ++k) {
    if (k > 0) s += ' ';
    s += fmt("%g", static_cast<double>(values[k]));
  }
  return s + ")";
}

std::string basis_text(const CrystalModel& c) {
  std::string s = std::to_string(c.basisCount) + ":";
  for (int b = 0; b < c.basisCount; ++b) {
    const Vec3& v = c.basis[static_cast<size_t>(b)];
    const float xyz[3] = {v.x, v.y, v.z};
    s += " " + tuple_text(xyz, 3);
  }
  return s;
}

std::string families_text(const CrystalModel& c) {
  std::string s = std::to_string(c.familyCount) + ":";
  for (int f = 0; f < c.familyCount; ++f)
    s += " " + tuple_text(c.millerIndices[static_cast<size_t>(f)].data(), c.basisCount);
  return s;
}

// p in radians as the program shows it in degrees (single precision).
double setting_degrees(float radians) { return static_cast<double>(radians_to_degrees(radians)); }

// RFC 4180: a field holding a comma, a quotation mark or a line break is quoted,
// its quotation marks doubled.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char ch : s) {
    if (ch == '"') q += '"';
    q += ch;
  }
  return q + "\"";
}

// The numbers of a label, in order: items separated by blanks, tabs, commas,
// semicolons, colons or equals signs that read whole as a finite number.
std::vector<double> label_numbers(const std::string& label) {
  std::vector<double> numbers;
  std::string item;
  const auto flush = [&]() {
    if (item.empty()) return;
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (end == item.c_str() + item.size() && std::isfinite(v)) numbers.push_back(v);
    item.clear();
  };
  for (char ch : label) {
    if (std::string(" \t,;:=").find(ch) != std::string::npos) {
      flush();
    } else {
      item += ch;
    }
  }
  flush();
  return numbers;
}

// Smallest gap between the distinct values; 0 when there is one value only.
double smallest_step(const std::set<double>& values) {
  double step = 0.0;
  double previous = 0.0;
  bool first = true;
  for (double v : values) {
    if (!first && (step == 0.0 || v - previous < step)) step = v - previous;
    previous = v;
    first = false;
  }
  return step;
}

// The angles, counts and fit of a result line, after its pattern number
// (and in Laue mode its grain); false when the line does not read so.
bool parse_result_line(const std::string& line, bool laue, ExportRow& row, std::int64_t& number,
                       int& all) {
  std::istringstream s(line);
  const bool grainLine = laue && line.size() == kLaueResultLineLength;
  if (line.size() != kResultLineLength && !grainLine) return false;
  if (!(s >> number)) return false;
  row.grain = 0;
  if (grainLine && !(s >> row.grain)) return false;
  return static_cast<bool>(s >> row.angleText[0] >> row.angleText[1] >> row.angleText[2] >>
                           row.used >> all >> row.fitText);
}

// A result line's pattern, grain (0: none) and vector count against those
// expected; false with the message when one differs.
bool line_fits(const std::string& where, const std::string& plnName, std::int64_t number, int grain,
               std::int64_t expected, int expectedGrain, int all, int available,
               std::string& error) {
  const auto grain_text = [](int g) { return g > 0 ? ", grain " + std::to_string(g) : ""; };
  if (number != expected || grain != expectedGrain) {
    error = where + " is for pattern " + std::to_string(number) + grain_text(grain) +
            ", expected pattern " + std::to_string(expected) + grain_text(expectedGrain) +
            ": the result file does not belong to " + plnName;
    return false;
  }
  if (all != available) {
    error = where + " gives pattern " + std::to_string(number) + " " + std::to_string(all) +
            " vectors, " + plnName + " " + std::to_string(available) +
            ": the result file does not belong to it";
    return false;
  }
  return true;
}

void take_values(ExportRow& row) {
  for (std::size_t a = 0; a < 3; ++a) row.angles[a] = std::atof(row.angleText[a].c_str());
  row.fit = std::atof(row.fitText.c_str());
  row.solved = row.used > 0;
}

// Laue mode's result lines: for each pattern its grains numbered from 1, or
// its unsolved line; each gives the pattern's count of vectors.
bool read_laue_lines(const std::vector<std::string>& lines, ExportInput& input,
                     std::string& error) {
  const std::string& resultName = input.resultName;
  const std::string& plnName = input.plnName;
  std::size_t n = kResultHeaderLines;
  for (ExportRow& patternRow : input.rows) {
    const std::int64_t expected = patternRow.pattern;
    for (int grain = 1;; ++grain) {
      const std::string where = "line " + std::to_string(n + 1) + " of " + resultName;
      if (n >= lines.size()) {
        if (grain > 1) break;
        error = resultName + " ends before the lines of pattern " + std::to_string(expected) +
                ", but " + plnName + " holds " + std::to_string(input.rows.size()) +
                " patterns: the result file does not belong to it, or its run did not finish";
        return false;
      }
      ExportRow row = patternRow;
      std::int64_t number = 0;
      int all = 0;
      if (!parse_result_line(lines[n], true, row, number, all)) {
        error = where + " is not a result line";
        return false;
      }
      const bool unsolved = row.grain == 0;
      if (grain > 1 && (number != expected || unsolved)) break;  // the next pattern's lines
      if (!line_fits(where, plnName, number, row.grain, expected, unsolved ? 0 : grain, all,
                     row.available, error))
        return false;
      take_values(row);
      if (grain == 1) patternRow = row;
      input.grainRows.push_back(row);
      ++n;
      if (unsolved) break;  // the pattern's only line
    }
  }
  if (n != lines.size()) {
    error = resultName + " holds lines after those of the " + std::to_string(input.rows.size()) +
            " patterns of " + plnName + ": the result file does not belong to it";
    return false;
  }
  return true;
}

// The space group of pelorin-header's comment "# Space group NAME (No. N), Laue
// class L, ..." among the header's lines (before _PatternData); the last one
// counts, as later keywords do. The stream is left where it was.
void read_recorded_group(std::istream& pln, ExportInput& input) {
  const std::streampos start = pln.tellg();
  if (start == std::streampos(-1)) return;  // a stream read once only
  const std::string head = "# Space group ", number = "(No. ", laue = "), Laue class ";
  for (std::string line; std::getline(pln, line);) {
    line = strip_cr(line);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 12, "_PatternData") == 0 &&
        (line.size() == first + 12 ||
         std::string(" \t,").find(line[first + 12]) != std::string::npos))
      break;
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t at = line.find(number), classAt = line.find(laue);
    if (at == std::string::npos || classAt == std::string::npos || classAt < at) continue;
    input.recordedSpaceGroup = std::atoi(line.c_str() + at + number.size());
    const std::size_t from = classAt + laue.size();
    input.recordedLaueClass = line.substr(from, line.find(',', from) - from);
  }
  pln.clear();
  pln.seekg(start);
}

// Degrees between two orientation matrices (no symmetry), from the skew and
// symmetric parts of a b^T.
double rotation_between(const double a[3][3], const double b[3][3]) {
  double m[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) m[i][k] += a[i][j] * b[k][j];
  const double sx = m[2][1] - m[1][2], sy = m[0][2] - m[2][0], sz = m[1][0] - m[0][1];
  return std::atan2(std::sqrt(sx * sx + sy * sy + sz * sz) / 2,
                    (m[0][0] + m[1][1] + m[2][2] - 1) / 2) *
         180 / std::numbers::pi;
}

}  // namespace

bool read_grain_orientations(std::istream& grains, const std::string& grainName, ExportInput& input,
                             std::string& error) {
  // The result file's angles carry two decimals: three of them rounded turn an
  // orientation by at most 0.015 degree.
  constexpr double kRoundingDegrees = 0.02;
  constexpr double kUnitNorm = 1e-9;
  const std::string misfit = ": the grain file does not belong to " + input.resultName;
  std::string line;
  if (!std::getline(grains, line) || strip_cr(line).rfind("# Pelorin grains for ", 0) != 0 ||
      !std::getline(grains, line) || strip_cr(line).rfind("# pattern grain q0 q1 q2 q3", 0) != 0) {
    error = grainName + " is not a Pelorin grain file";
    return false;
  }
  std::size_t number = 2;
  for (ExportRow& row : input.grainRows) {
    if (!row.solved) continue;
    const std::string where = "line " + std::to_string(++number) + " of " + grainName;
    std::int64_t pattern = 0;
    int grain = 0;
    std::array<double, 4> q{};
    std::string rest;
    if (!std::getline(grains, line)) {
      error = grainName + " ends before pattern " + std::to_string(row.pattern) + ", grain " +
              std::to_string(row.grain) + misfit;
      return false;
    }
    std::istringstream s(strip_cr(line));
    if (!(s >> pattern >> grain >> q[0] >> q[1] >> q[2] >> q[3]) || (s >> rest) ||
        std::fabs(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] - 1) > kUnitNorm) {
      error = where + " is not a grain line (pattern, grain and a unit quaternion)";
      return false;
    }
    double g[3][3], written[3][3];
    quaternion_matrix(q, g);
    bunge_matrix(row.angles[0], row.angles[1], row.angles[2], written);
    if (pattern != row.pattern || grain != row.grain ||
        rotation_between(g, written) > kRoundingDegrees) {
      error = where + " is not pattern " + std::to_string(row.pattern) + ", grain " +
              std::to_string(row.grain) + " of the result file" + misfit;
      return false;
    }
    row.exact = true;
    row.quaternion = q;
  }
  if (std::getline(grains, line)) {
    error = grainName + " holds lines after the last grain" + misfit;
    return false;
  }
  input.grainName = grainName;
  return true;
}

bool read_export_input(std::istream& pln, const std::string& plnName, std::istream& result,
                       const std::string& resultName, ExportInput& input, std::string& error) {
  input.plnName = plnName;
  input.resultName = resultName;
  input.rows.clear();
  input.recordedSpaceGroup = 0;
  input.recordedLaueClass.clear();
  read_recorded_group(pln, input);

  // The whole .pln is read with the program's readers; the pattern headers are
  // the labels. A pattern that stops a run (a fatal read) ends the list, as the
  // result file ends there too.
  FreeFormatReader reader(pln);
  try {
    read_header_silently(reader, plnName, input.settings, input.crystal);
  } catch (const FatalError& e) {
    error = plnName + " is not a valid input file: " + e.what();
    return false;
  }
  const bool laue = input.settings.laueMode;
  Pattern pattern;
  LauePattern lauePattern;
  try {
    for (std::int64_t i = 1; i <= input.settings.numberOfPatterns; ++i) {
      std::string label;
      if (!reader.read_line(label)) break;
      reader.step_back();
      const ReadStatus status =
          laue ? read_laue_pattern(reader, lauePattern, input.settings.maximumVectors, i)
               : read_pattern(reader, pattern);
      if (status == ReadStatus::kEndOfData) break;
      ExportRow row;
      row.pattern = i;
      row.label = trim(label, " \t");
      row.available = laue ? static_cast<int>(lauePattern.vectors.size()) : pattern.vectorCount;
      input.rows.push_back(row);
    }
  } catch (const FatalError&) {
    // A run stops at this pattern too: its result file ends before it.
  }

  std::vector<std::string> lines;
  for (std::string line; std::getline(result, line);) lines.push_back(strip_cr(line));
  const std::int64_t have = static_cast<std::int64_t>(lines.size()) - kResultHeaderLines;
  const auto patterns = static_cast<std::int64_t>(input.rows.size());
  if (lines.size() < kResultHeaderLines) {
    error = resultName + " is not a Pelorin result file";
    return false;
  }
  if (!result_belongs_to(lines[3], resultName, plnName, error)) return false;
  if (laue) return read_laue_lines(lines, input, error);
  if (have != patterns) {
    error = resultName + " holds " + std::to_string(have) + " result lines, but " + plnName +
            " holds " + std::to_string(patterns) +
            " patterns: the result file does not belong to it, or its run did not finish";
    return false;
  }
  for (std::size_t k = 0; k < input.rows.size(); ++k) {
    ExportRow& row = input.rows[k];
    const std::string& line = lines[k + kResultHeaderLines];
    const std::string where =
        "line " + std::to_string(k + kResultHeaderLines + 1) + " of " + resultName;
    std::int64_t number = 0;
    int all = 0;
    if (!parse_result_line(line, false, row, number, all)) {
      error = where + " is not a result line";
      return false;
    }
    if (!line_fits(where, plnName, number, 0, row.pattern, 0, all, row.available, error))
      return false;
    take_values(row);
  }
  return true;
}

namespace {

constexpr const char* kLaueSymbol[12] = {"",   "-1",  "2/m", "mmm",   "4/m", "4/mmm",
                                         "-3", "-3m", "6/m", "6/mmm", "m-3", "m-3m"};
// TSL symmetry code of each HKL Laue group; monoclinic by its unique axis a, b, c.
constexpr int kTslCode[12] = {0, 1, 2, 22, 4, 42, 3, 32, 6, 62, 23, 43};
constexpr int kTslMonoclinic[3] = {21, 20, 2};
constexpr const char* kTslCodes = "1, 2, 20, 21, 22, 3, 32, 4, 42, 6, 62, 23, 43";
constexpr int kSpaceGroups = 230;

// The Laue class of n rotations whose largest axis is `fold`-fold: the proper
// point groups 1, 2, 222, 4, 422, 3, 32, 6, 622, 23, 432.
constexpr struct {
  int rotations, fold, laueGroup;
} kProperGroups[] = {{1, 1, 1}, {2, 2, 2}, {4, 2, 3},  {4, 4, 4},   {8, 4, 5},  {3, 3, 6},
                     {6, 3, 7}, {6, 6, 8}, {12, 6, 9}, {12, 3, 10}, {24, 4, 11}};

// A basis vector counts as the unique axis when its cosine with the two-fold axis reaches this.
constexpr double kAxisCosine = 0.999;
// A rotation by less than this (radians) is the identity: the smallest turn of a
// crystal's rotation is 60 degrees.
constexpr double kIdentityTurn = 0.1;
// a1 + a2 + a3 of a four-vector basis counts as zero below this fraction of |a1|.
constexpr double kRedundantTolerance = 1e-4;

using D3 = std::array<double, 3>;

double dot3(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross3(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 unit3(const D3& a) {
  const double n = std::sqrt(dot3(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}
// Along one line (either sense), within kAxisCosine.
bool parallel3(const D3& a, const D3& b) {
  return std::abs(dot3(a, b)) >= kAxisCosine * std::sqrt(dot3(a, a) * dot3(b, b));
}
double angle3(const D3& a, const D3& b) {
  // clamp: the cosine of the angle may leave [-1, 1] by round-off
  return std::acos(std::clamp(dot3(a, b) / std::sqrt(dot3(a, a) * dot3(b, b)), -1.0, 1.0)) * 180.0 /
         kPiD;
}

std::string lattice_text(const std::array<double, 6>& l) {
  std::string s;
  for (std::size_t k = 0; k < 6; ++k) s += (k ? "," : "") + fmt("%.4g", l[k]);
  return s;
}

// The refusal for a basis that is not a lattice's a, b, c: the format's software
// sets its crystal frame on a, b and c, which such a basis does not name.
std::string not_a_lattice(const ExportInput& input, const std::string& format) {
  return "the ." + format + " format's crystal frame is set on the lattice vectors a, b, c, and " +
         "the basis of " + input.plnName +
         " is not a, b, c (nor a1, a2, a3 = -(a1 + a2), c): write it so to export to this format";
}

int laue_of_tsl(int code) {
  for (int g = 1; g <= 11; ++g)
    if (kTslCode[g] == code) return g;
  return code == 20 || code == 21 ? 2 : 0;
}

}  // namespace

CrystalPhase crystal_phase(const CrystalModel& c) {
  CrystalPhase phase;
  const auto vec = [&](int k) {
    const Vec3& v = c.basis[static_cast<std::size_t>(k)];
    return D3{v.x, v.y, v.z};
  };
  std::array<D3, 3> abc{};
  if (c.basisCount == 3) {
    abc = {vec(0), vec(1), vec(2)};
    phase.haveLattice = true;
  } else if (c.basisCount == 4) {
    const D3 a1 = vec(0), a2 = vec(1), a3 = vec(2);
    const D3 sum = {a1[0] + a2[0] + a3[0], a1[1] + a2[1] + a3[1], a1[2] + a2[2] + a3[2]};
    if (std::sqrt(dot3(sum, sum)) <= kRedundantTolerance * std::sqrt(dot3(a1, a1))) {
      abc = {a1, a2, vec(3)};
      phase.haveLattice = true;
    }
  }
  if (phase.haveLattice) {
    phase.axes = abc;
    for (std::size_t k = 0; k < 3; ++k) phase.lattice[k] = std::sqrt(dot3(abc[k], abc[k]));
    phase.lattice[3] = angle3(abc[1], abc[2]);
    phase.lattice[4] = angle3(abc[0], abc[2]);
    phase.lattice[5] = angle3(abc[0], abc[1]);
  }

  // The largest n of the n-fold axes, from each rotation's angle (trace = 1 + 2 cos w).
  int fold = 1;
  D3 twoFold{};
  for (int s = 0; s < c.symmetryCount; ++s) {
    const Mat3& r = c.symmetry[static_cast<std::size_t>(s)];
    const double trace = static_cast<double>(r(0, 0)) + r(1, 1) + r(2, 2);
    // clamp: a rotation's trace may leave [-1, 3] by round-off
    const double w = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
    if (w < kIdentityTurn) continue;
    const int n = static_cast<int>(std::lround(2.0 * kPiD / w));
    if (n != 2 && n != 3 && n != 4 && n != 6) return phase;
    fold = std::max(fold, n);
    if (n == 2) {
      // The axis is any non-zero column of R + I; the largest is taken.
      D3 axis{};
      for (int j = 0; j < 3; ++j) {
        const D3 col = {r(0, j) + (j == 0 ? 1.0 : 0.0), r(1, j) + (j == 1 ? 1.0 : 0.0),
                        r(2, j) + (j == 2 ? 1.0 : 0.0)};
        if (dot3(col, col) > dot3(axis, axis)) axis = col;
      }
      if (dot3(axis, axis) > dot3(twoFold, twoFold)) twoFold = axis;
      if (c.basisCount >= 3 && parallel3(vec(0), axis)) phase.twoFoldAlongA = true;
    }
  }
  for (const auto& g : kProperGroups)
    if (g.rotations == c.symmetryCount && g.fold == fold) phase.laueGroup = g.laueGroup;
  if (phase.laueGroup == 2 && c.basisCount >= 3) {
    for (int k = 0; k < 3; ++k)
      if (parallel3(c.basisCount == 4 && k == 2 ? vec(3) : vec(k), twoFold)) phase.uniqueAxis = k;
  }
  return phase;
}

const char* laue_symbol(int laueGroup) {
  return laueGroup >= 1 && laueGroup <= 11 ? kLaueSymbol[laueGroup] : "";
}

int tsl_symmetry_code(int laueGroup, int uniqueAxis) {
  if (laueGroup < 1 || laueGroup > 11) return 0;
  if (laueGroup == 2) return uniqueAxis >= 0 ? kTslMonoclinic[uniqueAxis] : 0;
  return kTslCode[laueGroup];
}

int default_space_group(int laueGroup, bool twoFoldAlongA) {
  constexpr int kGroup[12] = {0, 2, 10, 47, 83, 123, 147, 164, 175, 191, 200, 221};
  if (laueGroup < 1 || laueGroup > 11) return 0;
  return laueGroup == 7 && !twoFoldAlongA ? 162 : kGroup[laueGroup];
}

bool resolve_phase(const ExportInput& input, const std::string& format, MapOptions& options,
                   std::string& error, std::string& note) {
  note.clear();
  const CrystalPhase phase = crystal_phase(input.crystal);
  const bool ang = format == "ang";
  const std::string pln = input.plnName;
  const int derived = ang ? tsl_symmetry_code(phase.laueGroup, phase.uniqueAxis) : phase.laueGroup;
  const std::string crystal =
      "the crystal of " + pln + " (" + std::to_string(input.crystal.symmetryCount) +
      " rotations: Laue class " + kLaueSymbol[phase.laueGroup] + ", " +
      (ang ? "TSL symmetry code " : "HKL Laue group ") + std::to_string(derived) + ")";
  if (options.symmetry >= 0) {
    const int given = options.symmetry;
    const int laue = ang ? laue_of_tsl(given) : given >= 1 && given <= 11 ? given : 0;
    if (laue == 0) {
      error = "--symmetry " + std::to_string(given) + " is not " +
              (ang ? std::string("a TSL symmetry code (") + kTslCodes + ")"
                   : std::string("an HKL Laue group (1 to 11)")) +
              " of the ." + format + " format";
      return false;
    }
    if (phase.laueGroup != 0 && (laue != phase.laueGroup || (derived != 0 && given != derived))) {
      error = "--symmetry " + std::to_string(given) + " (Laue class " + kLaueSymbol[laue] +
              ") contradicts " + crystal;
      return false;
    }
  } else if (derived == 0) {
    error =
        "the ." + format + " format needs the option --symmetry CODE: the Laue class of " + pln +
        " cannot be told from its " + std::to_string(input.crystal.symmetryCount) + " rotations" +
        (phase.laueGroup == 2 ? " and basis (the two-fold axis is not along a basis vector)" : "");
    return false;
  } else {
    options.symmetry = derived;
  }

  // The group the header records, where it belongs to the crystal's Laue class.
  const int laue = ang ? laue_of_tsl(options.symmetry) : options.symmetry;
  const int recorded = input.recordedSpaceGroup;
  options.spaceGroup = default_space_group(laue, phase.twoFoldAlongA);
  if (recorded >= 1 && recorded <= kSpaceGroups && input.recordedLaueClass == kLaueSymbol[laue]) {
    options.spaceGroup = recorded;
  } else if (!ang && (recorded != 0 || !input.recordedLaueClass.empty())) {
    note = "the header of " + pln + " records space group No. " + std::to_string(recorded) +
           " of Laue class " + input.recordedLaueClass + ", not of the crystal's " +
           kLaueSymbol[laue] + ": space group " + std::to_string(options.spaceGroup) +
           " is written";
  }

  if (!phase.haveLattice) {
    error = not_a_lattice(input, format);
    return false;
  }
  if (!options.haveLattice) {
    options.lattice = phase.lattice;
    options.haveLattice = true;
    return true;
  }
  // Lengths by their ratios: the basis may be given in any unit.
  const auto& g = options.lattice;
  const auto& d = phase.lattice;
  bool same = true;
  for (std::size_t k = 1; k < 3; ++k)
    same = same && std::abs((g[k] / g[0]) / (d[k] / d[0]) - 1.0) <= kLatticeRatioTolerance;
  for (std::size_t k = 3; k < 6; ++k)
    same = same && std::abs(g[k] - d[k]) <= kLatticeAngleTolerance;
  if (!same) {
    error = "--lattice " + lattice_text(g) + " contradicts the basis of " + pln + " (" +
            lattice_text(d) + "; the length ratios and the angles must agree)";
    return false;
  }
  return true;
}

bool crystal_frame(const ExportInput& input, const std::string& format, MapOptions& options,
                   std::string& error) {
  options.turnFrame = false;
  const bool ang = format == "ang";
  const int laue = ang ? laue_of_tsl(options.symmetry) : options.symmetry;
  const bool orthogonal = laue == 3 || laue == 4 || laue == 5 || laue == 10 || laue == 11;
  const CrystalPhase phase = crystal_phase(input.crystal);
  if (!phase.haveLattice) {
    error = not_a_lattice(input, format);
    return false;
  }
  const auto& [a, b, c] = phase.axes;
  // The format's software builds a right-handed frame on a, b, c; a left-handed
  // basis would come out mirrored, which no turn mends.
  if (dot3(cross3(a, b), c) <= 0.0) {
    error = "the basis of " + input.plnName + " is left-handed (a . (b x c) < 0): the ." + format +
            " format's crystal frame is right-handed on a, b, c; write the basis " +
            "right-handed (c as -c, and its families' last index negated) and run it again";
    return false;
  }
  // The format's axes in the .pln's frame, as the format sets them on the lattice:
  // x along a, z along c* (= a x b); or x along a* (= b x c), z along c. For
  // orthogonal lattices the two agree: x, y, z along a, b, c.
  D3 x, z;
  if (orthogonal || (ang && laue != 2)) {
    x = unit3(a);
    z = unit3(cross3(a, b));
  } else {
    x = unit3(cross3(b, c));
    z = unit3(c);
  }
  options.frame = {x, cross3(z, x), z};
  // A turn within the tolerance of none is none: the result file's angles are
  // written as they are.
  double offIdentity = 0.0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      offIdentity = std::max(offIdentity, std::abs(options.frame[i][j] - (i == j ? 1.0 : 0.0)));
  options.turnFrame = offIdentity > kStandardBasisTolerance;
  return true;
}

namespace {

// The Bunge angles (degrees) written for a solved pattern: the result file's, or
// theirs turned into the format's crystal frame.
std::array<double, 3> written_angles(const ExportRow& r, const MapOptions& options) {
  if (!options.turnFrame) return r.angles;
  double g[3][3], t[3][3];
  bunge_matrix(r.angles[0], r.angles[1], r.angles[2], g);
  const auto& m = options.frame;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      t[i][j] = m[i][0] * g[0][j] + m[i][1] * g[1][j] + m[i][2] * g[2][j];
  const BungeAngles e = euler_from_matrix(t);
  return {e.phi1 * 180.0 / kPiD, e.Phi * 180.0 / kPiD, e.phi2 * 180.0 / kPiD};
}

// A position lies on the grid when it is within this fraction of a step of a grid point.
constexpr double kGridTolerance = 1e-3;

// The map from the labels: see map_layout.
bool label_layout(const ExportInput& input, const MapOptions& options, MapLayout& layout,
                  std::string& error) {
  const auto describe = [&](std::size_t k) {
    return "pattern " + std::to_string(input.rows[k].pattern) + " (\"" + input.rows[k].label +
           "\")";
  };
  std::vector<std::array<double, 2>> at;
  std::set<double> xs, ys;
  for (std::size_t k = 0; k < input.rows.size(); ++k) {
    const std::vector<double> v = label_numbers(input.rows[k].label);
    if (v.size() < 2) {
      error = "the label of " + describe(k) + " does not hold two numbers for its map position";
      return false;
    }
    at.push_back({v[0], v[1]});
    xs.insert(v[0]);
    ys.insert(v[1]);
  }
  // A single column or row takes the other direction's step: the grid is square.
  double xStep = options.step > 0.0 ? options.step : smallest_step(xs);
  double yStep = options.step > 0.0 ? options.step : smallest_step(ys);
  if (xStep == 0.0) xStep = yStep;
  if (yStep == 0.0) yStep = xStep;
  if (xStep == 0.0) xStep = yStep = 1.0;
  const double x0 = *xs.begin(), y0 = *ys.begin();
  const double spanX = std::round((*xs.rbegin() - x0) / xStep) + 1.0;
  const double spanY = std::round((*ys.rbegin() - y0) / yStep) + 1.0;
  const auto n = static_cast<double>(input.rows.size());
  if (spanX * spanY > static_cast<double>(kMaxPointsPerPattern) * n) {
    error = "the labels span a grid of " + fmt("%.0f", spanX) + " x " + fmt("%.0f", spanY) +
            " points (steps " + fmt("%g", xStep) + ", " + fmt("%g", yStep) + ") for " +
            fmt("%.0f", n) + " patterns: give --step, or check the labels";
    return false;
  }
  layout.columns = static_cast<int>(spanX);
  layout.rows = static_cast<int>(spanY);
  layout.xStep = xStep;
  layout.yStep = yStep;
  const auto points =
      static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(layout.rows);
  layout.pattern.assign(points, -1);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const double i = (at[k][0] - x0) / xStep, j = (at[k][1] - y0) / yStep;
    if (std::abs(i - std::round(i)) > kGridTolerance ||
        std::abs(j - std::round(j)) > kGridTolerance) {
      error = "the label of " + describe(k) + " lies between grid positions (x from " +
              fmt("%g", x0) + " in steps of " + fmt("%g", xStep) + ", y from " + fmt("%g", y0) +
              " in steps of " + fmt("%g", yStep) + ")";
      return false;
    }
    const auto cell =
        static_cast<std::size_t>(std::lround(j)) * static_cast<std::size_t>(layout.columns) +
        static_cast<std::size_t>(std::lround(i));
    std::int64_t& owner = layout.pattern[cell];
    if (owner >= 0) {
      error = "the labels of " + describe(static_cast<std::size_t>(owner)) + " and " + describe(k) +
              " name one map position";
      return false;
    }
    owner = static_cast<std::int64_t>(k);
  }
  for (int r = 0; r < layout.rows; ++r)
    for (int c = 0; c < layout.columns; ++c) layout.xy.push_back({x0 + c * xStep, y0 + r * yStep});
  return true;
}

}  // namespace

bool map_layout(const ExportInput& input, const MapOptions& options, MapLayout& layout,
                std::string& error) {
  const auto n = static_cast<std::int64_t>(input.rows.size());
  layout = MapLayout{};
  if (n == 0) {
    error = input.plnName + " holds no pattern to place on a map";
    return false;
  }
  if (options.xyFromLabel) return label_layout(input, options, layout, error);
  if (options.columns < 1 || options.step <= 0.0) {
    error = "the map position needs --grid COLUMNS and --step S (or --xy-from-label)";
    return false;
  }
  if (n % options.columns != 0) {
    error = "a grid of " + std::to_string(options.columns) + " columns does not fit the " +
            std::to_string(n) + " patterns of " + input.plnName + " (rows must be full)";
    return false;
  }
  layout.columns = options.columns;
  layout.rows = static_cast<int>(n / options.columns);
  layout.xStep = layout.yStep = options.step;
  for (std::int64_t k = 0; k < n; ++k) {
    layout.pattern.push_back(k);
    layout.xy.push_back({static_cast<double>(k % options.columns) * options.step,
                         static_cast<double>(k / options.columns) * options.step});
  }
  return true;
}

namespace {

// The solved pattern at a map point; none for an unsolved pattern or an empty point.
const ExportRow* point_row(const ExportInput& input, const MapLayout& layout, std::size_t point) {
  const std::int64_t k = layout.pattern[point];
  if (k < 0) return nullptr;
  const ExportRow& r = input.rows[static_cast<std::size_t>(k)];
  return r.solved ? &r : nullptr;
}

// A lattice length with the digits the header gives: 6 significant digits (a
// single-precision basis holds about 7, and the last carries its round-off), at
// least 3 decimals, zeros beyond the third left out: 3.615, 5.1505, 0.3615.
std::string length_text(double v) {
  constexpr int kSignificant = 6, kMinDecimals = 3, kMaxDecimals = 12;
  const int decimals =
      v > 0.0 ? std::clamp(kSignificant - 1 - static_cast<int>(std::floor(std::log10(v))),
                           kMinDecimals, kMaxDecimals)
              : kMinDecimals;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string s = text;
  while (s.size() - s.find('.') - 1 > static_cast<std::size_t>(kMinDecimals) && s.back() == '0')
    s.pop_back();
  return s;
}

// "a<sep>b<sep>c<between>alpha<sep>beta<sep>gamma", angles to 3 decimals.
std::string lattice_constants(const std::array<double, 6>& l, char sep, const char* between) {
  return length_text(l[0]) + sep + length_text(l[1]) + sep + length_text(l[2]) + between +
         fmt("%.3f", l[3]) + sep + fmt("%.3f", l[4]) + sep + fmt("%.3f", l[5]);
}

// The .ctf project name: the input's base name in lower case, characters other than
// letters, digits, '.', '-' and '_' as '_'. Every header key of the format holds a
// capital letter, so no reader can take the name for one ("Phases" in a name
// stopped a reader that looks for the key anywhere in a line).
std::string project_name(const std::string& pln) {
  std::string name = std::filesystem::path(pln).filename().string();
  for (char& ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    if (std::isalnum(u) && u < 128)
      ch = static_cast<char>(std::tolower(u));
    else if (ch != '.' && ch != '-')
      ch = '_';
  }
  return name;
}

}  // namespace

void write_csv(std::ostream& out, const ExportInput& input) {
  const CrystalModel& c = input.crystal;
  out << "# pelorin-export " << kPelorinVersion << "\n";
  out << "# input: " << input.plnName << "; results: " << input.resultName << "\n";
  out << "# crystal basis " << basis_text(c) << "\n";
  out << "# crystal families " << families_text(c) << "\n";
  out << "# crystal symmetry operations: " << c.symmetryCount << "\n";
  out << "# crystal fingerprint: " << crystal_fingerprint(c) << "\n";
  out << "# strategy: " << input.settings.indexingStrategy << "\n";
  out << "# p_1: " << fmt("%g", setting_degrees(input.settings.p1)) << " deg\n";
  out << "# p_2: " << fmt("%g", setting_degrees(input.settings.p2)) << " deg\n";
  // Only where the header turned it on: other exports keep their bytes.
  if (input.settings.completePairMatching != 0) out << "# complete pair matching: 1\n";
  const bool laue = input.settings.laueMode;
  if (laue)
    out << "# Laue mode: up to " << input.settings.grainsPerPattern
        << " grains per pattern, a row per grain (grain from 1; empty for an unsolved pattern);"
           " fit: root-mean-square angle in degrees\n";
  if (input.grainName.empty())
    out << "# angles: Bunge phi1 Phi phi2 in degrees as in the result file;";
  else
    out << "# angles: Bunge phi1 Phi phi2 in degrees, and q, from " << input.grainName
        << " (double precision);";
  out << " q: quaternion of g (sample -> crystal), scalar first, q0 >= 0, v_crystal = q* v_sample"
         " q\n";
  out << (laue ? "pattern,grain," : "pattern,")
      << "label,phi1,Phi,phi2,q0,q1,q2,q3,used,available,fit,solved\n";
  for (const ExportRow& r : laue ? input.grainRows : input.rows) {
    out << r.pattern << ',';
    if (laue && r.grain > 0) out << r.grain;
    out << (laue ? "," : "") << csv_field(r.label) << ',';
    if (r.exact) {
      double g[3][3];
      quaternion_matrix(r.quaternion, g);
      const BungeAngles e = euler_from_matrix(g);
      for (double a : {e.phi1, e.Phi, e.phi2})
        out << fmt("%.6f", a * 180 / std::numbers::pi) << ',';
      for (double v : r.quaternion) out << fmt("%.9f", v) << ',';
      out << r.used << ',' << r.available << ',' << r.fitText << ",1\n";
    } else if (r.solved) {
      double g[3][3];
      bunge_matrix(r.angles[0], r.angles[1], r.angles[2], g);
      const auto q = quaternion_from_matrix(g);
      out << r.angleText[0] << ',' << r.angleText[1] << ',' << r.angleText[2];
      for (double v : q) out << ',' << fmt("%.7f", v);
      out << ',' << r.used << ',' << r.available << ',' << r.fitText << ",1\n";
    } else {
      out << ",,,,,,," << r.used << ',' << r.available << ",,0\n";
    }
  }
}

void write_ang(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout) {
  const CrystalModel& c = input.crystal;
  const auto& l = options.lattice;
  out << "# HEADER: Start\n"
         "# TEM_PIXperUM          1.000000\n"
         "# x-star                0.000000\n"
         "# y-star                0.000000\n"
         "# z-star                0.000000\n"
         "# WorkingDistance       0.000000\n"
         "#\n"
         "# Phase 1\n";
  out << "# MaterialName  \t" << options.phaseName << "\n";
  out << "# Formula     \t" << options.phaseName << "\n";
  out << "# Info          \tpelorin-export " << kPelorinVersion << " from " << input.plnName
      << "\n";
  out << "# Symmetry              " << options.symmetry << "\n";
  out << "# LatticeConstants      " << lattice_constants(l, ' ', "  ") << "\n";
  // Families are given by three indices in this format; a redundant basis has none to give.
  const int families = c.basisCount == 3 ? c.familyCount : 0;
  out << "# NumberFamilies        " << families << "\n";
  for (int f = 0; f < families; ++f) {
    const auto& m = c.millerIndices[static_cast<size_t>(f)];
    out << "# hklFamilies   \t" << m[0] << ' ' << m[1] << ' ' << m[2] << " 1 0.000000 1\n";
  }
  out << "# Categories 0 0 0 0 0\n"
         "#\n"
         "# GRID: SqrGrid\n";
  out << "# XSTEP: " << fmt("%.6f", layout.xStep) << "\n";
  out << "# YSTEP: " << fmt("%.6f", layout.yStep) << "\n";
  out << "# NCOLS_ODD: " << layout.columns << "\n";
  out << "# NCOLS_EVEN: " << layout.columns << "\n";
  out << "# NROWS: " << layout.rows << "\n"
      << "#\n"
         "# OPERATOR: \t\n"
         "# SAMPLEID: \t\n"
         "# SCANID: \t\n"
         "#\n"
         "# HEADER: End\n";
  // phi1 Phi phi2 (radians), x, y, image quality, confidence index, phase,
  // detector signal, fit (degrees).
  char line[256];
  for (std::size_t p = 0; p < layout.pattern.size(); ++p) {
    const ExportRow* r = point_row(input, layout, p);
    double e[3], ci, fit;
    int phase;
    if (r) {
      const auto angles = written_angles(*r, options);
      for (int a = 0; a < 3; ++a) e[a] = angles[static_cast<size_t>(a)] * kPiD / 180.0;
      ci = static_cast<double>(r->used) / r->available;
      phase = 1;
      fit = r->fit;
    } else {
      e[0] = e[1] = e[2] = kAngNotIndexedAngle;
      ci = -1.0;
      phase = 0;
      fit = 0.0;
    }
    std::snprintf(line, sizeof line, "%9.5f %9.5f %9.5f %12.5f %12.5f %8.1f %6.3f %2d %6d %6.3f\n",
                  e[0], e[1], e[2], layout.xy[p][0], layout.xy[p][1], 0.0, ci, phase, 0, fit);
    out << line;
  }
}

void write_ctf(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout) {
  const auto& l = options.lattice;
  std::ostringstream text;
  text << "Channel Text File\n";
  text << "Prj\t" << project_name(input.plnName) << "\n";
  text << "Author\tpelorin-export " << kPelorinVersion << "\n";
  text << "JobMode\tGrid\n";
  text << "XCells\t" << layout.columns << "\n";
  text << "YCells\t" << layout.rows << "\n";
  text << "XStep\t" << fmt("%.4f", layout.xStep) << "\n";
  text << "YStep\t" << fmt("%.4f", layout.yStep) << "\n";
  text << "AcqE1\t0\nAcqE2\t0\nAcqE3\t0\n";
  text << "Euler angles refer to Sample Coordinate system (CS0)!\tMag\t0\tCoverage\t100\tDevice\t0"
          "\tKV\t0\tTiltAngle\t0\tTiltAxis\t0\n";
  text << "Phases\t1\n";
  // Readers that take the space group (orix) need its field after the Laue group.
  text << lattice_constants(l, ';', "\t") << '\t' << options.phaseName << '\t' << options.symmetry
       << '\t' << options.spaceGroup << "\n";
  text << "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\tBC\tBS\n";
  char line[256];
  for (std::size_t p = 0; p < layout.pattern.size(); ++p) {
    const ExportRow* r = point_row(input, layout, p);
    if (r) {
      const auto angles = written_angles(*r, options);
      std::snprintf(line, sizeof line, "1\t%.4f\t%.4f\t%d\t0\t%.4f\t%.4f\t%.4f\t%.4f\t0\t0\n",
                    layout.xy[p][0], layout.xy[p][1], r->used, angles[0], angles[1], angles[2],
                    r->fit);
    } else {
      std::snprintf(line, sizeof line,
                    "0\t%.4f\t%.4f\t0\t%d\t0.0000\t0.0000\t0.0000\t0.0000\t0\t0\n", layout.xy[p][0],
                    layout.xy[p][1], kCtfNoSolution);
    }
    text << line;
  }
  for (char ch : text.str()) {
    if (ch == '\n') out << '\r';
    out << ch;
  }
}

namespace {

constexpr const char* kUsage =
    "usage: pelorin-export FILE.pln [--result FILE_pln.res] [--format csv|ang|ctf] [-o OUT]\n"
    "                      [--grid COLUMNS --step S | --xy-from-label]\n"
    "                      [--phase-name NAME --symmetry CODE --lattice A,B,C,ALPHA,BETA,GAMMA]\n"
    "                      [--allow-stale]\n"
    "Reads FILE.pln and FILE_pln.res (beside it, or as --result names it) and writes OUT\n"
    "(default FILE.csv, FILE.ang or FILE.ctf beside the result file).\n"
    "The format is --format, else OUT's extension, else CSV; .ang and .ctf need a map\n"
    "position and a phase name.\n"
    "The symmetry code (TSL for .ang, HKL Laue group for .ctf) and the lattice come from\n"
    "the crystal of FILE.pln; given, they must agree with it.\n"
    "A FILE.pln changed after its result was written is refused unless --allow-stale.\n";

// The format a file name's extension names (any case); empty for another extension.
std::string format_of(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".csv" ? "csv" : ext == ".ang" ? "ang" : ext == ".ctf" ? "ctf" : "";
}

}  // namespace

int run_export(const std::vector<std::string>& args, std::ostream& err) {
  std::string pln, output, format;
  MapOptions options;
  RunFiles files;
  std::string problem;
  for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    double v = 0.0;
    if (take_map_option(args, i, options, problem) || take_run_option(args, i, files, problem)) {
      continue;
    } else if (a == "--format" || a == "-o" || a == "--phase-name" || a == "--symmetry" ||
               a == "--lattice") {
      if (!hasValue) {
        problem = a + " needs a value";
        break;
      }
      const std::string& value = args[++i];
      if (a == "--format") {
        format = value;
      } else if (a == "-o") {
        output = value;
      } else if (a == "--phase-name") {
        // The name is one field of a tab-separated .ctf line and one .ang header line.
        if (value.find_first_of("\t\r\n") != std::string::npos)
          problem = "--phase-name: the name may not hold tabs or line breaks";
        options.phaseName = value;
      } else if (a == "--symmetry") {
        if (!finite_number(value, v) || v < 0 || v != std::floor(v) || v > 1e6)
          problem = "--symmetry " + value + ": the symmetry code must be a whole number";
        options.symmetry = static_cast<int>(v);
      } else {
        std::vector<std::string> items;
        std::istringstream s(value);
        for (std::string item; std::getline(s, item, ',');) items.push_back(item);
        bool ok = items.size() == 6;
        for (std::size_t k = 0; ok && k < 6; ++k) {
          ok = finite_number(items[k], options.lattice[k]) && options.lattice[k] > 0.0 &&
               (k < 3 || options.lattice[k] < 180.0);
        }
        if (!ok)
          problem = "--lattice " + value +
                    ": give six numbers a,b,c,alpha,beta,gamma (lengths above 0, angles between 0 "
                    "and 180)";
        options.haveLattice = true;
      }
    } else {
      take_input_name(a, pln, problem);
    }
  }
  if (problem.empty() && (pln.size() <= 4 || pln.compare(pln.size() - 4, 4, ".pln") != 0))
    problem = "give one input file whose name ends in .pln";
  // The output's extension names the format when --format does not, and may not
  // contradict it.
  const std::string named = format_of(output);
  if (problem.empty() && format.empty()) format = named.empty() ? "csv" : named;
  if (problem.empty() && format != "csv" && format != "ang" && format != "ctf")
    problem = "--format " + format + ": the formats are csv, ang and ctf";
  if (problem.empty() && !named.empty() && named != format)
    problem = "-o " + output + ": the extension names the ." + named + " format, --format " +
              format + " another (leave one out, or make them agree)";
  if (problem.empty() && format != "csv") {
    const char* missing = options.phaseName.empty() ? "--phase-name NAME"
                          : !options.xyFromLabel && options.columns == 0
                              ? "--grid COLUMNS (or --xy-from-label)"
                          : !options.xyFromLabel && options.step == 0.0 ? "--step S"
                                                                        : nullptr;
    if (missing) problem = "the ." + format + " format needs the option " + missing;
  }
  if (!problem.empty()) {
    err << "pelorin-export: " << problem << "\n" << kUsage;
    return 2;
  }
  namespace fs = std::filesystem;
  name_run_files(pln, files);
  // Beside the result: with --result it may lie in a writable folder of its own.
  if (output.empty())
    output =
        files.resultGiven
            ? (fs::path(files.res).parent_path() / (fs::path(pln).stem().string() + "." + format))
                  .string()
            : pln.substr(0, pln.size() - 4) + "." + format;

  std::string error, note;
  if (!open_run_files(files, error)) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
  if (replaces_run_file(output, files)) {
    err << "pelorin-export: the output " << output << " would replace its own input\n";
    return 2;
  }
  if (const std::string stale = stale_result(files); !stale.empty()) {
    err << "pelorin-export: " << stale << "\n";
    return 2;
  }
  ExportInput input;
  if (!read_run_files(files, input, error)) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
  // Laue mode's orientations in double precision, where the run wrote them.
  const std::string grainName = grain_file_name(files.res);
  std::ifstream grainIn;
  std::error_code folder;
  if (input.settings.laueMode && format == "csv" && !fs::is_directory(grainName, folder))
    grainIn.open(grainName, std::ios::binary);
  if (grainIn.is_open() && !read_grain_orientations(grainIn, grainName, input, error)) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
  MapLayout layout;
  if (format != "csv" && (!resolve_phase(input, format, options, error, note) ||
                          !crystal_frame(input, format, options, error) ||
                          !map_layout(input, options, layout, error))) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
  if (!note.empty()) err << "pelorin-export: note: " << note << "\n";
  // Renamed into place only when complete: a failed export leaves no file.
  ReplacingFile file(output);
  if (format == "csv")
    write_csv(file.out(), input);
  else if (format == "ang")
    write_ang(file.out(), input, options, layout);
  else
    write_ctf(file.out(), input, options, layout);
  if (!file.commit(error)) {
    err << "pelorin-export: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pelorin
