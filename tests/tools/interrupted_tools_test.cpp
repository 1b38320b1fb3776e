// Ctrl-C (SIGINT) or SIGTERM in the middle of pelorin-simulate or
// pelorin-shard split: the tool removes what it wrote under temporary names
// (a split also the shards it finished), leaves the files that were there as
// they were, says so, and ends as killed by the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/files.hpp"
#include "tools/long_run.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::slurp;

const fs::path kBuild = fs::path(PELORIN_BINARY).parent_path();

// The names in a folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

bool any_name_holds(const fs::path& dir, const std::string& part) {
  for (const std::string& name : names_in(dir))
    if (name.find(part) != std::string::npos) return true;
  return false;
}

struct Interrupted {
  bool signalled = false;  // the signal reached the tool while it worked
  int status = 0;          // as waitpid gives it
  std::string output;      // standard output and error
};

// Runs argv with its files capped at 256 MiB, so that a tool that does not
// stop ends by itself. It is stopped (SIGSTOP) and looked at every half
// millisecond; once `ready` holds for `dir`, it gets `signal` while stopped,
// so it cannot finish first.
Interrupted interrupt_when(const std::vector<std::string>& argv, const fs::path& dir,
                           bool (*ready)(const fs::path&), int signal) {
  Interrupted run;
  const testing_support::StartedChild child = testing_support::start_child(argv, 256 << 20);
  bool ended = false;  // before it was ready: its status is taken here
  while (child.pid > 0 && !run.signalled) {
    kill(child.pid, SIGSTOP);
    if (waitpid(child.pid, &run.status, WUNTRACED) != child.pid || !WIFSTOPPED(run.status)) {
      ended = true;
      break;
    }
    run.signalled = ready(dir);
    if (run.signalled) kill(child.pid, signal);
    kill(child.pid, SIGCONT);
    usleep(500);
  }
  int status = 0;
  run.output = testing_support::finish_child(child, &status).output;
  if (!ended) run.status = status;
  return run;
}

TEST(InterruptedTools, RemoveWhatTheyWroteAndEndAsKilled) {
  const testing_support::ScratchDir dir("interrupted");
  const std::string simulate = (kBuild / "pelorin-simulate").string();
  const std::string shard = (kBuild / "pelorin-shard").string();
  const std::string cubic = (fs::path(PELORIN_EXAMPLES) / "cubic.pln").string();
  testing_support::write_long_input(dir / "long.pln", 30000, 5);
  const std::string text = slurp(dir / "long.pln");
  // The simulations are caught writing (they would run for half a minute); a
  // split when its first shard is done and a later one is being written.
  const auto writing = [](const fs::path& d) { return any_name_holds(d, ".part"); };
  const auto shardDone = [](const fs::path& d) {
    return fs::exists(d / "long.shard001.pln") && any_name_holds(d, ".part");
  };
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool (*ready)(const fs::path&);
    int signal;
    const char* says;
  };
  const std::string out = (dir / "out.pln").string(), input = (dir / "long.pln").string();
  const auto in_dir = [&dir](const char* name) { return (dir / name).string(); };
  const Case cases[] = {
      {"simulate",
       {simulate, cubic, out, in_dir("truth.csv"), "-n", "2000000"},
       writing,
       SIGINT,
       "pelorin-simulate: interrupted; no file written"},
      {"simulate --laue",
       {simulate, "--laue", cubic, out, in_dir("grains.csv"), in_dir("spots.csv"), "-n", "40000"},
       writing,
       SIGTERM,
       "pelorin-simulate: interrupted; no file written"},
      {"split",
       {shard, "split", input, "4"},
       shardDone,
       SIGINT,
       "pelorin-shard: interrupted; no shard written"},
      {"split",
       {shard, "split", input, "4"},
       shardDone,
       SIGTERM,
       "pelorin-shard: interrupted; no shard written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
    std::ofstream(dir / "out.pln") << "an earlier file\n";
    const Interrupted run = interrupt_when(c.argv, dir.path(), c.ready, c.signal);
    ASSERT_TRUE(run.signalled) << "the tool ended before it was interrupted: " << run.output;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
        << "status " << run.status << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_FALSE(any_name_holds(dir.path(), ".part"));
    EXPECT_FALSE(any_name_holds(dir.path(), ".shard")) << "no shard, no manifest";
    for (const char* name : {"truth.csv", "grains.csv", "spots.csv"})
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(slurp(dir / "out.pln"), "an earlier file\n");
    EXPECT_EQ(slurp(dir / "long.pln"), text);
  }
}

}  // namespace
}  // namespace pelorin
