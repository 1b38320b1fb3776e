// The Laue forward model: for an orientation, the spots that the reflections
// of a lattice make on the detector with an energy inside the band of a white
// beam, with their pixels, energies, indices and scattering vectors.
//
// A direction of reflecting planes (a coprime hkl, up to sign) makes a spot
// when some order n that it allows reflects at an energy inside the band: at
// the Bragg angle theta of the direction, order n reflects the wavelength
// lambda = 2 (d / n) sin(theta), E = hc / lambda = n E1 with
// E1 = hc |B0 hkl| / (2 sin(theta)); all its orders fall on the same pixel.
//
// Use (the grain test predicts spots for many orientations per pattern):
//   const LaueLattice lattice = ...;                  // lattice_of(crystal, ...)
//   SpotPredictor predictor(coprime_directions(lattice, 6, conditions),
//                           DetectorGeometry(calibration, tilt), EnergyBand{5, 22});
//   std::vector<PredictedSpot> spots;                 // reused: no allocation per call
//   for (const Mat3d& g : orientations) predictor.predict(g, spots);
// A call costs 15 to 30 ns per direction on one core (bench/micro_bench.cpp,
// BM_PredictSpots: 27 us for the 865 directions of index 6, 140 us for the
// 8353 of index 13).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vec3d.hpp"
#include "crystal/crystal_model.hpp"
#include "crystal/reflection_conditions.hpp"
#include "detector/detector_geometry.hpp"

namespace pelorin {

constexpr double kHcKeVAngstrom = 12.398;  // E (keV) = 12.398 / lambda (Angstrom)
constexpr int kHighestLaueOrder = 64;      // harmonic orders held per direction

// The energy band of the white beam, keV.
struct EnergyBand {
  double min = 5.0;
  double max = 22.0;
};

// Empty when the band can be used (finite, 0 < min < max), else the reason.
std::string energy_band_problem(const EnergyBand& band);

// A reference lattice: its direct basis a, b, c as the columns of `direct`
// (Angstrom, the crystal frame of the header) and the reciprocal basis B0,
// columns a*, b*, c* (no factor 2 pi: |B0 hkl| = 1 / d).
struct LaueLattice {
  Mat3d direct{};
  Mat3d reciprocal{};
};

// The lattice of direct basis columns a, b, c (right- or left-handed, not flat).
LaueLattice lattice_from_basis(const Mat3d& direct);

// The lattice of a header's basis: a, b, c of three basis vectors, or a1, a2
// and c of a four-index basis (a1, a2, a3 = -(a1 + a2), c), whose hkil are
// then read as h k l. False with the reason for other bases.
bool lattice_of(const CrystalModel& crystal, LaueLattice& lattice, std::string& error);

// One direction of reflecting planes and the orders that reflect.
struct LaueDirection {
  Vec3d normal{};                 // unit, crystal frame: B0 hkl / |B0 hkl|
  double reciprocalLength = 0.0;  // |B0 hkl| of the coprime hkl: 1 / d, 1/Angstrom
  std::array<int, 3> hkl{};       // coprime, one of +-hkl
  std::uint64_t orders = 0;       // bit n - 1 set: order n reflects (1 to kHighestLaueOrder)
};

// The orders of a coprime hkl that the conditions allow: the multiples of its
// harmonic step that are also multiples of `multipleOf`.
std::uint64_t allowed_orders(const ReflectionConditions& conditions, const std::array<int, 3>& hkl,
                             int multipleOf = 1);

// Every coprime hkl with no index above maxIndex in magnitude (one of each +-
// pair), with the orders the conditions allow; directions with none are left out.
std::vector<LaueDirection> coprime_directions(const LaueLattice& lattice, int maxIndex,
                                              const ReflectionConditions& conditions);

// The directions of given reflections (family members, any hkl but 000): each
// hkl = m c, c coprime, gives the direction c with the orders that are
// multiples of m and that the conditions allow; a direction given more than
// once (or with opposite signs) is listed once with the orders of all.
std::vector<LaueDirection> directions_of(const LaueLattice& lattice,
                                         const std::vector<std::array<int, 3>>& hkls,
                                         const ReflectionConditions& conditions);

// The directions of a header's crystal (built model): for a cubic basis every
// coprime hkl up to maxIndex, otherwise the members of its families with
// their harmonics (directions_of). False with the reason when the basis has no
// lattice (lattice_of).
bool header_directions(const CrystalModel& crystal, int maxIndex,
                       const ReflectionConditions& conditions, std::vector<LaueDirection>& out,
                       std::string& error);

struct PredictedSpot {
  Pixel pixel;
  double energy = 0.0;       // keV, of the lowest order inside the band
  int order = 0;             // that order n: the planes n hkl reflect
  std::array<int, 3> hkl{};  // the coprime direction, with the sign of q
  Vec3d q{};                 // unit scattering vector in the frame of the orientation
  int direction = 0;         // its index in the predictor's directions
};

// The spots of orientations on one detector, for one list of directions.
class SpotPredictor {
 public:
  SpotPredictor(std::vector<LaueDirection> directions, const DetectorGeometry& geometry,
                const EnergyBand& band);

  // The spots of orientation g (a rotation taking directions of the vectors'
  // frame to the crystal frame: the sample frame of the geometry's tilt, the
  // lab frame for tilt 0), in the order of the directions. `spots` is cleared
  // first; its storage is reused.
  void predict(const Mat3d& g, std::vector<PredictedSpot>& spots) const;
  std::vector<PredictedSpot> predict(const Mat3d& g) const;

  const std::vector<LaueDirection>& directions() const { return directions_; }
  const DetectorGeometry& geometry() const { return geometry_; }
  const EnergyBand& band() const { return band_; }

 private:
  std::vector<LaueDirection> directions_;
  std::vector<double> energyFactor_;  // hc |B0 hkl| / 2: E1 = factor / sin(theta)
  DetectorGeometry geometry_;
  EnergyBand band_;
};

}  // namespace pelorin
