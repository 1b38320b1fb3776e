// Tests of the fixed and free layout of numbers: int(w), fix(w.d), skip(n) and free-layout values.
#include "common/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace pelorin {
namespace {

// A number that does not fit fills the whole width with asterisks, and the minus sign counts as a
// column: -12345678 takes exactly 9 columns, while -123456789 needs 10.
TEST(Layout, IntegersRightAlignedOrAsterisks) {
  struct Case {
    std::int64_t value;
    int width;
    const char* expected;
  };
  const Case cases[] = {
      {5, 6, "     5"},
      {-7, 6, "    -7"},
      {0, 1, "0"},
      {32, 3, " 32"},
      {123456789, 9, "123456789"},
      {1234567890, 9, "*********"},
      {-12345678, 9, "-12345678"},
      {-123456789, 9, "*********"},
      {2147483647, 12, "  2147483647"},
      {-2147483648LL, 12, " -2147483648"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fmt_int(c.value, c.width), c.expected) << c.value << " in int(" << c.width << ")";
  // free_int lays an integer out in 12 columns, and skip(n) gives n spaces, none for 0.
  EXPECT_EQ(free_int(3), "           3");
  EXPECT_EQ(skip(4), "    ");
  EXPECT_EQ(skip(0), "");
}

// Ties go to the even last digit: 0.125 becomes 0.12 but 0.375 becomes 0.38, both being exact in
// binary. A negative value that rounds to zero keeps its sign, as -0.0004 shows -0.000.
TEST(Layout, FixedPointRoundsToNearestWithTiesToEven) {
  struct Case {
    float value;
    int width, decimals;
    const char* expected;
  };
  // Overflow, infinity and NaN all give a field of asterisks. 123456.7 needs 9 columns at two
  // decimals, but the width is 8.
  const Case cases[] = {
      {1.0f, 13, 6, "     1.000000"},
      {-2.0f, 13, 6, "    -2.000000"},
      {1.5f, 10, 4, "    1.5000"},
      {0.125f, 6, 2, "  0.12"},
      {0.375f, 6, 2, "  0.38"},
      {-0.125f, 6, 2, " -0.12"},
      {0.66666669f, 8, 3, "   0.667"},
      {-0.0f, 9, 6, "-0.000000"},
      {-1e-8f, 9, 6, "-0.000000"},
      {-0.0004f, 8, 3, "  -0.000"},
      {12345.678f, 8, 2, "12345.68"},
      {123456.7f, 8, 2, "********"},
      {-1234.567f, 8, 2, "-1234.57"},
      {-12345.67f, 8, 2, "********"},
      {std::numeric_limits<float>::infinity(), 8, 2, "********"},
      {std::numeric_limits<float>::quiet_NaN(), 8, 2, "********"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fmt_fix(c.value, c.width, c.decimals), c.expected)
        << c.value << " in fix(" << c.width << "." << c.decimals << ")";
}

// Values from 0.1 up to below 1e7 take fixed form with seven significant digits and a trailing
// point when no decimals remain. Others, zero included, take E form with a two-digit exponent, all
// in 15 columns.
TEST(Layout, FreeRealsShowSevenSignificantDigitsInFifteenColumns) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {16.0f / 3.0f, "   5.333333    "}, {6.0f, "   6.000000    "},
      {1234567.0f, "   1234567.    "},   {9999999.0f, "   9999999.    "},
      {-5.333333f, "  -5.333333    "},   {0.1f, "  0.1000000    "},
      {0.25f, "  0.2500000    "},        {0.0f, "   0.000000E+00"},
      {0.0123f, "   1.230000E-02"},      {0.09f, "   9.000000E-02"},
      {1.0e7f, "   1.000000E+07"},       {-2.5e-5f, "  -2.500000E-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(free_real(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

// The fixed-point layout must round exactly as printf does, on every float.
TEST(Layout, FixedPointMatchesPrintfOnRandomFloats) {
  // The fixed seed makes any failure reproducible. Random bit patterns reach every exponent, and
  // the non-finite ones are skipped.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int trial = 0; trial < 200000; ++trial) {
    std::uint32_t b = bits(rng);
    float x;
    std::memcpy(&x, &b, sizeof x);
    if (!std::isfinite(x)) continue;
    // Mostly values of the size the program writes, sometimes any float.
    if (trial % 4 != 0) x = std::fmod(x, 2000.0f);
    for (int d : {2, 3, 4, 6}) {
      char buf[80];
      // The expected text is printf of the float widened to double, right-aligned in 13 columns,
      // or 13 asterisks when it is longer.
      std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(x));
      std::string expected = buf;
      const int w = 13;
      expected = expected.size() > static_cast<size_t>(w)
                     ? std::string(w, '*')
                     : std::string(w - expected.size(), ' ') + expected;
      // ASSERT stops at the first mismatch rather than reporting up to 800000 of them (200000
      // trials times four decimal counts).
      ASSERT_EQ(fmt_fix(x, w, d), expected) << x << " with " << d << " decimals";
    }
  }
}

}  // namespace
}  // namespace pelorin
