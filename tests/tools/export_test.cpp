// pelorin-export: the .ang and .ctf files open in readers written from each format's
// published layout, the quaternion reproduces the orientation matrix, and bad input
// leaves no file behind.
#include "companion/export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "companion/simulate.hpp"
#include "output/euler.hpp"
#include "run/program.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::make_scratch_dir;
using testing_support::slurp;
using testing_support::split_lines;

constexpr double kPi = std::numbers::pi;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) items.push_back(item);
  return items;
}

// TSL .ang: '#' header lines of "KEY value" (the grid keys end in a colon), then
// ten blank-separated columns: phi1 Phi phi2 (radians), x, y, image quality,
// confidence index, phase, detector signal, fit.
struct AngFile {
  std::multimap<std::string, std::string> header;
  std::vector<std::vector<double>> rows;
  std::string value(const std::string& key) const {
    const auto it = header.find(key);
    return it == header.end() ? std::string("<missing>") : it->second;
  }
};

AngFile read_ang(const std::string& text) {
  AngFile f;
  for (const std::string& line : split_lines(text)) {
    if (line.rfind("#", 0) == 0) {
      std::istringstream s(line.substr(1));
      std::string key, rest;
      s >> key;
      if (!key.empty() && key.back() == ':') key.pop_back();
      std::getline(s, rest);
      const auto first = rest.find_first_not_of(" \t");
      f.header.emplace(key, first == std::string::npos ? "" : rest.substr(first));
      continue;
    }
    std::istringstream s(line);
    std::vector<double> row;
    for (double v; s >> v;) row.push_back(v);
    f.rows.push_back(row);
  }
  return f;
}

// HKL .ctf: "Channel Text File", tab-separated "Key<TAB>value" lines, "Phases<TAB>n",
// n phase lines (a;b;c, alpha;beta;gamma, name, Laue group), the column heads,
// then one tab-separated row per point, angles in degrees.
struct CtfFile {
  bool crlf = true;  // every line ends in CR-LF
  std::string magic;
  std::map<std::string, std::string> header;
  std::vector<std::vector<std::string>> phases;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

CtfFile read_ctf(const std::string& text) {
  CtfFile f;
  auto lines = split_lines(text);
  f.crlf = !text.empty() && text.back() == '\n';
  for (std::string& line : lines) {
    f.crlf = f.crlf && !line.empty() && line.back() == '\r';
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  std::size_t k = 0;
  if (k < lines.size()) f.magic = lines[k++];
  for (; k < lines.size(); ++k) {
    const auto items = split(lines[k], '\t');
    if (items.size() >= 2) f.header[items[0]] = items[1];
    if (!items.empty() && items[0] == "Phases") break;
  }
  const int phases = std::atoi(f.header["Phases"].c_str());
  for (int p = 0; p < phases && ++k < lines.size(); ++p) f.phases.push_back(split(lines[k], '\t'));
  if (++k < lines.size()) f.columns = split(lines[k], '\t');
  while (++k < lines.size()) f.rows.push_back(split(lines[k], '\t'));
  return f;
}

// Six patterns of the default cubic crystal with the given labels, pattern 5 with
// two vectors only (unsolved).
std::string map_file(const std::vector<std::string>& labels) {
  RunSettings settings;
  CrystalModel crystal;
  load_model_text("", settings, crystal);
  SimulationOptions options;
  options.sigmaDegrees = 0.2;
  SimRandom random(17);
  const auto directions = distinct_directions(crystal);
  std::ostringstream pln;
  pln << "# a map\r\n_PatternData\r\n";
  for (std::size_t i = 1; i <= labels.size(); ++i) {
    SimulatedPattern p = simulate_pattern(directions, options, random);
    if (i == 5) p.vectors.resize(2);
    pln << labels[i - 1] << "\r\n" << p.vectors.size() << "\r\n";
    for (const Vec3& v : p.vectors) pln << v.x << " " << v.y << " " << v.z << "\r\n";
  }
  return pln.str();
}

// A 3 x 2 map in raster order, labels "x=.. y=.." (one with a comma and quotation marks).
std::string map_file() {
  return map_file({"  x=0 y=0  ", "grain \"A\", x=0.5 y=0", "  x=1 y=0  ", "  x=0 y=0.5  ",
                   "  x=0.5 y=0.5  ", "  x=1 y=0.5  "});
}

class Export : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("pelorin-export");
    ASSERT_FALSE(dir_.empty());
    input_ = dir_ / "map.pln";
    std::ofstream(input_, std::ios::binary) << map_file();
    std::istringstream in;
    std::ostringstream out;
    ASSERT_EQ(run_program({input_.string()}, in, out), 0);
    res_ = dir_ / "map_pln.res";
  }
  void TearDown() override { fs::remove_all(dir_); }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), input_.string());
    err_.str("");
    return run_export(args, err_);
  }
  // The result lines of a run (default: the map's), split into their items.
  std::vector<std::vector<std::string>> result_lines(const fs::path& res = {}) const {
    std::vector<std::vector<std::string>> lines;
    const auto all = split_lines(slurp(res.empty() ? res_ : res));
    for (std::size_t k = 8; k < all.size(); ++k) {
      std::istringstream s(all[k]);
      std::vector<std::string> items;
      for (std::string item; s >> item;) items.push_back(item);
      lines.push_back(items);
    }
    return lines;
  }
  // Files in the scratch folder other than the input and its result.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "map.pln" && n != "map_pln.res") names.push_back(n);
    }
    return names;
  }

  fs::path dir_, input_, res_;
  std::ostringstream err_;
};

const std::vector<std::string> kPhase = {"--phase-name", "Copper", "--lattice",
                                         "3.615,3.615,3.615,90,90,90"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Export, AngOpensWithItsHeaderAndMarksTheUnsolvedPoint) {
  ASSERT_EQ(
      run(with({"--format", "ang", "--grid", "3", "--step", "0.5", "--symmetry", "43"}, kPhase)), 0)
      << err_.str();
  const AngFile f = read_ang(slurp(dir_ / "map.ang"));
  EXPECT_EQ(f.value("Phase"), "1");
  EXPECT_EQ(f.value("MaterialName"), "Copper");
  EXPECT_EQ(f.value("Symmetry"), "43");
  EXPECT_EQ(f.value("LatticeConstants"), "3.615 3.615 3.615  90.000 90.000 90.000");
  EXPECT_EQ(f.value("NumberFamilies"), "4");
  EXPECT_EQ(f.header.count("hklFamilies"), 4u);
  EXPECT_EQ(f.value("GRID"), "SqrGrid");
  EXPECT_DOUBLE_EQ(std::stod(f.value("XSTEP")), 0.5);
  EXPECT_DOUBLE_EQ(std::stod(f.value("YSTEP")), 0.5);
  EXPECT_EQ(f.value("NCOLS_ODD"), "3");
  EXPECT_EQ(f.value("NCOLS_EVEN"), "3");
  EXPECT_EQ(f.value("NROWS"), "2");

  const auto res = result_lines();
  ASSERT_EQ(f.rows.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const auto& r = f.rows[k];
    ASSERT_EQ(r.size(), 10u) << "row " << k + 1;
    EXPECT_DOUBLE_EQ(r[3], 0.5 * static_cast<double>(k % 3)) << "x, row-major";
    EXPECT_DOUBLE_EQ(r[4], 0.5 * static_cast<double>(k / 3)) << "y, row-major";
    if (k == 4) {
      EXPECT_NEAR(r[0], 4 * kPi, 1e-5);
      EXPECT_NEAR(r[1], 4 * kPi, 1e-5);
      EXPECT_NEAR(r[2], 4 * kPi, 1e-5);
      EXPECT_EQ(r[6], -1.0) << "confidence index of a point not indexed";
      EXPECT_EQ(r[7], 0.0) << "phase";
      continue;
    }
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(r[static_cast<size_t>(a)],
                  std::stod(res[k][static_cast<size_t>(a + 1)]) * kPi / 180, 1e-5)
          << "radians, row " << k + 1;
    EXPECT_EQ(r[7], 1.0) << "phase";
    EXPECT_NEAR(r[6], std::stod(res[k][4]) / std::stod(res[k][5]), 1e-3) << "used / available";
    EXPECT_NEAR(r[9], std::stod(res[k][6]), 1e-3) << "fit";
  }
}

// Labels out of raster order and unevenly spaced (x = 0, 0.5, 1.5: the step is the
// smallest gap), leaving two positions empty; an input name holding "Phases"; the
// Laue group and lattice taken from the crystal.
TEST_F(Export, CtfOpensWithItsHeaderAndPlacesEachPatternByItsLabel) {
  const std::vector<std::array<double, 2>> at = {{1.5, 0.5}, {0, 0},   {0.5, 0.5},
                                                 {1.5, 0},   {0, 0.5}, {0.5, 0}};
  std::vector<std::string> labels;
  for (const auto& p : at) {
    std::ostringstream label;
    label << "x=" << p[0] << " y=" << p[1];
    labels.push_back(label.str());
  }
  labels[1] = "grain \"A\", " + labels[1];
  const fs::path pln = dir_ / "Phases 2.pln";
  std::ofstream(pln, std::ios::binary) << map_file(labels);
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({pln.string()}, in, out), 0);
  const fs::path ctf = dir_ / "out.ctf";
  ASSERT_EQ(
      run_export({pln.string(), "-o", ctf.string(), "--xy-from-label", "--phase-name", "Copper"},
                 err_),
      0)
      << err_.str();

  const CtfFile f = read_ctf(slurp(ctf));
  EXPECT_TRUE(f.crlf) << "CR-LF line ends throughout";
  EXPECT_EQ(f.magic, "Channel Text File");
  EXPECT_EQ(f.header.at("Prj"), "phases_2.pln") << "no header key in the project name";
  EXPECT_EQ(f.header.at("JobMode"), "Grid");
  EXPECT_EQ(f.header.at("XCells"), "4");
  EXPECT_EQ(f.header.at("YCells"), "2");
  EXPECT_DOUBLE_EQ(std::stod(f.header.at("XStep")), 0.5) << "the smallest gap";
  EXPECT_DOUBLE_EQ(std::stod(f.header.at("YStep")), 0.5);
  ASSERT_EQ(f.phases.size(), 1u);
  ASSERT_EQ(f.phases[0].size(), 5u);
  const auto lengths = split(f.phases[0][0], ';');
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_TRUE(lengths[0] == lengths[1] && lengths[1] == lengths[2]) << f.phases[0][0];
  EXPECT_EQ(f.phases[0][1], "90.000;90.000;90.000");
  EXPECT_EQ(f.phases[0][2], "Copper");
  EXPECT_EQ(f.phases[0][3], "11") << "m-3m from the 24 rotations";
  EXPECT_EQ(f.phases[0][4], "221") << "Pm-3m: the header records no space group";
  EXPECT_EQ(f.columns, (std::vector<std::string>{"Phase", "X", "Y", "Bands", "Error", "Euler1",
                                                 "Euler2", "Euler3", "MAD", "BC", "BS"}));

  const auto res = result_lines(dir_ / "Phases 2_pln.res");
  ASSERT_EQ(f.rows.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) {
    const auto& r = f.rows[k];
    ASSERT_EQ(r.size(), 11u);
    const double x = 0.5 * static_cast<double>(k % 4), y = 0.5 * static_cast<double>(k / 4);
    EXPECT_DOUBLE_EQ(std::stod(r[1]), x) << "rows by y, then x";
    EXPECT_DOUBLE_EQ(std::stod(r[2]), y);
    const auto p = static_cast<std::size_t>(
        std::find(at.begin(), at.end(), std::array<double, 2>{x, y}) - at.begin());
    if (p == at.size() || p == 4) {
      EXPECT_EQ(r[0], "0") << "phase 0: not indexed (empty position or pattern 5) at " << x << " "
                           << y;
      EXPECT_EQ(r[3], "0");
      EXPECT_NE(r[4], "0") << "an error code";
      continue;
    }
    EXPECT_EQ(r[0], "1");
    EXPECT_EQ(r[3], res[p][4]) << "bands = used vectors of pattern " << p + 1;
    EXPECT_EQ(r[4], "0");
    for (int a = 0; a < 3; ++a)
      EXPECT_DOUBLE_EQ(std::stod(r[static_cast<size_t>(5 + a)]),
                       std::stod(res[p][static_cast<size_t>(1 + a)]))
          << "degrees, as in the result line of pattern " << p + 1;
    EXPECT_DOUBLE_EQ(std::stod(r[8]), std::stod(res[p][6])) << "MAD = fit";
  }
}

// Each bad input: exit status 2, a message naming the fault, no output file.
TEST_F(Export, BadInputLeavesNoFile) {
  // Result files that belong to another .pln: one pattern fewer; the same count with
  // other vector counts; the pattern numbers out of order.
  const auto three_vector_file = [](int patterns, const std::string& label) {
    std::string text = "_PatternData\n";
    for (int i = 0; i < patterns; ++i) text += label + "\n3\n1 0 0\n0 1 0\n0 0 1\n";
    return text;
  };
  // The map's result file, its title naming `name` in place of map.pln.
  const auto result_for = [mapResult = slurp(res_)](const std::string& name) {
    std::string text = mapResult;
    const std::size_t at = text.find("map.pln");
    return text.replace(at, 7, name);
  };
  std::ofstream(dir_ / "shorter.pln", std::ios::binary) << three_vector_file(5, "p");
  std::ofstream(dir_ / "shorter_pln.res", std::ios::binary) << result_for("shorter.pln");
  std::ofstream(dir_ / "other.pln", std::ios::binary) << three_vector_file(6, "p");
  std::ofstream(dir_ / "other_pln.res", std::ios::binary) << result_for("other.pln");
  std::string swapped = result_for("swapped.pln");
  const std::size_t first = swapped.find("\n          1 ") + 1;
  swapped[first + 10] = '7';
  std::ofstream(dir_ / "swapped.pln", std::ios::binary) << map_file();
  std::ofstream(dir_ / "swapped_pln.res", std::ios::binary) << swapped;
  // The same patterns as map.pln, but its result file is map.pln's.
  std::ofstream(dir_ / "renamed.pln", std::ios::binary) << map_file();
  std::ofstream(dir_ / "renamed_pln.res", std::ios::binary) << result_for("map.pln");
  std::istringstream in;
  std::ostringstream out;
  const auto indexed = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return run_program({(dir_ / name).string()}, in, out);
  };
  ASSERT_EQ(indexed("nolabel.pln", three_vector_file(1, "first")), 0);
  // x = 0, 0.4, 1: a step of 0.4 puts 1 between two positions; two labels on (1, 1).
  ASSERT_EQ(indexed("between.pln", map_file({"0 0", "0.4 0", "1 0", "0 1", "0.4 1", "1 1"})), 0);
  ASSERT_EQ(indexed("twice.pln", map_file({"0 0", "1 0", "2 0", "0 1", "1 1", "1,1"})), 0);

  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shorter.pln", {}, "holds 6 result lines, but"},
      {"other.pln", {}, "gives pattern 1 8 vectors"},
      {"swapped.pln", {}, "is for pattern 7, expected pattern 1"},
      {"map.pln",
       with({"--format", "ang", "--grid", "4", "--step", "1", "--symmetry", "43"}, kPhase),
       "a grid of 4 columns does not fit the 6 patterns"},
      {"map.pln",
       with({"--format", "ang", "--grid", "12", "--step", "1", "--symmetry", "43"}, kPhase),
       "does not fit"},
      {"renamed.pln",
       {},
       "holds the results of " + (dir_ / "map.pln").string() + ", not of " +
           (dir_ / "renamed.pln").string()},
      {"nolabel.pln", with({"--format", "ctf", "--xy-from-label", "--symmetry", "11"}, kPhase),
       "(\"first\") does not hold two numbers"},
      {"between.pln",
       {"--format", "ctf", "--xy-from-label", "--phase-name", "Cu"},
       "pattern 3 (\"1 0\") lies between grid positions"},
      {"twice.pln",
       {"--format", "ang", "--xy-from-label", "--phase-name", "Cu"},
       "pattern 5 (\"1 1\") and pattern 6 (\"1,1\") name one map position"},
      {"map.pln",
       with({"--format", "ctf", "--grid", "3", "--step", "1", "--symmetry", "43"}, kPhase),
       "--symmetry 43 is not an HKL Laue group (1 to 11)"},
      {"map.pln",
       with({"--format", "ang", "--grid", "3", "--step", "1", "--symmetry", "11"}, kPhase),
       "--symmetry 11 is not a TSL symmetry code"},
      {"map.pln",
       with({"--format", "ang", "--grid", "3", "--step", "1", "--symmetry", "62"}, kPhase),
       "--symmetry 62 (Laue class 6/mmm) contradicts the crystal of"},
      {"map.pln",
       {"--format", "ctf", "--grid", "3", "--step", "1", "--phase-name", "Cu", "--lattice",
        "3.2,3.2,5.2,90,90,120"},
       "--lattice 3.2,3.2,5.2,90,90,120 contradicts the basis of"},
      {"map.pln",
       {"--format", "ctf", "--grid", "3", "--step", "1", "--phase-name", "C\tu"},
       "may not hold tabs or line breaks"},
      {"map.pln",
       {"--format", "ang", "--grid", "3", "--step", "1", "--symmetry", "43"},
       "--phase-name"},
      {"map.pln", with({"--format", "ctf", "--step", "1", "--symmetry", "11"}, kPhase), "--grid"},
      {"map.pln", with({"--format", "ctf", "--grid", "3", "--symmetry", "11"}, kPhase), "--step"},
      {"map.pln", {"--lattice", "1,2,3"}, "six numbers"},
      {"map.pln", {"--lattice", "1,1,1,90,90,90,90"}, "six numbers"},
      {"map.pln", {"--lattice", "1,1,0,90,90,90"}, "lengths above 0"},
      {"map.pln", {"--lattice", "1,1,1,90,190,90"}, "angles between 0 and 180"},
      {"map.pln", {"--format", "xml"}, "the formats are csv, ang and ctf"},
      {"map.pln",
       with({"--format", "ang", "-o", (dir_ / "out.ctf").string(), "--grid", "3", "--step", "1"},
            kPhase),
       "out.ctf: the extension names the .ctf format, --format ang another"},
      {"map.pln",
       {"--format", "ctf", "-o", (dir_ / "out.CSV").string()},
       "the extension names the .csv format"},
      {"missing.pln", {}, "cannot open"},
      {"map.pln", {"-o", (dir_ / "map_pln.res").string()}, "would replace its own input"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), (dir_ / c.input).string());
    std::ostringstream err;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(run_export(args, err), 2) << c.input << " " << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    std::size_t after = 0;
    for (const auto& e : fs::directory_iterator(dir_)) after += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(after, files) << "no file, partial or whole, for " << c.message;
  }
}

TEST_F(Export, OutputReplacesAnOldFileOnlyWhenComplete) {
  const fs::path ang = dir_ / "map.ang";
  std::ofstream(ang) << "old\n";
  const std::vector<std::string> args = {
      "--format", "ang",          "--step", "1",         "--symmetry",
      "43",       "--phase-name", "Cu",     "--lattice", "1,1,1,90,90,90"};
  ASSERT_EQ(run(with(args, {"--grid", "5"})), 2);
  EXPECT_EQ(slurp(ang), "old\n") << "a failed export keeps the old file";
  ASSERT_EQ(run(with(args, {"--grid", "3"})), 0) << err_.str();
  EXPECT_EQ(slurp(ang).rfind("# HEADER: Start", 0), 0u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"map.ang"}) << "no temporary file is left";
}

// The phase of .ang and .ctf: the lattice to the digits the basis gives, and the
// .ctf space group the header's comment records when it is of the crystal's Laue
// class, else the class's own (Pm-3m), with a note.
TEST_F(Export, PhaseTakesTheHeadersDigitsAndSpaceGroup) {
  struct Case {
    std::string comment;  // before the crystal
    double a;
    std::string ang, ctf;  // the lattice lines' values
    std::string spaceGroup, note;
  };
  const std::string fcc =
      "# Space group F m -3 m (No. 225), Laue class m-3m, 24 proper rotations\n";
  const Case cases[] = {
      {fcc, 3.6149, "3.6149 3.6149 3.6149  90.000 90.000 90.000",
       "3.6149;3.6149;3.6149\t90.000;90.000;90.000", "225", ""},
      {"", 0.36149, "0.36149 0.36149 0.36149  90.000 90.000 90.000",
       "0.36149;0.36149;0.36149\t90.000;90.000;90.000", "221", ""},
      {"# Space group P 63/m m c (No. 194), Laue class 6/mmm, 12 proper rotations\n", 12.34567,
       "12.3457 12.3457 12.3457  90.000 90.000 90.000",
       "12.3457;12.3457;12.3457\t90.000;90.000;90.000", "221",
       "records space group No. 194 of Laue class 6/mmm, not of the crystal's m-3m: space group "
       "221 is written"},
  };
  for (const Case& c : cases) {
    std::ostringstream header;
    header << c.comment << "_LatticeBasis\n"
           << c.a << " 0 0\n0 " << c.a << " 0\n0 0 " << c.a << "\n";
    std::ofstream(input_, std::ios::binary) << header.str() << map_file();
    std::istringstream in;
    std::ostringstream out;
    ASSERT_EQ(run_program({input_.string()}, in, out), 0);
    const std::vector<std::string> map = {"--grid", "3", "--step", "1", "--phase-name", "Cu"};
    ASSERT_EQ(run(with({"--format", "ang"}, map)), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(read_ang(slurp(dir_ / "map.ang")).value("LatticeConstants"), c.ang);
    ASSERT_EQ(run(with({"--format", "ctf"}, map)), 0) << err_.str();
    EXPECT_EQ(err_.str().empty(), c.note.empty()) << err_.str();
    EXPECT_NE(err_.str().find(c.note), std::string::npos) << err_.str();
    const CtfFile f = read_ctf(slurp(dir_ / "map.ctf"));
    ASSERT_EQ(f.phases.size(), 1u);
    ASSERT_EQ(f.phases[0].size(), 5u);
    EXPECT_EQ(f.phases[0][0] + "\t" + f.phases[0][1], c.ctf);
    EXPECT_EQ(f.phases[0][4], c.spaceGroup) << c.comment;
  }
}

// A header rewritten after the run (another crystal) makes the result stale: its
// orientations are refused, not labelled with the new crystal, unless --allow-stale.
TEST_F(Export, AResultOlderThanItsInputIsRefused) {
  const auto written = fs::last_write_time(res_);
  std::ofstream(input_, std::ios::binary)
      << "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 1 0 180\n"
      << map_file();
  fs::last_write_time(input_, written + std::chrono::seconds(10));
  for (const char* format : {"csv", "ang"}) {
    EXPECT_EQ(run({"--format", format, "--grid", "3", "--step", "1", "--phase-name", "X"}), 2);
    EXPECT_NE(err_.str().find(input_.string() + " was changed 10 s after its result " +
                              res_.string() + " was written"),
              std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("run pelorin " + input_.string() + " again, or give --allow-stale"),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << format;
  }
  ASSERT_EQ(run({"--allow-stale"}), 0) << err_.str();
  EXPECT_TRUE(fs::exists(dir_ / "map.csv"));
  // As old as the result (a copy made in the same instant) is not stale.
  fs::last_write_time(input_, written);
  EXPECT_EQ(run({}), 0) << err_.str();
}

// A result written into another folder (pelorin-parallel --result-dir, the input's
// folder read-only) is exported through --result; the output goes beside it.
TEST_F(Export, ResultNamedByResultGoesBesideIt) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  fs::remove(res_);
  std::istringstream in;
  std::ostringstream console;
  ASSERT_EQ(run_parallel_program({"--result-dir", out.string(), input_.string(), "1"}, in, console),
            0)
      << console.str();
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.str().find("cannot open " + res_.string() + " (run pelorin " + input_.string() +
                            " first, or give --result)"),
            std::string::npos)
      << err_.str();
  const fs::path res = out / "map_pln.res";
  ASSERT_EQ(run({"--result", res.string()}), 0) << err_.str();
  EXPECT_TRUE(fs::exists(out / "map.csv"));
  EXPECT_NE(
      slurp(out / "map.csv").find("# input: " + input_.string() + "; results: " + res.string()),
      std::string::npos);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"out"}) << "nothing beside the input";
  EXPECT_EQ(run({"--result", (out / "missing_pln.res").string()}), 2);
  EXPECT_NE(err_.str().find("cannot open " + (out / "missing_pln.res").string() + "\n"),
            std::string::npos)
      << err_.str();
}

// The CSV records complete pair matching when the header turned it on, and
// says nothing of it otherwise.
TEST_F(Export, CsvRecordsCompletePairMatchingOnlyWhenOn) {
  ASSERT_EQ(run({}), 0) << err_.str();
  EXPECT_EQ(slurp(dir_ / "map.csv").find("complete pair matching"), std::string::npos);
  std::ofstream(input_, std::ios::binary) << "_CompletePairMatching\n1\n" << map_file();
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({input_.string()}, in, out), 0);
  ASSERT_EQ(run({}), 0) << err_.str();
  EXPECT_NE(slurp(dir_ / "map.csv").find("\n# complete pair matching: 1\n"), std::string::npos);
}

// Laue mode: the CSV has a row per grain (the unsolved pattern as ever), with
// the grain column, its angles and quaternion from the grain file in double
// precision (from the result file's angles without one); the .ang map a point
// per pattern, from its first grain. A result or grain file whose lines do not
// follow the patterns exports nothing.
TEST(ExportLaue, ARowPerGrainAndAPointPerPattern) {
  const testing_support::ScratchDir dir("export-laue");
  const fs::path input = dir.path() / "grains.pln";
  fs::copy_file(fs::path(PELORIN_TEST_DATA) / "laue" / "cubic_grains.pln", input);
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(run_program({input.string()}, in, out), 0);
  const fs::path res = dir.path() / "grains_pln.res";
  const fs::path grainFile = dir.path() / "grains_pln.grains";
  const std::string result = slurp(res);
  const std::string grainText = slurp(grainFile);
  std::vector<std::vector<std::string>> lines;  // the result lines' items
  const auto all = split_lines(result);
  for (std::size_t k = 8; k < all.size(); ++k) {
    std::istringstream s(all[k]);
    lines.emplace_back();
    for (std::string item; s >> item;) lines.back().push_back(item);
  }
  std::vector<std::vector<double>> quaternions;  // the grain file's, a row per grain
  for (const std::string& line : split_lines(grainText)) {
    if (line.rfind("#", 0) == 0) continue;
    std::istringstream s(line);
    quaternions.emplace_back();
    for (double v; s >> v;) quaternions.back().push_back(v);
  }

  // With the grain file, then without it.
  for (const bool exact : {true, false}) {
    if (!exact) fs::remove(grainFile);
    ASSERT_EQ(run_export({input.string()}, err), 0) << err.str();
    const std::string csv = slurp(dir.path() / "grains.csv");
    EXPECT_EQ(csv.find("from " + grainFile.string() + " (double precision)") != std::string::npos,
              exact);
    std::vector<std::string> rows;
    for (const std::string& line : split_lines(csv))
      if (line.rfind("#", 0) != 0) rows.push_back(line);
    ASSERT_EQ(rows.size(), lines.size() + 1);
    EXPECT_EQ(rows[0], "pattern,grain,label,phi1,Phi,phi2,q0,q1,q2,q3,used,available,fit,solved");
    std::size_t grains = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const auto& l = lines[k];
      const std::vector<std::string> f = split(rows[k + 1], ',');
      ASSERT_EQ(f.size(), 14u) << rows[k + 1];
      EXPECT_EQ(f[0], l[0]);
      EXPECT_EQ(f[2], "Pattern " + l[0]) << "label";
      if (l.size() == 7) {  // the unsolved line
        EXPECT_EQ(rows[k + 1], l[0] + ",,Pattern " + l[0] + ",,,,,,,,0," + l[5] + ",,0");
        continue;
      }
      EXPECT_EQ(f[1], l[1]) << "grain";
      if (exact) {
        for (std::size_t a = 0; a < 3; ++a)
          EXPECT_NEAR(std::stod(f[3 + a]), std::stod(l[2 + a]), 0.005 + 1e-9) << rows[k + 1];
        ASSERT_EQ(quaternions[grains].size(), 6u);
        for (std::size_t c = 0; c < 4; ++c)
          EXPECT_NEAR(std::stod(f[6 + c]), quaternions[grains][2 + c], 5e-10) << rows[k + 1];
      } else {
        EXPECT_EQ(std::vector<std::string>({f[3], f[4], f[5]}),
                  std::vector<std::string>({l[2], l[3], l[4]}))
            << "angles";
      }
      ++grains;
      EXPECT_EQ(std::vector<std::string>({f[10], f[11], f[12], f[13]}),
                std::vector<std::string>({l[5], l[6], l[7], "1"}))
          << "used, available, fit, solved";
    }
    EXPECT_EQ(grains, quaternions.size());
  }

  ASSERT_EQ(run_export({input.string(), "--format", "ang", "--grid", "5", "--step", "1",
                        "--phase-name", "Cubic"},
                       err),
            0)
      << err.str();
  std::vector<std::vector<double>> points;
  for (const std::string& line : split_lines(slurp(dir.path() / "grains.ang"))) {
    if (line.rfind("#", 0) == 0) continue;
    std::istringstream s(line);
    points.emplace_back();
    for (double v; s >> v;) points.back().push_back(v);
  }
  ASSERT_EQ(points.size(), 5u);
  std::size_t first = 0;  // the line of each pattern's first grain
  for (std::size_t p = 0; p < 5; ++p) {
    while (lines[first][0] != std::to_string(p + 1)) ++first;
    const auto& l = lines[first];
    ASSERT_EQ(points[p].size(), 10u);
    if (l.size() == 7) {
      EXPECT_EQ(points[p][7], 0.0) << "pattern " << p + 1 << " is not indexed";
      continue;
    }
    EXPECT_EQ(l[1], "1");
    for (std::size_t a = 0; a < 3; ++a)
      EXPECT_NEAR(points[p][a], std::stod(l[a + 2]) * kPi / 180, 1e-5) << "pattern " << p + 1;
    EXPECT_NEAR(points[p][9], std::stod(l[7]), 1e-3) << "fit";
  }

  // A result file, or a grain file beside it, that does not fit.
  const std::size_t grain2 = result.find("\n          1     2 ") + 1;
  const std::size_t last = result.rfind('\n', result.size() - 2) + 1;
  const std::size_t line3 = grainText.find('\n', grainText.find('\n') + 1) + 1;
  const std::size_t line4 = grainText.find('\n', line3) + 1;
  const std::size_t line5 = grainText.find('\n', line4) + 1;
  const std::string swapped = grainText.substr(0, line3) + grainText.substr(line4, line5 - line4) +
                              grainText.substr(line3, line4 - line3) + grainText.substr(line5);
  // The first grain turned by 0.03 degree about z.
  std::string turned = grainText;
  {
    std::istringstream s(grainText.substr(line3, line4 - line3));
    double p, g, q[4];
    s >> p >> g >> q[0] >> q[1] >> q[2] >> q[3];
    const double h = 0.03 / 2 * kPi / 180;  // half the turn
    const double t[4] = {
        std::cos(h) * q[0] - std::sin(h) * q[3], std::cos(h) * q[1] - std::sin(h) * q[2],
        std::cos(h) * q[2] + std::sin(h) * q[1], std::cos(h) * q[3] + std::sin(h) * q[0]};
    char text[200];
    std::snprintf(text, sizeof text, "1 1 %.17g %.17g %.17g %.17g\n", t[0], t[1], t[2], t[3]);
    turned.replace(line3, line4 - line3, text);
  }
  struct Case {
    const char* what;
    const char* says;
    const fs::path& file;
    std::string damaged;
  };
  const Case cases[] = {
      {"a grain line lost", "is for pattern 1, grain 3, expected pattern 1, grain 2", res,
       std::string(result).erase(grain2, result.find('\n', grain2) + 1 - grain2)},
      {"the last line lost", "ends before the lines of pattern 5", res, result.substr(0, last)},
      {"a line too many", "holds lines after", res, result + result.substr(last)},
      {"an orientation lost", "ends before pattern 4, grain 3", grainFile,
       grainText.substr(0, grainText.rfind('\n', grainText.size() - 2) + 1)},
      {"two grains swapped", "line 3 of", grainFile, swapped},
      {"an orientation turned", "is not pattern 1, grain 1 of the result file", grainFile, turned},
      {"a grain too many", "holds lines after the last grain", grainFile,
       grainText + "4 3 1 0 0 0\n"},
      {"not a unit quaternion", "is not a grain line", grainFile,
       std::string(grainText).replace(line3, line4 - line3, "1 1 1 0 0 0.1\n")},
      {"the spot file's header", "is not a Pelorin grain file", grainFile,
       "# Pelorin spots for grains.pln\n" + grainText.substr(grainText.find('\n') + 1)},
  };
  for (const Case& c : cases) {
    std::ofstream(res, std::ios::binary | std::ios::trunc) << result;
    fs::remove(grainFile);
    std::ofstream(c.file, std::ios::binary | std::ios::trunc) << c.damaged;
    fs::remove(dir.path() / "grains.csv");
    EXPECT_EQ(run_export({input.string()}, err), 2) << c.what;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.what << ": " << err.str();
    EXPECT_FALSE(fs::exists(dir.path() / "grains.csv")) << c.what;
    err.str("");
  }
}

// A run that stops at an unreadable vector leaves the lines before it; those export.
TEST(ExportStoppedRun, ThePatternsBeforeTheStopExport) {
  const fs::path dir = make_scratch_dir("pelorin-export-stop");
  ASSERT_FALSE(dir.empty());
  const fs::path input = dir / "stop.pln";
  std::ofstream(input)
      << "_PatternData\nfirst\n3\n1 0 0\n0 1 0\n0 0 1\nsecond\n3\n1 0 0\nnot a vector\n";
  std::istringstream in;
  std::ostringstream out, err;
  run_program({input.string()}, in, out);
  ASSERT_EQ(run_export({input.string()}, err), 0) << err.str();
  const auto lines = split_lines(slurp(dir / "stop.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 8), "1,first,");
  fs::remove_all(dir);
}

// The Laue class from the rotations alone (their number and largest axis), the
// lattice from the basis, each class's code in both formats, and the space group a
// .ctf names when the header records none (-3m by the setting of its two-folds).
TEST(ExportPhase, LaueClassAndLatticeFromTheCrystal) {
  const std::string c4 = "0 0 1 0\n0 0 1 90\n0 0 1 180\n0 0 1 270\n";
  const std::string c3 = "0 0 1 0\n0 0 1 120\n0 0 1 240\n";
  const std::string d2 = "0 0 1 0\n1 0 0 180\n0 1 0 180\n0 0 1 180\n";
  std::string t = d2;
  for (const char* axis : {"1 1 1", "-1 1 1", "1 -1 1", "1 1 -1"})
    t += std::string(axis) + " 120\n" + axis + " 240\n";
  struct Case {
    std::string basis, rotations;
    int laueGroup, tslCode, spaceGroup;
    std::array<double, 6> lattice;  // zero lengths: not checked
  };
  const std::vector<Case> cases = {
      {"", "", 11, 43, 221, {1, 1, 1, 90, 90, 90}},
      {"1 0 0\n0 2 0\n-0.5 0 3\n",
       "0 0 1 0\n0 1 0 180\n",
       2,
       20,
       10,
       {1, 2, std::sqrt(9.25), 90, 180 - std::acos(0.5 / std::sqrt(9.25)) * 180 / kPi, 90}},
      {"", "0 0 1 0\n0 0 1 180\n", 2, 2, 10, {}},
      {"", d2, 3, 22, 47, {}},
      {"", c4, 4, 4, 83, {}},
      {"", c4 + "1 0 0 180\n0 1 0 180\n1 1 0 180\n1 -1 0 180\n", 5, 42, 123, {}},
      {"", c3, 6, 3, 147, {}},
      {"", c3 + "1 0 0 180\n-0.5 0.8660254 0 180\n-0.5 -0.8660254 0 180\n", 7, 32, 164, {}},
      {"", c3 + "0 1 0 180\n0.8660254 0.5 0 180\n-0.8660254 0.5 0 180\n", 7, 32, 162, {}},
      {"", "0 0 1 0\n0 0 1 60\n0 0 1 120\n0 0 1 180\n0 0 1 240\n0 0 1 300\n", 8, 6, 175, {}},
      {"", t, 10, 23, 200, {}},
      {"", "0 0 1 0\n0 0 1 72\n0 0 1 144\n0 0 1 216\n0 0 1 288\n", 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    std::string header;
    if (!c.basis.empty()) header += "_NumberOfBasisVectors\n3\n_LatticeBasis\n" + c.basis;
    if (!c.rotations.empty()) {
      const auto n = std::count(c.rotations.begin(), c.rotations.end(), '\n');
      header += "_NumberOfSymmetryOperations\n" + std::to_string(n) + "\n_SymmetryOperations\n" +
                c.rotations;
    }
    RunSettings settings;
    CrystalModel crystal;
    ASSERT_TRUE(load_model_text(header, settings, crystal)) << header;
    const CrystalPhase phase = crystal_phase(crystal);
    EXPECT_EQ(phase.laueGroup, c.laueGroup) << header;
    EXPECT_EQ(tsl_symmetry_code(phase.laueGroup, phase.uniqueAxis), c.tslCode) << header;
    EXPECT_EQ(default_space_group(phase.laueGroup, phase.twoFoldAlongA), c.spaceGroup) << header;
    ASSERT_TRUE(phase.haveLattice);
    for (std::size_t k = 0; c.lattice[0] > 0 && k < 6; ++k)
      EXPECT_NEAR(phase.lattice[k], c.lattice[k], 1e-4) << header << " lattice item " << k;
  }
  // A four-vector basis a1, a2, a3 = -(a1 + a2), c: the lattice of a1, a2, c.
  std::ifstream hexagonal(fs::path(PELORIN_EXAMPLES) / "hexagonal.pln");
  RunSettings settings;
  CrystalModel crystal;
  std::string error;
  ASSERT_TRUE(load_model(hexagonal, "hexagonal.pln", settings, crystal, error)) << error;
  const CrystalPhase phase = crystal_phase(crystal);
  EXPECT_EQ(phase.laueGroup, 9);
  EXPECT_EQ(tsl_symmetry_code(phase.laueGroup, phase.uniqueAxis), 62);
  EXPECT_EQ(default_space_group(phase.laueGroup, phase.twoFoldAlongA), 191);
  const std::array<double, 6> lattice = {1, 1, 1.587, 90, 90, 120};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(phase.lattice[k], lattice[k], 1e-4) << k;
}

using D3 = std::array<double, 3>;
using M3 = std::array<D3, 3>;  // rows

double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 times(const M3& m, const D3& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

// The matrix that turns vectors by `degrees` about the unit `axis` (Rodrigues).
M3 turn_matrix(const D3& u, double degrees) {
  const double w = degrees * kPi / 180, c = std::cos(w), s = std::sin(w);
  M3 m{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      const double cross = i == j ? 0.0 : (3 + j - i) % 3 == 1 ? -u[3 - i - j] : u[3 - i - j];
      m[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j] + s * cross;
    }
  return m;
}

struct Rotation {
  D3 axis;
  double degrees;
};

// A header of the basis (3 or 4 vectors), families and rotations, all turned by
// `turn`: the same crystal in a frame turned against the standard one.
std::string turned_header(const std::vector<D3>& basis, const std::string& families,
                          const std::vector<Rotation>& rotations, const M3& turn) {
  std::ostringstream h;
  h.precision(12);
  h << "_NumberOfBasisVectors\n" << basis.size() << "\n_LatticeBasis\n";
  for (const D3& v : basis) {
    const D3 t = times(turn, v);
    h << t[0] << " " << t[1] << " " << t[2] << "\n";
  }
  h << "_NumberOfFamiliesOfReflectingPlanes\n"
    << std::count(families.begin(), families.end(), '\n') << "\n_FamiliesOfReflectingPlanes\n"
    << families << "_NumberOfSymmetryOperations\n"
    << rotations.size() << "\n_SymmetryOperations\n";
  for (const Rotation& r : rotations) {
    const D3 t = times(turn, r.axis);
    h << t[0] << " " << t[1] << " " << t[2] << " " << r.degrees << "\n";
  }
  h << "_CompletePairMatching\n1\n";
  return h.str();
}

// The header, then four patterns (the first with the orientation g = I, the others
// random), indexed: the .pln and the result file's angles of each pattern.
std::vector<D3> indexed_file(const std::string& header, const fs::path& input) {
  RunSettings settings;
  CrystalModel crystal;
  EXPECT_TRUE(load_model_text(header, settings, crystal)) << header;
  SimulationOptions simulation;
  simulation.sigmaDegrees = 0.0;
  SimRandom random(3);
  const auto directions = distinct_directions(crystal);
  std::ofstream pln(input, std::ios::binary);
  pln << header << "_PatternData\n";
  for (int k = 0; k < 4; ++k) {
    const SimulatedPattern p = simulate_pattern(directions, simulation, random);
    double g[3][3];
    bunge_matrix(p.phi1, p.Phi, p.phi2, g);
    pln << "pattern " << k + 1 << "\n" << p.vectors.size() << "\n";
    for (const Vec3& v : p.vectors) {
      const double s[3] = {v.x, v.y, v.z};
      for (int i = 0; i < 3; ++i)  // the first pattern's vectors in the crystal frame: g = I
        pln << (k > 0 ? s[i] : g[i][0] * s[0] + g[i][1] * s[1] + g[i][2] * s[2])
            << (i < 2 ? " " : "\n");
    }
  }
  pln.close();
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(run_program({input.string()}, in, out), 0) << out.str();
  std::vector<D3> results;
  const auto lines =
      split_lines(slurp(fs::path(input).replace_extension("").string() + "_pln.res"));
  for (std::size_t k = 8; k < lines.size(); ++k) {
    std::istringstream line(lines[k]);
    D3 a{};
    int number = 0;
    EXPECT_TRUE(line >> number >> a[0] >> a[1] >> a[2]) << lines[k];
    results.push_back(a);
  }
  return results;
}

// The turn M from the .pln's crystal frame into a format's, found apart from the
// export's own construction: M takes the basis a, b, c (a1, a2, c of four) to the
// lattice's standard setting in the format's frame, built from the lengths and
// angles alone, x along a and z along c* (or x along a* and z along c):
// M = B_std B^-1, the rows of B^-1 being (b x c, c x a, a x b) / det B.
M3 turn_into_format(const CrystalModel& crystal, bool xAlongAStar) {
  std::vector<D3> v;
  for (int k = 0; k < crystal.basisCount; ++k) {
    const Vec3& b = crystal.basis[static_cast<std::size_t>(k)];
    v.push_back({b.x, b.y, b.z});
  }
  const D3 a = v[0], b = v[1], c = v.size() == 4 ? v[3] : v[2];
  const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
  const double ca = dot(b, c) / (lb * lc), cb = dot(a, c) / (la * lc), cg = dot(a, b) / (la * lb);
  std::array<D3, 3> std{};  // a, b, c in the format's frame
  if (!xAlongAStar) {
    const double sg = std::sqrt(1 - cg * cg), cy = (ca - cb * cg) / sg;
    std = {D3{la, 0, 0}, D3{lb * cg, lb * sg, 0},
           D3{lc * cb, lc * cy, lc * std::sqrt(1 - cb * cb - cy * cy)}};
  } else {
    const double sa = std::sqrt(1 - ca * ca), ay = (cg - ca * cb) / sa;
    std = {D3{la * std::sqrt(1 - cb * cb - ay * ay), la * ay, la * cb}, D3{0, lb * sa, lb * ca},
           D3{0, 0, lc}};
  }
  const double det = dot(a, cross(b, c));
  const std::array<D3, 3> inverse = {cross(b, c), cross(c, a), cross(a, b)};
  M3 m{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k) m[i][j] += std[k][i] * inverse[k][j] / det;
  return m;
}

// The angles of .ang and .ctf are turned into each format's crystal frame, from any
// right-handed basis: each written orientation, turned back by M (found apart from
// the export), is the result's up to the crystal's symmetry. Where the turn is known
// by hand, `turn` gives the format's axes as those of the .pln turned by `degrees`
// about `axis` (so M is the transpose of that turn) and `identity` the angles
// written for g = I.
TEST(ExportFrame, AngAndCtfTakeEachFormatsCrystalFrame) {
  struct Turn {
    D3 axis;
    double degrees;
    D3 identity;
  };
  struct Case {
    const char* what;
    std::string header;
    bool monoclinic;               // .ang too has x along a*
    std::optional<Turn> ang, ctf;  // known by hand
  };
  const double s99 = std::sin(99 * kPi / 180), c99 = std::cos(99 * kPi / 180);
  const double r3 = std::sqrt(3.0) / 2;
  const M3 none = turn_matrix({0, 0, 1}, 0);
  const M3 general = turn_matrix({0.267261, 0.534522, 0.801784}, 40);  // about (1, 2, 3)
  // 622: the six-fold axis along c and two-fold axes along a1 and every 30 degrees.
  std::vector<Rotation> d6;
  for (int k = 0; k < 6; ++k) {
    const double w = 30.0 * k * kPi / 180;
    d6.push_back({{0, 0, 1}, 60.0 * k});
    d6.push_back({{std::cos(w), std::sin(w), 0}, 180});
  }
  const std::string hkil = "1 0 -1 0\n0 0 0 2\n1 0 -1 1\n1 0 -1 2\n1 1 -2 0\n";
  const std::vector<D3> fourIndex = {{1, 0, 0}, {-0.5, r3, 0}, {-0.5, -r3, 0}, {0, 0, 1.587}};
  const std::string hkl = "1 0 0\n0 0 2\n1 0 1\n1 0 2\n1 1 0\n";
  const std::vector<D3> monoclinic = {{5, 0, 0}, {0, 7, 0}, {6 * c99, 0, 6 * s99}};
  const std::string monoclinicFamilies =
      "1 0 0\n0 1 1\n1 1 0\n1 1 -1\n0 1 0\n1 1 1\n0 2 1\n0 0 1\n";
  const std::vector<Rotation> b2 = {{{0, 0, 1}, 0}, {{0, 1, 0}, 180}};
  // a = 5.1, b = 6.2, c = 7.3, alpha = 81, beta = 95, gamma = 102 degrees.
  const double cg = std::cos(102 * kPi / 180), sg = std::sin(102 * kPi / 180);
  const double cb = std::cos(95 * kPi / 180), cy = (std::cos(81 * kPi / 180) - cb * cg) / sg;
  const std::vector<D3> triclinic = {{5.1, 0, 0},
                                     {6.2 * cg, 6.2 * sg, 0},
                                     {7.3 * cb, 7.3 * cy, 7.3 * std::sqrt(1 - cb * cb - cy * cy)}};
  std::vector<Rotation> cube;
  for (const D3& axis : {D3{1, 0, 0}, D3{0, 1, 0}, D3{0, 0, 1}})
    for (double w : {0.0, 90.0, 180.0, 270.0}) cube.push_back({axis, w});
  cube.resize(10);  // the identity once, then the 90-degree family
  for (const D3& axis :
       {D3{1, 1, 0}, D3{1, -1, 0}, D3{1, 0, 1}, D3{1, 0, -1}, D3{0, 1, 1}, D3{0, 1, -1}})
    cube.push_back(
        {{axis[0] / std::sqrt(2.0), axis[1] / std::sqrt(2.0), axis[2] / std::sqrt(2.0)}, 180});
  for (const D3& axis : {D3{1, 1, 1}, D3{-1, 1, 1}, D3{1, -1, 1}, D3{1, 1, -1}})
    for (double w : {120.0, 240.0})
      cube.push_back(
          {{axis[0] / std::sqrt(3.0), axis[1] / std::sqrt(3.0), axis[2] / std::sqrt(3.0)}, w});
  const std::vector<Case> cases = {
      // .ang: x along a; .ctf: x along a*, 30 degrees from a towards b.
      {"hexagonal", slurp(fs::path(PELORIN_EXAMPLES) / "hexagonal.pln"), false,
       Turn{{0, 0, 1}, 0, {0, 0, 0}}, Turn{{0, 0, 1}, 30, {30, 0, 0}}},
      // The same basis turned by 10 degrees about c: both frames turn with it.
      {"hexagonal, a 10 degrees from x",
       turned_header(fourIndex, hkil, d6, turn_matrix({0, 0, 1}, 10)), false,
       Turn{{0, 0, 1}, 10, {10, 0, 0}}, Turn{{0, 0, 1}, 40, {40, 0, 0}}},
      // b along y, a 30 degrees below x: .ang turns by -30 degrees, .ctf (a* along x) not.
      {"hexagonal, b along y",
       turned_header({{r3, -0.5, 0}, {0, 1, 0}, {0, 0, 1.587}}, hkl, d6, none), false,
       Turn{{0, 0, 1}, -30, {330, 0, 0}}, Turn{{0, 0, 1}, 0, {0, 0, 0}}},
      // Both: x along a*, z along c; a* lies 9 degrees from a towards c.
      {"monoclinic", turned_header(monoclinic, monoclinicFamilies, b2, none), true,
       Turn{{0, -1, 0}, 9, {270, 9, 90}}, Turn{{0, -1, 0}, 9, {270, 9, 90}}},
      {"monoclinic, turned",
       turned_header(monoclinic, monoclinicFamilies, b2, general),
       true,
       {},
       {}},
      {"triclinic, turned",
       turned_header(triclinic, hkl + "1 1 1\n0 1 1\n", {{{0, 0, 1}, 0}}, general),
       false,
       {},
       {}},
      {"hexagonal, four vectors turned",
       turned_header(fourIndex, hkil, d6, general),
       false,
       {},
       {}},
      {"cubic", "", false, Turn{{0, 0, 1}, 0, {0, 0, 0}}, Turn{{0, 0, 1}, 0, {0, 0, 0}}},
      {"cubic, turned",
       turned_header({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "1 1 1\n0 0 2\n0 2 2\n1 1 3\n", cube,
                     general),
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::ScratchDir dir("export-frame");
    RunSettings settings;
    CrystalModel crystal;
    const std::string header = c.header.substr(0, c.header.find("_PatternData"));
    ASSERT_TRUE(load_model_text(header, settings, crystal));
    const fs::path input = dir.path() / "frame.pln";
    const std::vector<D3> results = indexed_file(header, input);
    ASSERT_EQ(results.size(), 4u);

    for (const char* format : {"ang", "ctf"}) {
      SCOPED_TRACE(format);
      const bool ang = std::string(format) == "ang";
      const fs::path output = dir.path() / (std::string("frame.") + format);
      std::ostringstream err;
      ASSERT_EQ(run_export({input.string(), "-o", output.string(), "--grid", "4", "--step", "1",
                            "--phase-name", "X"},
                           err),
                0)
          << err.str();
      EXPECT_EQ(err.str(), "") << "no note: the angles are the format's";
      std::vector<D3> written;
      if (ang) {
        for (const auto& row : read_ang(slurp(output)).rows)
          written.push_back({row[0] * 180 / kPi, row[1] * 180 / kPi, row[2] * 180 / kPi});
      } else {
        for (const auto& row : read_ctf(slurp(output)).rows)
          written.push_back({std::stod(row[5]), std::stod(row[6]), std::stod(row[7])});
      }
      ASSERT_EQ(written.size(), 4u);

      const M3 m = turn_into_format(crystal, !ang || c.monoclinic);
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
          ASSERT_NEAR(dot(m[i], m[j]), i == j ? 1.0 : 0.0, 1e-6) << "M is a rotation";
      ASSERT_NEAR(dot(m[0], cross(m[1], m[2])), 1.0, 1e-6) << "a proper one";
      if (const std::optional<Turn>& turn = ang ? c.ang : c.ctf) {
        // By hand: M is the transpose of the turn, the angles of g = I are M's. (A
        // result near g = I may show Phi = 0.02: single-precision acos near 1.)
        const M3 t = turn_matrix(turn->axis, turn->degrees);
        double expected[3][3], g0[3][3], r0[3][3];
        bunge_matrix(turn->identity[0], turn->identity[1], turn->identity[2], expected);
        bunge_matrix(written[0][0], written[0][1], written[0][2], g0);
        bunge_matrix(results[0][0], results[0][1], results[0][2], r0);
        for (std::size_t i = 0; i < 3; ++i)
          for (std::size_t j = 0; j < 3; ++j) {
            ASSERT_NEAR(r0[i][j], i == j ? 1.0 : 0.0, 1e-3) << "the result of pattern 1 is g = I";
            EXPECT_NEAR(m[i][j], t[j][i], 1e-6) << "M and the turn by hand agree";
            EXPECT_NEAR(m[i][j], expected[i][j], 1e-6) << "M and the angles of g = I agree";
            EXPECT_NEAR(g0[i][j], expected[i][j], 1e-3)
                << written[0][0] << " " << written[0][1] << " " << written[0][2];
          }
      }
      // Read back: M^T times the written orientation is the result's, up to symmetry.
      for (std::size_t k = 0; k < 4; ++k) {
        double gw[3][3], gr[3][3], back[3][3];
        bunge_matrix(written[k][0], written[k][1], written[k][2], gw);
        bunge_matrix(results[k][0], results[k][1], results[k][2], gr);
        for (std::size_t i = 0; i < 3; ++i)
          for (std::size_t j = 0; j < 3; ++j)
            back[i][j] = m[0][i] * gw[0][j] + m[1][i] * gw[1][j] + m[2][i] * gw[2][j];
        double best = 2.0;
        for (int n = 0; n < crystal.symmetryCount; ++n) {
          const Mat3& op = crystal.symmetry[static_cast<std::size_t>(n)];
          double worst = 0.0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
              worst = std::max(worst, std::abs(op(i, 0) * back[0][j] + op(i, 1) * back[1][j] +
                                               op(i, 2) * back[2][j] - gr[i][j]));
          best = std::min(best, worst);
        }
        EXPECT_LT(best, 1e-4) << "pattern " << k + 1;
      }
    }
  }
}

// What no turn carries into a format's frame is refused, naming the cause: a
// left-handed basis (it would come out mirrored) and a basis that is not a
// lattice's a, b, c. A monoclinic .ang code must name the unique axis of the basis.
TEST(ExportFrame, RefusesWhatNoTurnCarries) {
  const double s99 = std::sin(99 * kPi / 180), c99 = std::cos(99 * kPi / 180);
  std::ostringstream unique;  // b unique
  unique << "_NumberOfBasisVectors\n3\n_LatticeBasis\n5 0 0\n0 7 0\n"
         << 6 * c99 << " 0 " << 6 * s99 << "\n"
         << "_NumberOfFamiliesOfReflectingPlanes\n6\n_FamiliesOfReflectingPlanes\n"
            "1 0 0\n0 1 1\n1 1 0\n1 1 -1\n0 1 0\n0 0 1\n"
            "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 1 0 180\n"
            "_CompletePairMatching\n1\n";
  struct Case {
    const char* what;
    std::string header;
    std::vector<std::string> args;
    int status;
    std::string says;  // empty: no message
  };
  const std::vector<std::string> map = {"--grid", "4", "--step", "1", "--phase-name", "X"};
  const Case cases[] = {
      {"left-handed", "_LatticeBasis\n1 0 0\n0 1 0\n0 0 -1\n", with({"--format", "ang"}, map), 2,
       "is left-handed (a . (b x c) < 0)"},
      {"left-handed, ctf", "_LatticeBasis\n0 1 0\n1 0 0\n0 0 1\n", with({"--format", "ctf"}, map),
       2, "is left-handed"},
      {"a redundant basis that is no lattice's",
       "_NumberOfBasisVectors\n4\n_LatticeBasis\n1 0 0\n0 1 0\n0 0 1\n1 1 0\n"
       "_NumberOfFamiliesOfReflectingPlanes\n2\n_FamiliesOfReflectingPlanes\n1 0 0 0\n0 0 1 0\n",
       with({"--format", "ctf", "--lattice", "1,1,1,90,90,90", "--symmetry", "11"}, map), 2,
       "is not a, b, c (nor a1, a2, a3 = -(a1 + a2), c)"},
      {"unique axis c for a basis with b unique", unique.str(),
       with({"--format", "ang", "--symmetry", "2"}, map), 2,
       "--symmetry 2 (Laue class 2/m) contradicts the crystal of"},
      {"unique axis a for a basis with b unique", unique.str(),
       with({"--format", "ang", "--symmetry", "21"}, map), 2, "(Laue class 2/m) contradicts"},
      {"unique axis b", unique.str(), with({"--format", "ang", "--symmetry", "20"}, map), 0, ""},
      {"the .ctf Laue group has no axis", unique.str(),
       with({"--format", "ctf", "--symmetry", "2"}, map), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::ScratchDir dir("export-refuse");
    const fs::path input = dir.path() / "basis.pln";
    ASSERT_EQ(indexed_file(c.header, input).size(), 4u);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), input.string());
    std::ostringstream err;
    EXPECT_EQ(run_export(args, err), c.status) << err.str();
    if (c.says.empty())
      EXPECT_EQ(err.str(), "");
    else
      EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_EQ(fs::exists(dir.path() / (std::string("basis.") + c.args[1])), c.status == 0);
  }
}

// The quaternion gives back g through g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x,
// for random orientations and for the half turns, where q0 = 0.
TEST(ExportQuaternion, ReproducesTheOrientationMatrix) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> turn(0.0, 360.0), tilt(0.0, 180.0);
  std::vector<std::array<double, 3>> angles = {{0, 0, 0},      {90, 0, 0},    {180, 0, 0},
                                               {0, 180, 0},    {30, 180, 60}, {45, 90, 45},
                                               {270, 180, 270}};
  for (int k = 0; k < 200; ++k) angles.push_back({turn(rng), tilt(rng), turn(rng)});
  for (const auto& a : angles) {
    double g[3][3];
    bunge_matrix(a[0], a[1], a[2], g);
    const auto q = quaternion_from_matrix(g);
    EXPECT_GE(q[0], 0.0);
    const double v[3] = {q[1], q[2], q[3]};
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    EXPECT_NEAR(q[0] * q[0] + vv, 1.0, 1e-12);
    const double cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double r =
            (i == j ? q[0] * q[0] - vv : 0.0) + 2 * v[i] * v[j] - 2 * q[0] * cross[i][j];
        EXPECT_NEAR(r, g[i][j], 1e-12) << a[0] << " " << a[1] << " " << a[2];
      }
  }
  // Known answer: phi1 = 90 degrees alone turns about z: q = (cos 45, 0, 0, sin 45).
  double g[3][3];
  bunge_matrix(90, 0, 0, g);
  const auto q = quaternion_from_matrix(g);
  EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-12);
}

}  // namespace
}  // namespace pelorin
