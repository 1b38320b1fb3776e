// pelorin-simulate --laue: patterns whose truth holds: every
// spot of a grain within the grain's strain of its reflection, spots strongest
// first, counts within the ranges asked for.
#include "companion/simulate_laue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "companion/simulate.hpp"
#include "indexing/eigen.hpp"
#include "output/euler.hpp"
#include "support/child.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::split_lines;

std::vector<std::vector<std::string>> csv_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = split_lines(testing_support::slurp(path));
  for (size_t i = 2; i < lines.size(); ++i) {  // after the fingerprint and the column heads
    if (lines[i].empty()) continue;
    std::vector<std::string> row;
    std::istringstream s(lines[i]);
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

double angle_degrees(const double a[3], const double b[3]) {
  const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                   std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                             (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

TEST(SimulateLaue, TruthHoldsForEverySpot) {
  const testing_support::ScratchDir dir("simulate-laue");
  const std::string tool = (fs::path(PELORIN_BINARY).parent_path() / "pelorin-simulate").string();
  const std::string hexagonal =
      testing_support::slurp(fs::path(PELORIN_EXAMPLES) / "hexagonal.pln");
  struct Case {
    const char* name;
    std::string header;  // the template
    std::vector<std::string> args;
    int minSpots, maxSpots, minGrains, maxGrains, maxUnexplained;
    double minMisorientation, maxMisorientation;  // below 0: random orientations
    std::string addedKeywords;                    // what the output's header gains
    int maxIndex;                                 // of the cubic bases' reflections; 0 for others
  };
  const Case cases[] = {
      // The program's default cubic crystal; every coprime hkl up to 7.
      {"cubic",
       "_PatternData\n",
       {"--spots", "50-140", "--grains", "2-4", "--unexplained", "2-6", "--misorientation", "3-20",
        "--strain", "0.02-0.05"},
       50,
       140,
       2,
       4,
       6,
       3,
       20,
       "_MaximumVectorsPerPattern\n140\n_GrainsPerPattern\n4\n",
       7},
      // Laue-mode keywords in the template: its index (3) bounds the reflections.
      {"cubic-index",
       "_MaximumVectorsPerPattern\n64\n_GrainSearch\n16 0.15 3 1e-9 8\n_PatternData\n",
       {"--spots", "30-40", "--grains", "1-2", "--unexplained", "0"},
       30,
       40,
       1,
       2,
       0,
       -1,
       -1,
       "_GrainsPerPattern\n2\n",
       3},
      // Four-index basis: the members of the seven families, 31 directions.
      {"hexagonal",
       hexagonal,
       {"--spots", "20-30", "--grains", "1", "--unexplained", "1-2"},
       20,
       30,
       1,
       1,
       2,
       -1,
       -1,
       "_MaximumVectorsPerPattern\n33\n_GrainsPerPattern\n1\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pln = dir.path() / (std::string(c.name) + ".pln");
    const fs::path out = dir.path() / "out.pln", grainsCsv = dir.path() / "grains.csv",
                   spotsCsv = dir.path() / "spots.csv";
    std::ofstream(pln, std::ios::binary) << c.header;
    std::vector<std::string> argv = {
        tool, "--laue", pln.string(), out.string(), grainsCsv.string(), spotsCsv.string(),
        "-n", "8",      "--seed",     "26"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = testing_support::run_child(argv);
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string text = testing_support::slurp(out);
    const std::string data = "_NumberOfPatterns\n8\n" + c.addedKeywords + "_PatternData\n";
    ASSERT_NE(text.find(data), std::string::npos) << text.substr(0, text.find("Pattern 1"));
    // The crystal: the template's header up to its first Laue-mode section.
    RunSettings settings;
    CrystalModel crystal;
    const size_t end = std::min({c.header.find("_MaximumVectors"), c.header.find("_GrainSearch"),
                                 c.header.find("_PatternData")});
    ASSERT_TRUE(load_model_text(c.header.substr(0, end), settings, crystal));

    // The patterns' vectors as written.
    std::map<int, std::vector<std::array<double, 3>>> vectors;
    {
      std::istringstream s(text.substr(text.find("_PatternData\n") + 13));
      std::string word;
      int pattern = 0, count = 0;
      while (s >> word >> pattern >> count) {
        for (int v = 0; v < count; ++v) {
          std::array<double, 3> x;
          s >> x[0] >> x[1] >> x[2];
          vectors[pattern].push_back(x);
        }
      }
    }
    ASSERT_EQ(vectors.size(), 8u);

    struct Grain {
      double g[3][3];
      double strain;
      int spots;
    };
    std::map<int, std::vector<Grain>> grains;
    for (const auto& row : csv_rows(grainsCsv)) {
      Grain g;
      bunge_matrix(std::stod(row[2]), std::stod(row[3]), std::stod(row[4]), g.g);
      g.spots = std::stoi(row[5]);
      g.strain = std::stod(row[6]);
      grains[std::stoi(row[0])].push_back(g);
    }
    ASSERT_EQ(grains.size(), 8u);

    const auto rows = csv_rows(spotsCsv);
    const size_t n = static_cast<size_t>(crystal.basisCount);
    std::map<int, std::vector<std::vector<std::string>>> spots;
    for (const auto& row : rows) spots[std::stoi(row[0])].push_back(row);
    double largestTurn = 0.0;
    for (auto& [pattern, list] : spots) {
      const auto& written = vectors[pattern];
      const auto& its = grains[pattern];
      ASSERT_EQ(list.size(), written.size()) << pattern;
      EXPECT_GE(static_cast<int>(list.size()), c.minSpots);
      EXPECT_LE(static_cast<int>(list.size()), c.maxSpots);
      EXPECT_GE(static_cast<int>(its.size()), c.minGrains);
      EXPECT_LE(static_cast<int>(its.size()), c.maxGrains);
      std::vector<int> perGrain(its.size() + 1, 0);
      double previous = 1e300;
      for (size_t v = 0; v < list.size(); ++v) {
        const auto& row = list[v];
        ASSERT_EQ(row.size(), 4 + n) << row[0];
        EXPECT_EQ(std::stoi(row[1]), static_cast<int>(v + 1));
        const double intensity = std::stod(row.back());
        EXPECT_LE(intensity, previous) << "pattern " << pattern << " vector " << v + 1;
        previous = intensity;
        const int grain = std::stoi(row[2]);
        ASSERT_LE(grain, static_cast<int>(its.size()));
        ++perGrain[static_cast<size_t>(grain)];
        if (grain == 0) continue;
        // The reflection in the sample frame, g^T times its crystal direction.
        double t[3] = {0, 0, 0};
        int largest = 0, divisor = 0;
        for (size_t j = 0; j < n; ++j) {
          const int index = std::stoi(row[3 + j]);
          largest = std::max(largest, std::abs(index));
          divisor = std::gcd(divisor, std::abs(index));
          t[0] += index * static_cast<double>(crystal.reciprocalBasis[j].x);
          t[1] += index * static_cast<double>(crystal.reciprocalBasis[j].y);
          t[2] += index * static_cast<double>(crystal.reciprocalBasis[j].z);
        }
        if (c.maxIndex > 0) {  // coprime hkl up to the index
          EXPECT_EQ(divisor, 1) << row[3] << row[4] << row[5];
          EXPECT_LE(largest, c.maxIndex);
        }
        const Grain& gr = its[static_cast<size_t>(grain - 1)];
        double s[3];
        for (int a = 0; a < 3; ++a)
          s[a] = gr.g[0][a] * t[0] + gr.g[1][a] * t[1] + gr.g[2][a] * t[2];
        const double turn = angle_degrees(s, written[v].data());
        largestTurn = std::max(largestTurn, turn);
        // The strain's bound, the truth's six decimals and the vectors' seven.
        EXPECT_LE(turn, gr.strain * 1.001 + 2e-5)
            << "pattern " << pattern << " vector " << v + 1 << " grain " << grain;
      }
      EXPECT_LE(perGrain[0], c.maxUnexplained);
      for (size_t k = 0; k < its.size(); ++k) {
        EXPECT_EQ(perGrain[k + 1], its[k].spots) << "pattern " << pattern << " grain " << k + 1;
        EXPECT_GE(its[k].spots, 1);
      }
      if (c.minMisorientation >= 0)
        for (size_t k = 1; k < its.size(); ++k) {
          // The angle of g_k g_1^T.
          double trace = 0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) trace += its[k].g[i][j] * its[0].g[i][j];
          const double angle =
              std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / std::numbers::pi;
          EXPECT_GE(angle, c.minMisorientation - 1e-3);
          EXPECT_LE(angle, c.maxMisorientation + 1e-3);
        }
    }
    EXPECT_EQ(spots.size(), 8u);
    EXPECT_GT(largestTurn, 0.005) << "the grains are strained";
  }
}

// A grain's stretch I + e is symmetric and the largest principal value of e
// is the strain in magnitude (the grain file's strain column), whatever the
// principal values drawn.
TEST(SimulateLaue, StretchHasTheStrainAsItsLargestPrincipalValue) {
  SimRandom random(7);
  for (const double strain : {1e-4, 5e-3}) {
    for (int k = 0; k < 20; ++k) {
      double stretch[3][3];
      random_stretch(random, strain, stretch);
      float e[9], d[3], off[3], z[9];  // e = stretch - I, column by column
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(stretch[i][j], stretch[j][i], 1e-15);
          e[i + 3 * j] = static_cast<float>(stretch[i][j] - (i == j ? 1.0 : 0.0));
        }
      householder_tridiagonalize(3, 3, e, d, off, z);
      int ierr = 0;
      tridiagonal_ql_eigen(3, 3, d, off, z, ierr);
      ASSERT_EQ(ierr, 0);
      const double largest = std::max(std::fabs(d[0]), std::fabs(d[2]));  // ascending
      EXPECT_NEAR(largest, strain, strain * 1e-5) << "draw " << k;
    }
  }
}

// A basis that is not cubic reflects by the families' members: families along
// one line in opposite senses (100 and -200 of a tetragonal cell) give each
// direction once, so that no grain reflects by a direction and its opposite.
TEST(SimulateLaue, AntiparallelFamiliesGiveEachReflectionOnce) {
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text(
      "_LatticeBasis\n1 0 0\n0 1 0\n0 0 1.5\n_NumberOfFamiliesOfReflectingPlanes\n3\n"
      "_FamiliesOfReflectingPlanes\n1 0 0\n-2 0 0\n0 0 1\n_NumberOfSymmetryOperations\n4\n"
      "_SymmetryOperations\n0 0 1 0\n0 0 1 90\n0 0 1 180\n0 0 1 270\n",
      settings, crystal));
  const std::vector<LaueReflection> reflections = laue_reflections(crystal, 7);
  EXPECT_EQ(reflections.size(), 3u) << "100, 010 and 001";
  for (size_t a = 0; a < reflections.size(); ++a)
    for (size_t b = a + 1; b < reflections.size(); ++b) {
      const auto& u = reflections[a].direction;
      const auto& v = reflections[b].direction;
      EXPECT_LT(std::fabs(u[0] * v[0] + u[1] * v[1] + u[2] * v[2]), 0.5) << a << " " << b;
    }
}

// A template whose Laue-mode values do not fit: the cause named, no file left.
TEST(SimulateLaue, TemplateThatDoesNotFitNamesTheCause) {
  const testing_support::ScratchDir dir("simulate-laue-template");
  const std::string tool = (fs::path(PELORIN_BINARY).parent_path() / "pelorin-simulate").string();
  const struct {
    std::string text;
    std::string cause;
  } cases[] = {
      {"_MaximumVectorsPerPattern\n40\n_PatternData\n",
       "the template's _MaximumVectorsPerPattern 40 is below the 60 spots of --spots"},
      {"_GrainSearch\n16 0.15 x 1e-9 8\n_PatternData\n",
       "the template's _GrainSearch has no readable value"},
      {"_GrainSearch\n16 0.15 20 1e-9 8\n_PatternData\n",
       "the template's _GrainSearch index 20 is not from 1 to 12"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / "t.pln", std::ios::binary) << c.text;
    const auto run = testing_support::run_child(
        {tool, "--laue", (dir.path() / "t.pln").string(), (dir.path() / "o.pln").string(),
         (dir.path() / "g.csv").string(), (dir.path() / "s.csv").string(), "--spots", "50-60"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("pelorin-simulate: " + c.cause), std::string::npos) << run.output;
    for (const char* name : {"o.pln", "g.csv", "s.csv"})
      EXPECT_FALSE(fs::exists(dir.path() / name));
  }
}

}  // namespace
}  // namespace pelorin
