// Basis vectors and Laue-class rotations in the header's Cartesian frame.
#include "header/frame.hpp"

#include <cmath>
#include <numbers>

namespace pelorin::header {

namespace {

using Matrix = std::array<Vector, 3>;  // row-major

// Elements of rotations built from exact operations differ from each other by
// round-off only; real differences are at least sin(60 degrees) / 2.
constexpr double kSameMatrix = 1e-6;
// Below this, sin(angle) counts as zero: the angle is 0 or 180 degrees.
constexpr double kNoSine = 1e-6;

Matrix to_matrix(const gemmi::Mat33& m) {
  Matrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
  return r;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

bool same(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(a[i][j] - b[i][j]) > kSameMatrix) return false;
  return true;
}

AxisAngle axis_angle(const Matrix& m) {
  // For a turn by t about the unit axis u (right-handed, acting on column
  // vectors) the antisymmetric part gives v = -2 sin(t) u; the header's
  // convention wants the axis -u with the angle t.
  const Vector v{m[1][2] - m[2][1], m[2][0] - m[0][2], m[0][1] - m[1][0]};
  const double twiceSine = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double cosine = (m[0][0] + m[1][1] + m[2][2] - 1.0) / 2.0;
  AxisAngle r;
  r.angle = std::atan2(twiceSine / 2.0, cosine) * 180.0 / std::numbers::pi;
  if (twiceSine > kNoSine) {
    r.axis = {v[0] / twiceSine, v[1] / twiceSine, v[2] / twiceSine};
  } else if (cosine > 0) {
    r.axis = {0.0, 0.0, 1.0};  // the identity
    r.angle = 0.0;
  } else {
    // Half turn: M + I = 2 u u^T; the largest diagonal element picks a column
    // that is not zero. The sign of the axis does not matter here.
    int c = 0;
    for (int i = 1; i < 3; ++i)
      if (m[i][i] > m[c][c]) c = i;
    Vector u{m[0][c], m[1][c], m[2][c]};
    u[c] += 1.0;
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    r.axis = {u[0] / len, u[1] / len, u[2] / len};
    r.angle = 180.0;
  }
  return r;
}

}  // namespace

std::vector<Vector> lattice_basis(const gemmi::UnitCell& cell, bool fourIndex) {
  // gemmi's orthogonalisation matrix holds a, b and c as its columns in the
  // frame with a along x and b in the x-y plane.
  const gemmi::Mat33& o = cell.orth.mat;
  const Vector a{o[0][0], o[1][0], o[2][0]};
  const Vector b{o[0][1], o[1][1], o[2][1]};
  const Vector c{o[0][2], o[1][2], o[2][2]};
  if (!fourIndex) return {a, b, c};
  const Vector a3{-(a[0] + b[0]), -(a[1] + b[1]), -(a[2] + b[2])};
  return {a, b, a3, c};
}

std::vector<AxisAngle> laue_rotations(const gemmi::SpaceGroup& sg, const gemmi::UnitCell& cell) {
  const Matrix orth = to_matrix(cell.orth.mat);
  const Matrix frac = to_matrix(cell.frac.mat);
  std::vector<Matrix> rotations;
  const Matrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  rotations.push_back(identity);
  for (const gemmi::Op& op : sg.operations().sym_ops) {
    Matrix fractional;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        fractional[i][j] = static_cast<double>(op.rot[i][j]) / gemmi::Op::DEN;
    // The Laue class holds the inversion, so an improper operation times -1
    // is one of its proper rotations.
    if (op.det_rot() < 0)
      for (auto& row : fractional)
        for (double& x : row) x = -x;
    const Matrix m = multiply(multiply(orth, fractional), frac);
    bool known = false;
    for (const Matrix& r : rotations) known = known || same(r, m);
    if (!known) rotations.push_back(m);
  }
  std::vector<AxisAngle> out;
  for (const Matrix& m : rotations) out.push_back(axis_angle(m));
  return out;
}

}  // namespace pelorin::header
