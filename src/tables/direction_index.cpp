// A cube-map grid over the unit sphere that finds, for a direction u, every
// reflection direction that may lie within the matching tolerance of u.
#include "tables/direction_index.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelorin {

namespace {

constexpr int kGrid = 32;              // cells per cube-face edge: about 2.8 degrees
constexpr double kMargin = 0.01;       // radians added to every cell radius
constexpr int kFaces = 6;

using D3 = std::array<double, 3>;

// Face f: major axis f / 2, positive when f is even. (a, b) are the other two
// components divided by the major one's magnitude, in [-1, 1].
D3 face_point(int face, double a, double b) {
  const int axis = face / 2;
  const double sign = face % 2 == 0 ? 1.0 : -1.0;
  D3 p{};
  p[static_cast<size_t>(axis)] = sign;
  p[static_cast<size_t>((axis + 1) % 3)] = a;
  p[static_cast<size_t>((axis + 2) % 3)] = b;
  const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {p[0] / n, p[1] / n, p[2] / n};
}

double angle_between(const D3& a, const D3& b) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::acos(std::clamp(d, -1.0, 1.0));
}

}  // namespace

void DirectionIndex::build(const std::vector<Vec3>& directions, float toleranceRadians) {
  grid_ = kGrid;
  const int cells = kFaces * grid_ * grid_;
  std::vector<D3> unit(directions.size());
  for (size_t i = 0; i < directions.size(); ++i) {
    const Vec3& d = directions[i];
    const double n = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    unit[i] = n > 0 ? D3{d.x / n, d.y / n, d.z / n} : D3{0, 0, 0};
  }
  start_.assign(static_cast<size_t>(cells) + 1, 0);
  entries_.clear();
  const double step = 2.0 / grid_;
  for (int face = 0; face < kFaces; ++face) {
    for (int i = 0; i < grid_; ++i) {
      for (int j = 0; j < grid_; ++j) {
        const double a0 = -1.0 + i * step, b0 = -1.0 + j * step;
        const D3 center = face_point(face, a0 + step / 2, b0 + step / 2);
        // The farthest point of a cell from its centre is one of its corners.
        double radius = 0.0;
        for (int c = 0; c < 4; ++c)
          radius = std::max(radius, angle_between(center, face_point(face, a0 + (c & 1) * step,
                                                                     b0 + (c >> 1) * step)));
        const double reach = radius + toleranceRadians + kMargin;
        const int cell = (face * grid_ + i) * grid_ + j;
        for (size_t e = 0; e < unit.size(); ++e)
          if (angle_between(center, unit[e]) <= reach) entries_.push_back(static_cast<int>(e));
        start_[static_cast<size_t>(cell) + 1] = static_cast<int>(entries_.size());
      }
    }
  }
}

int DirectionIndex::cell_of(const Vec3& u) const {
  const float ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
  int axis;
  float major;
  if (ax >= ay && ax >= az) {
    axis = 0;
    major = u.x;
  } else if (ay >= az) {
    axis = 1;
    major = u.y;
  } else {
    axis = 2;
    major = u.z;
  }
  const float m = std::fabs(major);
  if (!(m > 0.0f) || !std::isfinite(m)) return -1;  // no direction: nothing can match
  const float a = u[(axis + 1) % 3] / m;
  const float b = u[(axis + 2) % 3] / m;
  const int face = axis * 2 + (major > 0.0f ? 0 : 1);
  const auto bin = [this](float x) {
    const int k = static_cast<int>((x + 1.0f) * 0.5f * static_cast<float>(grid_));
    return std::clamp(k, 0, grid_ - 1);
  };
  return (face * grid_ + bin(a)) * grid_ + bin(b);
}

DirectionIndex::Range DirectionIndex::candidates(const Vec3& u) const {
  const int cell = cell_of(u);
  if (cell < 0 || grid_ == 0) return {nullptr, nullptr};
  const int* base = entries_.data();
  return {base + start_[static_cast<size_t>(cell)], base + start_[static_cast<size_t>(cell) + 1]};
}

}  // namespace pelorin
