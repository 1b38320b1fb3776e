// A run on a large crystal with wide windows stays within a fixed address space:
// a sweep there sees millions of matched sets, which may cost time, never memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "companion/load_model.hpp"
#include "companion/simulate.hpp"
#include "support/files.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace fs = std::filesystem;
using namespace pelorin;
using pelorin::testing_support::slurp;
using pelorin::testing_support::split_lines;

namespace {

// The run needs about 110 MiB of address space (its tables and a full memo);
// unbounded, the 12-vector pattern alone took 400 MiB.
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

TEST(LargeCrystalRun, FinishesWithinAFixedAddressSpace) {
#ifdef PELORIN_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
  // Removed however the test ends, a failed assertion included.
  const testing_support::ScratchDir dir("memory");
  ASSERT_FALSE(dir.path().empty());

  // The regression guard's crystal (128 families, 60 rotations), with the
  // widest windows: p_1 = p_2 = 10 degrees, strategy 2.
  std::string header = "_IndexingStrategy\n2\n";
  bool widened = false;
  for (const std::string& line :
       split_lines(slurp(fs::path(PELORIN_REGRESSION) / "inputs" / "icosahedral_128.pln"))) {
    if (line == "_NumberOfPatterns") break;
    if (line == "2 2") {
      header += "10 10\n";
      widened = true;
    } else {
      header += line + "\n";
    }
  }
  ASSERT_TRUE(widened);
  RunSettings settings;
  CrystalModel crystal;
  ASSERT_TRUE(load_model_text(header, settings, crystal));
  const auto directions = distinct_directions(crystal);
  const int counts[] = {12, 8, 8};
  {
    std::ofstream pln(dir / "large.pln");
    pln << header << "_PatternData\n";
    SimRandom random(19);
    SimulationOptions options;
    for (int i = 0; i < 3; ++i) {
      options.minVectors = options.maxVectors = counts[i];
      const SimulatedPattern p = simulate_pattern(directions, options, random);
      pln << "Pattern " << i + 1 << "\n" << counts[i] << "\n";
      for (const Vec3& v : p.vectors) pln << v.x << ' ' << v.y << ' ' << v.z << '\n';
    }
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{kAddressSpace, kAddressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout))
      _exit(126);
    const std::string input = (dir / "large.pln").string();
    execl(PELORIN_BINARY, PELORIN_BINARY, input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Eight header lines, then one solved line per pattern.
  const auto lines = split_lines(slurp(dir / "large_pln.res"));
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 3; ++i) {
    const std::string& line = lines[static_cast<size_t>(8 + i)];
    EXPECT_EQ(std::stoi(line.substr(1, 10)), i + 1);
    EXPECT_EQ(std::stoi(line.substr(40, 4)), counts[i]) << line;  // used
    EXPECT_EQ(std::stoi(line.substr(45, 3)), counts[i]) << line;  // all
  }
}

}  // namespace
