// Laue detector geometry: the calibration of a flat detector above the sample,
// pixels to scattering angles and scattering vectors, and vectors back to pixels.
//
// Frames (all right-handed):
// - detector frame: x horizontal across the beam, y along the incident beam, z up;
// - lab frame: x along the incident beam, z up, y = z cross x (x_lab = y_det,
//   y_lab = -x_det, z_lab = z_det);
// - sample frame: the lab frame turned by the sample tilt t about y_lab,
//   q_sample = R q_lab with R = [[cos t, 0, sin t], [0, 1, 0], [-sin t, 0, cos t]].
// A scattering vector q is the unit normal of the reflecting planes, parallel
// to k_out - k_in: its lab x component is -sin(theta), never positive.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/vec3d.hpp"

namespace pelorin {

constexpr double kDefaultSampleTilt = 40.0;  // degrees

// The calibration of a detector in the top-reflection geometry.
struct DetectorCalibration {
  double dd = 0.0;    // mm, from the sample point to the detector plane along its normal
  double xcen = 0.0;  // pixel where that normal meets the plane
  double ycen = 0.0;
  double xbet = 0.0;       // degrees, the normal's angle from the vertical (leaning downstream)
  double xgam = 0.0;       // degrees, a turn of the pixel axes about the normal
  double pixelSize = 0.0;  // mm, square pixels
  int frameWidth = 0;      // pixels along X and Y; 0 when not known
  int frameHeight = 0;
};

// Empty when the calibration can be used, else the reason ("dd must be above 0").
std::string calibration_problem(const DetectorCalibration& c);

// A position on the detector in pixels (fractional).
struct Pixel {
  double x = 0.0;
  double y = 0.0;
};

// Scattering angles of a spot, degrees: 2theta from the incident beam and chi,
// atan(-u_x / u_z) of the diffracted beam u in the detector frame.
struct ScatteringAngles {
  double twoTheta = 0.0;
  double chi = 0.0;
};

// The geometry of one calibration and sample tilt, with the sines and cosines
// computed once: every conversion is a few dozen operations. The calibration
// must pass calibration_problem.
class DetectorGeometry {
 public:
  explicit DetectorGeometry(const DetectorCalibration& calibration,
                            double tiltDegrees = kDefaultSampleTilt);

  const DetectorCalibration& calibration() const { return calibration_; }
  double tilt() const { return tiltDegrees_; }

  // The unit diffracted-beam direction through pixel (x, y), lab frame.
  Vec3d beam_direction(const Pixel& p) const;
  ScatteringAngles angles(const Pixel& p) const;
  // The unit scattering vector of the spot at pixel (x, y), lab or sample frame.
  Vec3d q_lab(const Pixel& p) const;
  Vec3d q_sample(const Pixel& p) const { return lab_to_sample(q_lab(p)); }

  Vec3d lab_to_sample(const Vec3d& v) const { return tilt_ * v; }
  Vec3d sample_to_lab(const Vec3d& v) const { return tiltInverse_ * v; }
  // The rotation of lab_to_sample, as a matrix.
  const Mat3d& lab_to_sample_matrix() const { return tilt_; }

  // The pixel where the beam diffracted by planes of normal q (lab frame, any
  // length) meets the detector plane: none when q has no component against
  // the beam (no reflection), the beam misses the plane (parallel or behind),
  // or, with a known frame, falls outside it (0 <= X <= width, 0 <= Y <= height).
  std::optional<Pixel> pixel_of_q_lab(const Vec3d& q) const;
  std::optional<Pixel> pixel_of_q_sample(const Vec3d& q) const {
    return pixel_of_q_lab(sample_to_lab(q));
  }
  // The same for a unit diffracted-beam direction u (lab frame).
  std::optional<Pixel> pixel_of_beam(const Vec3d& u) const;
  // pixel_of_q_sample with its gradients: a small change dq of q moves the
  // pixel by (gradient[0] . dq, gradient[1] . dq).
  std::optional<Pixel> pixel_of_q_sample(const Vec3d& q, std::array<Vec3d, 2>& gradient) const;
  // Whether the pixel lies inside the frame (always, when the frame is not known).
  bool inside_frame(const Pixel& p) const;

 private:
  DetectorCalibration calibration_;
  double tiltDegrees_;
  double cosBeta_, sinBeta_, cosGamma_, sinGamma_;
  Mat3d tilt_, tiltInverse_;
};

// Scattering angles of a unit scattering vector (lab frame), degrees.
ScatteringAngles angles_of_q_lab(const Vec3d& q);

}  // namespace pelorin
