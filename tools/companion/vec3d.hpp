// Double-precision vectors and matrices for the pictures: small values with operators.
#pragma once

#include <cmath>

namespace pelorin {

struct V3d {
  double x = 0.0, y = 0.0, z = 0.0;
};

inline V3d operator+(const V3d& a, const V3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3d operator-(const V3d& a, const V3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3d operator-(const V3d& a) { return {-a.x, -a.y, -a.z}; }
inline V3d operator*(double s, const V3d& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3d cross(const V3d& a, const V3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const V3d& a) { return std::sqrt(dot(a, a)); }
inline V3d unit(const V3d& a) { return (1.0 / norm(a)) * a; }

// A 3 x 3 matrix by its rows.
struct M3d {
  V3d row[3];
};

inline V3d operator*(const M3d& m, const V3d& v) {
  return {dot(m.row[0], v), dot(m.row[1], v), dot(m.row[2], v)};
}
inline M3d transpose(const M3d& m) {
  return {{{m.row[0].x, m.row[1].x, m.row[2].x},
           {m.row[0].y, m.row[1].y, m.row[2].y},
           {m.row[0].z, m.row[1].z, m.row[2].z}}};
}
inline M3d operator*(const M3d& a, const M3d& b) {
  const M3d t = transpose(b);
  M3d r;
  for (int i = 0; i < 3; ++i) r.row[i] = t * a.row[i];
  return r;
}

}  // namespace pelorin
