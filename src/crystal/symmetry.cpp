// Symmetry operations from axis and angle; the 24 rotations of the cube.
#include "crystal/symmetry.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/constants.hpp"

namespace pelorin {

Mat3 rotation_from_axis_angle(float w, const Vec3& a) {
  const float length = norm(a);
  if (length < kNullLength) return identity();
  const float nx = a.x / length, ny = a.y / length, nz = a.z / length;
  const float cw = std::cos(w), sw = std::sin(w);
  const float v = 1.0f - cw;
  Mat3 s;
  s(0, 0) = cw + nx * nx * v;
  s(0, 1) = nx * ny * v + nz * sw;
  s(0, 2) = nx * nz * v - ny * sw;
  s(1, 0) = nx * ny * v - nz * sw;
  s(1, 1) = cw + ny * ny * v;
  s(1, 2) = ny * nz * v + nx * sw;
  s(2, 0) = nx * nz * v + ny * sw;
  s(2, 1) = ny * nz * v - nx * sw;
  s(2, 2) = cw + nz * nz * v;
  return s;
}

void default_cubic_rotations(Mat3* ops) {
  const float a = std::bit_cast<float>(std::uint32_t{0x3F13CD3B});        // 1/sqrt(3)
  const float b = std::bit_cast<float>(std::uint32_t{0x3F3504F4});        // 1/sqrt(2)
  const float quarter = std::bit_cast<float>(std::uint32_t{0x3FC90FDB});  // pi/2
  const float third = std::bit_cast<float>(std::uint32_t{0x40060A92});    // 2 pi/3
  const float half = std::bit_cast<float>(std::uint32_t{0x40490FDB});     // pi
  struct Op {
    Vec3 axis;
    float angle;
  };
  const Op table[24] = {
      {{0, 0, 1}, 0.0f},    {{0, 0, 1}, quarter},  {{a, a, a}, third},    {{0, 0, -1}, half},
      {{-b, 0, -b}, half},  {{0, -b, -b}, half},   {{-a, -a, -a}, third}, {{0, 0, -1}, quarter},
      {{-a, a, -a}, third}, {{-1, 0, 0}, quarter}, {{a, -a, -a}, third},  {{0, -1, 0}, quarter},
      {{0, 1, 0}, quarter}, {{-a, a, a}, third},   {{-a, -a, a}, third},  {{1, 0, 0}, quarter},
      {{a, a, -a}, third},  {{a, -a, a}, third},   {{b, 0, -b}, half},    {{0, -b, b}, half},
      {{-b, -b, 0}, half},  {{0, -1, 0}, half},    {{-1, 0, 0}, half},    {{-b, b, 0}, half},
  };
  for (int k = 0; k < 24; ++k) ops[k] = rotation_from_axis_angle(table[k].angle, table[k].axis);
}

}  // namespace pelorin
