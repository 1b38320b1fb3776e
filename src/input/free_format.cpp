// Free-format (list-directed) reading of the input file, one group of items per read.
#include "input/free_format.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace pelorin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_item(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool FreeFormatReader::next_line() {
  if (replay_) {
    replay_ = false;
    return true;
  }
  if (!std::getline(in_, line_)) {
    haveLine_ = false;
    return false;
  }
  // Files from other systems end their lines with CR-LF.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  haveLine_ = true;
  return true;
}

bool FreeFormatReader::read_line(std::string& line) {
  if (!next_line()) return false;
  line = line_;
  return true;
}

bool FreeFormatReader::parse_int(std::string_view t, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    if (v > std::int64_t{std::numeric_limits<int>::max()} + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = static_cast<int>(v);
  return true;
}

bool FreeFormatReader::parse_real(std::string_view t, float& value) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  std::string text(t.substr(0, i));
  if (i < t.size()) {
    const char e = t[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    std::size_t start = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++expDigits;
    if (expDigits == 0 || i != t.size()) return false;
    text += 'E';
    text.append(t.substr(start));
  }
  errno = 0;
  const float v = std::strtof(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;  // overflow of single precision
  value = v;                            // too small: strtof gives zero
  return true;
}

template <typename Assign>
bool FreeFormatReader::read_group(int count, bool text, Assign assign) {
  if (count <= 0) return next_line();  // a group of no items still takes one line
  int index = 0;
  bool afterComma = true;  // a comma at the very start is an empty value
  while (index < count) {
    if (!next_line()) return false;
    const std::string& s = line_;
    const std::size_t n = s.size();
    std::size_t pos = 0;
    while (index < count) {
      while (pos < n && is_blank(s[pos])) ++pos;
      if (pos == n) break;
      const char c = s[pos];
      if (c == ',') {
        if (afterComma) ++index;  // empty value: item unchanged
        afterComma = true;
        ++pos;
        continue;
      }
      if (c == '/') return true;  // items not yet read keep their contents
      if (text && (c == '\'' || c == '"')) {
        std::string value;
        ++pos;
        while (pos < n) {
          if (s[pos] == c) {
            if (pos + 1 < n && s[pos + 1] == c) {  // doubled mark stands for itself
              value += c;
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          value += s[pos++];
        }
        if (!assign(index, std::string_view(value))) return false;
        ++index;
        afterComma = false;
        continue;
      }
      const std::size_t start = pos;
      while (pos < n && !ends_item(s[pos])) ++pos;
      std::string_view token(s.data() + start, pos - start);
      afterComma = false;
      const std::size_t star = text ? std::string_view::npos : token.find('*');
      if (star != std::string_view::npos && star > 0 &&
          std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(star), is_digit)) {
        int repeat = 0;
        if (!parse_int(token.substr(0, star), repeat) || repeat <= 0) return false;
        const int copies = std::min(repeat, count - index);
        const std::string_view value = token.substr(star + 1);
        if (value.empty()) {
          index += copies;  // r empty values
          continue;
        }
        for (int k = 0; k < copies; ++k)
          if (!assign(index++, value)) return false;
        continue;
      }
      if (!assign(index, token)) return false;
      ++index;
    }
  }
  return true;
}

bool FreeFormatReader::read_ints(int* values, int count) {
  return read_group(count, false, [&](int i, std::string_view t) { return parse_int(t, values[i]); });
}

bool FreeFormatReader::read_reals(float* values, int count) {
  return read_group(count, false, [&](int i, std::string_view t) { return parse_real(t, values[i]); });
}

bool FreeFormatReader::read_text(std::string& text, std::size_t capacity) {
  return read_group(1, true, [&](int, std::string_view t) {
    text.assign(t.substr(0, std::min(capacity, t.size())));
    return true;
  });
}

}  // namespace pelorin
