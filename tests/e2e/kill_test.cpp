// A run killed by a signal keeps every result line up to its last progress step,
// and a run paused by a fatal error has every line before it on disk, whether
// pelorin or pelorin-parallel made it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "tools/long_run.hpp"

namespace fs = std::filesystem;
using namespace pelorin;

namespace {

// In the child: pelorin, or pelorin-parallel on 2 threads, on `input`.
[[noreturn]] void exec_program(const std::string& program, const fs::path& input) {
  if (program == PELORIN_BINARY)
    execl(PELORIN_BINARY, PELORIN_BINARY, input.c_str(), static_cast<char*>(nullptr));
  else
    execl(PELORIN_PARALLEL_BINARY, PELORIN_PARALLEL_BINARY, input.c_str(), "2",
          static_cast<char*>(nullptr));
  _exit(127);
}

class KilledRun : public testing::TestWithParam<const char*> {};

TEST_P(KilledRun, KeepsEveryLineUpToTheLastProgressStep) {
  const pelorin::testing_support::ScratchDir dir("killed-run");
  const fs::path input = dir / "long.pln";
  pelorin::testing_support::write_long_input(input, 30000, 3);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::freopen("/dev/null", "r", stdin);
    exec_program(GetParam(), input);
  }
  close(out[1]);
  // Wait for the progress record of pattern 3000, then kill the run.
  const std::string mark = "Point nr :       3000";
  std::string seen;
  char buf[4096];
  bool found = false;
  for (ssize_t got; !found && (got = read(out[0], buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(got));
    found = seen.find(mark) != std::string::npos;
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(found) << "the run ended before pattern 3000";

  std::ifstream res(dir / "long_pln.res");
  std::string line;
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(std::getline(res, line));
  // Patterns 1 to 2999 were written before the progress step of 3000 flushed them.
  for (int i = 1; i < 3000; ++i) {
    ASSERT_TRUE(std::getline(res, line)) << "line of pattern " << i << " lost";
    ASSERT_EQ(line.size(), 56u) << "pattern " << i;
    EXPECT_EQ(std::stoi(line.substr(1, 10)), i);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledRun,
                         testing::Values(PELORIN_BINARY, PELORIN_PARALLEL_BINARY),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param) == PELORIN_BINARY ? "pelorin"
                                                                                  : "parallel";
                         });

// A fatal error between two progress steps (pattern 15 of a run with steps of
// 10) pauses with standard input held open: the lines of patterns 1 to 14 are
// on disk while the program waits.
class PausedRun : public testing::TestWithParam<const char*> {};

TEST_P(PausedRun, ResultLinesAreOnDiskAtThePause) {
  char dirTemplate[] = "/tmp/pelorin-paused-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const fs::path input = dir / "paused.pln";
  {
    std::ofstream pln(input);
    pln << "_PatternData\n";
    for (int i = 1; i <= 14; ++i) pln << "Pattern " << i << "\n3\n1 0 0\n0 1 0\n0 0 1\n";
    pln << "Pattern 15\n33\n";  // more vectors than a pattern holds: fatal
  }
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    exec_program(GetParam(), input);
  }
  close(in[0]);
  close(out[1]);
  std::string seen;
  char buf[4096];
  bool paused = false;
  for (ssize_t got; !paused && (got = read(out[0], buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(got));
    paused = seen.find("Press Enter to continue.") != std::string::npos;
  }
  // Read while the program waits at the pause.
  std::ifstream res(dir / "paused_pln.res");
  int lines = 0;
  for (std::string line; std::getline(res, line);) ++lines;
  close(in[1]);  // the pause returns at the end of its input
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(paused) << seen;
  EXPECT_EQ(lines, 8 + 14);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Programs, PausedRun,
                         testing::Values(PELORIN_BINARY, PELORIN_PARALLEL_BINARY),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param) == PELORIN_BINARY ? "pelorin"
                                                                                  : "parallel";
                         });

}  // namespace
