// A short fingerprint of a crystal, to tell whether two files describe the same one.
#include "companion/crystal_fingerprint.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pelorin {

namespace {

class Fnv1a {
 public:
  void add(std::uint32_t word) {
    for (int k = 0; k < 4; ++k) {
      hash_ ^= (word >> (8 * k)) & 0xFFu;
      hash_ *= 0x100000001B3ull;
    }
  }
  void add(int value) { add(static_cast<std::uint32_t>(value)); }
  void add(float value) {
    // -0.0 and 0.0 describe the same crystal.
    if (value == 0.0f) value = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    add(bits);
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::string crystal_fingerprint(const CrystalModel& crystal) {
  Fnv1a h;
  h.add(crystal.basisCount);
  for (int b = 0; b < crystal.basisCount; ++b) {
    const Vec3& v = crystal.basis[static_cast<size_t>(b)];
    h.add(v.x);
    h.add(v.y);
    h.add(v.z);
  }
  h.add(crystal.familyCount);
  for (int f = 0; f < crystal.familyCount; ++f)
    for (int b = 0; b < crystal.basisCount; ++b)
      h.add(crystal.millerIndices[static_cast<size_t>(f)][static_cast<size_t>(b)]);
  h.add(crystal.symmetryCount);
  for (int s = 0; s < crystal.symmetryCount; ++s)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) h.add(crystal.symmetry[static_cast<size_t>(s)](i, j));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h.value()));
  return text;
}

}  // namespace pelorin
