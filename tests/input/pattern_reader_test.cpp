// Tests of the pattern reader: header line, vector count, unit vectors, null vectors,
// the end of the data and the fatal messages for bad patterns.
#include "input/pattern_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/files.hpp"

namespace pelorin {
namespace {

constexpr float kUnitTolerance = 1e-7f;  // components of a unit vector from exact input
constexpr float kHalfRoot2 = 0.70710678f;

using testing_support::split_lines;

struct PatternRun {
  int status = -1;    // 0 read, 1 end of data, -1 after a fatal error
  int endStatus = 0;  // 1 after a fatal error
  Pattern pattern;
  std::vector<std::string> console;
  std::string nextLine;  // where the input stands after the call
};

PatternRun run_pattern(const std::string& text) {
  std::istringstream file(text);
  std::istringstream keyboard("");
  std::ostringstream out;
  Console console(out, keyboard);
  FreeFormatReader reader(file);
  PatternRun run;
  try {
    run.status = read_pattern(reader, run.pattern) == ReadStatus::kRead ? 0 : 1;
    if (!reader.read_line(run.nextLine)) run.nextLine = "<end>";
  } catch (const FatalError& error) {
    show_fatal_error(console, error);  // as the job shows it
    run.endStatus = 1;
  }
  run.console = split_lines(out.str());
  return run;
}

std::string vector_lines(int n) {
  std::string text;
  for (int j = 1; j <= n; ++j) text += "0 0 " + std::to_string(j) + "\n";
  return text;
}

TEST(PatternReader, ReadsCountAndUnitVectors) {
  struct Case {
    std::string text;
    int count;
    std::vector<Vec3> vectors;
    const char* next;
  };
  const Case cases[] = {
      {"pattern 1\n2\n0 0 2\n3 4 0\nnext", 2, {{0, 0, 1}, {0.6f, 0.8f, 0}}, "next"},
      {"\n1\n0 0\n-2\nnext", 1, {{0, 0, -1}}, "next"},                    // a vector over two lines
      {"h\n\n  \n1 vectors\n\n1 0 0 9 9\nnext", 1, {{1, 0, 0}}, "next"},  // surplus ignored
      {"h\n3\n1 0 0\n0 0 0\n0 1 0\nnext", 2, {{1, 0, 0}, {0, 1, 0}}, "next"},  // null dropped
      {"h\n2\n1e-8 0 0\n0 5 0\nnext", 1, {{0, 1, 0}}, "next"},
      {"h\n1\n2e-7 0 0\nnext", 1, {{1, 0, 0}}, "next"},  // exactly the null limit: kept
      {"h\n0\nnext", 0, {}, "next"},                     // no vector line is read
      {"h\n-3\nnext", -3, {}, "next"},
      {"h\n32\n" + vector_lines(32) + "next", 32, std::vector<Vec3>(32, Vec3{0, 0, 1}), "next"},
      // An empty line before a header line is taken as the header line; the header
      // line holding a number then gives the count.
      {"\n1\n1\n0 1 0\n", 1, {{kHalfRoot2, 0, kHalfRoot2}}, "<end>"},
  };
  for (const Case& c : cases) {
    const PatternRun run = run_pattern(c.text);
    EXPECT_EQ(run.status, 0) << c.text;
    EXPECT_TRUE(run.console.empty()) << c.text;
    EXPECT_EQ(run.pattern.vectorCount, c.count) << c.text;
    EXPECT_EQ(run.nextLine, c.next) << c.text;
    for (size_t j = 0; j < c.vectors.size(); ++j)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(run.pattern.vectors[j][k], c.vectors[j][k], kUnitTolerance)
            << c.text << " vector " << j + 1 << " component " << k;
  }
}

TEST(PatternReader, ReportsTheEndOfTheData) {
  const char* const texts[] = {
      "",             // nothing left
      "pattern 7\n",  // the header line, then the end
      "pattern 7\n\n",
      "h\ncount\n1 0 0\n",  // text where the count belongs
      "\nh2\n1\n0 1 0\n",   // an empty line taken as the header; the real one holds text
  };
  for (const char* text : texts) {
    const PatternRun run = run_pattern(text);
    EXPECT_EQ(run.status, 1) << "'" << text << "'";
    EXPECT_TRUE(run.console.empty()) << text;
  }
}

TEST(PatternReader, EndsTheJobOnABadPattern) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"h\n33\n" + vector_lines(33), " Error: Number of scattering vectors cannot exceed 32"},
      {"h\n2\n1 0 0\n1 x 0\n", " Error: Error reading _PatternData"},
      {"h\n2\n1 0 0\n", " Error: Error reading _PatternData"},
      {"h\n1\n1 0\n", " Error: Error reading _PatternData"},
  };
  for (const Case& c : cases) {
    const PatternRun run = run_pattern(c.text);
    EXPECT_EQ(run.status, -1) << c.text;
    EXPECT_EQ(run.endStatus, 1) << c.text;
    ASSERT_EQ(run.console.size(), 4u) << c.text;  // the last line is the pause prompt
    EXPECT_EQ(run.console[0], "") << c.text;
    EXPECT_EQ(run.console[1], c.message) << c.text;
    EXPECT_EQ(run.console[2], "") << c.text;
  }
}

TEST(PatternReader, ConsecutivePatternsShareOneStreamAndEmptyValues) {
  std::istringstream file(
      "1\n3\n1 0 0\n0 0 0\n0 1 0\n"  // the null vector is dropped
      "2\n1\n,,7\n"                  // a first vector's empty values are zero
      "3\n2\n3 4 0\n,,5\n"           // later ones repeat the previous vector's
      "4\n,\n1 0 0\n0 1 0\n"         // an empty count repeats the previous count
      "5\n0\n");
  FreeFormatReader reader(file);
  Pattern pattern;
  const std::vector<std::vector<Vec3>> expected = {
      {{1, 0, 0}, {0, 1, 0}},
      {{0, 0, 1}},
      {{0.6f, 0.8f, 0}, {0.42426407f, 0.56568542f, 0.70710678f}},
      {{1, 0, 0}, {0, 1, 0}},
      {},
  };
  for (size_t p = 0; p < expected.size(); ++p) {
    ASSERT_EQ(read_pattern(reader, pattern), ReadStatus::kRead) << "pattern " << p + 1;
    ASSERT_EQ(pattern.vectorCount, static_cast<int>(expected[p].size())) << "pattern " << p + 1;
    for (size_t j = 0; j < expected[p].size(); ++j)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(pattern.vectors[j][k], expected[p][j][k], kUnitTolerance)
            << "pattern " << p + 1 << " vector " << j + 1;
  }
  EXPECT_EQ(read_pattern(reader, pattern), ReadStatus::kEndOfData);
}

}  // namespace
}  // namespace pelorin
