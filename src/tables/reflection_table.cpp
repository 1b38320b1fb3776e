// Signed reflection directions of the crystal and their eight octant lists.
#include "tables/reflection_table.hpp"

#include <cmath>

namespace pelorin {

namespace {
constexpr float kSqrt3 = 1.7320508f;
constexpr float kConeWidening = 1.2f;          // times p2
constexpr float kDiagonalToAxis = 1.2309594f;  // arccos(1/3), 70.5288 degrees
}  // namespace

// The array is built once, on the first call, by a function-local static initializer, and later
// calls return the same eight vectors. Each vector has unit length because every component is
// ±1/sqrt(3).
const std::array<Vec3, 8>& octant_diagonals() {
  static const std::array<Vec3, 8> diagonals = [] {
    // Row k is the diagonal of octant k, and rows k and k + 4 point in opposite directions: for
    // example, row 1 is (1, 1, -1) and row 5 is (-1, -1, 1).
    const float signs[8][3] = {{1, 1, 1},    {1, 1, -1},  {1, -1, 1},  {-1, 1, 1},
                               {-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
    std::array<Vec3, 8> d;
    for (int k = 0; k < 8; ++k)
      d[static_cast<size_t>(k)] = {signs[k][0] / kSqrt3, signs[k][1] / kSqrt3,
                                   signs[k][2] / kSqrt3};
    return d;
  }();
  return diagonals;
}

void build_reflection_table(ReflectionTable& table, const CrystalModel& crystal,
                            const RunSettings& settings) {
  table.direction.clear();
  table.family.clear();
  // Each member normal adds two directions, -n and then +n, and both carry family f, so direction
  // and family grow together and stay the same length.
  for (int f = 0; f < crystal.familyCount; ++f) {
    const auto& members = crystal.memberNormal[static_cast<size_t>(f)];
    for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m) {
      const Vec3& n = members[static_cast<size_t>(m)];
      table.direction.push_back({n.x * -1.0f, n.y * -1.0f, n.z * -1.0f});
      table.direction.push_back({n.x * 1.0f, n.y * 1.0f, n.z * 1.0f});
      table.family.push_back(f);
      table.family.push_back(f);
    }
  }
  table.count = static_cast<int>(table.direction.size());

  // p2 recovered from its stored cosine, as every other user of the tolerance sees it.
  const float p2 = std::acos(settings.cosP2);
  // A direction joins list k when its angle to diagonal k is below 1.2 p2 plus arccos(1/3). For
  // example, with cosP2 = cos 5 degrees the bound is 6 + 70.53 = 76.53 degrees, so limit is about
  // 0.233.
  const float limit = std::cos(kConeWidening * p2 + kDiagonalToAxis);
  const auto& diagonals = octant_diagonals();
  for (int k = 0; k < 8; ++k) {
    auto& list = table.octantList[static_cast<size_t>(k)];
    list.clear();
    for (const Vec3& d : table.direction)
      if (dot(diagonals[static_cast<size_t>(k)], d) > limit) list.push_back(d);
  }
  // The index is built over the same table order and the same cosP2, so its cell entries are
  // indices into direction; indexed is set only after the build returns.
  table.index.build(table.direction, settings.cosP2);
  table.indexed = true;
}

}  // namespace pelorin
