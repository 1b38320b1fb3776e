// Synthetic Laue patterns on a detector: the grains' spots predicted by the
// forward model inside the energy band, pixel noise, unexplained spots at
// random pixels; written as peak lists (.dat) and as the same patterns of
// vectors in a .pln.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "companion/simulate.hpp"
#include "companion/simulate_laue.hpp"
#include "detector/predicted_spots.hpp"

namespace pelorin {

// A phase whose grains make spots: its directions (the orders that reflect)
// and, per direction, the relative |F|^2 of each order (index n - 1; empty: 1
// for every order).
struct DetectorPhase {
  std::string name;  // the CIF file, or "the template"
  std::vector<LaueDirection> directions;
  std::vector<std::vector<double>> weight;
  double weight_of(std::size_t direction, int order) const {
    if (weight.empty()) return 1.0;
    const std::vector<double>& w = weight[direction];
    return order >= 1 && order <= static_cast<int>(w.size())
               ? w[static_cast<std::size_t>(order - 1)]
               : 0.0;
  }
};

// The phase of the template alone: its basis as the lattice (Angstrom), its
// directions up to maxIndex (header_directions), every order allowed, |F|^2 1.
bool template_phase(const CrystalModel& crystal, int maxIndex, DetectorPhase& phase,
                    std::string& error);

struct DetectorSpot {
  Pixel pixel;  // with the noise
  double intensity = 0.0;
  int grain = 0;             // from 1; 0 for an unexplained spot
  std::array<int, 3> hkl{};  // the coprime direction with the sign of q; 0 unexplained
  int order = 0;             // the harmonic that reflects; 0 unexplained
  double energy = 0.0;       // keV; 0 unexplained
};

struct DetectorPattern {
  std::vector<LaueGrain> grains;
  std::vector<DetectorSpot> spots;  // strongest first
  // With a lattice strain: each grain's orientation g (sample -> crystal) and
  // strain e (direct basis (I + e) A0, crystal frame).
  struct Strain {
    Mat3d g, e;
  };
  std::vector<Strain> latticeStrain;
};

// One pattern: grain k (from 1) of phase (k - 1) mod the phase count, its
// spots the strongest of those it makes on the detector, each moved by
// Gaussian noise of `pixelNoise` pixels per axis (kept inside the frame).
DetectorPattern simulate_detector_pattern(const std::vector<SpotPredictor>& phases,
                                          const std::vector<DetectorPhase>& phaseData,
                                          double pixelNoise, const SimulationOptions& options,
                                          SimRandom& random);

// The whole simulation: OUT.pln (the template's header and the patterns as
// vectors of `tilt`'s sample frame), GRAINS.csv, SPOTS.csv (files[1..3]), the
// peak lists DIR/pattern_NNNNNN.dat (DIR = options.laue.peakDir) and
// DIR/calibration.det. The .pln's pattern titles are the peak lists' names as
// pelorin-peaks writes them, and its vectors those of the peak lists' written
// pixels. Messages on `err`; returns the exit status.
int write_detector_simulation(const std::vector<std::string>& templateLines,
                              const std::vector<std::string>& files,
                              const SimulationOptions& options, const CrystalModel& crystal,
                              const DetectorCalibration& calibration,
                              const std::vector<DetectorPhase>& phases, std::ostream& err);

}  // namespace pelorin
