// Every reader of a Laue-mode result file reads the unsolved line of a pattern
// of 1000 to 1024 vectors, whose count is one digit wider than the others'.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/export.hpp"
#include "companion/load_model.hpp"
#include "companion/score.hpp"
#include "companion/shard.hpp"
#include "companion/simulate.hpp"
#include "run/program.hpp"
#include "support/files.hpp"
#include "support/laue_input.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::slurp;
using testing_support::split_lines;

// Patterns of 3, 999, 1000 and 1024 vectors, none solved: pelorin-export gives
// each its row with its count, pelorin-score counts four patterns, and split,
// run and merge give the single run's result and spot files.
TEST(LaueReaders, ReadTheUnsolvedLineOfAThousandVectorsOrMore) {
  const testing_support::ScratchDir dir("laue-readers");
  const std::string input = (dir.path() / "long.pln").string();
  testing_support::write_laue_input(input, testing_support::kLongUnsolvedHeader,
                                    testing_support::long_unsolved_patterns());
  std::istringstream in;
  std::ostringstream console;
  ASSERT_EQ(run_program({input}, in, console), 0) << console.str();
  const fs::path res = dir.path() / "long_pln.res", spots = dir.path() / "long_pln.spots";
  const std::string result = slurp(res), spotLines = slurp(spots);
  EXPECT_NE(result.find("    0 1024 999.999\n"), std::string::npos) << result;

  std::ostringstream err;
  ASSERT_EQ(run_export({input}, err), 0) << err.str();
  std::vector<std::string> rows;
  for (const std::string& line : split_lines(slurp(dir.path() / "long.csv")))
    if (line.rfind("#", 0) != 0 && line.rfind("pattern,", 0) != 0) rows.push_back(line);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "1,,Pattern 1,,,,,,,,0,3,,0", "2,,Pattern 2,,,,,,,,0,999,,0",
                      "3,,Pattern 3,,,,,,,,0,1000,,0", "4,,Pattern 4,,,,,,,,0,1024,,0"}));

  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  const fs::path truth = dir.path() / "grains.csv";
  std::ofstream(truth) << truth_first_line(crystal)
                       << "\npattern,grain,phi1,Phi,phi2,n_spots,strain\n";
  std::ostringstream out;
  ASSERT_EQ(run_score({res.string(), truth.string(), input}, out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("patterns 4\n", 0), 0u) << out.str();

  fs::remove(res);
  fs::remove(spots);
  ASSERT_EQ(split_input(input, 2).shards, 2);
  for (int k = 1; k <= 2; ++k) ASSERT_EQ(run_program({shard_name(input, k)}, in, console), 0);
  std::string error;
  ASSERT_TRUE(merge_results(input, error)) << error;
  EXPECT_EQ(slurp(res), result);
  EXPECT_EQ(slurp(spots), spotLines);
}

}  // namespace
}  // namespace pelorin
