// The deviatoric strain of a Laue grain: the rotation and the shape of its
// lattice refined on its matched spots (the scale stays: a white beam does not
// fix it), re-matching the spots with the strained lattice until they stay the
// same, with standard deviations from the fit.
//
// Model: a reflection hkl of a grain of orientation g (sample -> crystal) and
// symmetric, traceless strain e (crystal frame of the reference basis) makes
// the scattering vector q_sample parallel to g^T (I + e)^-1 B0 hkl: the direct
// basis is (I + e) A0, its reciprocal basis (I + e)^-1 B0. The fit minimises
// the angles between measured and predicted vectors; with a detector it goes
// on from there to minimise the distances between measured and predicted
// pixels (the angles' problem is the better conditioned start).
//
// Use (after a grain search found a grain of orientation g):
//   const ReflectionLookup lookup = reflection_lookup(explaining);
//   StrainFitOptions options;                // options.detector for pixels
//   const StrainFit fit = fit_strain(reference, spots, g, {}, lookup, options);
//   if (fit.status == StrainStatus::Ok) ... fit.strainSample ...
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "common/vec3d.hpp"
#include "detector/detector_geometry.hpp"
#include "detector/predicted_spots.hpp"
#include "indexing/grain_fit.hpp"

namespace pelorin {

// A reflection found near a direction: its indices (against the reference
// basis a, b, c) and the cosine of its angle to the direction.
struct ReflectionHit {
  std::array<int, 3> hkl{};
  double cosine = 0;
};

// The reflection nearest to a unit direction of the reference crystal frame
// within maxAngle (radians); none when none is that close.
using ReflectionLookup =
    std::function<std::optional<ReflectionHit>(const Vec3d& direction, double maxAngle)>;

// The lookup of Laue mode's reflections (which must outlive it); a four-index
// hkil is given as h k l, the indices against a1, a2 and c.
ReflectionLookup reflection_lookup(const ExplainingReflections& reflections);

// The spots of one pattern a grain may explain.
struct LaueSpots {
  std::vector<Vec3d> q;      // unit scattering vectors, sample frame
  std::vector<Pixel> pixel;  // the same spots' pixels, when measured on a detector; else empty
};

// Spots (indices into LaueSpots) and the reflections they are matched to.
struct SpotMatches {
  std::vector<int> spot;
  std::vector<std::array<int, 3>> hkl;
};

// The spots within `window` (radians) of a reflection of a grain of
// orientation g and strain e: each spot's vector g q turned into the reference
// lattice by I + e, looked up; of two spots on one reflection the nearer stays.
// A vector that is not finite matches nothing.
SpotMatches match_spots(const std::vector<Vec3d>& q, const Mat3d& g, const Mat3d& strain,
                        const ReflectionLookup& lookup, double window);

struct StrainFitOptions {
  double matchAngle = 0.15 * 3.14159265358979323846 / 180;  // radians
  int minimumSpots = 8;                                     // fewer matched spots fix no strain
  int maximumRounds = 10;
  // With the spots' pixels (as many as vectors): the fit on pixel positions
  // after the angles, the detector's tilt for the sample frame. Without one,
  // `tilt` (degrees) turns the lab frame of UB into the sample frame of the vectors.
  const DetectorGeometry* detector = nullptr;
  double tilt = kDefaultSampleTilt;
};

enum class StrainStatus {
  Ok,
  TooFewSpots,   // fewer matched spots than minimumSpots: no strain
  NotConverged,  // the fit did not converge, or the matches did not settle
  Undetermined,  // the spots do not fix every parameter (all on one zone)
};

struct StrainFit {
  StrainStatus status = StrainStatus::TooFewSpots;
  Mat3d orientation{};  // g: the rotation part of the grain, sample -> crystal
  // The orientation matrix UB of the lab frame against the Busing-Levy basis
  // of the reference (determinant 1): q_lab is parallel to UB B0 (h, k, l).
  Mat3d ub{};
  // The deviatoric strain in units of 1e-3, crystal frame (a along x, b in the
  // x-y plane) and sample frame, with their standard deviations.
  Mat3d strainCrystal{}, strainSample{};
  Mat3d deviationCrystal{}, deviationSample{};
  double rmsAngle = 0;  // degrees, between measured and predicted vectors
  double rmsPixel = 0;  // pixels, with a detector
  SpotMatches matches;  // the spots fitted
  int rounds = 0;       // of fitting and matching
  int iterations = 0;   // of the least-squares fits, all rounds
};

// Refines a grain on its spots. `start` holds the spots matched at first (its
// hkl against the reference basis); when it holds fewer than minimumSpots, and
// after each fit, the lookup matches the spots. Without a lookup the start is
// fitted as it is. reference: the reference lattice (Angstrom, the header's
// basis); g: the starting orientation, sample -> crystal.
StrainFit fit_strain(const LaueLattice& reference, const LaueSpots& spots, const Mat3d& g,
                     const SpotMatches& start, const ReflectionLookup& lookup,
                     const StrainFitOptions& options);

}  // namespace pelorin
