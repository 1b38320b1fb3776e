// Exporting a result file with its crystal and pattern labels: CSV, TSL .ang, HKL .ctf.
#include "companion/export.hpp"

#include <algorithm>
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
#include "companion/version.hpp"
#include "input/load_header.hpp"
#include "input/pattern_reader.hpp"
#include "output/euler.hpp"
#include "output/result_file.hpp"

namespace pelorin {

namespace {

constexpr int kResultLineLength = 56;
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

// Smallest positive gap between the distinct values; 1 when there is none.
double smallest_step(const std::set<double>& values) {
  double step = 0.0;
  double previous = 0.0;
  bool first = true;
  for (double v : values) {
    if (!first && (step == 0.0 || v - previous < step)) step = v - previous;
    previous = v;
    first = false;
  }
  return step > 0.0 ? step : 1.0;
}

}  // namespace

bool read_export_input(std::istream& pln, const std::string& plnName, std::istream& result,
                       const std::string& resultName, ExportInput& input, std::string& error) {
  input.plnName = plnName;
  input.resultName = resultName;
  input.rows.clear();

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
  Pattern pattern;
  try {
    for (std::int64_t i = 1; i <= input.settings.numberOfPatterns; ++i) {
      std::string label;
      if (!reader.read_line(label)) break;
      reader.step_back();
      if (read_pattern(reader, pattern) == ReadStatus::kEndOfData) break;
      ExportRow row;
      row.pattern = i;
      row.label = trim(label, " \t");
      row.available = pattern.vectorCount;
      input.rows.push_back(row);
    }
  } catch (const FatalError&) {
    // A run stops at this pattern too: its result file ends before it.
  }

  std::vector<std::string> lines;
  for (std::string line; std::getline(result, line);) lines.push_back(strip_cr(line));
  const std::int64_t have = static_cast<std::int64_t>(lines.size()) - kResultHeaderLines;
  const auto patterns = static_cast<std::int64_t>(input.rows.size());
  if (lines.size() < kResultHeaderLines ||
      lines[3].find("Pelorin : Solutions for") == std::string::npos) {
    error = resultName + " is not a Pelorin result file";
    return false;
  }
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
    std::istringstream s(line);
    std::int64_t number = 0;
    int all = 0;
    if (line.size() != kResultLineLength || !(s >> number >> row.angleText[0] >> row.angleText[1] >>
                                              row.angleText[2] >> row.used >> all >> row.fitText)) {
      error = where + " is not a result line";
      return false;
    }
    if (number != row.pattern) {
      error = where + " is for pattern " + std::to_string(number) + ", expected pattern " +
              std::to_string(row.pattern) + ": the result file does not belong to " + plnName;
      return false;
    }
    if (all != row.available) {
      error = where + " gives pattern " + std::to_string(number) + " " + std::to_string(all) +
              " vectors, " + plnName + " " + std::to_string(row.available) +
              ": the result file does not belong to it";
      return false;
    }
    for (std::size_t a = 0; a < 3; ++a) row.angles[a] = std::atof(row.angleText[a].c_str());
    row.fit = std::atof(row.fitText.c_str());
    row.solved = row.used > 0;
  }
  return true;
}

std::array<double, 4> quaternion_from_matrix(const double g[3][3]) {
  // Four times the squares of q0..q3, from the trace and the diagonal.
  const double t[4] = {1.0 + g[0][0] + g[1][1] + g[2][2], 1.0 + g[0][0] - g[1][1] - g[2][2],
                       1.0 - g[0][0] + g[1][1] - g[2][2], 1.0 - g[0][0] - g[1][1] + g[2][2]};
  const int k = static_cast<int>(std::max_element(t, t + 4) - t);
  // Divide by the largest term only: its square root is at least 1.
  const double r = std::sqrt(t[k]);
  const double f = 0.5 / r;
  // Off-diagonal sums and differences of g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x.
  const double d1 = g[1][2] - g[2][1], d2 = g[2][0] - g[0][2], d3 = g[0][1] - g[1][0];
  const double s12 = g[0][1] + g[1][0], s13 = g[0][2] + g[2][0], s23 = g[1][2] + g[2][1];
  std::array<double, 4> q;
  switch (k) {
    case 0:
      q = {0.5 * r, d1 * f, d2 * f, d3 * f};
      break;
    case 1:
      q = {d1 * f, 0.5 * r, s12 * f, s13 * f};
      break;
    case 2:
      q = {d2 * f, s12 * f, 0.5 * r, s23 * f};
      break;
    default:
      q = {d3 * f, s13 * f, s23 * f, 0.5 * r};
      break;
  }
  if (q[0] < 0.0)
    for (double& c : q) c = -c;
  // Renormalise: the angles of a result line carry two decimals only.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= n;
  return q;
}

bool map_layout(const ExportInput& input, const MapOptions& options, MapLayout& layout,
                std::string& error) {
  const auto n = static_cast<std::int64_t>(input.rows.size());
  layout.xy.clear();
  if (n == 0) {
    error = input.plnName + " holds no pattern to place on a map";
    return false;
  }
  if (options.xyFromLabel) {
    std::set<double> xs, ys;
    for (const ExportRow& row : input.rows) {
      const std::vector<double> v = label_numbers(row.label);
      if (v.size() < 2) {
        error = "the label of pattern " + std::to_string(row.pattern) + " (\"" + row.label +
                "\") does not hold two numbers for its map position";
        return false;
      }
      layout.xy.push_back({v[0], v[1]});
      xs.insert(v[0]);
      ys.insert(v[1]);
    }
    layout.columns = static_cast<int>(xs.size());
    layout.rows = static_cast<int>(ys.size());
    layout.xStep = options.step > 0.0 ? options.step : smallest_step(xs);
    layout.yStep = options.step > 0.0 ? options.step : smallest_step(ys);
    return true;
  }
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
  for (std::int64_t k = 0; k < n; ++k)
    layout.xy.push_back({static_cast<double>(k % options.columns) * options.step,
                         static_cast<double>(k / options.columns) * options.step});
  return true;
}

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
  out << "# angles: Bunge phi1 Phi phi2 in degrees as in the result file; q: quaternion of g"
         " (sample -> crystal), scalar first, q0 >= 0, v_crystal = q* v_sample q\n";
  out << "pattern,label,phi1,Phi,phi2,q0,q1,q2,q3,used,available,fit,solved\n";
  for (const ExportRow& r : input.rows) {
    out << r.pattern << ',' << csv_field(r.label) << ',';
    if (r.solved) {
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
  out << "# LatticeConstants      " << fmt("%.3f", l[0]) << ' ' << fmt("%.3f", l[1]) << ' '
      << fmt("%.3f", l[2]) << "  " << fmt("%.3f", l[3]) << ' ' << fmt("%.3f", l[4]) << ' '
      << fmt("%.3f", l[5]) << "\n";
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
  for (std::size_t k = 0; k < input.rows.size(); ++k) {
    const ExportRow& r = input.rows[k];
    double e[3], ci, fit;
    int phase;
    if (r.solved) {
      for (int a = 0; a < 3; ++a) e[a] = r.angles[static_cast<size_t>(a)] * kPiD / 180.0;
      ci = static_cast<double>(r.used) / r.available;
      phase = 1;
      fit = r.fit;
    } else {
      e[0] = e[1] = e[2] = kAngNotIndexedAngle;
      ci = -1.0;
      phase = 0;
      fit = 0.0;
    }
    std::snprintf(line, sizeof line, "%9.5f %9.5f %9.5f %12.5f %12.5f %8.1f %6.3f %2d %6d %6.3f\n",
                  e[0], e[1], e[2], layout.xy[k][0], layout.xy[k][1], 0.0, ci, phase, 0, fit);
    out << line;
  }
}

void write_ctf(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout) {
  const auto& l = options.lattice;
  out << "Channel Text File\n";
  out << "Prj\t" << input.plnName << "\n";
  out << "Author\tpelorin-export " << kPelorinVersion << "\n";
  out << "JobMode\tGrid\n";
  out << "XCells\t" << layout.columns << "\n";
  out << "YCells\t" << layout.rows << "\n";
  out << "XStep\t" << fmt("%.4f", layout.xStep) << "\n";
  out << "YStep\t" << fmt("%.4f", layout.yStep) << "\n";
  out << "AcqE1\t0\nAcqE2\t0\nAcqE3\t0\n";
  out << "Euler angles refer to Sample Coordinate system (CS0)!\tMag\t0\tCoverage\t100\tDevice\t0"
         "\tKV\t0\tTiltAngle\t0\tTiltAxis\t0\n";
  out << "Phases\t1\n";
  out << fmt("%.3f", l[0]) << ';' << fmt("%.3f", l[1]) << ';' << fmt("%.3f", l[2]) << '\t'
      << fmt("%.3f", l[3]) << ';' << fmt("%.3f", l[4]) << ';' << fmt("%.3f", l[5]) << '\t'
      << options.phaseName << '\t' << options.symmetry << "\n";
  out << "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\tBC\tBS\n";
  char line[256];
  for (std::size_t k = 0; k < input.rows.size(); ++k) {
    const ExportRow& r = input.rows[k];
    if (r.solved) {
      std::snprintf(line, sizeof line, "1\t%.4f\t%.4f\t%d\t0\t%.4f\t%.4f\t%.4f\t%.4f\t0\t0\n",
                    layout.xy[k][0], layout.xy[k][1], r.used, r.angles[0], r.angles[1], r.angles[2],
                    r.fit);
    } else {
      std::snprintf(line, sizeof line,
                    "0\t%.4f\t%.4f\t0\t%d\t0.0000\t0.0000\t0.0000\t0.0000\t0\t0\n", layout.xy[k][0],
                    layout.xy[k][1], kCtfNoSolution);
    }
    out << line;
  }
}

namespace {

constexpr const char* kUsage =
    "usage: pelorin-export FILE.pln [--format csv|ang|ctf] [-o OUT]\n"
    "                      [--grid COLUMNS --step S | --xy-from-label]\n"
    "                      [--phase-name NAME --symmetry CODE --lattice A,B,C,ALPHA,BETA,GAMMA]\n"
    "Reads FILE.pln and FILE_pln.res and writes OUT (default FILE.csv, FILE.ang or FILE.ctf).\n"
    "CSV is the default format; .ang and .ctf need a map position and the phase options\n"
    "(--symmetry: the TSL symmetry code for .ang, the HKL Laue group for .ctf).\n";

bool parse_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

int run_export(const std::vector<std::string>& args, std::ostream& err) {
  std::string pln, output, format;
  MapOptions options;
  std::string problem;
  for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    double v = 0.0;
    if (a == "--xy-from-label") {
      options.xyFromLabel = true;
    } else if (a == "--format" || a == "-o" || a == "--grid" || a == "--step" ||
               a == "--phase-name" || a == "--symmetry" || a == "--lattice") {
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
        options.phaseName = value;
      } else if (a == "--grid") {
        if (!parse_number(value, v) || v < 1 || v != std::floor(v) || v > 1e9)
          problem =
              "--grid " + value + ": the number of columns must be a whole number of at least 1";
        options.columns = static_cast<int>(v);
      } else if (a == "--step") {
        if (!parse_number(value, v) || v <= 0)
          problem = "--step " + value + ": the step must be positive";
        options.step = v;
      } else if (a == "--symmetry") {
        if (!parse_number(value, v) || v < 0 || v != std::floor(v) || v > 1e6)
          problem = "--symmetry " + value + ": the symmetry code must be a whole number";
        options.symmetry = static_cast<int>(v);
      } else {
        std::vector<std::string> items;
        std::istringstream s(value);
        for (std::string item; std::getline(s, item, ',');) items.push_back(item);
        bool ok = items.size() == 6;
        for (std::size_t k = 0; ok && k < 6; ++k) {
          ok = parse_number(items[k], options.lattice[k]) && options.lattice[k] > 0.0 &&
               (k < 3 || options.lattice[k] < 180.0);
        }
        if (!ok)
          problem = "--lattice " + value +
                    ": give six numbers a,b,c,alpha,beta,gamma (lengths above 0, angles between 0 "
                    "and 180)";
        options.haveLattice = true;
      }
    } else if (!a.empty() && a[0] == '-') {
      problem = "unknown option " + a;
    } else if (pln.empty()) {
      pln = a;
    } else {
      problem = "more than one input file (" + pln + ", " + a + ")";
    }
  }
  if (problem.empty() && (pln.size() <= 4 || pln.compare(pln.size() - 4, 4, ".pln") != 0))
    problem = "give one input file whose name ends in .pln";
  if (problem.empty() && format.empty()) {
    const std::string ext = std::filesystem::path(output).extension().string();
    format = ext == ".ang" ? "ang" : ext == ".ctf" ? "ctf" : "csv";
  }
  if (problem.empty() && format != "csv" && format != "ang" && format != "ctf")
    problem = "--format " + format + ": the formats are csv, ang and ctf";
  if (problem.empty() && format != "csv") {
    const char* missing = options.phaseName.empty() ? "--phase-name NAME"
                          : options.symmetry < 0    ? "--symmetry CODE"
                          : !options.haveLattice    ? "--lattice A,B,C,ALPHA,BETA,GAMMA"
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
  if (output.empty()) output = pln.substr(0, pln.size() - 4) + "." + format;

  const std::string res = result_file_name(pln);
  std::ifstream plnIn(pln, std::ios::binary), resIn(res, std::ios::binary);
  if (!plnIn || std::filesystem::is_directory(pln)) {
    err << "pelorin-export: cannot open " << pln << "\n";
    return 2;
  }
  if (!resIn || std::filesystem::is_directory(res)) {
    err << "pelorin-export: cannot open " << res << " (run pelorin " << pln << " first)\n";
    return 2;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(output, pln, ec) ||
      std::filesystem::equivalent(output, res, ec)) {
    err << "pelorin-export: the output " << output << " would replace its own input\n";
    return 2;
  }
  ExportInput input;
  std::string error;
  if (!read_export_input(plnIn, pln, resIn, res, input, error)) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
  MapLayout layout;
  if (format != "csv" && !map_layout(input, options, layout, error)) {
    err << "pelorin-export: " << error << "\n";
    return 2;
  }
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
