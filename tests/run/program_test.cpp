// Tests of the job sequence's own rules: the help words and the progress steps.
#include "run/program.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pelorin {
namespace {

TEST(Program, EveryHelpWordShowsTheHelpText) {
  std::istringstream noInput;
  std::ostringstream reference;
  ASSERT_EQ(run_program({"-h"}, noInput, reference), 0);
  ASSERT_NE(reference.str().find("This is a program for crystal orientation"), std::string::npos);
  for (const char* word : {"--help", "-help", "help", "h"}) {
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_program({word}, in, out), 0) << word;
    EXPECT_EQ(out.str(), reference.str()) << word;
  }
}

// The progress line (and the flush of the result file) at patterns divisible by
// the step; the boundaries of the run sizes are inclusive.
TEST(Program, ProgressStepsAtTheRunSizeBoundaries) {
  struct Case {
    std::int64_t i, n, step;
  };
  const Case cases[] = {
      {9, 1000, 1},        {10, 1000, 10},     {101, 1000, 10},     {101, 1001, 100},
      {1001, 1001, 100},   {1001, 10000, 100}, {1001, 10001, 1000}, {100, 100000, 10},
      {1000, 100000, 100}, {5, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_step(c.i, c.n), c.step) << "pattern " << c.i << " of " << c.n;
}

}  // namespace
}  // namespace pelorin
