// Free-format (list-directed) reading of the input file, one group of items per read.
#include "input/free_format.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_item(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

#if defined(__SSE2__)
// For a line of at most 64 characters with no comma, slash or star (so neither
// empty values, nor an end of the group, nor repeat counts): bit p of `items`
// is set when character p belongs to an item, i.e. is not a blank. Items are
// then the runs of set bits, found without a jump per character.
bool plain_items(std::string_view s, std::uint64_t& items) {
  if (s.size() > 64) return false;
  alignas(16) char line[64];
  std::memset(line, ' ', sizeof line);
  std::memcpy(line, s.data(), s.size());
  std::uint64_t blanks = 0;
  int special = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(line + 16 * part));
    const auto is = [c](char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
    blanks |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is(' '), is('\t')))))
              << (16 * part);
    special |= _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is(','), is('/')), is('*')));
  }
  items = ~blanks;
  return special == 0;
}
#endif

}  // namespace

// Moves the unread bytes to the front of the buffer and appends the next
// block of the stream; false when the stream gave nothing.
bool FreeFormatReader::fill() {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  if (atEnd_) return false;
  const std::size_t unread = end_ - begin_;
  if (begin_ > 0) {
    if (unread > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, unread);
    begin_ = 0;
    end_ = unread;
  }
  if (buffer_.size() < end_ + kBlock) buffer_.resize(std::max(end_ + kBlock, 2 * buffer_.size()));
  in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  if (!in_) atEnd_ = true;  // a short read: the end of the stream (or an error)
  return got > 0;
}

bool FreeFormatReader::next_line() {
  if (replay_) {
    replay_ = false;
    return true;
  }
  std::size_t scanned = 0;  // bytes of the unread part known to hold no line end
  const char* newline = nullptr;
  for (;;) {
    const std::size_t unread = end_ - begin_;
    if (unread > scanned) {
      const char* from = buffer_.data() + begin_;
      newline = static_cast<const char*>(std::memchr(from + scanned, '\n', unread - scanned));
      if (newline != nullptr) break;
      scanned = unread;
    }
    if (!fill()) break;
  }
  const char* from = buffer_.data() + begin_;
  std::size_t length = 0;
  if (newline != nullptr) {
    length = static_cast<std::size_t>(newline - from);
    begin_ += length + 1;
  } else if (begin_ < end_) {  // the last line has no line end
    length = end_ - begin_;
    begin_ = end_;
  } else {
    haveLine_ = false;
    line_ = {};
    return false;
  }
  // Files from other systems end their lines with CR-LF.
  if (length > 0 && from[length - 1] == '\r') --length;
  line_ = std::string_view(from, length);
  haveLine_ = true;
  ++taken_;
  return true;
}

bool FreeFormatReader::read_line(std::string& line) {
  if (!next_line()) return false;
  line.assign(line_);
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

namespace {

// Exact decimal-to-float conversion for the common case of at most 19
// significant digits and a small power of ten: the double quotient or product
// is correctly rounded, and rounding it to float is then correct as well unless
// it lies exactly halfway between two floats (then false: use strtof).
bool fast_real(std::uint64_t mantissa, int exponent10, bool negative, float& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (mantissa >= (std::uint64_t{1} << 53) || exponent10 < -22 || exponent10 > 22) return false;
  const double m = static_cast<double>(mantissa);
  const double d = exponent10 < 0 ? m / kPowers[-exponent10] : m * kPowers[exponent10];
  if (d != 0.0 && (d < 0x1p-125 || d > 0x1p127)) return false;  // near subnormal or overflow
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  if ((bits & 0x1FFFFFFFull) == 0x10000000ull) return false;  // a float midpoint
  const float f = static_cast<float>(d);
  value = negative ? -f : f;
  return true;
}

}  // namespace

bool FreeFormatReader::parse_real(std::string_view t, float& value) {
  // The usual item, a sign, digits and a point, short enough that every digit
  // fits the mantissa: the fraction is taken to the end of the item in a loop
  // with no other jump, a stray character only noted.
  if (!t.empty() && t.size() <= 19) {
    const std::size_t n = t.size();
    const bool negative = t[0] == '-';
    std::size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
    const std::size_t integerBegin = k;
    std::uint64_t mantissa = 0;
    for (; k < n; ++k) {
      const auto d = static_cast<unsigned>(t[k] - '0');
      if (d > 9) break;
      mantissa = mantissa * 10 + d;
    }
    std::size_t digits = k - integerBegin;
    int fraction = 0;
    unsigned stray = 0;
    if (k < n && t[k] == '.') {
      fraction = static_cast<int>(n - k - 1);
      digits += n - k - 1;
      for (++k; k < n; ++k) {
        const auto d = static_cast<unsigned>(t[k] - '0');
        stray |= d > 9;
        mantissa = mantissa * 10 + d;
      }
    }
    if (k == n && stray == 0 && digits > 0 && fast_real(mantissa, -fraction, negative, value))
      return true;
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissaBegin = i;
  std::uint64_t mantissa = 0;
  int significant = 0;   // digits from the first nonzero one, while at most 19
  bool tooMany = false;  // more than 19 significant digits: not for the fast path
  int exponent10 = 0;
  // Leading zeros leave the mantissa 0 and count for nothing; each digit after
  // the point that is taken lowers the exponent.
  const auto digit_run = [&](int step) {
    for (; i < t.size(); ++i) {
      const auto d = static_cast<unsigned>(t[i] - '0');
      if (d > 9) break;
      if (significant < 19) {
        mantissa = mantissa * 10 + d;
        significant += mantissa != 0;
        exponent10 -= step;
      } else {
        tooMany = true;
      }
    }
  };
  digit_run(0);
  std::size_t digits = i - mantissaBegin;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t fractionBegin = i;
    digit_run(1);
    digits += i - fractionBegin;
  }
  if (digits == 0) return false;
  const std::size_t mantissaEnd = i;
  int written = 0;
  if (i < t.size()) {
    const char e = t[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    bool minus = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
    std::size_t expDigits = 0;
    while (i < t.size() && is_digit(t[i])) {
      if (written < 100000) written = written * 10 + (t[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0 || i != t.size()) return false;
    if (minus) written = -written;
  }
  if (!tooMany && fast_real(mantissa, exponent10 + written, negative, value)) return true;

  std::string text(t.substr(0, mantissaEnd));
  if (mantissaEnd < t.size()) {
    text += 'E';
    text.append(t.substr(mantissaEnd + 1));
  }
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
    const std::string_view s = line_;
#if defined(__SSE2__)
    std::uint64_t items = 0;
    if (!text && plain_items(s, items)) {
      while (index < count && items != 0) {
        const int start = std::countr_zero(items);
        const std::uint64_t rest = ~(items >> start);  // zero along the item
        const int length = rest == 0 ? 64 - start : std::countr_zero(rest);
        if (!assign(index,
                    s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length))))
          return false;
        ++index;
        afterComma = false;
        items = start + length >= 64 ? 0 : items & (~std::uint64_t{0} << (start + length));
      }
      continue;
    }
#endif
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
      // The first '*' is noted on the way (a repeat count, except in text).
      const std::size_t start = pos;
      std::size_t star = std::string_view::npos;
      for (; pos < n && !ends_item(s[pos]); ++pos)
        if (s[pos] == '*' && star == std::string_view::npos && !text) star = pos - start;
      std::string_view token(s.data() + start, pos - start);
      afterComma = false;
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
  return read_group(count, false,
                    [&](int i, std::string_view t) { return parse_int(t, values[i]); });
}

bool FreeFormatReader::read_reals(float* values, int count) {
  return read_group(count, false,
                    [&](int i, std::string_view t) { return parse_real(t, values[i]); });
}

bool FreeFormatReader::read_text(std::string& text, std::size_t capacity) {
  return read_group(1, true, [&](int, std::string_view t) {
    text.assign(t.substr(0, std::min(capacity, t.size())));
    return true;
  });
}

}  // namespace pelorin
