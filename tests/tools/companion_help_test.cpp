// Every companion tool answers --help with its usage on standard output and
// exit status 0, whatever else it would need to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

TEST(CompanionTools, HelpShowsTheUsageAndExitsZero) {
  const fs::path bin = fs::path(PELORIN_BINARY).parent_path();
  const struct {
    const char* tool;
    const char* usage;  // a line the usage holds
  } cases[] = {
      {"pelorin-simulate", "usage: pelorin-simulate TEMPLATE.pln OUT.pln TRUTH.csv"},
      {"pelorin-score", "usage: pelorin-score RESULT.res TRUTH.csv INPUT.pln"},
      {"pelorin-export", "usage: pelorin-export FILE.pln"},
      {"pelorin-map", "usage: pelorin-map FILE.pln"},
      {"pelorin-shard", "usage: pelorin-shard split FILE.pln K"},
      {"pelorin-parallel", "or     pelorin-parallel --result-dir DIR filename.pln [jobs]"},
      {"pelorin-header", "usage: pelorin-header --cif FILE.cif"},
      {"pelorin-peaks", "usage: pelorin-peaks (--det FILE.det | --calibration"},
      {"pelorin-calibrate", "usage: pelorin-calibrate (--header FILE.pln | --cif FILE.cif)"},
  };
  for (const auto& c : cases) {
    const fs::path tool = bin / c.tool;
    if (!fs::exists(tool)) {
      // pelorin-header is built only where gemmi is found.
      EXPECT_EQ(std::string(c.tool), "pelorin-header") << "not built";
      continue;
    }
    const testing_support::ChildRun run = testing_support::run_child({tool.string(), "--help"});
    EXPECT_EQ(run.status, 0) << c.tool << ":\n" << run.output;
    EXPECT_NE(run.output.find(c.usage), std::string::npos) << c.tool << ":\n" << run.output;
    EXPECT_EQ(run.output.find("rror"), std::string::npos) << c.tool << ":\n" << run.output;
  }
}

}  // namespace
}  // namespace pelorin
