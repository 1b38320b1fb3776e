// 3 x 3 single-precision matrix stored column by column, acting on column vectors.
#pragma once

#include "common/vec3.hpp"

namespace pelorin {

// Element (i, j), counted from 0 here, is at position i + 3 j.
struct Mat3 {
  float m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

  float& operator()(int i, int j) { return m[i + 3 * j]; }
  float operator()(int i, int j) const { return m[i + 3 * j]; }
};

inline Mat3 identity() {
  Mat3 r;
  r(0, 0) = r(1, 1) = r(2, 2) = 1.0f;
  return r;
}

// (M v)(i) = M(i,0) v(0) + M(i,1) v(1) + M(i,2) v(2), summed in that order.
inline Vec3 mul(const Mat3& a, const Vec3& v) {
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z,
          a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}

// (A B)(i, j) = sum over k of A(i,k) B(k,j), in increasing k.
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
  return r;
}

inline Mat3 transpose(const Mat3& a) {
  Mat3 r;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r(i, j) = a(j, i);
  return r;
}

inline float trace(const Mat3& a) { return a(0, 0) + a(1, 1) + a(2, 2); }

}  // namespace pelorin
