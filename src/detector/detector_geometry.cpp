// Laue detector geometry: pixels to scattering vectors and back.
#include "detector/detector_geometry.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace pelorin {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// A beam this close to parallel to the detector plane (cosine with its normal)
// meets it too far away to be a pixel.
constexpr double kGrazing = 1e-9;
// Below this length a vector has no direction.
constexpr double kNoDirection = 1e-300;

// The diffracted beam u = k_in - 2 (k_in . q) q of the unit normal q, lab frame.
Vec3d beam_of_q(const Vec3d& q) {
  return {1 - 2 * q[0] * q[0], -2 * q[0] * q[1], -2 * q[0] * q[2]};
}

// The angles of a unit diffracted beam (lab frame): atan2 rather than acos(u_y)
// for 2theta, accurate at every angle.
ScatteringAngles angles_of_beam(const Vec3d& lab) {
  const double ux = -lab[1], uy = lab[0], uz = lab[2];  // detector frame
  ScatteringAngles a;
  a.twoTheta = std::atan2(std::sqrt(ux * ux + uz * uz), uy) / kDegree;
  a.chi = uz != 0 ? std::atan(-ux / uz) / kDegree : (ux > 0 ? -90.0 : 90.0);
  return a;
}

std::string number_text(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

std::string calibration_problem(const DetectorCalibration& c) {
  const struct {
    const char* name;
    double value;
  } values[] = {{"dd", c.dd},     {"xcen", c.xcen}, {"ycen", c.ycen},
                {"xbet", c.xbet}, {"xgam", c.xgam}, {"the pixel size", c.pixelSize}};
  for (const auto& v : values)
    if (!std::isfinite(v.value)) return std::string(v.name) + " is not a finite number";
  if (c.dd <= 0) return "dd (" + number_text(c.dd) + " mm) must be above 0";
  if (c.pixelSize <= 0)
    return "the pixel size (" + number_text(c.pixelSize) + " mm) must be above 0";
  if (std::fabs(c.xbet) >= 90)
    return "xbet (" + number_text(c.xbet) + " degrees) must lie between -90 and 90";
  if (c.frameWidth < 0 || c.frameHeight < 0) return "the frame size must not be negative";
  return std::string();
}

DetectorGeometry::DetectorGeometry(const DetectorCalibration& calibration, double tiltDegrees)
    : calibration_(calibration), tiltDegrees_(tiltDegrees) {
  cosBeta_ = std::cos(calibration.xbet * kDegree);
  sinBeta_ = std::sin(calibration.xbet * kDegree);
  cosGamma_ = std::cos(calibration.xgam * kDegree);
  sinGamma_ = std::sin(calibration.xgam * kDegree);
  const double c = std::cos(tiltDegrees * kDegree), s = std::sin(tiltDegrees * kDegree);
  tilt_ = {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  tiltInverse_ = transpose(tilt_);
}

// Steps: the pixel's offset from (xcen, ycen) in mm; the pixel axes turned by
// xgam; the point M on the plane whose normal leans by xbet, seen from the
// sample (detector frame); its direction, turned into the lab frame.
Vec3d DetectorGeometry::beam_direction(const Pixel& p) const {
  const DetectorCalibration& c = calibration_;
  const double x1 = (p.x - c.xcen) * c.pixelSize, y1 = (p.y - c.ycen) * c.pixelSize;
  const double x0 = cosGamma_ * x1 + sinGamma_ * y1;
  const double y0 = -sinGamma_ * x1 + cosGamma_ * y1;
  const Vec3d m{x0, c.dd * sinBeta_ + y0 * cosBeta_, c.dd * cosBeta_ - y0 * sinBeta_};
  const Vec3d u = unit(m);  // |m| >= dd > 0: M lies on the plane at distance dd
  return {u[1], -u[0], u[2]};
}

ScatteringAngles angles_of_q_lab(const Vec3d& q) { return angles_of_beam(beam_of_q(unit(q))); }

ScatteringAngles DetectorGeometry::angles(const Pixel& p) const {
  return angles_of_beam(beam_direction(p));
}

// q is parallel to k_out - k_in, both unit vectors: u - (1, 0, 0).
Vec3d DetectorGeometry::q_lab(const Pixel& p) const {
  const Vec3d u = beam_direction(p);
  return unit(Vec3d{u[0] - 1, u[1], u[2]});
}

std::optional<Pixel> DetectorGeometry::pixel_of_q_lab(const Vec3d& q) const {
  const double length = norm(q);
  if (!(length > kNoDirection)) return std::nullopt;
  const Vec3d n = q / length;
  if (!(n[0] < 0)) return std::nullopt;  // no component against the beam: no reflection
  return pixel_of_beam(beam_of_q(n));
}

// The ray t u (detector frame) meets the plane of normal (0, sin xbet, cos xbet)
// at distance dd where t = dd / (u . normal); the point's coordinates along the
// plane's axes (1, 0, 0) and (0, cos xbet, -sin xbet) are x0, y0; the pixel
// axes turned back by xgam give the offset from (xcen, ycen).
std::optional<Pixel> DetectorGeometry::pixel_of_beam(const Vec3d& lab) const {
  const DetectorCalibration& c = calibration_;
  const Vec3d u{-lab[1], lab[0], lab[2]};
  const double along = u[1] * sinBeta_ + u[2] * cosBeta_;
  if (!(along > kGrazing * norm(u))) return std::nullopt;
  const double t = c.dd / along;
  const double x0 = t * u[0], y0 = t * (u[1] * cosBeta_ - u[2] * sinBeta_);
  const double x1 = cosGamma_ * x0 - sinGamma_ * y0;
  const double y1 = sinGamma_ * x0 + cosGamma_ * y0;
  const Pixel p{c.xcen + x1 / c.pixelSize, c.ycen + y1 / c.pixelSize};
  if (!inside_frame(p)) return std::nullopt;
  return p;
}

// The steps of pixel_of_q_lab and pixel_of_beam in one pass, differentiated by
// the chain rule with respect to the unit normal n = R^T q / |q| (lab frame):
// the beam u = e_x - 2 n_x n, its detector-frame components a = (-u_y, u_x,
// u_z) (a unit vector), the plane's distance along = a . (0, sin xbet, cos xbet),
// the point (x0, y0) = dd (a_x, a_y cos xbet - a_z sin xbet) / along, the pixel
// axes turned by xgam; then back to q through the tilt and the normalisation.
std::optional<Pixel> DetectorGeometry::pixel_of_q_sample(const Vec3d& q,
                                                         std::array<Vec3d, 2>& gradient) const {
  const DetectorCalibration& c = calibration_;
  const double length = norm(q);
  if (!(length > kNoDirection)) return std::nullopt;
  const Vec3d u = q / length;
  const Vec3d n = sample_to_lab(u);
  if (!(n[0] < 0)) return std::nullopt;  // no component against the beam: no reflection
  const Vec3d a{2 * n[0] * n[1], 1 - 2 * n[0] * n[0], -2 * n[0] * n[2]};
  const double along = a[1] * sinBeta_ + a[2] * cosBeta_;
  if (!(along > kGrazing * norm(a))) return std::nullopt;
  const double w = a[1] * cosBeta_ - a[2] * sinBeta_;
  const double x0 = c.dd * a[0] / along, y0 = c.dd * w / along;
  const Pixel pixel{c.xcen + (cosGamma_ * x0 - sinGamma_ * y0) / c.pixelSize,
                    c.ycen + (sinGamma_ * x0 + cosGamma_ * y0) / c.pixelSize};
  if (!inside_frame(pixel)) return std::nullopt;
  const Vec3d da[3] = {{2 * n[1], 2 * n[0], 0}, {-4 * n[0], 0, 0}, {-2 * n[2], 0, -2 * n[0]}};
  const Vec3d dAlong = sinBeta_ * da[1] + cosBeta_ * da[2];
  const Vec3d dw = cosBeta_ * da[1] - sinBeta_ * da[2];
  const double scale = c.dd / (along * along);
  const Vec3d dx0 = scale * (along * da[0] - a[0] * dAlong);
  const Vec3d dy0 = scale * (along * dw - w * dAlong);
  const Vec3d dx1 = (cosGamma_ * dx0 - sinGamma_ * dy0) / c.pixelSize;
  const Vec3d dy1 = (sinGamma_ * dx0 + cosGamma_ * dy0) / c.pixelSize;
  // dn = R^T (I - u u^T) dq / |q|: the gradient is its transpose applied.
  for (int k = 0; k < 2; ++k) {
    const Vec3d g = lab_to_sample(k == 0 ? dx1 : dy1);
    gradient[static_cast<std::size_t>(k)] = (g - dot(g, u) * u) / length;
  }
  return pixel;
}

bool DetectorGeometry::inside_frame(const Pixel& p) const {
  const DetectorCalibration& c = calibration_;
  if (c.frameWidth > 0 && !(p.x >= 0 && p.x <= c.frameWidth)) return false;
  if (c.frameHeight > 0 && !(p.y >= 0 && p.y <= c.frameHeight)) return false;
  return true;
}

}  // namespace pelorin
