// Inverse-pole-figure colours for the eleven Laue classes.
//
// The classic key of orientation-map software colours the fundamental sector of the cubic
// class m-3m red at 001, green at 101 and blue at 111, every direction by its barycentric
// weights with respect to the three corners (channels scaled so that the largest is 1);
// mmm, 4/mmm and 6/mmm take the same key on their own triangles. Those four sectors are
// bounded by mirror planes, so a direction on an edge is its own equivalent and the key is
// continuous across it. Nolze and Hielscher ("Orientations - perfectly colored", J. Appl.
// Cryst. 49 (2016) 1786-1802) show why the other seven classes need more: their sector
// edges are related by rotations, and a triangle coloured red, green, blue gives the two
// edges of one direction two colours. For those classes the key here is a hue wheel about
// the rotation axis: white on the axis, red on the two related edges, the hue running once
// round (red, yellow, green, cyan, blue, magenta, red) along the sector's far boundary. -1 and -3
// have a boundary that is its own equivalent shifted by half a turn (-1) or a sixth of a turn (-3):
// the wheel runs round twice or six times there, so that it stays continuous, and directions a half
// turn (-1) or a sixth of a turn (-3) apart about c share a colour.
#include "companion/ipf_key.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>

#include "companion/export.hpp"

namespace pelorin {

namespace {

constexpr double kPiD = std::numbers::pi;
constexpr double kDeg = kPiD / 180.0;
// A rotation by less than this (radians) is the identity: the smallest turn of a crystal's
// rotation is 60 degrees.
constexpr double kIdentityTurn = 0.1;
// Axes count as perpendicular when the cosine of their angle is below this.
constexpr double kPerpendicular = 0.1;
// A symmetry-equivalent of the test direction must land this close to it.
constexpr double kSameDirection = 1e-4;
// A direction's scaled coordinates count as whole numbers within this.
constexpr double kWholeNumber = 2e-3;

const Rgb kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1};
// The hue circle in sixths: the wheels' anchors take these colours in turn.
const Rgb kHues[6] = {kRed, {1, 1, 0}, kGreen, {0, 1, 1}, kBlue, {1, 0, 1}};

const Vec3d kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// The direction on the equator (z = 0) at the azimuth (degrees) from x.
Vec3d equator(double degrees) { return {std::cos(degrees * kDeg), std::sin(degrees * kDeg), 0.0}; }

// The direction theta degrees from z at the azimuth phi.
Vec3d polar(double theta, double phi) {
  const double s = std::sin(theta * kDeg);
  return {s * std::cos(phi * kDeg), s * std::sin(phi * kDeg), std::cos(theta * kDeg)};
}

// The direction turned about z by `angle` radians.
Vec3d turn(const Vec3d& v, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

// The azimuth of v brought into [0, period) by a turn about z through a multiple of period.
Vec3d into_wedge(const Vec3d& v, double period) {
  const double k = std::floor(std::atan2(v[1], v[0]) / period);
  return k == 0.0 ? v : turn(v, -k * period);
}

// v mirrored in the plane that holds z and the equator direction at `azimuth` radians.
Vec3d mirror(const Vec3d& v, double azimuth) {
  const double c = std::cos(2.0 * azimuth), s = std::sin(2.0 * azimuth);
  return {c * v[0] + s * v[1], s * v[0] - c * v[1], v[2]};
}

Vec3d absolute(const Vec3d& v) { return {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}; }

// The inverse of the matrix whose columns are a, b and c (rows: the reciprocal vectors).
Mat3d inverse_of_columns(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  return inverse(transpose(Mat3d{{a, b, c}}));
}

struct Axis {
  Vec3d direction;  // unit; its sign is arbitrary
  int fold = 1;
};

// Every rotation's axis and fold (2, 3, 4 or 6), the identity left out.
std::vector<Axis> rotation_axes(const CrystalModel& c) {
  std::vector<Axis> axes;
  for (int s = 0; s < c.symmetryCount; ++s) {
    const Mat3& r = c.symmetry[static_cast<std::size_t>(s)];
    const auto at = [&](int i, int j) { return static_cast<double>(r(i, j)); };
    // clamp: a rotation's trace may leave [-1, 3] by round-off
    const double w = std::acos(std::clamp((at(0, 0) + at(1, 1) + at(2, 2) - 1.0) / 2.0, -1.0, 1.0));
    if (w < kIdentityTurn) continue;
    Axis a;
    a.fold = static_cast<int>(std::lround(2.0 * kPiD / w));
    if (a.fold == 2) {
      // A half turn has no antisymmetric part: its axis is the largest column of R + I.
      for (int j = 0; j < 3; ++j) {
        const Vec3d col{at(0, j) + (j == 0), at(1, j) + (j == 1), at(2, j) + (j == 2)};
        if (dot(col, col) > dot(a.direction, a.direction)) a.direction = col;
      }
    } else {
      a.direction = {at(2, 1) - at(1, 2), at(0, 2) - at(2, 0), at(1, 0) - at(0, 1)};
    }
    a.direction = unit(a.direction);
    axes.push_back(a);
  }
  return axes;
}

// Of the `fold`-fold axes (perpendicular to `normal` when one is given), the one closest
// to `target`, turned to point along it; the first wins ties. False when there is none.
bool pick_axis(const std::vector<Axis>& axes, int fold, const Vec3d& target, const Vec3d* normal,
               Vec3d& out) {
  double best = -1.0;
  for (const Axis& a : axes) {
    if (a.fold != fold) continue;
    if (normal && std::fabs(dot(a.direction, *normal)) > kPerpendicular) continue;
    const double c = dot(a.direction, target);
    if (std::fabs(c) > best) {
      best = std::fabs(c);
      out = c < 0.0 ? -a.direction : a.direction;
    }
  }
  return best >= 0.0;
}

// The right-handed frame with z along `z` and x the part of `x` perpendicular to it.
Mat3d frame_of(const Vec3d& z, const Vec3d& x) {
  const Vec3d zu = unit(z);
  const Vec3d xu = unit(x - dot(x, zu) * zu);
  return {{xu, cross(zu, xu), zu}};
}

// The key frame of a Laue class from the crystal's rotation axes and its lattice
// directions a, b, c (unit): z along the main axis (a cube axis for the cubic classes),
// x along a two-fold axis perpendicular to it where the class has one, else along a turned
// perpendicular to z. Among the axes of one kind the one closest to c (for x: to a) is
// taken, so that the key follows the lattice whatever the Cartesian frame.
bool key_frame(int laueGroup, const std::vector<Axis>& axes, const Vec3d (&abc)[3], Mat3d& frame) {
  constexpr int kMainFold[12] = {0, 1, 2, 2, 4, 4, 3, 3, 6, 6, 2, 4};
  const int fold = kMainFold[laueGroup];
  const Vec3d &a = abc[0], &b = abc[1], &c = abc[2];
  // The lattice direction (a, else b) that is not along `axis`.
  const auto across = [&](const Vec3d& axis) { return norm(cross(a, axis)) > 0.5 ? a : b; };
  Vec3d z, x;
  switch (laueGroup) {
    case 1:
      frame = frame_of(cross(a, b), a);  // z along c*
      return true;
    case 2: {
      // The two-fold axis is z; x is the first lattice direction (c, a, b) across it.
      if (!pick_axis(axes, 2, c, nullptr, z)) return false;
      for (const Vec3d& e : {c, a, b}) {
        if (norm(cross(e, z)) > 0.5) {
          frame = frame_of(z, e);
          return true;
        }
      }
      return false;
    }
    case 3:
    case 10:
    case 11:
      if (!pick_axis(axes, fold, c, nullptr, z) || !pick_axis(axes, fold, a, &z, x)) return false;
      break;
    case 5:
    case 7:
    case 9:
      if (!pick_axis(axes, fold, c, nullptr, z) || !pick_axis(axes, 2, across(z), &z, x))
        return false;
      break;
    default:  // 4/m, -3, 6/m
      if (!pick_axis(axes, fold, c, nullptr, z)) return false;
      x = across(z);
      break;
  }
  frame = frame_of(z, x);
  return true;
}

// The classic key on the triangle a (red), b (green), c (blue): the white point is a + b + c,
// which makes the fan's weights those of the whole triangle.
void classic(IpfKey& k, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  k.centre = a + b + c;
  k.anchor = {a, b, c, a};
  k.anchorColour = {kRed, kGreen, kBlue, kRed};
  k.outline = {a, b, c};
  k.labelled = {a, b, c};
}

// A hue wheel about `centre` whose anchors run red, yellow, green, cyan, blue, magenta,
// red, ... along `anchor`.
void wheel(IpfKey& k, const Vec3d& centre, const std::vector<Vec3d>& anchor) {
  k.centre = centre;
  k.anchor = anchor;
  k.anchorColour.clear();
  for (std::size_t i = 0; i < anchor.size(); ++i) k.anchorColour.push_back(kHues[i % 6]);
}

// Anchors on the equator from 0 to `last` degrees, the hue running once round every
// `cycle` degrees.
std::vector<Vec3d> equator_anchors(double last, double cycle) {
  std::vector<Vec3d> a;
  for (double d = 0.0; d <= last + 1e-9; d += cycle / 6.0) a.push_back(equator(d));
  return a;
}

// The sector, its white point and its anchors, in the key frame.
void shape_key(IpfKey& k) {
  const Vec3d e101 = unit({1, 0, 1}), e111 = unit({1, 1, 1});
  switch (k.laueGroup) {
    case 1:  // the upper hemisphere; the equator is its own equivalent turned by 180 degrees
      wheel(k, kZ, equator_anchors(360, 180));
      k.outline = {equator(0), equator(90), equator(180), equator(270)};
      k.labelled = {kZ, equator(0), equator(90), equator(180), equator(270)};
      break;
    case 2:  // half of the hemisphere about the two-fold axis z
      wheel(k, kZ, equator_anchors(180, 180));
      k.outline = {equator(0), equator(90), equator(180), kZ};
      k.labelled = {kZ, equator(0), equator(90), equator(180)};
      break;
    case 3:
      classic(k, kZ, kX, kY);
      break;
    case 4:
      wheel(k, kZ, equator_anchors(90, 90));
      k.outline = {kZ, equator(0), equator(90)};
      k.labelled = {kZ, equator(0), equator(45), equator(90)};
      break;
    case 5:
      classic(k, kZ, kX, equator(45));
      break;
    case 6:  // the equator is its own equivalent turned by 60 degrees
      wheel(k, kZ, equator_anchors(120, 60));
      k.outline = {kZ, equator(0), equator(60), equator(120)};
      k.labelled = {kZ, equator(0), equator(60), equator(120)};
      break;
    case 7:
      // Between the mirrors at -30 and 30 degrees; the equator edge folds about the two-fold
      // axis x, which is the white point. The wheel runs up one mirror edge and down the other.
      wheel(k, kX,
            {equator(-30), polar(60, -30), polar(30, -30), kZ, polar(30, 30), polar(60, 30),
             equator(30)});
      k.outline = {kZ, equator(-30), equator(30)};
      k.labelled = {kZ, equator(-30), kX, equator(30)};
      break;
    case 8:
      wheel(k, kZ, equator_anchors(60, 60));
      k.outline = {kZ, equator(0), equator(60)};
      k.labelled = {kZ, equator(0), equator(30), equator(60)};
      break;
    case 9:
      classic(k, kZ, kX, equator(30));
      break;
    case 10:  // a third of the octant about the three-fold axis 111
      wheel(k, e111, equator_anchors(90, 90));
      k.outline = {e111, equator(0), equator(90)};
      k.labelled = {e111, equator(0), equator(45), equator(90)};
      break;
    default:
      classic(k, kZ, e101, e111);
      break;
  }
  k.inverse.clear();
  for (std::size_t i = 0; i + 1 < k.anchor.size(); ++i)
    k.inverse.push_back(inverse_of_columns(k.centre, k.anchor[i], k.anchor[i + 1]));
}

}  // namespace

Vec3d to_sector(int laueGroup, const Vec3d& v) {
  constexpr double k30 = 30.0 * kDeg;
  const double s30 = std::sin(k30), c30 = std::cos(k30);
  Vec3d r = v;
  switch (laueGroup) {
    case 1:
      return r[2] < 0.0 ? -r : r;
    case 2:
      r[2] = std::fabs(r[2]);
      if (r[1] < 0.0) r = {-r[0], -r[1], r[2]};
      return r;
    case 3:
      return absolute(r);
    case 4:
      r[2] = std::fabs(r[2]);
      return into_wedge(r, kPiD / 2.0);
    case 5:
      r = absolute(r);
      if (r[1] > r[0]) std::swap(r[0], r[1]);
      return r;
    case 6:
      if (r[2] < 0.0) r = -r;
      return into_wedge(r, 2.0 * kPiD / 3.0);
    case 7:
      if (r[2] < 0.0) r = -r;
      // Azimuth into [-60, 60) degrees, then mirrored into [-30, 30].
      r = turn(into_wedge(turn(r, kPiD / 3.0), 2.0 * kPiD / 3.0), -kPiD / 3.0);
      if (r[1] * c30 - r[0] * s30 > 0.0) return mirror(r, k30);
      if (r[1] * c30 + r[0] * s30 < 0.0) return mirror(r, -k30);
      return r;
    case 8:
      r[2] = std::fabs(r[2]);
      return into_wedge(r, kPiD / 3.0);
    case 9:
      r[2] = std::fabs(r[2]);
      r = into_wedge(r, kPiD / 3.0);
      return r[1] * c30 - r[0] * s30 > 0.0 ? mirror(r, k30) : r;
    case 10:
      // Mirrors make every coordinate positive; the three-fold axis 111 cycles them until z is
      // the smallest.
      r = absolute(r);
      if (r[0] <= r[1] && r[0] < r[2]) return {r[1], r[2], r[0]};
      if (r[1] < r[0] && r[1] < r[2]) return {r[2], r[0], r[1]};
      return r;
    default:
      r = absolute(r);
      // z >= x >= y
      if (r[0] < r[1]) std::swap(r[0], r[1]);
      if (r[2] < r[0]) std::swap(r[2], r[0]);
      if (r[0] < r[1]) std::swap(r[0], r[1]);
      return r;
  }
}

Rgb sector_colour(const IpfKey& key, const Vec3d& v) {
  // The fan triangle that holds v is the one whose smallest weight is largest.
  std::size_t best = 0;
  Vec3d w{};
  double bestLow = -1e300;
  for (std::size_t i = 0; i < key.inverse.size(); ++i) {
    const Vec3d t = key.inverse[i] * v;
    const double low = std::min({t[0], t[1], t[2]});
    if (low > bestLow) {
      bestLow = low;
      best = i;
      w = t;
    }
  }
  // clamp: a direction on a triangle's edge may give a weight of -1e-16
  const double a = std::max(w[0], 0.0), b = std::max(w[1], 0.0), c = std::max(w[2], 0.0);
  const Rgb& p = key.anchorColour[best];
  const Rgb& q = key.anchorColour[best + 1];
  Rgb mix{};
  for (std::size_t j = 0; j < 3; ++j) mix[j] = a + b * p[j] + c * q[j];
  const double largest = std::max({mix[0], mix[1], mix[2]});
  if (!(largest > 0.0)) return {1, 1, 1};
  for (double& m : mix) m /= largest;
  return mix;
}

Rgb ipf_colour(const IpfKey& key, const Vec3d& crystalDirection) {
  return sector_colour(key, to_sector(key.laueGroup, unit(key.frame * crystalDirection)));
}

IpfKey standard_ipf_key(int laueGroup) {
  IpfKey k;
  k.laueGroup = std::clamp(laueGroup, 1, 11);
  k.frame = {{kX, kY, kZ}};
  shape_key(k);
  return k;
}

bool make_ipf_key(const CrystalModel& crystal, IpfKey& key, std::string& error) {
  const CrystalPhase phase = crystal_phase(crystal);
  const int laue = phase.laueGroup;
  if (laue == 0) {
    error = "the " + std::to_string(crystal.symmetryCount) +
            " rotations of the crystal are not those of a Laue class, so no colour key applies";
    return false;
  }
  key = standard_ipf_key(laue);
  // The lattice directions a, b, c where the basis gives them, else the Cartesian axes.
  Vec3d abc[3] = {kX, kY, kZ};
  if (phase.haveLattice) {
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec3d e{phase.axes[k][0], phase.axes[k][1], phase.axes[k][2]};
      if (norm(e) > 0.0) abc[k] = unit(e);
    }
  }
  const std::vector<Axis> axes = rotation_axes(crystal);
  const std::string name = std::string("Laue class ") + laue_symbol(laue);
  if (!key_frame(laue, axes, abc, key.frame)) {
    error = "the rotations of the crystal (" + name + ") lack the axes the colour key is set by";
    return false;
  }
  // Every rotation, with and without the inversion, must take a direction inside the
  // sector to one that the sector's own reduction brings back: then the key's reduction is
  // the crystal's symmetry.
  const Vec3d p = unit(0.5 * unit(key.centre) + 0.3 * key.anchor[1] + 0.2 * key.anchor[2]);
  const Mat3d back = transpose(key.frame);
  for (int s = 0; s < crystal.symmetryCount; ++s) {
    const Mat3& r = crystal.symmetry[static_cast<std::size_t>(s)];
    const Vec3d c = back * p;
    const Vec3d turned{r(0, 0) * c[0] + r(0, 1) * c[1] + r(0, 2) * c[2],
                       r(1, 0) * c[0] + r(1, 1) * c[1] + r(1, 2) * c[2],
                       r(2, 0) * c[0] + r(2, 1) * c[1] + r(2, 2) * c[2]};
    const Vec3d q = key.frame * turned;
    if (norm(to_sector(laue, q) - p) > kSameDirection ||
        norm(to_sector(laue, -q) - p) > kSameDirection) {
      error = "rotation " + std::to_string(s + 1) + " of the crystal (" + name +
              ") does not map the colour key's sector onto itself: the rotations are not a " +
              "setting of the class the key knows";
      return false;
    }
  }
  return true;
}

std::vector<int> direction_indices(const CrystalModel& crystal, const Vec3d& d) {
  const CrystalPhase phase = crystal_phase(crystal);
  if (!phase.haveLattice) return {};
  const auto vec = [&](std::size_t k) {
    return Vec3d{phase.axes[k][0], phase.axes[k][1], phase.axes[k][2]};
  };
  const Mat3d reciprocal = inverse_of_columns(vec(0), vec(1), vec(2));
  const Vec3d x = reciprocal * d;
  const double largest = std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
  if (!(largest > 0.0)) return {};
  for (int m = 1; m <= kMaxLabelIndex; ++m) {
    const double s = m / largest;
    const double u[3] = {x[0] * s, x[1] * s, x[2] * s};
    bool whole = true;
    for (double c : u) whole = whole && std::fabs(c - std::round(c)) < kWholeNumber * m;
    if (!whole) continue;
    std::vector<int> idx;
    for (double c : u) idx.push_back(static_cast<int>(std::lround(c)));
    if (crystal.basisCount == 4) {
      // a1, a2, c indices u v w as four indices U V T W with U + V + T = 0 (times 3).
      const int a = idx[0], b = idx[1], w = idx[2];
      idx = {2 * a - b, 2 * b - a, -(a + b), 3 * w};
    }
    int g = 0;
    for (int c : idx) g = std::gcd(g, std::abs(c));
    for (int& c : idx) c /= g;
    return idx;
  }
  return {};
}

}  // namespace pelorin
