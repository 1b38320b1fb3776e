// Laue mode: long peak lists with several grains per pattern, a result line per
// grain and a spot file; the fit in double precision; the chance test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "crystal/build_model.hpp"
#include "indexing/grain_fit.hpp"
#include "output/euler.hpp"
#include "run/program.hpp"
#include "support/files.hpp"
#include "support/laue_input.hpp"
#include "support/rotations.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::slurp;
using testing_support::split_lines;

const fs::path kData = fs::path(PELORIN_TEST_DATA) / "laue";

// The file without line `title`, which names the input as given.
std::string without_title(const std::string& s, size_t title = 3) {
  std::string out;
  const std::vector<std::string> lines = split_lines(s);
  for (size_t n = 0; n < lines.size(); ++n)
    if (n != title) out += lines[n] + "\n";
  return out;
}

// Degrees between two orientations up to the crystal's operations, from both
// the symmetric and the skew part of S A B^T: the arccosine of the trace alone
// cannot resolve hundredths of a degree.
double misorientation_degrees(const Mat3& a, const Mat3& b, const CrystalModel& crystal) {
  double best = 180;
  for (int s = 0; s < crystal.symmetryCount; ++s) {
    const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
    double m[3][3] = {};  // S A B^T
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
          for (int l = 0; l < 3; ++l) m[i][k] += static_cast<double>(op(i, j)) * a(j, l) * b(k, l);
    const double sx = (m[2][1] - m[1][2]) / 2, sy = (m[0][2] - m[2][0]) / 2,
                 sz = (m[1][0] - m[0][1]) / 2;
    const double angle =
        std::atan2(std::sqrt(sx * sx + sy * sy + sz * sz), (m[0][0] + m[1][1] + m[2][2] - 1) / 2);
    best = std::min(best, angle * 180 / 3.14159265358979);
  }
  return best;
}

Mat3 from_double(const double g[3][3]) {
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(g[i][j]);
  return m;
}

// Four patterns of 2 to 4 grains (60 spots each, 0.005 degree noise) and 10
// random spots, and one of random spots only: every grain is found within 0.02
// degree (the result file's two decimals allow about 0.01; 0.005 in the grain file), none other,
// each random spot is left unexplained, and pelorin and pelorin-parallel write the recorded files.
TEST(LaueMode, FindsEveryGrainOfThePatternsAndWritesTheRecordedFiles) {
  const testing_support::ScratchDir dir("laue-grains");
  fs::copy_file(kData / "cubic_grains.pln", dir.path() / "cubic_grains.pln");
  const std::string input = (dir.path() / "cubic_grains.pln").string();
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({input}, in, out), 0);
  const std::string result = slurp(dir.path() / "cubic_grains_pln.res");
  const std::string spots = slurp(dir.path() / "cubic_grains_pln.spots");
  const std::string grainFile = slurp(dir.path() / "cubic_grains_pln.grains");
  EXPECT_EQ(without_title(result), without_title(slurp(kData / "cubic_grains_expected_pln.res")));
  EXPECT_EQ(without_title(spots, 0),
            without_title(slurp(kData / "cubic_grains_expected_pln.spots"), 0));
  EXPECT_EQ(without_title(grainFile, 0),
            without_title(slurp(kData / "cubic_grains_expected_pln.grains"), 0));
  const std::string stem = input.substr(0, input.size() - 4);
  EXPECT_NE(out.str().find(" Spots saved in file : " + stem + "_pln.spots\n" +
                           " Grains saved in file : " + stem + "_pln.grains\n"),
            std::string::npos);

  std::ostringstream parallelOut;
  ASSERT_EQ(run_parallel_program({input, "2"}, in, parallelOut), 0);
  EXPECT_EQ(slurp(dir.path() / "cubic_grains_pln.res"), result);
  EXPECT_EQ(slurp(dir.path() / "cubic_grains_pln.spots"), spots);
  EXPECT_EQ(slurp(dir.path() / "cubic_grains_pln.grains"), grainFile);

  // Against the truth: orientation matrices (sample -> crystal) per grain.
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  std::vector<std::vector<Mat3>> truth(5), found(5);
  std::istringstream truthText(slurp(kData / "cubic_grains_truth.txt"));
  for (std::string line; std::getline(truthText, line);) {
    std::istringstream s(line);
    int pattern = 0, grain = 0;
    double g[3][3];
    s >> pattern >> grain;
    for (auto& row : g)
      for (double& x : row) s >> x;
    truth[static_cast<size_t>(pattern - 1)].push_back(from_double(g));
  }
  const std::vector<std::string> lines = split_lines(result);
  for (size_t n = 8; n < lines.size(); ++n) {
    std::istringstream s(lines[n]);
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    if (v.size() != 8) continue;  // the unsolved line
    double g[3][3];
    bunge_matrix(v[2], v[3], v[4], g);
    found[static_cast<size_t>(v[0] - 1)].push_back(from_double(g));
  }
  // The grain file's orientations, a line per grain in the result file's order.
  std::vector<std::vector<Mat3>> exact(5);
  for (const std::string& line : split_lines(grainFile)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    size_t pattern = 0, grain = 0;
    std::array<double, 4> q{};
    s >> pattern >> grain >> q[0] >> q[1] >> q[2] >> q[3];
    ASSERT_EQ(grain, exact[pattern - 1].size() + 1) << line;
    double g[3][3];
    quaternion_matrix(q, g);
    exact[pattern - 1].push_back(from_double(g));
  }
  const auto closest = [&](const Mat3& a, const std::vector<Mat3>& set) {
    double best = 180;
    for (const Mat3& b : set) best = std::min(best, misorientation_degrees(a, b, crystal));
    return best;
  };
  int grains = 0;
  for (size_t p = 0; p < 5; ++p) {
    ASSERT_EQ(exact[p].size(), found[p].size()) << "pattern " << p + 1;
    for (size_t g = 0; g < found[p].size(); ++g)  // the same grain, to the angles' rounding
      EXPECT_LT(misorientation_degrees(exact[p][g], found[p][g], crystal), 0.015);
    for (const Mat3& t : truth[p]) {
      EXPECT_LT(closest(t, found[p]), 0.02) << "pattern " << p + 1;
      EXPECT_LT(closest(t, exact[p]), 0.005) << "pattern " << p + 1;
      ++grains;
    }
    for (const Mat3& f : found[p]) EXPECT_LT(closest(f, truth[p]), 0.02) << "spurious grain";
  }
  EXPECT_EQ(grains, 12);
  EXPECT_TRUE(found[4].empty()) << "random spots make no grain";
  // Each explained spot's indices are those of the orientation written: its
  // matrix carries the spot within the tolerance (and the rounding of the
  // angles) of hkl.
  std::vector<std::vector<Vec3>> vectors;
  {
    std::istringstream pln(slurp(kData / "cubic_grains.pln"));
    for (std::string line; std::getline(pln, line);) {
      if (line.rfind("Pattern", 0) != 0) continue;
      int count = 0;
      pln >> count;
      vectors.emplace_back();
      for (int k = 0; k < count; ++k) {
        Vec3 v;
        pln >> v.x >> v.y >> v.z;
        vectors.back().push_back(v);
      }
    }
  }
  int checked = 0;
  for (const std::string& line : split_lines(spots)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    size_t pattern = 0, vector = 0, grain = 0;
    double h = 0, k = 0, l = 0;
    s >> pattern >> vector >> grain >> h >> k >> l;
    if (grain == 0) continue;
    const Mat3& g = found[pattern - 1][grain - 1];
    const Vec3 v = mul(g, vectors[pattern - 1][vector - 1]);
    const double n = std::sqrt(h * h + k * k + l * l) * std::sqrt(dot(v, v));
    EXPECT_GT((v.x * h + v.y * k + v.z * l) / n, std::cos((0.15 + 0.03) * 3.14159265358979 / 180))
        << line;
    ++checked;
  }
  EXPECT_GT(checked, 600);
  // The random spots (ten per pattern, the weakest) are explained by no grain
  // but for a few chance matches: with every hkl up to 12, a direction lies
  // within the tolerance of a grain's reflection with a chance of 2 %.
  int unexplained = 0;
  for (const std::string& line : split_lines(spots))
    if (line.size() > 8 && line.compare(line.size() - 8, 8, " 0 0 0 0") == 0) ++unexplained;
  EXPECT_GE(unexplained, 45);
  EXPECT_LE(unexplained, 50);
}

// Patterns 1 and 3: a twin that explains one spot more (by high indices), or
// three more than a grain of 18, loses to the grain whose strongest spots are
// of low index. Pattern 2: a grain of 33 spots and 3 random ones is found,
// although the 32 vectors indexed hold nearly all of its spots. (The grains
// of patterns 1 and 3 explain a random spot or two by chance at high index.)
TEST(LaueMode, TwinsWithChanceSpotsMoreAndAGrainOfJustOver32Spots) {
  const testing_support::ScratchDir dir("laue-twin");
  fs::copy_file(kData / "cubic_twin.pln", dir.path() / "cubic_twin.pln");
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({(dir.path() / "cubic_twin.pln").string()}, in, out), 0);
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  const double truth[3][3] = {{31, 52, 17}, {200, 35, 80}, {120, 65, 40}};
  const int used[3] = {41, 33, 19};
  const std::vector<std::string> lines = split_lines(slurp(dir.path() / "cubic_twin_pln.res"));
  ASSERT_EQ(lines.size(), 11u);
  for (int p = 0; p < 3; ++p) {
    std::istringstream s(lines[static_cast<size_t>(8 + p)]);
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 8u) << lines[static_cast<size_t>(8 + p)];
    double g[3][3], t[3][3];
    bunge_matrix(v[2], v[3], v[4], g);
    bunge_matrix(truth[p][0], truth[p][1], truth[p][2], t);
    EXPECT_LT(misorientation_degrees(from_double(g), from_double(t), crystal), 0.02)
        << "pattern " << p + 1;
    EXPECT_EQ(v[5], used[p]) << "pattern " << p + 1;
  }
}

// A pattern of more vectors than the header allows is searched on its first
// ones, the console and the spot file saying how many were left out; an
// unreadable vector ends the run, naming it and its pattern; the lines of the
// patterns before stay; a count below 1 shows as no vector.
TEST(LaueMode, APatternAboveTheMaximumIsSearchedOnItsFirstVectors) {
  const testing_support::ScratchDir dir("laue-maximum");
  const std::string input = (dir.path() / "big.pln").string();
  {
    std::ofstream pln(input);
    pln << "_MaximumVectorsPerPattern\n40\n_PatternData\nPattern 1\n3\n1 0 0\n0 1 0\n0 0 1\n"
        << "Pattern 2\n-2\nPattern 3\n43\n";
    for (int k = 0; k < 43; ++k) pln << "1 " << k << " 0\n";
    pln << "Pattern 4\n3\n1 0 0\n0 1 0\n0 0 1\nPattern 5\n3\n1 0 0\nnot a vector\n";
  }
  std::istringstream in;
  std::ostringstream out;
  run_program({input}, in, out);
  EXPECT_NE(out.str().find("\n Note: pattern 3 holds 43 vectors; the first 40 "
                           "(_MaximumVectorsPerPattern) are searched, 3 left out.\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("\n Error reading _PatternData: vector 2 of pattern 5\n"),
            std::string::npos)
      << out.str();
  // Pattern 3's vectors, 1 k 0, are reflections of a cubic grain: its line
  // counts the 40 searched.
  const std::vector<std::string> lines = split_lines(slurp(dir.path() / "big_pln.res"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[8].substr(0, 11), "          1");
  EXPECT_EQ(lines[9], "          2      -1.00   -1.00   -1.00     0   0 999.999");
  EXPECT_EQ(lines[10].substr(0, 17) + lines[10].substr(51, 4), "          3     1  40");
  EXPECT_EQ(lines[11].substr(0, 11), "          4");
  const std::vector<std::string> spots = split_lines(slurp(dir.path() / "big_pln.spots"));
  ASSERT_EQ(spots.size(), 2u + 3 + 1 + 40 + 3);
  EXPECT_EQ(spots[5], "# pattern 3: 3 vectors after the first 40 left out");
  EXPECT_EQ(spots[6].substr(0, 4), "3 1 ");
  EXPECT_EQ(spots[45].substr(0, 5), "3 40 ");
  EXPECT_EQ(spots[46], "4 1 0 0 0 0");
}

// Sample-frame directions of the reflections of the default cubic crystal in
// orientation g (sample -> crystal), g^T hkl / |hkl|, each hkl written as its
// three digits, a minus before a negative one ("210 1-1-2").
std::vector<Vec3d> spots_of(const double g[3][3], const std::string& reflections) {
  std::vector<Vec3d> out;
  std::istringstream words(reflections);
  for (std::string w; words >> w;) {
    std::array<int, 3> h{};
    size_t n = 0;
    for (size_t c = 0; c < w.size() && n < 3; ++c)
      h[n++] = w[c] == '-' ? -(w[++c] - '0') : w[c] - '0';
    const double length = std::sqrt(static_cast<double>(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]));
    Vec3d v{};
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) v[i] += g[j][i] * h[j] / length;
    out.push_back(v);
  }
  return out;
}

std::vector<Vec3d> spots_of(double phi1, double Phi, double phi2, const std::string& reflections) {
  double g[3][3];
  bunge_matrix(phi1, Phi, phi2, g);
  return spots_of(g, reflections);
}

// Ten reflections of index 1 and 2, lowest first.
const std::string kTenReflections = "100 010 001 110 101 111 1-11 210 121 211";

// n directions spread evenly over the sphere (a Fibonacci spiral): on no
// reflection of a grain, as a rule.
std::vector<Vec3d> spread_directions(int n) {
  std::vector<Vec3d> out;
  for (int i = 0; i < n; ++i) {
    const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z);
    const double t = i * 3.14159265358979 * (3 - std::sqrt(5.0));
    out.push_back({r * std::cos(t), r * std::sin(t), z});
  }
  return out;
}

struct LaueRun {
  std::vector<std::string> lines;  // the result lines after the header
  std::vector<std::string> spots;  // the spot lines after the header
};

// Runs pelorin on the header and the patterns (vectors written to 7 decimals)
// in a folder of its own.
LaueRun run_laue(const std::string& header, const std::vector<std::vector<Vec3d>>& patterns) {
  const testing_support::ScratchDir dir("laue-case");
  const fs::path input = dir.path() / "case.pln";
  testing_support::write_laue_input(input, header, patterns);
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(run_program({input.string()}, in, out), 0) << out.str();
  LaueRun run;
  run.lines = split_lines(slurp(dir.path() / "case_pln.res"));
  run.lines.erase(run.lines.begin(), run.lines.begin() + std::min<size_t>(8, run.lines.size()));
  run.spots = split_lines(slurp(dir.path() / "case_pln.spots"));
  run.spots.erase(run.spots.begin(), run.spots.begin() + std::min<size_t>(2, run.spots.size()));
  return run;
}

// The orientation of a grain line (pattern grain phi1 Phi phi2 used all fit).
Mat3 grain_orientation(const std::string& line) {
  std::istringstream s(line);
  std::vector<double> v;
  for (double x; s >> x;) v.push_back(x);
  double g[3][3] = {};
  if (v.size() == 8) bunge_matrix(v[2], v[3], v[4], g);
  return from_double(g);
}

// The items of a line.
std::vector<std::string> items(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> out;
  for (std::string x; s >> x;) out.push_back(x);
  return out;
}

// Five vectors, each on a reflection of one grain (M = 3): the two an
// orientation is built from fit by construction, so the chance of the grain
// is that of the other three, f^3 with f the fraction of the sphere near a
// reflection. A significance between f^5 and f^3 refuses the grain; the
// loosest finds it.
TEST(LaueMode, TheTwoVectorsAnOrientationIsBuiltFromAreNoTrials) {
  RunSettings settings;
  CrystalModel crystal;
  const std::string search = "_GrainSearch\n16 0.15 7 ";
  ASSERT_TRUE(load_model_text(search + "1e-9 3\n", settings, crystal));
  const double f = make_explaining_reflections(crystal, settings)
                       .covered_fractions(0.15 * 3.14159265358979 / 180)
                       .back();
  ASSERT_GT(std::pow(f, 3), 1e-9);
  ASSERT_LT(std::pow(f, 5), 1e-9);
  const std::vector<Vec3d> five = spots_of(30, 50, 20, "100 110 111 210 211");
  const LaueRun strict = run_laue(search + "1e-9 3\n", {five});
  ASSERT_EQ(strict.lines.size(), 1u);
  EXPECT_EQ(items(strict.lines[0]).size(), 7u) << strict.lines[0];
  const LaueRun loose = run_laue(search + "0.1 3\n", {five});
  ASSERT_EQ(loose.lines.size(), 1u);
  ASSERT_EQ(items(loose.lines[0]).size(), 8u) << loose.lines[0];
  EXPECT_EQ(items(loose.lines[0])[5], "5");
  double g[3][3];
  bunge_matrix(30, 50, 20, g);
  EXPECT_LT(misorientation_degrees(grain_orientation(loose.lines[0]), from_double(g), crystal),
            0.02);
}

// Two grains of ten spots and M = 10: the first grain leaves exactly M vectors,
// and the second is searched and found. The second vector in the file has no
// direction: the spot file keeps every vector on the line of its number in the
// file (grain 0 for it).
TEST(LaueMode, AFurtherGrainIsSearchedOnExactlyMVectorsAndSpotsKeepTheirLines) {
  const std::vector<Vec3d> a = spots_of(31, 52, 17, kTenReflections);
  const std::vector<Vec3d> b = spots_of(120, 65, 40, "001 100 111 011 1-10 11-1 120 201 112 2-11");
  std::vector<Vec3d> pattern = {a[0], {0, 0, 0}};
  pattern.insert(pattern.end(), a.begin() + 1, a.end());
  pattern.insert(pattern.end(), b.begin(), b.end());
  const LaueRun run =
      run_laue("_GrainsPerPattern\n2\n_GrainSearch\n16 0.15 7 1e-9 10\n", {pattern});
  ASSERT_EQ(run.lines.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    const std::vector<std::string> line = items(run.lines[g]);
    ASSERT_EQ(line.size(), 8u) << run.lines[g];
    EXPECT_EQ(line[1], std::to_string(g + 1));
    EXPECT_EQ(line[5] + "/" + line[6], "10/20") << "used/all";
  }
  ASSERT_EQ(run.spots.size(), 21u);
  for (size_t v = 0; v < 21; ++v) {
    const std::vector<std::string> spot = items(run.spots[v]);
    ASSERT_GE(spot.size(), 3u) << run.spots[v];
    EXPECT_EQ(spot[1], std::to_string(v + 1));
    EXPECT_EQ(spot[2], v == 1 ? "0" : v <= 10 ? "1" : "2") << "vector " << v + 1;
  }
}

// The strongest eight vectors are on no reflection of the grain, the next ten
// are: the eight propose no grain, so all S = 16 propose and find it.
TEST(LaueMode, TheStrongestSProposeWhenTheStrongestEightFindNoGrain) {
  std::vector<Vec3d> pattern = spread_directions(8);
  const std::vector<Vec3d> grain = spots_of(31, 52, 17, kTenReflections);
  pattern.insert(pattern.end(), grain.begin(), grain.end());
  const LaueRun run = run_laue("_GrainSearch\n16 0.15 7 1e-9 8\n", {pattern});
  ASSERT_EQ(run.lines.size(), 1u);
  const std::vector<std::string> line = items(run.lines[0]);
  ASSERT_EQ(line.size(), 8u) << run.lines[0];
  EXPECT_EQ(line[5] + "/" + line[6], "10/18") << "used/all";
  for (size_t v = 0; v < 18; ++v)
    EXPECT_EQ(items(run.spots[v])[2], v < 8 ? "0" : "1") << "vector " << v + 1;
}

// A grain whose ten strongest spots are of index 2 (210, 211 and 221 types),
// then nine of index 1, and two weak spots of its twin (60 degrees about 111)
// that the grain does not explain: the twin explains as many spots, and the
// grain is found again only by putting two of its strongest spots on
// reflections with an index of 2.
TEST(LaueMode, AGrainWhoseStrongestSpotsAreOfIndexTwoIsFoundRatherThanItsTwin) {
  double g[3][3], twin[3][3] = {};
  bunge_matrix(30, 50, 20, g);
  // The twin: 180 degrees about 111 of the crystal (60 degrees up to the cubic
  // operations), (2 n n^T - I) g.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) twin[i][k] += ((i == j ? -1.0 : 0.0) + 2.0 / 3) * g[j][k];
  std::vector<Vec3d> pattern = spots_of(
      g,
      "201 21-2 1-1-2 01-2 1-2-1 112 2-21 122 2-1-2 120 10-1 110 1-10 1-1-1 1-11 101 100 11-1 011");
  const std::vector<Vec3d> weak = spots_of(twin, "013 1-41");
  pattern.insert(pattern.end(), weak.begin(), weak.end());
  const LaueRun run = run_laue("_GrainSearch\n16 0.15 7 1e-9 8\n", {pattern});
  ASSERT_EQ(run.lines.size(), 1u);
  ASSERT_EQ(items(run.lines[0]).size(), 8u) << run.lines[0];
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  EXPECT_LT(misorientation_degrees(grain_orientation(run.lines[0]), from_double(g), crystal), 0.02)
      << run.lines[0];
}

// A pattern of exactly the header's maximum of vectors is indexed. An unsolved
// pattern of 1000 or more vectors gives its count in full (the used column,
// which holds 0, gives the count a column); the lines of fewer keep their bytes.
TEST(LaueMode, APatternOfTheMaximumIsIndexedAndItsUnsolvedLineGivesItsCount) {
  const LaueRun run =
      run_laue(testing_support::kLongUnsolvedHeader, testing_support::long_unsolved_patterns());
  std::vector<std::string> expected = split_lines(slurp(kData / "long_unsolved_expected_pln.res"));
  expected.erase(expected.begin(), expected.begin() + 8);
  EXPECT_EQ(run.lines, expected);
}

// Two grains of many high-index reflections (silicon and copper, every
// harmonic up to index 13 on a detector) leave spots that an orientation among
// the thousands tried explains 10 or 11 of, which one orientation would do
// with a chance of 3e-10 (patterns 1 and 2), or twelve of the first grain's
// index-13 reflections near one pole (pattern 3): no third grain is kept, and
// the two are found to within 0.01 degree.
TEST(LaueMode, NoChanceGrainAmongTheHighIndexReflectionsOfTwoGrains) {
  const testing_support::ScratchDir dir("laue-chance");
  fs::copy_file(kData / "copper_two_grains.pln", dir.path() / "two.pln");
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({(dir.path() / "two.pln").string()}, in, out), 0);
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  const double truth[3][2][3] = {
      {{352.042711, 103.179764, 107.442209}, {318.583277, 125.839949, 99.898524}},
      {{229.837862, 29.072404, 302.239319}, {71.073441, 70.777848, 166.166153}},
      {{142.313430, 82.933108, 171.213534}, {271.409741, 123.283893, 322.968973}}};
  const std::vector<std::string> lines = split_lines(slurp(dir.path() / "two_pln.grains"));
  ASSERT_EQ(lines.size(), 2u + 6);
  for (size_t g = 0; g < 6; ++g) {
    std::istringstream s(lines[2 + g]);
    size_t pattern = 0, grain = 0;
    std::array<double, 4> q{};
    s >> pattern >> grain >> q[0] >> q[1] >> q[2] >> q[3];
    EXPECT_EQ(pattern, g / 2 + 1);
    EXPECT_EQ(grain, g % 2 + 1);
    double found[3][3], t[3][3];
    quaternion_matrix(q, found);
    const double* a = truth[g / 2][g % 2];
    bunge_matrix(a[0], a[1], a[2], t);
    EXPECT_LT(misorientation_degrees(from_double(found), from_double(t), crystal), 0.01)
        << lines[2 + g];
  }
}

TEST(LaueMode, ChanceProbabilityFitAndReflections) {
  // Binomial tails against direct sums.
  EXPECT_DOUBLE_EQ(binomial_tail(10, 0, 0.3), 1.0);
  EXPECT_NEAR(binomial_tail(10, 10, 0.5), std::pow(0.5, 10), 1e-15);
  EXPECT_NEAR(binomial_tail(4, 3, 0.2), 4 * 0.2 * 0.2 * 0.2 * 0.8 + std::pow(0.2, 4), 1e-15);
  EXPECT_LT(binomial_tail(200, 40, 0.005), 1e-40);
  EXPECT_EQ(binomial_tail(5, 6, 0.5), 0.0);

  // The grain's chance: the least tail over the cuts (two vectors built from,
  // in neither trials nor hits) times the number of cuts.
  struct ChanceCase {
    int vectors;
    std::vector<ChanceCut> cuts;
    double expected;
  };
  const ChanceCase chances[] = {
      {100, {{8, 1e-3}, {20, 0.05}}, 2 * binomial_tail(98, 6, 1e-3)},   // the low cut decides
      {100, {{2, 1e-3}, {30, 0.05}}, 2 * binomial_tail(98, 28, 0.05)},  // the high one
      {10, {{2, 0.1}, {2, 0.5}}, 1.0},  // no match beyond the two built from
  };
  for (const ChanceCase& c : chances)
    EXPECT_NEAR(grain_chance(c.vectors, c.cuts), c.expected, 1e-12 * c.expected)
        << c.vectors << " vectors, " << c.cuts.back().matches << " matches";

  // The fit returns the rotation the pairs were made with, to double precision.
  std::mt19937 rng(3);
  const Mat3 r = testing_support::random_rotation(rng);
  std::vector<Vec3d> measured, target;
  for (int k = 0; k < 5; ++k) {
    const Vec3 m = testing_support::random_unit(rng);
    measured.push_back({m.x, m.y, m.z});
    Vec3d t{0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        t[static_cast<size_t>(i)] +=
            static_cast<double>(r(i, j)) * measured.back()[static_cast<size_t>(j)];
    target.push_back(t);
  }
  const Mat3d fitted = fit_rotation(measured, target);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(fitted[static_cast<size_t>(i)][static_cast<size_t>(j)], r(i, j), 1e-6);
  // A pair of weight 0 does not move the fit, however far off it lies.
  measured.push_back({0, 0, 1});
  target.push_back({1, 0, 0});
  const Mat3d weighted = fit_rotation(measured, target, {1, 1, 1, 1, 1, 0});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(weighted[static_cast<size_t>(i)][static_cast<size_t>(j)], r(i, j), 1e-6);

  // Cubic basis, index 1: the 13 directions 100 .. 111 with both signs; a
  // hexagonal basis takes the header's families' members.
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("_GrainSearch\n16 0.15 1 1e-9 8\n", settings, crystal));
  const ExplainingReflections cubic = make_explaining_reflections(crystal, settings);
  EXPECT_EQ(cubic.direction.size(), 26u);
  const std::vector<double> fractions = cubic.covered_fractions(0.01);
  ASSERT_EQ(fractions.size(), 2u);  // cuts 0 and 1
  EXPECT_EQ(fractions[0], 0.0);
  EXPECT_NEAR(fractions[1], 26 * (1 - std::cos(0.01)) / 2, 1e-15);
  double c = 0;
  const int near = cubic.nearest({0.0, 0.0, 1.0}, 0.001, c);
  ASSERT_GE(near, 0);
  EXPECT_EQ(cubic.hkl[static_cast<size_t>(near)][2], 1);
  EXPECT_EQ(cubic.nearest({0.0, 0.6, 0.8}, 0.01, c), -1);
  ASSERT_TRUE(load_model_text(
      "_LatticeBasis\n1 0 0\n-0.5 0.8660254 0\n0 0 1.6\n_NumberOfFamiliesOfReflectingPlanes\n1\n"
      "_FamiliesOfReflectingPlanes\n1 0 0\n_NumberOfSymmetryOperations\n6\n_SymmetryOperations\n"
      "0 0 1 0\n0 0 1 60\n0 0 1 120\n0 0 1 180\n0 0 1 240\n0 0 1 300\n",
      settings, crystal));
  const ExplainingReflections hexagonal = make_explaining_reflections(crystal, settings);
  ASSERT_EQ(hexagonal.direction.size(), 6u);  // 100, 010, -110 and their opposites
  for (const auto& hkl : hexagonal.hkl)
    EXPECT_EQ(std::abs(hkl[0]) + std::abs(hkl[1]) + std::abs(hkl[2]) > 0, true);
}

}  // namespace
}  // namespace pelorin
