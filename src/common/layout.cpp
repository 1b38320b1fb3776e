// Fixed and free layout of numbers in console and file lines.
#include "common/layout.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelorin {

namespace {

std::string pad_left(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

}  // namespace

std::string fmt_int(std::int64_t value, int w) { return pad_left(std::to_string(value), w); }

std::string fmt_fix(float value, int w, int d) {
  if (!std::isfinite(value)) return std::string(static_cast<size_t>(w), '*');
  // A float times 10^d (d <= 6) is exact in double, so rounding that product to
  // an integer (ties to even) rounds the exact value as printf does.
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (d >= 0 && d <= 6 && std::fabs(value) < 1e9f) {
    const double scaled = std::nearbyint(std::fabs(static_cast<double>(value)) * kScale[d]);
    auto units = static_cast<std::uint64_t>(scaled);
    char buf[40];
    char* p = buf + sizeof buf;
    for (int k = 0; k < d; ++k, units /= 10) *--p = static_cast<char>('0' + units % 10);
    if (d > 0) *--p = '.';
    do *--p = static_cast<char>('0' + units % 10);
    while ((units /= 10) != 0);
    if (std::signbit(value)) *--p = '-';
    const int length = static_cast<int>(buf + sizeof buf - p);
    if (length > w) return std::string(static_cast<size_t>(w), '*');
    std::string out(static_cast<size_t>(w - length), ' ');
    out.append(p, static_cast<size_t>(length));
    return out;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(value));
  return pad_left(buf, w);
}

std::string skip(int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), ' '); }

std::string free_int(std::int64_t value) { return pad_left(std::to_string(value), 12); }

std::string free_real(float value) {
  if (!std::isfinite(value))
    return pad_left(std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"), 15);
  const double x = static_cast<double>(value);
  char buf[64];
  // Round to 7 significant digits first; the rounded exponent picks the form.
  std::snprintf(buf, sizeof buf, "%.6E", x);
  const char* e = std::strchr(buf, 'E');
  const int exponent = e ? std::atoi(e + 1) : 0;
  if (x != 0.0 && exponent >= -1 && exponent <= 6) {
    const int before_point = exponent >= 0 ? exponent + 1 : 0;
    std::snprintf(buf, sizeof buf, "%#.*f", 7 - before_point, x);
    return pad_left(buf, 11) + "    ";
  }
  return pad_left(buf, 15);
}

}  // namespace pelorin
