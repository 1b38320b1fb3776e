// Tests of the batch indexer: the same lines, bit for bit, for any number of
// threads, any block size and any order in which one worker meets the patterns.
#include "run/batch_indexer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "crystal/build_model.hpp"
#include "input/load_header.hpp"
#include "input/pattern_reader.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

// A regression input with its strategy: the tables built and every pattern read.
struct LoadedRun {
  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable reflections;
  AngleTable angles;
  std::vector<Pattern> patterns;

  RunTables tables() const { return {settings, crystal, reflections, angles}; }
};

std::unique_ptr<LoadedRun> load_run(const std::string& crystal, int strategy) {
  auto run = std::make_unique<LoadedRun>();
  std::istringstream file(
      "_IndexingStrategy\n" + std::to_string(strategy) + "\n" +
      testing_support::slurp(fs::path(PELORIN_REGRESSION) / "inputs" / (crystal + ".pln")));
  FreeFormatReader reader(file);
  read_header_silently(reader, crystal + ".pln", run->settings, run->crystal);
  SilentConsole console;
  build_crystal_model(run->crystal, run->settings, console);
  build_reflection_table(run->reflections, run->crystal, run->settings);
  build_angle_table(run->angles, run->crystal);
  Pattern pattern;
  while (read_pattern(reader, pattern) == ReadStatus::kRead) run->patterns.push_back(pattern);
  return run;
}

// Bit for bit, the fields the result file shows and the orientation behind them.
void expect_same_line(const ResultLine& a, const ResultLine& b) {
  EXPECT_EQ(a.pattern, b.pattern);
  EXPECT_EQ(a.all, b.all) << "pattern " << a.pattern;
  EXPECT_EQ(a.fit.solved, b.fit.solved) << "pattern " << a.pattern;
  EXPECT_EQ(a.fit.used, b.fit.used) << "pattern " << a.pattern;
  EXPECT_EQ(std::memcmp(&a.fit.fit, &b.fit.fit, sizeof(float)), 0) << "pattern " << a.pattern;
  const float ea[] = {a.phi1, a.Phi, a.phi2}, eb[] = {b.phi1, b.Phi, b.phi2};
  EXPECT_EQ(std::memcmp(ea, eb, sizeof ea), 0) << "pattern " << a.pattern;
  EXPECT_EQ(std::memcmp(a.orientation.m, b.orientation.m, sizeof a.orientation.m), 0)
      << "pattern " << a.pattern;
}

// Lines from an indexer of `threads` threads, fed blocks of `block` patterns.
std::vector<ResultLine> index_in_blocks(const LoadedRun& run, int threads, std::size_t block) {
  BatchIndexer indexer(run.tables(), threads);
  EXPECT_EQ(indexer.threads(), threads);
  std::vector<ResultLine> lines(run.patterns.size());
  for (std::size_t first = 0; first < run.patterns.size(); first += block) {
    const std::size_t count = std::min(block, run.patterns.size() - first);
    indexer.index(static_cast<std::int64_t>(first) + 1,
                  std::span(run.patterns).subspan(first, count),
                  std::span(lines).subspan(first, count));
  }
  return lines;
}

struct Case {
  std::string crystal;
  int strategy;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.crystal << ", strategy " << c.strategy; }

class BatchIndexerLines : public testing::TestWithParam<Case> {};

TEST_P(BatchIndexerLines, DoNotDependOnThreadsBlocksOrOrder) {
  const auto run = load_run(GetParam().crystal, GetParam().strategy);
  ASSERT_GE(run->patterns.size(), 80u);
  const std::vector<ResultLine> serial = index_in_blocks(*run, 1, run->patterns.size());
  for (std::size_t k = 0; k < serial.size(); ++k)
    ASSERT_EQ(serial[k].pattern, static_cast<std::int64_t>(k) + 1);

  const struct {
    int threads;
    std::size_t block;
  } variants[] = {{2, 1000}, {2, 7}, {4, 1000}, {4, 13}, {3, 1}};
  for (const auto& v : variants) {
    SCOPED_TRACE(testing::Message() << v.threads << " threads, blocks of " << v.block);
    const std::vector<ResultLine> lines = index_in_blocks(*run, v.threads, v.block);
    for (std::size_t k = 0; k < serial.size(); ++k) expect_same_line(lines[k], serial[k]);
  }

  // One worker that meets the patterns backwards: nothing a pattern leaves in
  // the scratch may reach the next one.
  PatternIndexer backwards(run->tables());
  for (std::size_t k = serial.size(); k-- > 0;)
    expect_same_line(backwards.index(static_cast<std::int64_t>(k) + 1, run->patterns[k]),
                     serial[k]);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* crystal : {"cubic", "cubic_tight", "fcc", "hexagonal", "orthorhombic"})
    for (int s = 1; s <= 4; ++s) all.push_back({crystal, s});
  return all;
}

INSTANTIATE_TEST_SUITE_P(RegressionInputs, BatchIndexerLines, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return param_info.param.crystal + "_s" +
                                  std::to_string(param_info.param.strategy);
                         });

}  // namespace
}  // namespace pelorin
