// Systematic absences from space-group operations: the triplets read and
// written, the absences and harmonic steps of known groups, and bad triplets.
#include "crystal/reflection_conditions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelorin {
namespace {

ReflectionConditions conditions_of(std::initializer_list<const char*> triplets) {
  ReflectionConditions c;
  for (const char* t : triplets) {
    SpaceGroupOperation op;
    std::string error;
    EXPECT_TRUE(parse_operation(t, op, error)) << error;
    c.add(op);
  }
  return c;
}

// The operations of silicon's space group, F d -3 m, read from their triplets.
ReflectionConditions silicon() {
  std::ifstream in(std::filesystem::path(PELORIN_TEST_DATA) / "silicon_operations.txt");
  ReflectionConditions c;
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    SpaceGroupOperation op;
    std::string error;
    EXPECT_TRUE(parse_operation(line, op, error)) << error;
    c.add(op);
    ++count;
  }
  EXPECT_EQ(count, 192);
  return c;
}

TEST(ReflectionConditions, TripletsAreReadAndWritten) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"-x+1/2,y+1/2,-z", "-x+1/2,y+1/2,-z"}, {" X + 1/2 , 0.5+y ,  -z ", "x+1/2,y+1/2,-z"},
      {"x-y,x,z+1/6", "x-y,x,z+1/6"},         {"-y+1/4,x+3/4,z-1/4", "-y+1/4,x+3/4,z+3/4"},
      {"x+1,y+2/2,-z+12/8", "x,y,-z+1/2"},    {"-x+y,y,2*z-z", "-x+y,y,z"},
  };
  for (const auto& c : cases) {
    SpaceGroupOperation op;
    std::string error;
    ASSERT_TRUE(parse_operation(c.text, op, error)) << c.text << ": " << error;
    EXPECT_EQ(operation_triplet(op), c.written);
    SpaceGroupOperation back;
    ASSERT_TRUE(parse_operation(operation_triplet(op), back, error)) << error;
    EXPECT_EQ(back.rotation, op.rotation);
    EXPECT_EQ(back.translation, op.translation);
  }
}

TEST(ReflectionConditions, BadTripletsAreRefusedWithTheReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"x,y", "give three items separated by commas"},
      {"x,y,z,x", "give three items separated by commas"},
      {"x,,z", "an item is empty"},
      {"x,y,w", "unexpected character 'w'"},
      {"x,y,z+1/5", "the constant 1/5 is not a multiple of 1/24"},
      {"x,y,z+0.3", "the constant 0.3 is not a multiple of 1/24"},
      {"x,y,z+1/0", "a fraction needs a denominator from 1 up"},
      {"x,y,z+", "a sign without a term"},
      {"x y,y,z", "terms must be joined by + or -"},
      {"x,x,z", "its matrix has determinant 0, not 1 or -1"},
      {"2x,y,z", "its matrix has determinant 2, not 1 or -1"},
      {"1.5x,y,z", "the coefficient 1.5 is not whole"},
      {"x,y,99999z", "\"99999\" is not a number of an operation"},
  };
  for (const auto& c : cases) {
    SpaceGroupOperation op;
    std::string error;
    EXPECT_FALSE(parse_operation(c.text, op, error)) << c.text;
    EXPECT_EQ(error, std::string("the operation \"") + c.text + "\": " + c.reason);
  }
}

TEST(ReflectionConditions, AbsencesAndHarmonicStepsOfKnownGroups) {
  using H = std::array<int, 3>;
  const ReflectionConditions screw = conditions_of({"-x,y+1/2,-z"});  // 2_1 along b
  const ReflectionConditions centred =
      conditions_of({"x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "x+1/2,y+1/2,z"});  // F centring
  const ReflectionConditions fourfold = conditions_of({"-y,x,z+1/4"});     // 4_1 along c
  const ReflectionConditions glide = conditions_of({"x,-y,z+1/2"});        // c glide
  const ReflectionConditions si = silicon();
  const ReflectionConditions none;
  const struct {
    const char* group;
    const ReflectionConditions& c;
    H hkl;
    bool absent;
    int step;
  } cases[] = {
      {"2_1", screw, {0, 1, 0}, true, 2},     {"2_1", screw, {0, 2, 0}, false, 1},
      {"2_1", screw, {1, 1, 0}, false, 1},    {"F", centred, {1, 0, 0}, true, 2},
      {"F", centred, {1, 1, 1}, false, 1},    {"F", centred, {1, 1, 0}, true, 2},
      {"F", centred, {1, 2, 3}, true, 2},     {"F", centred, {2, 2, 0}, false, 1},
      {"4_1", fourfold, {0, 0, 1}, true, 4},  {"4_1", fourfold, {0, 0, 2}, true, 2},
      {"4_1", fourfold, {0, 0, 4}, false, 1}, {"4_1", fourfold, {1, 0, 0}, false, 1},
      {"c", glide, {1, 0, 1}, true, 2},       {"c", glide, {1, 0, 2}, false, 1},
      {"c", glide, {1, 1, 1}, false, 1},      {"Si", si, {1, 0, 0}, true, 4},
      {"Si", si, {2, 0, 0}, true, 2},         {"Si", si, {4, 0, 0}, false, 1},
      {"Si", si, {1, 1, 1}, false, 1},        {"Si", si, {2, 2, 2}, false, 1},
      {"Si", si, {1, 1, 0}, true, 2},         {"Si", si, {2, 2, 0}, false, 1},
      {"Si", si, {1, 2, 0}, true, 4},         {"Si", si, {4, 2, 0}, true, 2},
      {"Si", si, {3, 1, 1}, false, 1},        {"none", none, {0, 0, 1}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << " " << c.hkl[0] << c.hkl[1] << c.hkl[2]);
    EXPECT_EQ(c.c.absent(c.hkl), c.absent);
    EXPECT_EQ(c.c.harmonic_step(c.hkl), c.step);
    // The step is the least order that is not absent.
    for (int n = 1; n <= 12; ++n)
      EXPECT_EQ(c.c.absent({n * c.hkl[0], n * c.hkl[1], n * c.hkl[2]}), n % c.step != 0) << n;
  }
}

TEST(ReflectionConditions, OperationsWithoutAbsencesAreLeftOut) {
  const ReflectionConditions c = conditions_of(
      {"x,y,z", "-x,-y,-z", "x+1,y,z-2", "-x,y+1/2,-z", "-x,y-1/2,-z", "-x,y+3/2,-z"});
  ASSERT_EQ(c.operations.size(), 1u);
  EXPECT_EQ(operation_triplet(c.operations[0]), "-x,y+1/2,-z");
}

}  // namespace
}  // namespace pelorin
