// A result file that cannot be written is reported, never announced as saved:
// exit status 1, the message, and every line already on disk left as it was.
// The companion tools leave no partial file under the final name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "companion/shard.hpp"
#include "run/program.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "tools/long_run.hpp"

namespace fs = std::filesystem;
using namespace pelorin;
using testing_support::run_child;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::write_long_input;

namespace {

const std::string kBin = fs::path(PELORIN_BINARY).parent_path().string();

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// No temporary file of a tool is left in the folder.
bool holds_no_partial_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".part") != std::string::npos) return false;
  return true;
}

TEST(WriteFailure, FullDiskIsReportedNotAnnouncedAsSaved) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const ScratchDir dir("full-disk");
  write_long_input(dir / "run.pln", 20, 11);
  fs::create_symlink("/dev/full", dir / "run_pln.res");
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(run_program({(dir / "run.pln").string()}, in, out), 1);
  const std::string name = (dir / "run_pln.res").string();
  EXPECT_TRUE(
      ends_with(out.str(), "\n Error: Cannot write " + name + ".\n Press Enter to continue.\n"))
      << out.str();
  EXPECT_EQ(out.str().find("Results saved"), std::string::npos);
}

TEST(WriteFailure, FileSizeLimitCutsALongRunAndKeepsTheLinesWritten) {
  const ScratchDir dir("size-limit");
  const fs::path input = dir / "long.pln";
  write_long_input(input, 10000, 11);
  // The whole result file, from a run without a limit.
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(run_program({input.string()}, in, out), 0);
  const std::string full = slurp(dir / "long_pln.res");
  ASSERT_GT(full.size(), 500000u);

  constexpr rlim_t kLimit = 100000;  // about 1700 of the 10000 lines
  const auto run = run_child({PELORIN_BINARY, input.string()}, kLimit);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(ends_with(run.output, " Error: Cannot write " + (dir / "long_pln.res").string() +
                                        ".\n Press Enter to continue.\n"))
      << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
  EXPECT_EQ(run.output.find("Results saved"), std::string::npos);
  EXPECT_NE(run.output.find("pelorin: cannot write " + (dir / "long_pln.res").string() +
                            ": File too large; free space on the disk (or raise the file-size "
                            "limit, ulimit -f)"),
            std::string::npos)
      << "the system's reason on standard error";
  // What reached the disk is the start of the full file: every complete line
  // intact, at most the last one cut by the limit.
  const std::string cut = slurp(dir / "long_pln.res");
  EXPECT_GT(cut.size(), kLimit / 2);
  EXPECT_LE(cut.size(), kLimit);
  EXPECT_EQ(cut, full.substr(0, cut.size()));

  // pelorin-parallel, with blocks of patterns in flight when the write fails,
  // ends the same way with the same bytes on disk.
  const auto parallel = run_child({PELORIN_PARALLEL_BINARY, input.string(), "2"}, kLimit);
  EXPECT_EQ(parallel.status, run.status);
  EXPECT_EQ(parallel.output, run.output);
  EXPECT_EQ(slurp(dir / "long_pln.res"), cut);
}

// The lines written since the last progress step are still in the buffer when
// the run stops at pattern 26 and pauses, or ends at pattern 25: their flush
// fails under the limit, and the user is told before any pause.
TEST(WriteFailure, FlushBeforeAPauseIsChecked) {
  struct Case {
    const char* header;
    const char* pattern26;
    const char* consoleEnd;  // after the result file's name
  };
  const Case cases[] = {
      {"", "Pattern 26\nnot a count\n",  // the end of the data: a pause, then the normal end
       ".\n Press Enter to continue.\n"},
      {"", "Pattern 26\n40\n",  // too many vectors: the fatal error follows the write error
       ".\n\n Error: Number of scattering vectors cannot exceed 32\n\n Press Enter to continue.\n"},
      // The normal end, paused for the statistics: the failing flush is the
      // file's close, and the results are not announced as saved.
      {"_NumberOfPatterns\n25\n_PrintStatistics\n1\n", "", ".\n Press Enter to continue.\n"},
  };
  for (const Case& c : cases) {
    const ScratchDir dir("pause-flush");
    const fs::path input = dir / "stop.pln";
    write_long_input(input, 25, 11);
    const std::string patterns = slurp(input);
    std::ofstream(input) << c.header << patterns << c.pattern26;
    std::istringstream in;
    std::ostringstream out;
    run_program({input.string()}, in, out);
    const std::string full = slurp(dir / "stop_pln.res");
    ASSERT_EQ(std::count(full.begin(), full.end(), '\n'), 8 + 25) << c.header << c.pattern26;

    // Room for the lines up to pattern 20 (flushed at its progress step), not 25.
    const rlim_t limit = full.size() - 3 * 57;
    const auto run = run_child({PELORIN_BINARY, input.string()}, limit);
    EXPECT_EQ(run.status, 1) << c.pattern26;
    const std::string name = (dir / "stop_pln.res").string();
    EXPECT_TRUE(ends_with(run.output, " Error: Cannot write " + name + c.consoleEnd)) << run.output;
    // Told before the first pause: a user who stops there knows the file is short.
    EXPECT_LT(run.output.find(" Error: Cannot write"), run.output.find(" Press Enter"))
        << run.output;
    EXPECT_EQ(run.output.find("Results saved"), std::string::npos) << run.output;
    EXPECT_EQ(slurp(dir / "stop_pln.res"), full.substr(0, limit));
  }
}

// Each tool writes a file larger than the limit: a message on standard error,
// a non-zero exit, nothing under the final name (an earlier file stays as it
// was) and no temporary file left behind.
TEST(WriteFailure, CompanionToolsLeaveNoPartialFile) {
  const ScratchDir dir("tool-limit");
  const fs::path input = dir / "map.pln";
  write_long_input(input, 3000, 11);
  constexpr rlim_t kLimit = 60000;

  {
    std::ofstream(dir / "template.pln") << "_PatternData\n";
    const auto run =
        run_child({kBin + "/pelorin-simulate", (dir / "template.pln").string(),
                   (dir / "sim.pln").string(), (dir / "truth.csv").string(), "-n", "3000"},
                  kLimit);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("pelorin-simulate: cannot write " + (dir / "sim.pln").string() +
                              ": File too large"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(dir / "sim.pln"));
    EXPECT_FALSE(fs::exists(dir / "truth.csv"));
  }
  {
    const auto run = run_child({kBin + "/pelorin-shard", "split", input.string(), "2"}, kLimit);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("pelorin-shard: cannot write " + shard_name(input.string(), 1) +
                              ": File too large"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(shard_name(input.string(), 1)));
    EXPECT_FALSE(fs::exists(manifest_name(input.string())));
  }
  {
    ASSERT_EQ(split_input(input.string(), 2).shards, 2);
    for (int k = 1; k <= 2; ++k) {
      std::istringstream in;
      std::ostringstream out;
      ASSERT_EQ(run_program({shard_name(input.string(), k)}, in, out), 0);
    }
    std::ofstream(dir / "map_pln.res") << "an earlier result\n";
    const auto run = run_child({kBin + "/pelorin-shard", "merge", input.string()}, kLimit);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("pelorin-shard: cannot write " + (dir / "map_pln.res").string() +
                              ": File too large"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(slurp(dir / "map_pln.res"), "an earlier result\n");
  }
  EXPECT_TRUE(holds_no_partial_file(dir.path()));
}

// pelorin says on its error stream why it cannot write its result and what to do;
// its console keeps every byte of the message it shows without that stream.
TEST(WriteFailure, TheSystemsReasonAndWhatToDoGoToTheErrorStream) {
  const ScratchDir dir("reason");
  const fs::path input = dir / "run.pln";
  write_long_input(input, 20, 11);
  const std::string res = (dir / "run_pln.res").string();
  const std::string missing = (dir / "missing" / "run_pln.res").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;  // pelorin-parallel's when it names a result folder
    std::string says;
  };
  fs::create_directory(dir / "run_pln.res");
  const std::vector<Case> folderCases = {
      {"a folder has the result's name",
       {input.string()},
       "pelorin: cannot write " + res +
           ": a folder has that name; move the folder away, or write the result into another "
           "folder with pelorin-parallel --result-dir DIR\n"},
      {"the result folder does not exist",
       {"--result-dir", (dir / "missing").string(), input.string(), "1"},
       "pelorin: cannot write " + missing +
           ": No such file or directory; create its folder first\n"},
  };
  const auto check = [&](const Case& c) {
    const bool parallel = c.args.size() > 1;
    std::istringstream in, in2;
    std::ostringstream plain, out, err;
    const int status =
        parallel ? run_parallel_program(c.args, in, plain) : run_program(c.args, in, plain);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(parallel ? run_parallel_program(c.args, in2, out, &err)
                       : run_program(c.args, in2, out, &err),
              status)
        << c.what;
    EXPECT_EQ(out.str(), plain.str()) << c.what << ": the console is unchanged";
    EXPECT_EQ(err.str(), c.says) << c.what;
  };
  for (const Case& c : folderCases) check(c);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  fs::remove(dir / "run_pln.res");
  fs::create_symlink("/dev/full", dir / "run_pln.res");
  check({"the disk is full",
         {input.string()},
         "pelorin: cannot write " + res +
             ": No space left on device; free space on the disk (or raise the file-size limit, "
             "ulimit -f) and run the input again: the lines written so far stay in the file\n"});
}

}  // namespace
