// The shipped examples: each .pln gives its committed result file byte for byte
// and recovers the orientations of its truth file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "companion/load_model.hpp"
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
  EXPECT_EQ(s.patterns, 40);
  EXPECT_EQ(s.correct, s.patterns);
}

INSTANTIATE_TEST_SUITE_P(Shipped, Examples, testing::Values("cubic", "hexagonal"),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

}  // namespace
