// Split, run and merge gives the single run's result file byte for byte, for
// every strategy, directly and through the Slurm recipe; a
// merge never mixes in a shard result that is missing, incomplete or not from
// the latest split.
#include "companion/shard.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "companion/load_model.hpp"
#include "companion/simulate.hpp"
#include "run/program.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::ScratchDir;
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
    if (i == 42)
      pln << ",\n";
    else
      pln << p.vectors.size() << "\n";
    for (const Vec3& v : p.vectors) pln << v.x << ", " << v.y << ", " << v.z << "\n";
    previous = p.vectors.size();
  }
  pln << "Pattern 122\nnot a count\n";
  return pln.str();
}

class Shards : public testing::Test {
 public:  // the damage table below works through the fixture
  // Writes the input file `name` in the scratch folder.
  std::string write_input(const std::string& name, const std::string& content) {
    const fs::path input = dir_ / name;
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    f << content;
    return input.string();
  }

  // The single run's result file, then the input's own result file removed.
  std::string single_run(const std::string& input) {
    run(input);
    const std::string text = slurp(result_file_name(input));
    fs::remove(result_file_name(input));
    return text;
  }
  static void run(const std::string& input) {
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_program({input}, in, out), 0) << input;
  }
  static void split_and_run(const std::string& input, int shards) {
    const SplitOutcome split = split_input(input, shards);
    ASSERT_EQ(split.shards, shards) << split.error;
    for (int k = 1; k <= shards; ++k) run(shard_name(input, k));
  }
  static std::string result_file_name(const std::string& input) {
    return input.substr(0, input.size() - 4) + "_pln.res";
  }
  static std::string shard_result(const std::string& input, int k) {
    return result_file_name(shard_name(input, k));
  }

  ScratchDir dir_{"shards"};
};

TEST_F(Shards, SplitRunMergeMatchesTheSingleRunForEveryStrategy) {
  for (int strategy = 1; strategy <= 4; ++strategy) {
    for (const std::string& extra : {std::string(), std::string("_NumberOfPatterns\n100\n")}) {
      const std::string input = write_input("map.pln", synthetic_file(strategy, extra));
      const std::string expected = single_run(input);
      split_and_run(input, 3);
      std::string error;
      ASSERT_TRUE(merge_results(input, error)) << error;
      EXPECT_EQ(slurp(result_file_name(input)), expected)
          << "strategy " << strategy << (extra.empty() ? "" : ", 100 patterns");
    }
  }
}

// CR-LF line ends split like LF ones, also where a CR ends one 64 KiB read and
// its LF begins the next, and with a last line ended by a CR alone.
TEST_F(Shards, CrLfInputGivesTheShardsOfItsLfCopy) {
  const std::string lf = "#" + std::string(65534, 'x') + "\n" + synthetic_file(2, "");
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf.pop_back();
  ASSERT_EQ(crlf.substr(65535, 2), "\r\n");
  const std::string plain = write_input("lf.pln", lf);
  const std::string windows = write_input("crlf.pln", crlf);
  ASSERT_EQ(split_input(plain, 3).shards, 3);
  const std::string expected = single_run(windows);
  split_and_run(windows, 3);
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(slurp(shard_name(windows, k)), slurp(shard_name(plain, k))) << "shard " << k;
  std::string error;
  ASSERT_TRUE(merge_results(windows, error)) << error;
  EXPECT_EQ(slurp(result_file_name(windows)), expected);
}

TEST_F(Shards, ManifestListsTheShardsWritten) {
  const std::string input =
      write_input("small.pln", "_PatternData\nP1\n3\n1 0 0\n0 1 0\n0 0 1\nP2\n0\n");
  EXPECT_EQ(split_input(input, 8).shards, 2) << "fewer shards than asked: two patterns";
  const std::string manifest = slurp(manifest_name(input));
  EXPECT_NE(manifest.find("\nshards 2\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(" small.shard001.pln\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(" small.shard002.pln\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\npatterns 2\n"), std::string::npos) << manifest;
  EXPECT_EQ(split_input((dir_ / "missing.pln").string(), 2).shards, 0);
}

// split 4, run, split 2, run, merge: the first split's shards 3 and 4 are gone
// and the merged file is the single run's (it once held 4/3 of the lines).
TEST_F(Shards, ASecondSplitReplacesTheFirst) {
  const std::string input = write_input("map.pln", synthetic_file(2, ""));
  const std::string expected = single_run(input);
  split_and_run(input, 4);
  const SplitOutcome second = split_input(input, 2);
  ASSERT_EQ(second.shards, 2) << second.error;
  EXPECT_EQ(second.removed, 8) << "four shards and their four results";
  for (int k = 1; k <= 4; ++k) EXPECT_FALSE(fs::exists(shard_result(input, k))) << k;
  EXPECT_FALSE(fs::exists(shard_name(input, 3)));
  for (int k = 1; k <= 2; ++k) run(shard_name(input, k));
  std::string error;
  ASSERT_TRUE(merge_results(input, error)) << error;
  EXPECT_EQ(slurp(result_file_name(input)), expected);
}

// Every shard result that is not the complete result of this split's shard
// stops the merge with a message naming the shard, and no merged file.
TEST_F(Shards, MergeRefusesAShardResultNotFromThisSplit) {
  struct Case {
    const char* what;
    const char* says;
    void (*damage)(Shards& t, const std::string& input);
  };
  const Case cases[] = {
      {"missing", "is missing",
       [](Shards&, const std::string& in) { fs::remove(shard_result(in, 2)); }},
      {"short", "holds 59 result lines for 60 patterns",
       [](Shards&, const std::string& in) {
         const std::string text = slurp(shard_result(in, 2));
         std::ofstream(shard_result(in, 2), std::ios::trunc)
             << text.substr(0, text.rfind('\n', text.size() - 2) + 1);
       }},
      {"long", "holds 61 result lines for 60 patterns",
       [](Shards&, const std::string& in) {
         const std::string text = slurp(shard_result(in, 2));
         std::ofstream(shard_result(in, 2), std::ios::app)
             << text.substr(text.rfind('\n', text.size() - 2) + 1);
       }},
      {"another shard's", "is not a result of this shard",
       [](Shards&, const std::string& in) {
         fs::copy_file(shard_result(in, 1), shard_result(in, 2),
                       fs::copy_options::overwrite_existing);
       }},
      {"older split's", "is not the result of this shard's pattern",
       [](Shards& t, const std::string& in) {
         // The same name and number of lines, from a split of other patterns.
         const std::string older = t.write_input("older/map.pln", synthetic_file(3, ""));
         t.split_and_run(older, 2);
         fs::copy_file(shard_result(older, 2), shard_result(in, 2),
                       fs::copy_options::overwrite_existing);
       }},
      {"input changed", "has changed since it was split",
       [](Shards&, const std::string& in) { std::ofstream(in, std::ios::app) << "\n"; }},
      {"input edited in place", "has changed since it was split",
       [](Shards&, const std::string& in) {
         // Another strategy, the size unchanged: the old results no longer apply.
         std::string text = slurp(in);
         text.replace(text.find("_IndexingStrategy\n2"), 19, "_IndexingStrategy\n4");
         std::ofstream(in, std::ios::binary | std::ios::trunc) << text;
       }},
  };
  fs::create_directories(dir_ / "older");
  for (const Case& c : cases) {
    const std::string input = write_input("map.pln", synthetic_file(2, ""));
    split_and_run(input, 2);
    c.damage(*this, input);
    std::string error;
    EXPECT_FALSE(merge_results(input, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    if (std::string(c.what).rfind("input", 0) != 0) {
      EXPECT_NE(error.find("shard 2 ("), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_FALSE(fs::exists(result_file_name(input))) << c.what;
  }
}

void drop_last_line(const std::string& file) {
  const std::string text = slurp(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

// Laue mode: patterns of up to 400 vectors are copied as they are, and the
// merge gives the single run's result file (several lines per pattern, the
// unsolved line), spot file and grain file byte for byte; so it does with a
// maximum of 150, where patterns 1, 2 and 4 have vectors left out (pattern 4
// is pattern 2 of its shard).
TEST_F(Shards, LaueSplitRunMergeMatchesTheSingleRun) {
  const std::string laue = slurp(fs::path(PELORIN_TEST_DATA) / "laue" / "cubic_grains.pln");
  const auto side_file = [](const std::string& in, const char* ending) {
    return in.substr(0, in.size() - 4) + ending;
  };
  const char* const endings[] = {"_pln.res", "_pln.spots", "_pln.grains"};
  std::string shorter = laue;
  const std::string maximum = "_MaximumVectorsPerPattern\n400";
  shorter.replace(shorter.find(maximum), maximum.size(), "_MaximumVectorsPerPattern\n150");
  std::string error;
  for (const std::string& text : {shorter, laue}) {
    const std::string input = write_input("grains.pln", text);
    run(input);
    std::vector<std::string> expected;
    for (const char* e : endings) {
      expected.push_back(slurp(side_file(input, e)));
      fs::remove(side_file(input, e));
    }
    split_and_run(input, 3);
    ASSERT_TRUE(merge_results(input, error)) << error;
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(slurp(side_file(input, endings[k])), expected[k]);
    EXPECT_EQ(expected[1].find("\n# pattern 4: 40 vectors after the first 150 left out\n") !=
                  std::string::npos,
              text == shorter);
  }
  const std::string input = write_input("grains.pln", laue);
  // A second split removes the first one's shards with their results and
  // spot and grain files.
  EXPECT_EQ(split_input(input, 2).removed, 12);
  for (const char* e : endings) EXPECT_FALSE(fs::exists(side_file(shard_name(input, 3), e)));

  // A shard's result, spot or grain file that does not fit stops the merge and
  // leaves no merged file.
  struct Case {
    const char* what;
    const char* says;
    int file;  // of endings
    void (*damage)(const std::string& file);
  };
  const Case cases[] = {
      {"a grain line lost", "are not the result of this shard's pattern 1", 0,
       [](const std::string& result) {
         std::string text = slurp(result);
         const std::size_t grain2 = text.find("\n          1     2 ") + 1;
         text.erase(grain2, text.find('\n', grain2) + 1 - grain2);
         std::ofstream(result, std::ios::binary | std::ios::trunc) << text;
       }},
      {"the unsolved line repeated", "lines after its last pattern", 0,
       [](const std::string& result) {
         const std::string text = slurp(result);
         std::ofstream(result, std::ios::binary | std::ios::app)
             << text.substr(text.rfind('\n', text.size() - 2) + 1);
       }},
      {"a spot line repeated", "lines after its last pattern", 1,
       [](const std::string& spots) {
         const std::string text = slurp(spots);
         std::ofstream(spots, std::ios::binary | std::ios::app)
             << text.substr(text.rfind('\n', text.size() - 2) + 1);
       }},
      {"a spot line lost", "spot lines of pattern 2", 1,
       [](const std::string& spots) { drop_last_line(spots); }},
      {"the spot file missing", "its spot file", 1,
       [](const std::string& spots) { fs::remove(spots); }},
      {"an orientation lost", "grain lines of pattern 1", 2,
       [](const std::string& grains) { drop_last_line(grains); }},
      {"the grain file missing", "its grain file", 2,
       [](const std::string& grains) { fs::remove(grains); }},
  };
  for (const Case& c : cases) {
    split_and_run(input, 2);
    for (const char* e : endings) fs::remove(side_file(input, e));
    c.damage(side_file(shard_name(input, 2), endings[c.file]));
    EXPECT_FALSE(merge_results(input, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("shard 2 ("), std::string::npos) << c.what << ": " << error;
    for (const char* e : endings) EXPECT_FALSE(fs::exists(side_file(input, e))) << c.what;
  }
}

// A four-index basis: the merged spot file, header included, is the single
// run's (h k i l).
TEST_F(Shards, LaueFourIndexSpotFileMergesAsTheSingleRun) {
  std::string text = slurp(fs::path(PELORIN_EXAMPLES) / "hexagonal.pln");
  text.insert(text.find("_PatternData"), "_GrainSearch\n16 0.5 7 1e-3 3\n");
  const std::string input = write_input("hexagonal.pln", text);
  const std::string spots = input.substr(0, input.size() - 4) + "_pln.spots";
  run(input);
  const std::string expected = slurp(spots);
  ASSERT_NE(expected.find("\n# pattern vector grain h k i l\n"), std::string::npos) << expected;
  fs::remove(spots);
  split_and_run(input, 3);
  std::string error;
  ASSERT_TRUE(merge_results(input, error)) << error;
  EXPECT_EQ(slurp(spots), expected);
}

// The shell command's exit status, its standard output and error in `output`.
int shell(const ScratchDir& dir, const std::string& command, std::string& output) {
  const fs::path log = dir / "shell.out";
  const int raw = std::system(("( " + command + " ) > '" + log.string() + "' 2>&1").c_str());
  output = slurp(log);
  fs::remove(log);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

const std::string kBuild = fs::path(PELORIN_BINARY).parent_path().string();
const std::string kScripts = PELORIN_SCRIPTS;

// The Slurm job array's per-task step, with the task number set by hand (the
// real cluster is tested by tests/slurm/one_node_slurm.sh).
TEST_F(Shards, SlurmTaskStep) {
  const std::string input = write_input("recipe.pln", synthetic_file(2, ""));
  const std::string expected = single_run(input);
  const std::string env = "PATH=" + quoted(kBuild) + ":\"$PATH\" ";
  std::string output;
  ASSERT_EQ(shell(dir_, env + "pelorin-shard split " + quoted(input) + " 3", output), 0) << output;
  EXPECT_EQ(output, "3\n");
  const std::string task =
      env + "bash " + quoted(kScripts + "/pelorin-slurm.sbatch") + " " + quoted(input);
  for (int k = 1; k <= 3; ++k)
    ASSERT_EQ(shell(dir_, "SLURM_ARRAY_TASK_ID=" + std::to_string(k) + " " + task, output), 0)
        << output;
  ASSERT_EQ(shell(dir_, env + "pelorin-shard merge " + quoted(input), output), 0) << output;
  EXPECT_EQ(slurp(result_file_name(input)), expected);

  // A task beyond the shards written fails and says why, on standard error
  // (Slurm's error file) and in its log.
  EXPECT_NE(shell(dir_, "SLURM_ARRAY_TASK_ID=4 " + task, output), 0);
  EXPECT_NE(output.find("task 4 has no shard"), std::string::npos) << output;
  EXPECT_NE(slurp(shard_name(input, 4) + ".log").find("task 4 has no shard"), std::string::npos);
}

}  // namespace
}  // namespace pelorin
