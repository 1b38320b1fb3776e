// End-to-end cases: the built program run in a scratch folder on committed fixtures.
//
// Each folder under tests/e2e/cases holds one case: `args` (the command line
// after the program name, as shell words), optional `stdin`, the input files,
// `expected.console` (exact standard output), `expected.status`, and under
// `expected/` every file the run must leave with its exact bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using pelorin::testing_support::slurp;

std::string trimmed_line(const std::string& s) {
  std::string t = s;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(PELORIN_E2E_CASES)))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_fixture_control(const std::string& name) {
  return name == "args" || name == "stdin" || name == "expected.console" ||
         name == "expected.status" || name == "expected" || name == "README";
}

class EndToEnd : public testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, ConsoleStatusAndFilesMatch) {
  const fs::path src = fs::path(PELORIN_E2E_CASES) / GetParam();
  const pelorin::testing_support::ScratchDir scratch("e2e-" + GetParam());
  for (const auto& entry : fs::directory_iterator(src)) {
    const std::string name = entry.path().filename().string();
    if (is_fixture_control(name)) continue;
    fs::copy(entry.path(), scratch / name, fs::copy_options::recursive);
  }
  const std::string args = fs::exists(src / "args") ? trimmed_line(slurp(src / "args")) : "";
  const std::string input = fs::exists(src / "stdin") ? (src / "stdin").string() : "/dev/null";
  const std::string command = "cd '" + scratch.path().string() + "' && '" PELORIN_BINARY "' " + args +
                              " < '" + input + "' > console.out";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(std::to_string(WEXITSTATUS(raw)), trimmed_line(slurp(src / "expected.status")));
  EXPECT_EQ(slurp(scratch / "console.out"), slurp(src / "expected.console"));
  if (fs::exists(src / "expected")) {
    for (const auto& entry : fs::directory_iterator(src / "expected")) {
      const fs::path produced = scratch / entry.path().filename();
      ASSERT_TRUE(fs::exists(produced)) << produced;
      EXPECT_EQ(slurp(produced), slurp(entry.path())) << entry.path().filename();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           std::string n = param_info.param;
                           std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
                           return n;
                         });

}  // namespace
