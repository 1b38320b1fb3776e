// Synthetic Laue patterns: several strained grains, peak lists strongest first.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/vec3.hpp"
#include "companion/simulate.hpp"
#include "crystal/crystal_model.hpp"
#include "indexing/grain_fit.hpp"

namespace pelorin {

// A reflection that makes spots: its direction in the crystal frame and its indices.
struct LaueReflection {
  std::array<double, 3> direction;  // unit
  std::array<int, kMaxBasis> hkl;   // basisCount of them
  double g;                         // length of the reciprocal vector, 1/Angstrom
  double weight = 1.0;              // |F|^2 of the reflection, relative; 1 when unknown
};

// The reflections up to maxIndex: for a cubic basis every coprime hkl with
// max(|h|, |k|, |l|) <= maxIndex, one of each +- pair; otherwise the members of
// the families, each direction once up to sign.
std::vector<LaueReflection> laue_reflections(const CrystalModel& crystal, int maxIndex);

// A grain's strain: I + e for a random symmetric e whose largest principal
// value is `strain` (radians) in magnitude. No direction u turns further than
// that, as the part of e u perpendicular to u is at most |e u|.
void random_stretch(SimRandom& random, double strain, double stretch[3][3]);

struct LaueGrain {
  double phi1, Phi, phi2;  // Bunge angles, degrees, before the strain
  double strain;           // degrees: no direction of the grain turns further
  int spots = 0;
};

struct LaueSpot {
  Vec3 vector;                       // sample frame
  int grain = 0;                     // from 1; 0 for a random direction
  std::array<int, kMaxBasis> hkl{};  // with the sign of the vector; 0 for a random direction
  double intensity = 0.0;
};

struct SimulatedLauePattern {
  std::vector<LaueGrain> grains;
  std::vector<LaueSpot> spots;  // strongest first
};

// One grain of a pattern: its orientation, its strain as I + e with e
// symmetric, and the share of the light it scatters.
struct LaueGrainState {
  double g[3][3];        // sample to crystal
  double stretch[3][3];  // I + e, crystal frame
  double share;
};

// Draws `grains` grains (the first of random orientation, the others too or
// turned from it by the misorientation), appending each to `drawn`; their
// shares added up in `shares`.
std::vector<LaueGrainState> draw_laue_grains(int grains, const LaueSimulation& laue,
                                             SimRandom& random, std::vector<LaueGrain>& drawn,
                                             double& shares);
// The spots of each grain: its share of `explained`, at least one each.
std::vector<int> spots_per_grain(int explained, const std::vector<LaueGrainState>& state,
                                 double shares);
// The draws that begin a pattern: its grains (appended to `grains`), the
// spots of each and the unexplained spots.
struct LaueDraw {
  std::vector<LaueGrainState> state;
  std::vector<int> counts;
  int unexplained = 0;
};
LaueDraw draw_laue_pattern(const LaueSimulation& laue, SimRandom& random,
                           std::vector<LaueGrain>& grains);
// The grain file's rows of a pattern: pattern, grain, phi1, Phi, phi2, n_spots,
// strain, then each grain's text of `more` when given (",a,b").
void write_grain_rows(std::ostream& out, std::int64_t pattern, const std::vector<LaueGrain>& grains,
                      const std::vector<std::string>& more = {});

// A unit crystal direction t of the grain in the sample frame, turned by its
// strain: g^T (I + e) t, made unit.
std::array<double, 3> strained_direction(const LaueGrainState& grain,
                                         const std::array<double, 3>& t);

SimulatedLauePattern simulate_laue_pattern(const std::vector<LaueReflection>& reflections,
                                           const SimulationOptions& options, SimRandom& random);

// The Laue-mode values of a template: _MaximumVectorsPerPattern V,
// _GrainsPerPattern G and the index N of _GrainSearch, each when present.
struct LaueTemplate {
  std::optional<long long> vectors, grains, maxIndex;
};
// False with the reason when a Laue-mode keyword has no readable value.
bool read_laue_template(const std::vector<std::string>& lines, LaueTemplate& found,
                        std::string& error);

// The template's lines without the Laue-mode sections: the crystal alone.
std::vector<std::string> without_laue_sections(const std::vector<std::string>& lines);

// The header of the output (ending with _PatternData), with the pattern count
// and, when the template has none, _MaximumVectorsPerPattern and _GrainsPerPattern.
std::vector<std::string> laue_header(const std::vector<std::string>& templateLines,
                                     std::int64_t patterns, const LaueTemplate& found, int maxSpots,
                                     int maxGrains);

}  // namespace pelorin
