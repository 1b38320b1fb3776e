// Systematic absences from the space group's operations with a translation.
#include "crystal/reflection_conditions.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace pelorin {

namespace {

constexpr int kDen = kTranslationDenominator;
constexpr int kLargestCoefficient = 1000;  // far above any operation's
constexpr double kWholeTolerance = 1e-6;   // a decimal constant in 24ths

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int axis_of(char c) {
  switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    default:
      return -1;
  }
}

// One item of a triplet: a row of R and its constant in 24ths.
bool parse_item(std::string_view s, std::array<int, 3>& row, int& t24, std::string& error) {
  row = {0, 0, 0};
  t24 = 0;
  std::size_t i = 0;
  bool any = false;
  const auto skip = [&]() {
    while (i < s.size() && is_blank(s[i])) ++i;
  };
  for (;;) {
    skip();
    if (i == s.size()) break;
    int sign = 1;
    if (s[i] == '+' || s[i] == '-') {
      sign = s[i] == '-' ? -1 : 1;
      ++i;
      skip();
    } else if (any) {
      error = "terms must be joined by + or -";
      return false;
    }
    any = true;
    if (i == s.size()) {
      error = "a sign without a term";
      return false;
    }
    if (axis_of(s[i]) >= 0) {
      row[static_cast<std::size_t>(axis_of(s[i]))] += sign;
      ++i;
      continue;
    }
    // A number: a coefficient of the next letter, else a constant (a fraction p/q).
    const std::size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (i == start) {
      error = "unexpected character '" + std::string(1, s[i]) + "'";
      return false;
    }
    const std::string_view number = s.substr(start, i - start);
    double value = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() ||
        value > kLargestCoefficient) {
      error = "\"" + std::string(number) + "\" is not a number of an operation";
      return false;
    }
    skip();
    if (i < s.size() && s[i] == '*') {
      ++i;
      skip();
    }
    if (i < s.size() && axis_of(s[i]) >= 0) {
      if (value != std::floor(value)) {
        error = "the coefficient " + std::string(number) + " is not whole";
        return false;
      }
      row[static_cast<std::size_t>(axis_of(s[i]))] += sign * static_cast<int>(value);
      ++i;
      continue;
    }
    int denominator = 1;
    if (i < s.size() && s[i] == '/') {
      ++i;
      skip();
      const std::size_t d0 = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      const auto d = std::from_chars(s.data() + d0, s.data() + i, denominator);
      if (i == d0 || d.ec != std::errc() || denominator < 1) {
        error = "a fraction needs a denominator from 1 up";
        return false;
      }
    }
    const double in24 = value / denominator * kDen;
    if (std::fabs(in24 - std::round(in24)) > kWholeTolerance) {
      error = "the constant " + std::string(number) +
              (denominator != 1 ? "/" + std::to_string(denominator) : "") +
              " is not a multiple of 1/24";
      return false;
    }
    t24 += sign * static_cast<int>(std::lround(in24));
  }
  if (!any) {
    error = "an item is empty";
    return false;
  }
  return true;
}

int hkl_dot_translation(const std::array<int, 3>& h, const SpaceGroupOperation& op) {
  return h[0] * op.translation[0] + h[1] * op.translation[1] + h[2] * op.translation[2];
}

// h R = h, h a row vector.
bool fixes(const SpaceGroupOperation& op, const std::array<int, 3>& h) {
  for (std::size_t j = 0; j < 3; ++j)
    if (h[0] * op.rotation[0][j] + h[1] * op.rotation[1][j] + h[2] * op.rotation[2][j] != h[j])
      return false;
  return true;
}

}  // namespace

bool parse_operation(std::string_view text, SpaceGroupOperation& op, std::string& error) {
  const std::string shown = "the operation \"" + std::string(text) + "\": ";
  SpaceGroupOperation result;
  std::size_t start = 0;
  for (std::size_t item = 0; item < 3; ++item) {
    const std::size_t comma = text.find(',', start);
    if ((comma == std::string_view::npos) != (item == 2)) {
      error = shown + "give three items separated by commas";
      return false;
    }
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int t24 = 0;
    if (!parse_item(part, result.rotation[item], t24, error)) {
      error = shown + error;
      return false;
    }
    result.translation[item] = ((t24 % kDen) + kDen) % kDen;
    start = comma + 1;
  }
  const auto& r = result.rotation;
  const long long det = 1LL * r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                        1LL * r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                        1LL * r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  if (det != 1 && det != -1) {
    error = shown + "its matrix has determinant " + std::to_string(det) + ", not 1 or -1";
    return false;
  }
  op = result;
  return true;
}

std::string operation_triplet(const SpaceGroupOperation& op) {
  std::string out;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string item;
    for (std::size_t j = 0; j < 3; ++j) {
      const int c = op.rotation[i][j];
      if (c == 0) continue;
      if (c < 0)
        item += '-';
      else if (!item.empty())
        item += '+';
      if (std::abs(c) != 1) item += std::to_string(std::abs(c));
      item += "xyz"[j];
    }
    const int t = op.translation[i];
    if (t != 0) {
      const int g = std::gcd(t, kDen);
      // t is 1 to 23: the denominator is never 1.
      item += (item.empty() ? "" : "+") + std::to_string(t / g) + "/" + std::to_string(kDen / g);
    }
    out += (i > 0 ? "," : "") + (item.empty() ? std::string("0") : item);
  }
  return out;
}

void ReflectionConditions::add(const SpaceGroupOperation& op) {
  SpaceGroupOperation o = op;
  for (int& t : o.translation) t = ((t % kDen) + kDen) % kDen;
  if (o.translation == std::array<int, 3>{0, 0, 0}) return;
  for (const SpaceGroupOperation& e : operations)
    if (e.rotation == o.rotation && e.translation == o.translation) return;
  operations.push_back(o);
}

bool ReflectionConditions::absent(const std::array<int, 3>& hkl) const {
  return std::any_of(operations.begin(), operations.end(), [&](const SpaceGroupOperation& op) {
    return fixes(op, hkl) && hkl_dot_translation(hkl, op) % kDen != 0;
  });
}

int ReflectionConditions::harmonic_step(const std::array<int, 3>& hkl) const {
  int step = 1;
  for (const SpaceGroupOperation& op : operations) {
    if (!fixes(op, hkl)) continue;
    const int d = ((hkl_dot_translation(hkl, op) % kDen) + kDen) % kDen;
    if (d != 0) step = std::lcm(step, kDen / std::gcd(d, kDen));
  }
  return step;
}

}  // namespace pelorin
