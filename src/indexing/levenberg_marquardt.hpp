// Levenberg-Marquardt least squares over a state that moves by parameter
// steps (a rotation turned by a small rotation vector, a calibration shifted),
// with the covariance of the parameters at the solution.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace pelorin {

struct LeastSquaresOptions {
  int maximumIterations = 100;
  // Converged when an accepted step lowers the sum of squares by less than
  // this fraction of it, or no parameter moves by more than stepTolerance.
  double relativeDecrease = 1e-10;
  double stepTolerance = 1e-14;
  // The inverse condition number of J^T J below which the parameters are not
  // all fixed by the data.
  double singular = 1e-12;
};

enum class LeastSquaresStatus { Converged, NotConverged, Singular, Failed };

struct LeastSquaresResult {
  LeastSquaresStatus status = LeastSquaresStatus::Failed;
  int iterations = 0;
  double sumOfSquares = 0;
  int residuals = 0;
  // (J^T J)^-1 at the solution: the covariance of the parameters for
  // residuals of unit variance (multiply by sigma^2).
  Eigen::MatrixXd covariance;
  // The residual variance estimated from the fit: sum / (residuals - parameters).
  double variance() const {
    const auto dof = residuals - static_cast<int>(covariance.rows());
    return dof > 0 ? sumOfSquares / dof : std::numeric_limits<double>::quiet_NaN();
  }
};

// Minimises |r(state)|^2 by Marquardt's method (damping scaled by the
// diagonal of J^T J). evaluate(state, r, J) fills the residuals r and their
// Jacobian J with respect to the parameters of step at 0; it returns false
// where the model has no value (the state is then refused).
// step(state, delta) returns the state moved by the parameters delta.
// `state` holds the solution on return.
template <class State, class Evaluate, class Step>
LeastSquaresResult levenberg_marquardt(State& state, int parameters, Evaluate&& evaluate,
                                       Step&& step, const LeastSquaresOptions& options = {}) {
  constexpr double kFirstDamping = 1e-3;
  constexpr double kDampingFactor = 10;
  constexpr double kMostDamping = 1e16;  // beyond: no step lowers the sum
  LeastSquaresResult result;
  // Each trial is evaluated with its Jacobian: near a solution nearly every
  // trial is accepted, and the Jacobian is then at hand.
  Eigen::VectorXd r, trial;
  Eigen::MatrixXd jacobian, trialJacobian;
  if (!evaluate(state, r, jacobian)) return result;
  double sum = r.squaredNorm();
  double damping = kFirstDamping;
  result.status = LeastSquaresStatus::NotConverged;
  for (int iteration = 1; iteration <= options.maximumIterations; ++iteration) {
    result.iterations = iteration;
    const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
    const Eigen::VectorXd gradient = jacobian.transpose() * r;
    bool accepted = false, done = false;
    while (!accepted) {
      Eigen::MatrixXd damped = normal;
      for (int k = 0; k < parameters; ++k)
        damped(k, k) += damping * std::max(normal(k, k), std::numeric_limits<double>::min());
      const Eigen::VectorXd delta = damped.ldlt().solve(-gradient);
      if (!delta.allFinite()) break;
      State moved = step(state, delta);
      double trialSum = std::numeric_limits<double>::infinity();
      if (evaluate(moved, trial, trialJacobian)) trialSum = trial.squaredNorm();
      if (trialSum <= sum) {
        accepted = true;
        done = sum - trialSum <= options.relativeDecrease * sum ||
               delta.cwiseAbs().maxCoeff() <= options.stepTolerance;
        state = std::move(moved);
        sum = trialSum;
        r.swap(trial);
        jacobian.swap(trialJacobian);
        damping = std::max(damping / kDampingFactor, 1e-12);
      } else {
        damping *= kDampingFactor;
        // No step lowers the sum: the state is a minimum to the precision of the arithmetic.
        if (damping > kMostDamping) {
          done = true;
          break;
        }
      }
    }
    if (done) {
      result.status = LeastSquaresStatus::Converged;
      break;
    }
    if (!accepted) break;  // a step of no finite value
  }
  result.sumOfSquares = sum;
  result.residuals = static_cast<int>(r.size());
  // The covariance, when the data fix every parameter: J^T J scaled to a unit
  // diagonal first, so that the parameters' units do not count as ill-conditioning.
  const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
  const Eigen::VectorXd scale = normal.diagonal().cwiseMax(0).cwiseSqrt();
  if (!(scale.minCoeff() > 0)) {
    result.status = LeastSquaresStatus::Singular;
    return result;
  }
  const Eigen::MatrixXd scaled =
      scale.cwiseInverse().asDiagonal() * normal * scale.cwiseInverse().asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(scaled);
  const Eigen::VectorXd& values = eigen.eigenvalues();
  if (!(values(0) > options.singular * values(values.size() - 1))) {
    result.status = LeastSquaresStatus::Singular;
    return result;
  }
  result.covariance = scale.cwiseInverse().asDiagonal() * eigen.eigenvectors() *
                      values.cwiseInverse().asDiagonal() * eigen.eigenvectors().transpose() *
                      scale.cwiseInverse().asDiagonal();
  return result;
}

}  // namespace pelorin
