// A short fingerprint of a crystal, to tell whether two files describe the same one.
#include "companion/crystal_fingerprint.hpp"

#include <cstdint>
#include <cstring>

#include "companion/fnv1a.hpp"

namespace pelorin {

namespace {

void add(Fnv1a& h, int value) { h.add(static_cast<std::uint32_t>(value)); }

void add(Fnv1a& h, float value) {
  // -0.0 and 0.0 describe the same crystal.
  if (value == 0.0f) value = 0.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  h.add(bits);
}

}  // namespace

std::string crystal_fingerprint(const CrystalModel& crystal) {
  Fnv1a h;
  add(h, crystal.basisCount);
  for (int b = 0; b < crystal.basisCount; ++b) {
    const Vec3& v = crystal.basis[static_cast<size_t>(b)];
    add(h, v.x);
    add(h, v.y);
    add(h, v.z);
  }
  add(h, crystal.familyCount);
  for (int f = 0; f < crystal.familyCount; ++f)
    for (int b = 0; b < crystal.basisCount; ++b)
      add(h, crystal.millerIndices[static_cast<size_t>(f)][static_cast<size_t>(b)]);
  add(h, crystal.symmetryCount);
  for (int s = 0; s < crystal.symmetryCount; ++s)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) add(h, crystal.symmetry[static_cast<size_t>(s)](i, j));
  return h.hex();
}

}  // namespace pelorin
