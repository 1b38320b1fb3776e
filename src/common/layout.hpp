// Fixed and free layout of numbers in console and file lines.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// Integer right-aligned in w columns; w asterisks when it does not fit.
std::string fmt_int(std::int64_t value, int w);

// Real in fixed-point notation with d decimals, rounded to nearest (ties to even
// on the single-precision value), right-aligned in w columns; w asterisks when
// too wide. A negative value that rounds to zero keeps its minus sign.
std::string fmt_fix(float value, int w, int d);

// n blanks.
std::string skip(int n);

// Free layout: an integer right-aligned in 12 columns.
std::string free_int(std::int64_t value);

// Free layout: a real with 7 significant digits in 15 columns, fixed form
// (then 4 blanks) for 0.1 <= |x| < 1e7 after rounding, exponent form otherwise.
std::string free_real(float value);

}  // namespace pelorin
