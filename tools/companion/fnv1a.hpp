// 64-bit FNV-1a hash, written as 16 hexadecimal digits: ties files and crystals
// to what was made from them (not a cryptographic check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace pelorin {

class Fnv1a {
 public:
  void add_byte(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001B3ull;
  }
  void add(std::string_view bytes) {
    for (const char c : bytes) add_byte(static_cast<unsigned char>(c));
  }
  // The four bytes of a word, lowest first.
  void add(std::uint32_t word) {
    for (int k = 0; k < 4; ++k) add_byte(static_cast<unsigned char>((word >> (8 * k)) & 0xFFu));
  }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace pelorin
