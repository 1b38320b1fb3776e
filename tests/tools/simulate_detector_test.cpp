// pelorin-simulate --laue --detector: the spots of known grains on a detector,
// written as peak lists that pelorin-peaks turns back into the very .pln, each
// spot where its grain puts it, of an order its phase allows, inside the band.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include "companion/peaks.hpp"
#include "detector/calibration_file.hpp"
#include "detector/predicted_spots.hpp"
#include "indexing/strain_fit.hpp"
#include "output/euler.hpp"
#include "support/child.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::slurp;
using testing_support::split_lines;

const fs::path kBin = fs::path(PELORIN_BINARY).parent_path();
const fs::path kData = PELORIN_TEST_DATA;
constexpr const char* kDetector = "69.1965, 1051.35, 1117.58, 0.2865, -0.214, 0.0734, 2018, 2016\n";

std::vector<std::vector<std::string>> csv_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = split_lines(slurp(path));
  for (std::size_t i = 2; i < lines.size(); ++i) {  // after the fingerprint and the column heads
    std::vector<std::string> row;
    std::istringstream s(lines[i]);
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

struct Simulated {
  fs::path pln, grains, spots, peaks;
};

// Runs the simulation into `dir`; the peak lists go into dir/peaks.
Simulated simulate(const testing_support::ScratchDir& dir, const std::string& header,
                   std::vector<std::string> extra) {
  std::ofstream(dir / "template.pln") << header;
  std::ofstream(dir / "detector.det") << kDetector;
  Simulated s{dir / "map.pln", dir / "grains.csv", dir / "spots.csv", dir / "peaks"};
  std::vector<std::string> args = {(kBin / "pelorin-simulate").string(),
                                   "--laue",
                                   (dir / "template.pln").string(),
                                   s.pln.string(),
                                   s.grains.string(),
                                   s.spots.string(),
                                   "--detector",
                                   (dir / "detector.det").string(),
                                   "--peaks",
                                   s.peaks.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const testing_support::ChildRun run = testing_support::run_child(args);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  return s;
}

// pelorin-peaks on the peak lists, with the .pln's own header, writes the .pln again.
void expect_peak_lists_give_the_pln(const Simulated& s, int patterns) {
  const fs::path back = s.pln.parent_path() / "back.pln";
  std::ostringstream console, notes;
  ASSERT_EQ(run_peaks({"--det", (s.peaks / "calibration.det").string(), "--files",
                       (s.peaks / "pattern_%06d.dat").string(), "--first", "1", "--last",
                       std::to_string(patterns), "--header", s.pln.string(), "-o", back.string()},
                      console, notes, false),
            0)
      << notes.str();
  EXPECT_EQ(notes.str(), "");
  EXPECT_EQ(slurp(back), slurp(s.pln));
}

// Every spot of a grain where the grain's orientation (before its strain)
// puts its reflection, to the strain and the noise; its order the lowest
// whose energy the band holds; unexplained spots inside the frame.
void expect_truth_holds(const Simulated& s, double latticeOf(int grain),
                        bool allowed(int grain, const std::array<int, 3>& hkl, int order)) {
  DetectorCalibration c;
  std::string error;
  ASSERT_TRUE(read_calibration_file((s.peaks / "calibration.det").string(), c, error)) << error;
  const DetectorGeometry geometry(c);
  std::map<std::pair<std::string, std::string>, Mat3d> orientation;
  std::map<std::pair<std::string, std::string>, double> strain;  // degrees
  for (const auto& row : csv_rows(s.grains)) {
    double g[3][3];
    bunge_matrix(std::stod(row[2]), std::stod(row[3]), std::stod(row[4]), g);
    strain[{row[0], row[1]}] = std::stod(row[6]);
    orientation[{row[0], row[1]}] = {
        {{g[0][0], g[0][1], g[0][2]}, {g[1][0], g[1][1], g[1][2]}, {g[2][0], g[2][1], g[2][2]}}};
  }
  int checked = 0;
  for (const auto& row : csv_rows(s.spots)) {
    ASSERT_EQ(row.size(), 11u);
    const int grain = std::stoi(row[2]);
    const Pixel pixel{std::stod(row[7]), std::stod(row[8])};
    EXPECT_TRUE(pixel.x >= 0 && pixel.x <= c.frameWidth && pixel.y >= 0 &&
                pixel.y <= c.frameHeight);
    if (grain == 0) {
      EXPECT_EQ(row[10], "0");
      continue;
    }
    const std::array<int, 3> hkl{std::stoi(row[3]), std::stoi(row[4]), std::stoi(row[5])};
    const int order = std::stoi(row[10]);
    const double energy = std::stod(row[9]);
    const Mat3d g = orientation.at({row[0], row[2]});
    const Vec3d q = transpose(g) * unit(Vec3d{double(hkl[0]), double(hkl[1]), double(hkl[2])});
    // The spot's vector lies within the grain's strain of the reflection, and
    // within the noise: 0.1 pixel is some 0.006 degree here.
    const double angle =
        std::acos(std::min(1.0, dot(geometry.q_sample(pixel), q))) * 180 / std::numbers::pi;
    EXPECT_LT(angle, strain.at({row[0], row[2]}) + 0.03) << row[0] << "," << row[1];
    EXPECT_TRUE(allowed(grain, hkl, order)) << hkl[0] << hkl[1] << hkl[2] << " order " << order;
    const double sinTheta = -geometry.sample_to_lab(q)[0];
    const double e1 = kHcKeVAngstrom * norm(Vec3d{double(hkl[0]), double(hkl[1]), double(hkl[2])}) /
                      latticeOf(grain) / (2 * sinTheta);
    EXPECT_NEAR(energy, order * e1, 0.01 * energy);
    EXPECT_TRUE(energy > 4.99 && energy < 22.01) << energy;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(SimulateDetector, TemplateCrystalSpotsHoldTheirTruth) {
  const testing_support::ScratchDir dir("simulate-detector");
  const Simulated s = simulate(dir, "_LatticeBasis\n4 0 0\n0 4 0\n0 0 4\n_PatternData\n",
                               {"-n", "4", "--grains", "1-3", "--spots", "100-150", "--unexplained",
                                "5", "--max-index", "9", "--seed", "5"});
  for (int n = 1; n <= 4; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "pattern_%06d.dat", n);
    EXPECT_TRUE(fs::exists(s.peaks / name)) << name;
  }
  EXPECT_EQ(split_lines(slurp(s.peaks / "calibration.det"))[0],
            "69.1965, 1051.35, 1117.58, 0.2865, -0.214, 0.0734, 2018, 2016");
  expect_peak_lists_give_the_pln(s, 4);
  // Every order reflects: the order is the lowest in the band.
  expect_truth_holds(
      s, [](int) { return 4.0; },
      [](int, const std::array<int, 3>& hkl, int order) {
        return order >= 1 && hkl != std::array<int, 3>{0, 0, 0};
      });
}

// The case: a silicon grain and a copper grain from one cubic header,
// each with its own cell, absences and |F|^2.
TEST(SimulateDetector, SiliconAndCopperGrainsKeepTheirPhases) {
  if (!fs::exists(kBin / "pelorin-header")) GTEST_SKIP() << "built without gemmi";
  const testing_support::ScratchDir dir("simulate-two-phases");
  const Simulated s =
      simulate(dir, "_LatticeBasis\n5.4309 0 0\n0 5.4309 0\n0 0 5.4309\n_PatternData\n",
               {"-n", "3", "--grains", "2", "--spots", "210", "--unexplained", "0", "--max-index",
                "13", "--cif", (kData / "silicon_diamond.cif").string(), "--cif",
                (kData / "copper_fcc.cif").string()});
  expect_peak_lists_give_the_pln(s, 3);
  expect_truth_holds(
      s, [](int grain) { return grain == 1 ? 5.4309 : 3.6149; },
      [](int grain, const std::array<int, 3>& hkl, int order) {
        const int odd = (hkl[0] & 1) + (hkl[1] & 1) + (hkl[2] & 1);
        const bool mixed = odd != 0 && odd != 3;
        if (mixed && order % 2 != 0) return false;  // F centring: both phases
        if (grain == 2) return true;
        // Diamond: n h k l with h + k + l = 4m + 2 (all even) cancels; 00l needs l = 4m.
        const int sum = order * (hkl[0] + hkl[1] + hkl[2]);
        const bool allEven = order % 2 == 0 || odd == 0;
        return !(allEven && ((sum % 4 + 4) % 4) == 2);
      });
}

// With --lattice-strain each grain's lattice is strained and its deviatoric
// strain written: the strain fit on the grain's spots (their pixels and hkl,
// the --detector calibration) finds those numbers again. With
// --calibration-offset the calibration written and the .pln's vectors are
// those of the moved calibration, which pelorin-peaks reads back.
TEST(SimulateDetector, LatticeStrainAndCalibrationOffsetGiveTheirTruth) {
  const testing_support::ScratchDir dir("simulate-strain");
  const double a = 5.6575;
  const Simulated s =
      simulate(dir, "_LatticeBasis\n5.6575 0 0\n0 5.6575 0\n0 0 5.6575\n_PatternData\n",
               {"-n", "3", "--grains", "1-2", "--spots", "120", "--unexplained", "0", "--max-index",
                "8", "--pixel-noise", "0", "--lattice-strain", "5e-3", "--calibration-offset",
                "1,20,-20,0.5,-0.5", "--seed", "3"});
  DetectorCalibration written, truth;
  std::string error;
  ASSERT_TRUE(read_calibration_file((s.peaks / "calibration.det").string(), written, error));
  ASSERT_TRUE(read_calibration_file((dir / "detector.det").string(), truth, error));
  EXPECT_DOUBLE_EQ(written.dd, truth.dd + 1);
  EXPECT_DOUBLE_EQ(written.xcen, truth.xcen + 20);
  EXPECT_DOUBLE_EQ(written.ycen, truth.ycen - 20);
  EXPECT_DOUBLE_EQ(written.xbet, truth.xbet + 0.5);
  EXPECT_DOUBLE_EQ(written.xgam, truth.xgam - 0.5);
  expect_peak_lists_give_the_pln(s, 3);

  const std::vector<std::string> heads = split_lines(slurp(s.grains));
  ASSERT_GE(heads.size(), 2u);
  EXPECT_EQ(heads[1],
            "pattern,grain,phi1,Phi,phi2,n_spots,strain,dev_crystal_xx,dev_crystal_yy,"
            "dev_crystal_zz,dev_crystal_yz,dev_crystal_xz,dev_crystal_xy,dev_sample_xx,"
            "dev_sample_yy,dev_sample_zz,dev_sample_yz,dev_sample_xz,dev_sample_xy");
  const LaueLattice lattice = lattice_from_basis({{{a, 0, 0}, {0, a, 0}, {0, 0, a}}});
  const DetectorGeometry detector(truth);
  StrainFitOptions options;
  options.detector = &detector;
  const std::vector<std::vector<std::string>> spotRows = csv_rows(s.spots);
  int grains = 0;
  for (const auto& row : csv_rows(s.grains)) {
    ASSERT_EQ(row.size(), 19u);
    double g[3][3];
    bunge_matrix(std::stod(row[2]), std::stod(row[3]), std::stod(row[4]), g);
    LaueSpots spots;
    SpotMatches matches;
    for (const auto& spot : spotRows) {
      if (spot[0] != row[0] || spot[2] != row[1]) continue;
      const Pixel p{std::stod(spot[7]), std::stod(spot[8])};
      matches.spot.push_back(static_cast<int>(spots.q.size()));
      matches.hkl.push_back({std::stoi(spot[3]), std::stoi(spot[4]), std::stoi(spot[5])});
      spots.pixel.push_back(p);
      spots.q.push_back(detector.q_sample(p));
    }
    const Mat3d start{
        {{g[0][0], g[0][1], g[0][2]}, {g[1][0], g[1][1], g[1][2]}, {g[2][0], g[2][1], g[2][2]}}};
    const StrainFit fit = fit_strain(lattice, spots, start, matches, nullptr, options);
    ASSERT_EQ(fit.status, StrainStatus::Ok) << row[0] << "," << row[1];
    const std::pair<int, int> at[6] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (std::size_t k = 0; k < 6; ++k) {
      const auto [i, j] = at[k];
      EXPECT_NEAR(fit.strainCrystal[i][j], std::stod(row[7 + k]), 0.002) << k;
      EXPECT_NEAR(fit.strainSample[i][j], std::stod(row[13 + k]), 0.002) << k;
    }
    ++grains;
  }
  EXPECT_GE(grains, 3);
}

// A strain given for every grain: a 0.1 % longer a gives the worked example's
// deviatoric strain (2/3, -1/3, -1/3) x 1e-3, but for the scale that a white
// beam does not fix (UB of determinant 1: 0.666445 rather than 0.666667).
TEST(SimulateDetector, GivenLatticeStrainIsEveryGrainsStrain) {
  const testing_support::ScratchDir dir("simulate-given-strain");
  const Simulated s =
      simulate(dir, "_LatticeBasis\n4 0 0\n0 4 0\n0 0 4\n_PatternData\n",
               {"-n", "2", "--grains", "2", "--spots", "60", "--lattice-strain", "1e-3,0,0,0,0,0"});
  for (const auto& row : csv_rows(s.grains)) {
    ASSERT_EQ(row.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 6, row.begin() + 13),
              (std::vector<std::string>{"0.057296", "0.666445", "-0.333222", "-0.333222",
                                        "0.000000", "0.000000", "0.000000"}));
  }
}

TEST(SimulateDetector, UnusableSetupsWriteNothing) {
  const testing_support::ScratchDir dir("simulate-detector-bad");
  std::ofstream(dir / "template.pln") << "_PatternData\n";
  std::ofstream(dir / "frameless.det") << "70, 1024, 1024, 0.5, 0.3, 0.08\n";
  std::ofstream(dir / "detector.det") << kDetector;
  std::ofstream(dir / "a file") << "not a folder\n";
  const struct {
    std::string detector, peaks, message, more;
  } cases[] = {
      {"frameless.det", "peaks", "gives no frame size, which the spots need", ""},
      {"missing.det", "peaks", "cannot open", ""},
      {"detector.det", "a file", "cannot make the folder", ""},
      {"detector.det", "peaks",
       "--calibration-offset: the calibration written is not usable: dd (-10.8035 mm) must be "
       "above 0",
       "-80,0,0,0,0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {(kBin / "pelorin-simulate").string(),
                                     "--laue",
                                     (dir / "template.pln").string(),
                                     (dir / "map.pln").string(),
                                     (dir / "g.csv").string(),
                                     (dir / "s.csv").string(),
                                     "--detector",
                                     (dir / c.detector).string(),
                                     "--peaks",
                                     (dir / c.peaks).string()};
    if (!c.more.empty()) args.insert(args.end(), {"--calibration-offset", c.more});
    const testing_support::ChildRun run = testing_support::run_child(args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "map.pln"));
    EXPECT_FALSE(fs::exists(dir / "peaks" / "pattern_000001.dat"));
  }
}

}  // namespace
}  // namespace pelorin
