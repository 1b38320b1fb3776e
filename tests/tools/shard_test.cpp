// Split, run and merge gives the single run's result file byte for byte, for
// every strategy, directly and through the GNU parallel and Slurm recipes.
#include "support/files.hpp"
#include "tools/shard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/load_model.hpp"
#include "run/program.hpp"
#include "tools/simulate.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::slurp;

// 121 patterns of 2 to 12 vectors with noise and an outlier; pattern 42, the
// first of the second shard of three, gives its count as an empty value (the
// previous pattern's count); the data end with an unreadable pattern.
std::string synthetic_file(int strategy, const std::string& extraHeader) {
  RunSettings settings;
  CrystalModel crystal;
  load_model_text("", settings, crystal);
  SimulationOptions options;
  options.minVectors = 2;
  options.maxVectors = 12;
  options.sigmaDegrees = 0.4;
  options.outliers = 1;
  SimRandom random(static_cast<std::uint64_t>(40 + strategy));
  const auto directions = distinct_directions(crystal);
  std::ostringstream pln;
  pln << "# shard test\n_IndexingStrategy\n" << strategy << "\n" << extraHeader << "_PatternData\n";
  std::size_t previous = 0;
  for (int i = 1; i <= 121; ++i) {
    SimulatedPattern p = simulate_pattern(directions, options, random);
    if (i == 42) p.vectors.resize(previous);
    pln << "Pattern " << i << "\n";
    if (i == 42) pln << ",\n"; else pln << p.vectors.size() << "\n";
    for (const Vec3& v : p.vectors) pln << v.x << ", " << v.y << ", " << v.z << "\n";
    previous = p.vectors.size();
  }
  pln << "Pattern 122\nnot a count\n";
  return pln.str();
}

class Shards : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pelorin-shards-" + std::string(
        testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The single run's result file, then the input's own result file removed.
  std::string single_run(const fs::path& input) {
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_program({input.string()}, in, out), 0);
    const fs::path res = result_file_name(input.string());
    const std::string text = slurp(res);
    fs::remove(res);
    return text;
  }
  static std::string result_file_name(const std::string& input) {
    return input.substr(0, input.size() - 4) + "_pln.res";
  }

  fs::path dir_;
};

TEST_F(Shards, SplitRunMergeMatchesTheSingleRunForEveryStrategy) {
  for (int strategy = 1; strategy <= 4; ++strategy) {
    for (const std::string& extra : {std::string(), std::string("_NumberOfPatterns\n100\n")}) {
      const fs::path input = dir_ / "map.pln";
      {
        std::ofstream f(input, std::ios::binary);
        f << synthetic_file(strategy, extra);
      }
      const std::string expected = single_run(input);
      std::string error;
      ASSERT_EQ(split_input(input.string(), 3, error), 3) << error;
      for (int k = 1; k <= 3; ++k) {
        std::istringstream in;
        std::ostringstream out;
        ASSERT_EQ(run_program({shard_name(input.string(), k)}, in, out), 0);
      }
      ASSERT_TRUE(merge_results(input.string(), error)) << error;
      EXPECT_EQ(slurp(result_file_name(input.string())), expected)
          << "strategy " << strategy << (extra.empty() ? "" : ", 100 patterns");
      fs::remove_all(dir_);
      fs::create_directories(dir_);
    }
  }
}

TEST_F(Shards, MoreShardsThanPatternsAndMissingResults) {
  const fs::path input = dir_ / "small.pln";
  {
    std::ofstream f(input);
    f << "_PatternData\nP1\n3\n1 0 0\n0 1 0\n0 0 1\nP2\n0\n";
  }
  std::string error;
  EXPECT_EQ(split_input(input.string(), 8, error), 2);
  EXPECT_FALSE(merge_results(input.string(), error)) << "no shard has been run";
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_EQ(split_input((dir_ / "missing.pln").string(), 2, error), 0);
}

TEST_F(Shards, GnuParallelAndSlurmRecipes) {
  const fs::path input = dir_ / "recipe.pln";
  {
    std::ofstream f(input, std::ios::binary);
    f << synthetic_file(2, "");
  }
  const std::string expected = single_run(input);
  const std::string bin = fs::path(PELORIN_BINARY).parent_path().string();
  const std::string scripts = PELORIN_SCRIPTS;
  const std::string env = "PATH='" + bin + "':\"$PATH\" ";

  // The Slurm job array's per-task step, with the task number set by hand.
  ASSERT_EQ(std::system((env + "pelorin-shard split '" + input.string() + "' 3 > /dev/null").c_str()), 0);
  for (int task = 1; task <= 3; ++task)
    ASSERT_EQ(std::system((env + "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash '" + scripts +
                           "/pelorin-slurm.sbatch' '" + input.string() + "'").c_str()),
              0);
  ASSERT_EQ(std::system((env + "pelorin-shard merge '" + input.string() + "'").c_str()), 0);
  EXPECT_EQ(slurp(result_file_name(input.string())), expected) << "Slurm recipe";
  fs::remove(result_file_name(input.string()));

  if (std::system("parallel --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
  ASSERT_EQ(std::system((env + "bash '" + scripts + "/pelorin-parallel' '" + input.string() + "' 2").c_str()), 0);
  EXPECT_EQ(slurp(result_file_name(input.string())), expected) << "GNU parallel recipe";
}

}  // namespace
}  // namespace pelorin
