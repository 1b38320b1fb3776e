// Small text helpers.
#pragma once

#include <string>

namespace pelorin {

// s without the characters of `blanks` at either end.
inline std::string trim(const std::string& s, const char* blanks = " ") {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace pelorin
