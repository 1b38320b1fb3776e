// Laue mode: the reflections that explain measured vectors, a rotation fitted
// to them in double precision, and the chance that a grain's matches are luck.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/constants.hpp"
#include "common/run_settings.hpp"
#include "common/vec3d.hpp"
#include "crystal/crystal_model.hpp"
#include "crystal/lattice_directions.hpp"

namespace pelorin {

// Unit directions of the reflections that explain vectors, both signs, sorted
// by their z component for the lookup, with their Miller indices (one per
// basis vector).
struct ExplainingReflections {
  std::vector<Vec3d> direction;
  std::vector<std::array<int, kMaxBasis>> hkl;
  std::vector<int> largestIndex;  // per direction: its largest index in magnitude
  int indexCount = 3;
  // A grid over the (y, z) components: cell (iy, iz) lists the directions whose
  // y and z fall in it, in the order above.
  double cellSize = 0;
  int cells = 0;               // per side
  std::vector<int> cellStart;  // cells * cells + 1 offsets into cellEntries
  std::vector<int> cellEntries;
  // The grid row or column of a component x.
  int bin(double x) const {
    return std::clamp(static_cast<int>(std::floor((x + 1) / cellSize)), 0, cells - 1);
  }

  // The reflection nearest to the unit vector u within maxAngle (radians,
  // whose cosine is cosLimit), or -1; its cosine with u in cosine.
  int nearest(const Vec3d& u, double maxAngle, double cosLimit, double& cosine) const;
  int nearest(const Vec3d& u, double maxAngle, double& cosine) const {
    return nearest(u, maxAngle, std::cos(maxAngle), cosine);
  }
  // Per index cut m (from 0 to the largest index): the fraction of the
  // sphere within `angle` of a reflection of no index above m (the caps'
  // areas added up, at most 1).
  std::vector<double> covered_fractions(double angle) const;
};

// For a cubic basis (three perpendicular basis vectors of equal length) every
// coprime hkl with no index above the settings' maximum; otherwise the
// members of the header's families. Needs the built crystal model.
ExplainingReflections make_explaining_reflections(const CrystalModel& crystal,
                                                  const RunSettings& settings);

// The reflections of Laue mode's search: those that explain vectors and, for
// a cubic basis whose N is below the largest index a header may give, every
// hkl up to that index (empty otherwise), by which the spots of index above N
// of a grain kept are recognised. Built once per run, shared by the searches.
struct LaueReflections {
  ExplainingReflections explaining;
  ExplainingReflections beyond;
};
LaueReflections make_laue_reflections(const CrystalModel& crystal, const RunSettings& settings);

// The rotation R (sample -> crystal) maximising the sum of t . (R m) over the
// pairs (Horn's unit quaternion, with a Jacobi eigen solver), in double
// precision.
Mat3d fit_rotation(const std::vector<Vec3d>& measured, const std::vector<Vec3d>& target);
// The same with a weight per pair: the sum of w t . (R m) is maximised.
Mat3d fit_rotation(const std::vector<Vec3d>& measured, const std::vector<Vec3d>& target,
                   const std::vector<double>& weight);

// The probability of k or more successes in n trials of probability p.
double binomial_tail(int n, int k, double p);

// One test of a grain's chance: its matches to reflections of no index above
// a cut, and the fraction of the sphere within the tolerance of those
// reflections (covered_fractions).
struct ChanceCut {
  int matches;
  double fraction;
};

// The chance test of a grain that explains vectors left of a pattern, against
// the null hypothesis that they lie at random to its orientation: for each
// cut, the binomial tail of its matches among the vectors, a vector matching
// with the cut's probability. The two vectors an orientation is built from
// match by construction and count in neither. Strong Laue spots are of low
// index, so a real grain stands out most at a low cut, chance matches at high
// indices, where most reflections lie. Returns the smallest tail times the
// number of cuts (a union bound over them).
double grain_chance(int vectors, const std::vector<ChanceCut>& cuts);

}  // namespace pelorin
