// Regression guard: result files of every strategy on several crystals, recorded
// from the straightforward implementation, must stay byte-identical (line 4, which
// names the input file, aside). Re-record only for a deliberate correctness fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run/program.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using pelorin::testing_support::slurp;

std::string without_title(const std::string& s) {
  std::istringstream in(s);
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n)
    if (n != 4) out += line + "\n";
  return out;
}

struct Case {
  std::string crystal;
  int strategy;
};

// How ctest shows the parameter (otherwise a dump of the bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.crystal << ", strategy " << c.strategy; }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* crystal :
       {"cubic", "cubic_tight", "fcc", "hexagonal", "orthorhombic", "orthorhombic_complete",
        "triclinic_complete", "cubic118", "monoclinic60"})
    for (int s = 1; s <= 4; ++s) all.push_back({crystal, s});
  // Its table build alone takes seconds: one strategy (the input says which).
  all.push_back({"icosahedral_128", 2});
  return all;
}

class Regression : public testing::TestWithParam<Case> {};

TEST_P(Regression, ResultFileIsUnchanged) {
  const Case& c = GetParam();
  const fs::path dir = fs::path(PELORIN_REGRESSION);
  const std::string name = c.crystal + "_s" + std::to_string(c.strategy);
  const pelorin::testing_support::ScratchDir scratch("regression-" + name);
  {
    std::ofstream pln(scratch / (name + ".pln"), std::ios::binary);
    pln << "_IndexingStrategy\n"
        << c.strategy << "\n"
        << slurp(dir / "inputs" / (c.crystal + ".pln"));
  }
  std::istringstream in;
  std::ostringstream out;
  ASSERT_EQ(pelorin::run_program({(scratch / (name + ".pln")).string()}, in, out), 0);
  const std::string result = slurp(scratch / (name + "_pln.res"));
  EXPECT_EQ(without_title(result), without_title(slurp(dir / "expected" / (name + "_pln.res"))));
  // pelorin-parallel writes the same bytes.
  std::ostringstream parallelOut;
  ASSERT_EQ(
      pelorin::run_parallel_program({(scratch / (name + ".pln")).string(), "2"}, in, parallelOut),
      0);
  EXPECT_EQ(slurp(scratch / (name + "_pln.res")), result);
  EXPECT_EQ(parallelOut.str(), out.str());
}

INSTANTIATE_TEST_SUITE_P(Recorded, Regression, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return param_info.param.crystal + "_s" +
                                  std::to_string(param_info.param.strategy);
                         });

}  // namespace
