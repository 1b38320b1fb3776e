// The deviatoric strain of a Laue grain refined on its spots.
#include "indexing/strain_fit.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "indexing/deviatoric_strain.hpp"
#include "indexing/levenberg_marquardt.hpp"

namespace pelorin {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr int kParameters = 8;  // a rotation vector, five strain components
// After a fit, spots are matched within this many times its RMS angle (and
// never within less than kNarrowestWindow, nor more than the match angle):
// chance matches of high-index reflections stay out of the fit.
constexpr double kOutlierFactor = 6;
constexpr double kNarrowestWindow = 0.01 * kDegree;
// The first matches are sought up to this many times the match angle.
constexpr double kWidestStart = 4;
// The step of the numerical derivatives of the strain by the parameters, for
// its standard deviations.
constexpr double kPropagationStep = 1e-7;

struct GrainState {
  Mat3d g;  // sample -> crystal
  Mat3d e;  // symmetric, traceless
};

// The symmetric traceless matrix of five components (e11, e22, e12, e13, e23).
Mat3d traceless(double e11, double e22, double e12, double e13, double e23) {
  return {{{e11, e12, e13}, {e12, e22, e23}, {e13, e23, -e11 - e22}}};
}

// The basis matrices of the five strain parameters.
const std::array<Mat3d, 5>& strain_directions() {
  static const std::array<Mat3d, 5> basis = {traceless(1, 0, 0, 0, 0), traceless(0, 1, 0, 0, 0),
                                             traceless(0, 0, 1, 0, 0), traceless(0, 0, 0, 1, 0),
                                             traceless(0, 0, 0, 0, 1)};
  return basis;
}

Mat3d plus_identity(const Mat3d& e) {
  Mat3d m = e;
  for (int i = 0; i < 3; ++i) m[i][i] += 1;
  return m;
}

// The state moved by delta: g^T turned by the rotation vector delta(0..2)
// (sample frame), e by the strain components delta(3..7).
GrainState moved(const GrainState& s, const Eigen::VectorXd& delta) {
  GrainState t;
  t.g = s.g * transpose(rotation_of_vector({delta(0), delta(1), delta(2)}));
  t.e = s.e;
  for (int j = 0; j < 5; ++j) {
    const Mat3d& d = strain_directions()[static_cast<std::size_t>(j)];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) t.e[a][b] += delta(3 + j) * d[a][b];
  }
  return t;
}

// Two unit vectors perpendicular to the unit vector m and to each other.
std::array<Vec3d, 2> tangents(const Vec3d& m) {
  // The axis least along m keeps the cross product far from 0.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(m[i]) < std::fabs(m[k])) k = i;
  Vec3d axis{0, 0, 0};
  axis[k] = 1;
  const Vec3d t1 = unit(cross(m, axis));
  return {t1, cross(m, t1)};
}

double angle_between_units(const Vec3d& u, const Vec3d& v) {
  return std::atan2(norm(cross(u, v)), dot(u, v));
}

Vec3d as_vector(const std::array<int, 3>& hkl) {
  return {double(hkl[0]), double(hkl[1]), double(hkl[2])};
}

// The least-squares problem of one round: the matched spots of a grain, on
// angles, or on pixels with a detector.
class GrainProblem {
 public:
  GrainProblem(const LaueLattice& reference, const LaueSpots& spots, const SpotMatches& matches,
               const DetectorGeometry* onPixels)
      : spots_(spots), matches_(matches), onPixels_(onPixels) {
    for (std::size_t i = 0; i < matches.spot.size(); ++i) {
      frames_.push_back(tangents(spots.q[static_cast<std::size_t>(matches.spot[i])]));
      reciprocal_.push_back(reference.reciprocal * as_vector(matches.hkl[i]));
    }
  }

  // Residuals (two per spot) and their Jacobian against the parameters of
  // `moved` at 0. The predicted direction of a spot is p = v / |v|,
  // v = g^T c, c = (I + e)^-1 B0 hkl. A residual of gradient r' by p changes
  // by f . dv, f = (I - p p^T) r' / |v|; v changes by w x v under a turn w,
  // and by -g^T (I + e)^-1 E c under a strain step E, so the Jacobian's row
  // holds the components of v x f and -h^T E_j c, h = (I + e)^-1 g f.
  bool evaluate(const GrainState& s, Eigen::VectorXd& r, Eigen::MatrixXd& jacobian) const {
    const std::size_t n = matches_.spot.size();
    r.resize(static_cast<Eigen::Index>(2 * n));
    jacobian.resize(static_cast<Eigen::Index>(2 * n), kParameters);
    const Mat3d stretchInverse = inverse(plus_identity(s.e));
    const Mat3d gt = transpose(s.g);
    const Mat3d turnedBack = stretchInverse * s.g;  // (I + e)^-1 g
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3d c = stretchInverse * reciprocal_[i];
      const Vec3d v = gt * c;
      const double length = norm(v);
      const Vec3d p = v / length;
      const auto row = static_cast<Eigen::Index>(2 * i);
      const std::size_t spot = static_cast<std::size_t>(matches_.spot[i]);
      std::array<Vec3d, 2> gradient;
      if (onPixels_ != nullptr) {
        const std::optional<Pixel> at = onPixels_->pixel_of_q_sample(p, gradient);
        if (!at) return false;
        r(row) = at->x - spots_.pixel[spot].x;
        r(row + 1) = at->y - spots_.pixel[spot].y;
      } else {
        gradient = frames_[i];
        r(row) = dot(frames_[i][0], p);
        r(row + 1) = dot(frames_[i][1], p);
      }
      for (int k = 0; k < 2; ++k) {
        const Vec3d& g = gradient[static_cast<std::size_t>(k)];
        const Vec3d f = (g - dot(g, p) * p) / length;
        const Vec3d turn = cross(v, f);
        const Vec3d h = turnedBack * f;
        const double values[kParameters] = {turn[0],
                                            turn[1],
                                            turn[2],
                                            h[2] * c[2] - h[0] * c[0],
                                            h[2] * c[2] - h[1] * c[1],
                                            -(h[0] * c[1] + h[1] * c[0]),
                                            -(h[0] * c[2] + h[2] * c[0]),
                                            -(h[1] * c[2] + h[2] * c[1])};
        for (int j = 0; j < kParameters; ++j) jacobian(row + k, j) = values[j];
      }
    }
    return true;
  }

  // RMS angle (degrees) and, with a detector, RMS pixel distance (else 0).
  void rms(const GrainState& s, const DetectorGeometry* detector, double& angle,
           double& pixel) const {
    const Mat3d toSample = transpose(s.g) * inverse(plus_identity(s.e));
    double angles = 0, pixels = 0;
    const std::size_t n = matches_.spot.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3d p = unit(toSample * reciprocal_[i]);
      const std::size_t spot = static_cast<std::size_t>(matches_.spot[i]);
      const double a = angle_between_units(p, spots_.q[spot]);
      angles += a * a;
      if (detector != nullptr) {
        if (const std::optional<Pixel> at = detector->pixel_of_q_sample(p)) {
          const double dx = at->x - spots_.pixel[spot].x, dy = at->y - spots_.pixel[spot].y;
          pixels += dx * dx + dy * dy;
        }
      }
    }
    angle = n > 0 ? std::sqrt(angles / double(n)) / kDegree : 0;
    pixel = n > 0 && detector != nullptr ? std::sqrt(pixels / double(n)) : 0;
  }

 private:
  const LaueSpots& spots_;
  const SpotMatches& matches_;
  const DetectorGeometry* onPixels_;
  std::vector<std::array<Vec3d, 2>> frames_;  // tangents at each measured vector
  std::vector<Vec3d> reciprocal_;             // B0 hkl of each match
};

// The strain of a state in both frames (units of 1e-3) and its UB.
struct StrainOf {
  Mat3d ub;
  DeviatoricStrain strain;
};

class StrainReport {
 public:
  StrainReport(const LaueLattice& reference, double tilt)
      : b0_(reference.reciprocal),
        busingLevy_(busing_levy_basis(reference.direct)),
        labToSample_(sample_tilt(tilt)) {}

  StrainOf operator()(const GrainState& s) const {
    StrainOf out;
    out.ub = orientation_matrix(s.g, inverse(plus_identity(s.e)) * b0_, busingLevy_, labToSample_);
    out.strain = deviatoric_strain(out.ub, busingLevy_, labToSample_);
    return out;
  }

 private:
  Mat3d b0_, busingLevy_, labToSample_;
};

}  // namespace

ReflectionLookup reflection_lookup(const ExplainingReflections& reflections) {
  return [&reflections](const Vec3d& direction, double maxAngle) -> std::optional<ReflectionHit> {
    ReflectionHit hit;
    const int t = reflections.nearest(direction, maxAngle, hit.cosine);
    if (t < 0) return std::nullopt;
    const auto& found = reflections.hkl[static_cast<std::size_t>(t)];
    hit.hkl = reflections.indexCount == 4 ? std::array<int, 3>{found[0], found[1], found[3]}
                                          : std::array<int, 3>{found[0], found[1], found[2]};
    return hit;
  };
}

SpotMatches match_spots(const std::vector<Vec3d>& q, const Mat3d& g, const Mat3d& strain,
                        const ReflectionLookup& lookup, double window) {
  const Mat3d toReference = plus_identity(strain) * g;
  struct Found {
    int spot;
    ReflectionHit hit;
  };
  std::vector<Found> found;
  for (std::size_t k = 0; k < q.size(); ++k) {
    const Vec3d u = unit(toReference * q[k]);
    if (!std::isfinite(u[0]) || !std::isfinite(u[1]) || !std::isfinite(u[2])) continue;
    if (const std::optional<ReflectionHit> hit = lookup(u, window))
      found.push_back({static_cast<int>(k), *hit});
  }
  // Of spots on one reflection the nearest first, then the first in the list.
  std::vector<const Found*> order;
  for (const Found& f : found) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Found* a, const Found* b) {
    return a->hit.hkl != b->hit.hkl ? a->hit.hkl < b->hit.hkl : a->hit.cosine > b->hit.cosine;
  });
  std::vector<char> kept(found.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k == 0 || order[k]->hit.hkl != order[k - 1]->hit.hkl)
      kept[static_cast<std::size_t>(order[k] - found.data())] = 1;
  SpotMatches m;
  for (std::size_t k = 0; k < found.size(); ++k)
    if (kept[k]) {
      m.spot.push_back(found[k].spot);
      m.hkl.push_back(found[k].hit.hkl);
    }
  return m;
}

StrainFit fit_strain(const LaueLattice& reference, const LaueSpots& spots, const Mat3d& g,
                     const SpotMatches& start, const ReflectionLookup& lookup,
                     const StrainFitOptions& options) {
  const bool onPixels = options.detector != nullptr && spots.pixel.size() == spots.q.size();
  // The detector without its frame: a predicted spot may fall just outside it.
  std::optional<DetectorGeometry> detector;
  if (onPixels) {
    DetectorCalibration unbounded = options.detector->calibration();
    unbounded.frameWidth = unbounded.frameHeight = 0;
    detector.emplace(unbounded, options.detector->tilt());
  }
  const DetectorGeometry* pixels = detector ? &*detector : nullptr;
  const StrainReport report(reference, options.detector ? options.detector->tilt() : options.tilt);

  StrainFit fit;
  fit.orientation = g;
  GrainState state{g, Mat3d{}};
  fit.matches = start;
  // A strained grain may lie further than the match angle from its unstrained
  // reflections: the first matches are sought in wider windows while they
  // are too few, and the fits then draw the spots back within the match angle.
  for (double window = options.matchAngle;
       lookup && static_cast<int>(fit.matches.spot.size()) < options.minimumSpots &&
       window <= kWidestStart * options.matchAngle;
       window *= 2)
    fit.matches = match_spots(spots.q, state.g, state.e, lookup, window);

  // Rounds of fitting and matching on angles until the matches stay the same,
  // then, with a detector, on pixels from there: the angles' problem is the
  // better conditioned, and its solution the pixels' start.
  LeastSquaresResult last;
  bool settled = false;
  std::vector<const DetectorGeometry*> phases{nullptr};
  if (pixels != nullptr) phases.push_back(pixels);
  for (const DetectorGeometry* phase : phases) {
    settled = false;
    for (int round = 1;; ++round) {
      ++fit.rounds;
      const GrainProblem problem(reference, spots, fit.matches, phase);
      if (static_cast<int>(fit.matches.spot.size()) < options.minimumSpots) {
        problem.rms(GrainState{g, Mat3d{}}, pixels, fit.rmsAngle, fit.rmsPixel);
        fit.orientation = g;
        fit.status = StrainStatus::TooFewSpots;
        return fit;
      }
      GrainState solved = state;
      last = levenberg_marquardt(
          solved, kParameters,
          [&](const GrainState& s, Eigen::VectorXd& r, Eigen::MatrixXd& j) {
            return problem.evaluate(s, r, j);
          },
          moved);
      fit.iterations += last.iterations;
      if (last.status == LeastSquaresStatus::Failed) break;
      state = solved;
      problem.rms(state, pixels, fit.rmsAngle, fit.rmsPixel);
      if (last.status == LeastSquaresStatus::Singular || !lookup) {
        settled = true;
        break;
      }
      const double window =
          std::clamp(kOutlierFactor * fit.rmsAngle * kDegree, kNarrowestWindow, options.matchAngle);
      SpotMatches again = match_spots(spots.q, state.g, state.e, lookup, window);
      if (again.spot == fit.matches.spot && again.hkl == fit.matches.hkl) {
        settled = true;
        break;
      }
      if (round >= options.maximumRounds) break;  // keeps the matches fitted last
      fit.matches = std::move(again);
    }
    if (!settled || last.status != LeastSquaresStatus::Converged) break;
  }

  const StrainOf strain = report(state);
  fit.orientation = state.g;
  fit.ub = strain.ub;
  fit.strainCrystal = strain.strain.crystal;
  fit.strainSample = strain.strain.sample;
  if (last.status == LeastSquaresStatus::Singular) {
    fit.status = StrainStatus::Undetermined;
    return fit;
  }
  fit.status = settled && last.status == LeastSquaresStatus::Converged ? StrainStatus::Ok
                                                                       : StrainStatus::NotConverged;
  if (last.covariance.size() == 0) return fit;
  // Standard deviations: the covariance of the parameters, scaled by the
  // residuals' variance, carried to each component by central differences.
  const Eigen::MatrixXd covariance = last.covariance * last.variance();
  std::array<StrainOf, 2 * kParameters> shifted;
  for (int k = 0; k < kParameters; ++k)
    for (int sign = 0; sign < 2; ++sign) {
      Eigen::VectorXd delta = Eigen::VectorXd::Zero(kParameters);
      delta(k) = sign == 0 ? kPropagationStep : -kPropagationStep;
      shifted[static_cast<std::size_t>(2 * k + sign)] = report(moved(state, delta));
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Eigen::VectorXd crystal(kParameters), sample(kParameters);
      for (int k = 0; k < kParameters; ++k) {
        const StrainOf& plus = shifted[static_cast<std::size_t>(2 * k)];
        const StrainOf& minus = shifted[static_cast<std::size_t>(2 * k + 1)];
        crystal(k) =
            (plus.strain.crystal[i][j] - minus.strain.crystal[i][j]) / (2 * kPropagationStep);
        sample(k) = (plus.strain.sample[i][j] - minus.strain.sample[i][j]) / (2 * kPropagationStep);
      }
      fit.deviationCrystal[i][j] = std::sqrt(crystal.dot(covariance * crystal));
      fit.deviationSample[i][j] = std::sqrt(sample.dot(covariance * sample));
    }
  return fit;
}

}  // namespace pelorin
