// pelorin-simulate says why it rejects an option (Laue mode's too); pelorin-score lists the failed
// patterns and refuses a .pln whose crystal is not the one the truth was made for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "companion/export.hpp"
#include "companion/load_model.hpp"
#include "companion/score.hpp"
#include "companion/simulate.hpp"
#include "crystal/symmetry.hpp"
#include "output/euler.hpp"
#include "run/program.hpp"
#include "support/child.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::make_scratch_dir;

TEST(SimulateOptions, RejectionsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"-v", "40"}, "-v 40: at most 32 vectors per pattern"},
      {{"-v", "4-33"}, "-v 4-33: at most 32 vectors per pattern"},
      {{"-v", "9-5"}, "-v 9-5: VMIN is above VMAX"},
      {{"-v", "-3"}, "-v -3: at least 0 vectors"},
      {{"-v", "8x"}, "-v 8x: give V or VMIN-VMAX"},
      {{"-n", "0"}, "-n 0: at least 1 pattern"},
      {{"-n", "-5"}, "-n -5: at least 1 pattern"},
      {{"-n", "1e3"}, "-n 1e3: the pattern count must be a whole number"},
      {{"-s", "-1"}, "-s -1: the noise must be a number of degrees"},
      {{"-k", "40"}, "-k 40: the outlier count must be a whole number from 0 to 32"},
      {{"--seed", "x"}, "--seed x: the seed must be a whole number"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"-n"}, "-n needs a value"},
      // Laue mode.
      {{"--grains", "2"}, "--grains needs --laue"},
      {{"--spots", "60"}, "--spots needs --laue"},
      {{"--laue", "--grains", "0"}, "--grains 0: from 1 to 16 grains"},
      {{"--laue", "--grains", "3-2"}, "--grains 3-2: GMIN is above GMAX"},
      {{"--laue", "--spots", "2000"}, "--spots 2000: from 1 to 1024 spots"},
      {{"--laue", "--spots", "x"}, "--spots x: give S or SMIN-SMAX"},
      {{"--laue", "--grains", "5", "--spots", "3-9"}, "--spots 3 is below --grains 5"},
      {{"--laue", "--unexplained", "-1"}, "--unexplained -1: from 0 to 1024 spots"},
      {{"--laue", "--misorientation", "190"}, "--misorientation 190: give degrees"},
      {{"--laue", "--strain", "0.05-0.01"}, "--strain 0.05-0.01: give degrees"},
      {{"--laue", "--max-index", "13"}, "--max-index 13: the maximum index must be"},
      {{"--laue", "-v", "8"}, "-v does not apply with --laue"},
      {{"--laue", "-k", "2"}, "-k does not apply with --laue"},
      // On a detector.
      {{"--detector", "d.det"}, "--detector needs --laue"},
      {{"--laue", "--pixel-noise", "0.1"}, "--pixel-noise needs --detector"},
      {{"--laue", "--detector", "d.det", "-s", "0.1"}, "-s does not apply with --detector"},
      {{"--laue", "--detector", "d.det", "--energy-band", "22-5"},
       "--energy-band 22-5: give EMIN-EMAX in keV"},
      {{"--laue", "--detector", "d.det", "--pixel-noise", "-1"},
       "--pixel-noise -1: the noise must be a number of pixels"},
      {{"--laue", "--detector", "d.det", "--max-index", "21"}, "--max-index 21: the maximum index"},
      {{"--laue", "--lattice-strain", "1e-3"}, "--lattice-strain needs --detector"},
      {{"--laue", "--detector", "d.det", "--lattice-strain", "0.06"},
       "--lattice-strain 0.06: give the largest component (0 to 0.05)"},
      {{"--laue", "--detector", "d.det", "--lattice-strain", "1e-3,0,0"},
       "--lattice-strain 1e-3,0,0: give the largest component"},
      {{"--laue", "--detector", "d.det", "--calibration-offset", "1,20,20,0.5"},
       "--calibration-offset 1,20,20,0.5: give DD,XCEN,YCEN,XBET,XGAM"},
      {{"--laue", "--cif", "a.cif", "--cif", "b.cif"},
       "--cif given 2 times: several phases need --detector"},
      // Maps.
      {{"--grid", "0", "3"}, "--grid 0 3: columns and rows are whole numbers"},
      {{"--grid", "3"}, "--grid needs two values: COLUMNS ROWS"},
      {{"--step", "1"}, "--step needs --grid"},
      {{"--grid", "2", "2", "--step", "0"}, "--step 0: the step must be positive"},
      {{"--grid", "2", "2", "-n", "4"}, "-n does not apply with --grid"},
      {{"--grid", "2", "2", "--grains", "5"},
       "--grains 5: the map's grains, a whole number from "
       "1 to its 4 points"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"t.pln", "o.pln", "t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> files;
    SimulationOptions options;
    std::string error;
    EXPECT_FALSE(parse_simulate_args(args, files, options, error)) << c.reason;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
  }
  std::vector<std::string> files;
  SimulationOptions options;
  std::string error;
  EXPECT_FALSE(parse_simulate_args({"t.pln", "o.pln"}, files, options, error));
  EXPECT_NE(error.find("give three files"), std::string::npos) << error;
  ASSERT_TRUE(parse_simulate_args({"t.pln", "-n", "7", "o.pln", "-v", "6-32", "-s", "0", "t.csv",
                                   "-k", "2", "--seed", "18446744073709551615"},
                                  files, options, error))
      << error;
  EXPECT_EQ(files, (std::vector<std::string>{"t.pln", "o.pln", "t.csv"}));
  EXPECT_EQ(options.patterns, 7);
  EXPECT_EQ(options.minVectors, 6);
  EXPECT_EQ(options.maxVectors, 32);
  EXPECT_EQ(options.outliers, 2);
  EXPECT_EQ(options.seed, 18446744073709551615ull);

  EXPECT_FALSE(parse_simulate_args({"--laue", "t.pln", "o.pln", "g.csv"}, files, options, error));
  EXPECT_NE(error.find("give four files with --laue"), std::string::npos) << error;
  options = SimulationOptions();
  ASSERT_TRUE(
      parse_simulate_args({"--laue", "t.pln", "o.pln", "g.csv", "s.csv", "--grains", "2-3",
                           "--spots", "80", "--misorientation", "1e-1", "--strain", "0.01-0.02"},
                          files, options, error))
      << error;
  EXPECT_EQ(options.laue.minGrains, 2);
  EXPECT_EQ(options.laue.maxSpots, 80);
  EXPECT_EQ(options.laue.minMisorientation, 0.1);
  EXPECT_EQ(options.laue.maxStrain, 0.02);
  EXPECT_EQ(options.sigmaDegrees, 0.0) << "the strain alone turns Laue spots unless -s is given";
}

TEST(SimulateOptions, UsageShowsTheDefaults) {
  const std::string usage = simulate_usage();
  for (const char* text :
       {"(default 100)", "(default 8)", "(default 0.5)", "(default 0)", "(default 1)"})
    EXPECT_NE(usage.find(text), std::string::npos) << text << " in\n" << usage;
}

// Families along one line in opposite senses (100 and -200) give each of its
// directions once: a pattern never holds a vector and its opposite.
TEST(SimulateDirections, AntiparallelFamiliesGiveEachDirectionOnce) {
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text(
      "_NumberOfFamiliesOfReflectingPlanes\n2\n_FamiliesOfReflectingPlanes\n1 0 0\n-2 0 0\n",
      settings, crystal));
  const auto directions = distinct_directions(crystal);
  ASSERT_EQ(directions.size(), 3u);
  SimulationOptions options;
  options.minVectors = options.maxVectors = 3;
  options.sigmaDegrees = 0.0;
  SimRandom random(5);
  for (int i = 0; i < 50; ++i) {
    const SimulatedPattern p = simulate_pattern(directions, options, random);
    ASSERT_EQ(p.vectors.size(), 3u);
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = a + 1; b < 3; ++b)
        EXPECT_GT(dot(p.vectors[a], p.vectors[b]), -0.5f) << "pattern " << i;
  }
}

// A template or an output the tool cannot use: the message names the cause,
// and neither output file is left.
TEST(SimulateFiles, BadTemplateOrOutputNamesTheCause) {
  const testing_support::ScratchDir dir("simulate-files");
  const std::string tool = (fs::path(PELORIN_BINARY).parent_path() / "pelorin-simulate").string();
  const std::string valid = "_NumberOfPatterns\n5\n_PatternData\n";
  const struct {
    const char* name;
    std::string text;  // the template; none when empty
    std::string out;   // the patterns' file
    std::string cause;
  } cases[] = {
      {"no-data.pln", "_NumberOfPatterns\n5\n", "o.pln",
       "has no _PatternData line; its header must end with one"},
      {"bad.pln", "_NumberOfBasisVectors\nx\n_PatternData\n", "o.pln", "the template is not valid"},
      {"missing.pln", "", "o.pln", "cannot open"},
      {"t.pln", valid, "no-folder/o.pln",
       "cannot write " + (dir / "no-folder/o.pln").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    if (!c.text.empty()) std::ofstream(dir / c.name, std::ios::binary) << c.text;
    const auto run = testing_support::run_child(
        {tool, (dir / c.name).string(), (dir / c.out).string(), (dir / "t.csv").string()});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.output.find("pelorin-simulate: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.cause), std::string::npos) << c.name << ": " << run.output;
    EXPECT_FALSE(fs::exists(dir / c.out)) << c.name;
    EXPECT_FALSE(fs::exists(dir / "t.csv")) << c.name;
  }
}

// --grid labels each pattern with its place, as --xy-from-label reads it back; --grains
// gives the points of one grain one orientation.
TEST(SimulateMap, GridOfGrainsPlacesBackOnTheMap) {
  const testing_support::ScratchDir dir("simulate-map");
  const std::string tool = (fs::path(PELORIN_BINARY).parent_path() / "pelorin-simulate").string();
  std::ofstream(dir / "t.pln") << "_PatternData\n";
  const auto simulate = [&](const std::vector<std::string>& more) {
    std::vector<std::string> argv = {tool,
                                     (dir / "t.pln").string(),
                                     (dir / "map.pln").string(),
                                     (dir / "truth.csv").string(),
                                     "--grid",
                                     "6",
                                     "4",
                                     "--step",
                                     "0.5",
                                     "--seed",
                                     "4"};
    argv.insert(argv.end(), more.begin(), more.end());
    const auto run = testing_support::run_child(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    std::set<std::string> orientations;
    const auto rows = testing_support::split_lines(testing_support::slurp(dir / "truth.csv"));
    for (std::size_t k = 2; k < rows.size(); ++k) {
      // pattern,phi1,Phi,phi2,n_true,n_outliers: the three angles.
      std::istringstream row(rows[k]);
      std::string pattern, phi1, Phi, phi2;
      std::getline(row, pattern, ',');
      std::getline(row, phi1, ',');
      std::getline(row, Phi, ',');
      std::getline(row, phi2, ',');
      orientations.insert(phi1 + " " + Phi + " " + phi2);
    }
    EXPECT_EQ(rows.size(), 26u);
    return orientations.size();
  };
  EXPECT_EQ(simulate({}), 24u) << "without --grains every point has its own orientation";
  const std::size_t grains = simulate({"--grains", "3"});
  EXPECT_GE(grains, 2u);
  EXPECT_LE(grains, 3u);

  const std::string text = testing_support::slurp(dir / "map.pln");
  EXPECT_NE(text.find("_NumberOfPatterns\n24\n_PatternData\nx=0 y=0\n"), std::string::npos);
  EXPECT_NE(text.find("\nx=2.5 y=1.5\n"), std::string::npos) << "the last point";
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(run_program({(dir / "map.pln").string()}, in, out), 0);
  ASSERT_EQ(run_export({(dir / "map.pln").string(), "--format", "ang", "--xy-from-label",
                        "--phase-name", "Cubic"},
                       err),
            0)
      << err.str();
  const std::string ang = testing_support::slurp(dir / "map.ang");
  for (const char* line : {"# XSTEP: 0.500000", "# NCOLS_ODD: 6", "# NROWS: 4"})
    EXPECT_NE(ang.find(line), std::string::npos) << line;
}

class Score : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("pelorin-score");
    ASSERT_FALSE(dir_.empty());
    const fs::path examples = PELORIN_EXAMPLES;
    for (const char* name : {"cubic", "hexagonal"}) {
      fs::copy_file(examples / (std::string(name) + ".pln"), dir_ / (std::string(name) + ".pln"));
      fs::copy_file(examples / "expected" / (std::string(name) + "_pln.res"),
                    dir_ / (std::string(name) + "_pln.res"));
      fs::copy_file(examples / (std::string(name) + "_truth.csv"),
                    dir_ / (std::string(name) + "_truth.csv"));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  int score(const std::string& crystal, const std::string& truth,
            std::vector<std::string> more = {}) {
    std::vector<std::string> args = {(dir_ / (crystal + "_pln.res")).string(),
                                     (dir_ / truth).string(), (dir_ / (crystal + ".pln")).string()};
    args.insert(args.end(), more.begin(), more.end());
    out_.str("");
    err_.str("");
    return run_score(args, out_, err_);
  }
  fs::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(Score, ListsTheFailedPatternsWithTheirMisorientation) {
  ASSERT_EQ(score("cubic", "cubic_truth.csv", {"0.4", "--list"}), 0) << err_.str();
  const std::string out = out_.str();
  EXPECT_NE(out.find("correct 39 (97.50 %, below 0.40 deg)"), std::string::npos) << out;
  EXPECT_NE(out.find("failed 1\n36 misorientation 0.4489 deg\n"), std::string::npos) << out;
  EXPECT_EQ(err_.str(), "");
  // Without --list the summary alone, as before.
  ASSERT_EQ(score("cubic", "cubic_truth.csv"), 0);
  EXPECT_EQ(out_.str().find("failed"), std::string::npos);
}

TEST_F(Score, RefusesAnotherCrystalAndReadsOlderTruthFiles) {
  EXPECT_EQ(score("hexagonal", "cubic_truth.csv"), 2);
  EXPECT_NE(err_.str().find("is not the one"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "") << "no score for the wrong crystal";

  // A truth file from before the fingerprint: read, with a note that nothing was checked.
  std::ifstream in(dir_ / "cubic_truth.csv");
  std::string first;
  std::getline(in, first);
  std::ofstream(dir_ / "old_truth.csv") << in.rdbuf();
  ASSERT_EQ(score("cubic", "old_truth.csv"), 0);
  EXPECT_NE(out_.str().find("correct 40 (100.00 %"), std::string::npos) << out_.str();
  EXPECT_NE(err_.str().find("records no crystal fingerprint"), std::string::npos) << err_.str();
}

// A result that ends before the truth (a run that did not finish) is scored
// with a note of how many patterns were.
TEST_F(Score, SaysWhenTheResultHoldsFewerPatternsThanTheTruth) {
  const std::string full = testing_support::slurp(dir_ / "cubic_pln.res");
  std::size_t end = 0;
  for (int k = 0; k < 8 + 30; ++k) end = full.find('\n', end) + 1;
  std::ofstream(dir_ / "cubic_pln.res", std::ios::binary | std::ios::trunc) << full.substr(0, end);
  ASSERT_EQ(score("cubic", "cubic_truth.csv"), 0) << err_.str();
  EXPECT_EQ(out_.str().rfind("patterns 30\n", 0), 0u) << out_.str();
  EXPECT_EQ(err_.str().rfind(
                "pelorin-score: 30 of 40 patterns scored: " + (dir_ / "cubic_pln.res").string() +
                    " holds fewer patterns than " + (dir_ / "cubic_truth.csv").string(),
                0),
            0u)
      << err_.str();
}

// A result file whose title names another input is refused, naming both; one that
// names the same input from another folder (as these, run in examples/) is read.
TEST_F(Score, RefusesTheResultOfAnotherInput) {
  fs::copy_file(dir_ / "hexagonal_pln.res", dir_ / "cubic_pln.res",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(score("cubic", "cubic_truth.csv"), 2);
  EXPECT_NE(err_.str().find("cubic_pln.res holds the results of hexagonal.pln, not of " +
                            (dir_ / "cubic.pln").string()),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(out_.str(), "");
}

// Arguments swapped or files of another kind: exit 2, the reason, no score.
TEST_F(Score, BadArgumentsAreRefusedWithTheReason) {
  const std::string res = (dir_ / "cubic_pln.res").string();
  const std::string truth = (dir_ / "cubic_truth.csv").string();
  const std::string pln = (dir_ / "cubic.pln").string();
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{truth, res, pln}, res + " is not a truth file of pelorin-simulate"},
      {{res, pln, pln}, pln + " is not a truth file of pelorin-simulate"},
      {{res, truth, pln + ".missing"}, "cannot open " + pln + ".missing"},
      {{res, truth}, "usage: pelorin-score"},
      {{res, truth, pln, "-1"}, "usage: pelorin-score"},
  };
  for (const auto& c : cases) {
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_score(c.args, out_, err_), 2) << c.reason;
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "") << c.reason;
  }
  EXPECT_EQ(run_score({truth, "--help"}, out_, err_), 0);
  EXPECT_EQ(out_.str().rfind("usage: pelorin-score", 0), 0u) << out_.str();
}

// An unsolved line (used 0, fit 999.999) is a pattern but neither solved nor in
// the mean fit.
TEST(ScoreResults, UnsolvedLineIsCountedButNotSolved) {
  CrystalModel crystal;
  crystal.symmetryCount = 24;
  default_cubic_rotations(crystal.symmetry.data());
  std::string result;
  for (int k = 0; k < 8; ++k) result += " header\n";
  result += "          1      30.00   40.00   50.00     8   8   0.500\n";
  result += "          2      -1.00   -1.00   -1.00     0   8 999.999\n";
  std::istringstream res(result);
  std::istringstream truth(
      "pattern,phi1,Phi,phi2,n_true,n_outliers\n1,30,40,50,8,0\n2,10,20,30,8,0\n");
  const ScoreSummary s = score_results(res, truth, crystal, 2.0);
  EXPECT_EQ(s.patterns, 2);
  EXPECT_EQ(s.solved, 1);
  EXPECT_EQ(s.correct, 1);
  EXPECT_NEAR(s.meanFit, 0.5, 1e-9);
  EXPECT_NEAR(s.meanMisorientation, 0.0, 1e-3);
}

// Laue mode: every grain of the truth against the grains of the result file.
// The recorded patterns' twelve grains are all recovered with none spurious; a
// grain left out of the truth makes its grain spurious, a grain the run did not
// find is not recovered, and a one-orientation truth is refused.
TEST(ScoreLaue, RecoveredAndSpuriousGrains) {
  const testing_support::ScratchDir dir("score-laue");
  const fs::path data = fs::path(PELORIN_TEST_DATA) / "laue";
  const fs::path pln = dir.path() / "grains.pln", truth = dir.path() / "grains_truth.csv";
  fs::copy_file(data / "cubic_grains.pln", pln);
  std::istringstream in;
  std::ostringstream console;
  ASSERT_EQ(run_program({pln.string()}, in, console), 0);
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  // The fixture's truth holds orientation matrices: written as the grain file.
  std::vector<std::string> rows;
  std::istringstream matrices(testing_support::slurp(data / "cubic_grains_truth.txt"));
  for (std::string line; std::getline(matrices, line);) {
    std::istringstream s(line);
    int pattern = 0, grain = 0;
    Mat3 g;
    s >> pattern >> grain;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s >> g(i, j);
    const EulerAngles e = euler_from_matrix(g);
    char row[128];
    std::snprintf(row, sizeof row, "%d,%d,%.6f,%.6f,%.6f,60,0\n", pattern, grain,
                  static_cast<double>(radians_to_degrees(e.phi1)),
                  static_cast<double>(radians_to_degrees(e.Phi)),
                  static_cast<double>(radians_to_degrees(e.phi2)));
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 12u);
  const auto score = [&](const std::vector<std::string>& grains, std::ostringstream& out,
                         std::ostringstream& err) {
    std::ofstream file(truth, std::ios::trunc);
    file << truth_first_line(crystal) << "\npattern,grain,phi1,Phi,phi2,n_spots,strain\n";
    for (const std::string& r : grains) file << r;
    file.close();
    return run_score(
        {(dir.path() / "grains_pln.res").string(), truth.string(), pln.string(), "0.05", "--list"},
        out, err);
  };
  std::ostringstream out, err;
  ASSERT_EQ(score(rows, out, err), 0) << err.str();
  EXPECT_EQ(out.str().substr(0, out.str().find("mean misorientation")),
            "patterns 5\ngrains in the truth 12\ngrains found 12\n"
            "recovered 12 (100.00 %, below 0.05 deg)\nspurious 0\n");
  EXPECT_NE(out.str().find("\nfailed 0\n"), std::string::npos) << out.str();

  std::vector<std::string> changed(rows.begin() + 1, rows.end());  // pattern 1 grain 1 left out
  changed.push_back("5,1,10,20,30,60,0\n");                        // a grain not found
  std::ostringstream out2, err2;
  ASSERT_EQ(score(changed, out2, err2), 0) << err2.str();
  EXPECT_NE(out2.str().find("recovered 11 (91.67 %, below 0.05 deg)\nspurious 1\n"),
            std::string::npos)
      << out2.str();
  EXPECT_NE(out2.str().find("\n5 grain 1 not recovered (no grain to compare)\n"), std::string::npos)
      << out2.str();
  EXPECT_NE(out2.str().find(" spurious (closest "), std::string::npos) << out2.str();

  fs::copy_file(fs::path(PELORIN_EXAMPLES) / "cubic_truth.csv", truth,
                fs::copy_options::overwrite_existing);
  std::ostringstream out3, err3;
  EXPECT_EQ(run_score({(dir.path() / "grains_pln.res").string(), truth.string(), pln.string()},
                      out3, err3),
            2);
  EXPECT_NE(err3.str().find("is in Laue mode"), std::string::npos) << err3.str();
}

// Each grain found recovers one truth grain at most: of two truth grains half
// a degree apart, one grain found recovers the closer only. The mean fit is
// over every grain found, the spurious one too.
TEST(ScoreLaue, AGrainFoundRecoversOneTruthGrainAndTheMeanFitIsOverTheGrainsFound) {
  CrystalModel crystal;
  crystal.symmetryCount = 24;
  default_cubic_rotations(crystal.symmetry.data());
  std::string result;
  for (int k = 0; k < 8; ++k) result += " header\n";
  result += "          1     1      10.00   20.00   30.00    40  100   0.1000\n";
  result += "          2     1      50.00   60.00   70.00    40  100   0.2000\n";
  result += "          2     2     100.00   40.00   20.00    20  100   0.6000\n";
  std::istringstream res(result);
  std::istringstream truth(
      "pattern,grain,phi1,Phi,phi2,n_spots,strain\n1,1,10.5,20,30,40,0\n1,2,10,20,30,40,0\n"
      "2,1,50,60,70,40,0\n");
  const LaueScoreSummary s = score_laue_results(res, truth, crystal, 2.0);
  EXPECT_EQ(s.patterns, 2);
  EXPECT_EQ(s.truthPatterns, 2);
  EXPECT_EQ(s.truthGrains, 3);
  EXPECT_EQ(s.foundGrains, 3);
  EXPECT_EQ(s.recovered, 2);
  EXPECT_EQ(s.spurious, 1);
  EXPECT_NEAR(s.meanFit, 0.3, 1e-12);
  ASSERT_EQ(s.misses.size(), 2u);
  EXPECT_EQ(s.misses[0].pattern, 1);
  EXPECT_EQ(s.misses[0].grain, 1) << "the farther truth grain is not recovered";
  EXPECT_FALSE(s.misses[0].found);
  EXPECT_EQ(s.misses[1].pattern, 2);
  EXPECT_TRUE(s.misses[1].found) << "grain 2 of pattern 2 is spurious";
}

TEST(TruthFingerprint, FirstLineRoundTrip) {
  EXPECT_EQ(truth_fingerprint("# pelorin-simulate truth; crystal fingerprint 30f02cabe6a2ca0f\r"),
            "30f02cabe6a2ca0f");
  EXPECT_EQ(truth_fingerprint("pattern,phi1,Phi,phi2,n_true,n_outliers"), "");
}

}  // namespace
}  // namespace pelorin
