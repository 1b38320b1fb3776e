// Reals convert exactly as the C library's correctly rounded strtof converts them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "input/free_format.hpp"

namespace pelorin {
namespace {

void expect_as_strtof(const std::string& text) {
  std::string c = text;
  for (char& ch : c)
    if (ch == 'D' || ch == 'd') ch = 'E';
  const float expected = std::strtof(c.c_str(), nullptr);
  float got = 12345.0f;
  if (!std::isfinite(expected)) {  // beyond single precision: a read failure
    ASSERT_FALSE(FreeFormatReader::parse_real(text, got)) << text;
    return;
  }
  ASSERT_TRUE(FreeFormatReader::parse_real(text, got)) << text;
  std::uint32_t a, b;
  std::memcpy(&a, &expected, 4);
  std::memcpy(&b, &got, 4);
  ASSERT_EQ(a, b) << text;
}

TEST(ParseReal, RandomDecimalsMatchStrtofBitForBit) {
  std::mt19937_64 rng(2026);
  for (int trial = 0; trial < 300000; ++trial) {
    std::string s;
    if (rng() % 4 == 0) s += (rng() % 2) ? '-' : '+';
    const int before = static_cast<int>(rng() % 12);
    const int after = static_cast<int>(rng() % 14);
    for (int k = 0; k < before; ++k) s += static_cast<char>('0' + rng() % 10);
    if (after > 0 || before == 0) {
      s += '.';
      for (int k = 0; k < std::max(after, before == 0 ? 1 : 0); ++k)
        s += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3 == 0) {
      s += "EeDd"[rng() % 4];
      const int e = static_cast<int>(rng() % 90) - 45;
      s += std::to_string(e);
    }
    expect_as_strtof(s);
  }
}

TEST(ParseReal, FloatMidpointsAndLongMantissas) {
  // 2^24 + 1 and 1 + 2^-24 lie halfway between two floats; long digit strings
  // and tiny or huge exponents take the general path.
  for (const char* s :
       {"16777217", "16777219", "1.000000059604644775390625", "0.1", "3.4028235e38",
        "1.17549435e-38", "1e-45", "0.000000000000000000000001", "123456789012345678901234567890",
        "-0.0", "0", "7.038531e-26", "9007199254740993", "8.5e-38", "4.7019774e-38"})
    expect_as_strtof(s);
}

}  // namespace
}  // namespace pelorin
