// Unit quaternion of an orientation matrix.
#include "output/quaternion.hpp"

#include <cmath>

namespace pelorin {

std::array<double, 4> quaternion_from_matrix(const Mat3& g) {
  const auto r = [&](int i, int j) { return static_cast<double>(g(i, j)); };
  const double t = r(0, 0) + r(1, 1) + r(2, 2);
  double w, x, y, z;
  // The branch with the largest divisor keeps the quotients well conditioned.
  if (t > 0.0) {
    const double s = 2.0 * std::sqrt(t + 1.0);  // 4 w
    w = s / 4.0;
    x = (r(2, 1) - r(1, 2)) / s;
    y = (r(0, 2) - r(2, 0)) / s;
    z = (r(1, 0) - r(0, 1)) / s;
  } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));  // 4 x
    w = (r(2, 1) - r(1, 2)) / s;
    x = s / 4.0;
    y = (r(0, 1) + r(1, 0)) / s;
    z = (r(0, 2) + r(2, 0)) / s;
  } else if (r(1, 1) > r(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));  // 4 y
    w = (r(0, 2) - r(2, 0)) / s;
    x = (r(0, 1) + r(1, 0)) / s;
    y = s / 4.0;
    z = (r(1, 2) + r(2, 1)) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));  // 4 z
    w = (r(1, 0) - r(0, 1)) / s;
    x = (r(0, 2) + r(2, 0)) / s;
    y = (r(1, 2) + r(2, 1)) / s;
    z = s / 4.0;
  }
  // The single-precision matrix is orthogonal only to rounding: rescale.
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  const double sign = w < 0.0 ? -1.0 : 1.0;
  return {sign * w / n, sign * x / n, sign * y / n, sign * z / n};
}

}  // namespace pelorin
