// The shipped examples: each .pln gives its committed result file byte for byte
// and recovers the orientations of its truth file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "companion/load_model.hpp"
#include "companion/peaks.hpp"
#include "companion/score.hpp"
#include "run/program.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using pelorin::testing_support::slurp;

class Examples : public testing::TestWithParam<std::string> {};

TEST_P(Examples, ResultFileMatchesAndOrientationsAreRecovered) {
  const fs::path dir = PELORIN_EXAMPLES;
  const pelorin::testing_support::ScratchDir scratch("example-" + GetParam());
  ASSERT_FALSE(scratch.path().empty());
  const fs::path input = scratch / (GetParam() + ".pln");
  fs::copy_file(dir / (GetParam() + ".pln"), input);

  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(pelorin::run_program({input.string()}, in, out), 0);

  const fs::path result = scratch / (GetParam() + "_pln.res");
  const std::string produced = slurp(result);
  const std::string expected = slurp(dir / "expected" / (GetParam() + "_pln.res"));
  // Line 4 names the input file, which lies elsewhere here.
  const auto body = [](const std::string& s) {
    return s.substr(s.find("\n -----", s.find("Solutions for")));
  };
  EXPECT_EQ(body(produced), body(expected));

  pelorin::RunSettings settings;
  pelorin::CrystalModel crystal;
  std::ifstream pln(input);
  std::string error;
  ASSERT_TRUE(pelorin::load_model(pln, input.string(), settings, crystal, error)) << error;
  std::ifstream res(result), truth(dir / (GetParam() + "_truth.csv"));
  const pelorin::ScoreSummary s = pelorin::score_results(res, truth, crystal, 2.0);
  // Every pattern of the truth file: its rows after the fingerprint line and the column heads.
  const auto rows = pelorin::testing_support::split_lines(slurp(dir / (GetParam() + "_truth.csv")));
  EXPECT_EQ(s.patterns, static_cast<long long>(rows.size()) - 2);
  EXPECT_EQ(s.correct, s.patterns);
}

INSTANTIATE_TEST_SUITE_P(Shipped, Examples, testing::Values("cubic", "hexagonal", "map"),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

// The Laue example: peak lists and a calibration to vectors with pelorin-peaks,
// then the grains, as the manual shows it.
TEST(LaueExample, PeakListsAndACalibrationGiveTheGrains) {
  const fs::path dir = fs::path(PELORIN_EXAMPLES) / "laue";
  const pelorin::testing_support::ScratchDir scratch("example-laue");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path map = scratch / "map.pln";
  std::ostringstream console, notes;
  ASSERT_EQ(
      pelorin::run_peaks({"--det", (dir / "calibration.det").string(), "--files",
                          (dir / "peaks" / "pattern_%06d.dat").string(), "--first", "1", "--last",
                          "4", "--header", (dir / "header.pln").string(), "-o", map.string()},
                         console, notes, false),
      0)
      << notes.str();
  EXPECT_EQ(notes.str(), "");
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(pelorin::run_program({map.string()}, in, out), 0);
  const std::string produced = slurp(scratch / "map_pln.res");
  EXPECT_EQ(produced.substr(produced.find("\n -----", produced.find("Solutions for"))), [&] {
    const std::string e = slurp(dir / "expected" / "map_pln.res");
    return e.substr(e.find("\n -----", e.find("Solutions for")));
  }());

  pelorin::RunSettings settings;
  pelorin::CrystalModel crystal;
  std::ifstream pln(map);
  std::string error;
  ASSERT_TRUE(pelorin::load_model(pln, map.string(), settings, crystal, error)) << error;
  std::ifstream res(scratch / "map_pln.res"), truth(dir / "grains.csv");
  const pelorin::LaueScoreSummary s = pelorin::score_laue_results(res, truth, crystal, 0.05);
  EXPECT_EQ(s.truthGrains, 8);
  EXPECT_EQ(s.recovered, 8);
  EXPECT_EQ(s.spurious, 0);
}

}  // namespace
