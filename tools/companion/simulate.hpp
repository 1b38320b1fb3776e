// Synthetic patterns of known orientation for tests, benchmarks and accuracy tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/vec3.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin {

// Laue mode: several grains per pattern and a peak list of 50 to 300 spots,
// strongest first.
struct LaueSimulation {
  bool on = false;
  int minGrains = 1, maxGrains = 4;
  int minSpots = 50, maxSpots = 300;            // every spot of the pattern
  int minUnexplained = 0, maxUnexplained = 10;  // of them random directions
  // Degrees from the first grain about a random axis; below 0 every grain is random.
  double minMisorientation = -1.0, maxMisorientation = -1.0;
  double minStrain = 0.01, maxStrain = 0.05;  // degrees: the largest turn of a direction
  int maxIndex = 0;                           // 0: the template's _GrainSearch index, else 12
  // A CIF file of the phase: spot intensities with |F|^2 of each direction's
  // first allowed harmonic (radiation "xray", "electron" or "neutron").
  std::string cif, block, radiation = "xray";
  // With a detector (a .det file), the spots it records: predicted inside the
  // energy band (keV), moved by pixelNoise pixels per axis, written as peak
  // lists into peakDir (empty: OUT's name with "_peaks"); every --cif in
  // order, a phase each (grain k takes phase (k - 1) mod their count).
  std::string detector, peakDir;
  double minEnergy = 5.0, maxEnergy = 22.0;
  double pixelNoise = 0.1;
  std::vector<std::string> cifs;
  // With a detector, a lattice strain per grain in place of --strain's: its
  // direct basis is (I + e) A0 (e symmetric, crystal frame), e the one given
  // (e11, e22, e33, e23, e13, e12) for every grain or, with a limit above 0,
  // each component drawn uniform in [-limit, limit]. GRAINS.csv then gives the
  // deviatoric part in the crystal and the sample frame (x 1e-3).
  std::optional<std::array<double, 6>> latticeStrain;
  double latticeStrainLimit = 0.0;
  // Added to dd, xcen, ycen, xbet, xgam in the calibration.det written and the
  // vectors of OUT.pln: the spots are those of the --detector calibration.
  std::optional<std::array<double, 5>> calibrationOffset;
};

// A map: columns x rows patterns row by row, each labelled "x=X y=Y" (step apart); with
// grains, the Voronoi cells of that many random points, each of one random orientation.
struct MapSimulation {
  int columns = 0, rows = 0;  // 0: no map
  double step = 1.0;
  int grains = 0;  // 0: every point of its own orientation
};

struct SimulationOptions {
  std::int64_t patterns = 100;
  int minVectors = 8;
  int maxVectors = 8;
  double sigmaDegrees = 0.5;  // per axis, in the plane perpendicular to the vector
  int outliers = 0;           // vectors replaced by random unit vectors
  std::uint64_t seed = 1;
  LaueSimulation laue;
  MapSimulation map;
};

// Deterministic generator (splitmix64), the same on every platform.
class SimRandom {
 public:
  explicit SimRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  double uniform();   // [0, 1)
  double gaussian();  // standard normal (Box-Muller)
  int below(int n);   // 0 .. n-1

 private:
  std::uint64_t state_;
  bool haveSpare_ = false;
  double spare_ = 0.0;
};

struct SimulatedPattern {
  double phi1, Phi, phi2;  // Bunge angles, degrees
  int trueCount = 0;
  int outlierCount = 0;
  std::vector<Vec3> vectors;  // sample frame, shuffled
};

// The distinct reflection directions of the crystal: every family member,
// parallel normals of different families counted once (up to sign).
std::vector<std::array<double, 3>> distinct_directions(const CrystalModel& crystal);

// A rotation g (sample to crystal) of uniformly random orientation.
void random_rotation(SimRandom& random, double g[3][3]);
// Its Bunge angles in degrees, phi1 and phi2 in [0, 360).
void bunge_degrees(const double g[3][3], double& phi1, double& Phi, double& phi2);
// A uniformly random unit vector.
std::array<double, 3> random_unit(SimRandom& random);
// s (unit) turned by Gaussian noise of sigmaDegrees per axis perpendicular to it.
std::array<double, 3> turned_by_noise(const std::array<double, 3>& s, double sigmaDegrees,
                                      SimRandom& random);

SimulatedPattern simulate_pattern(const std::vector<std::array<double, 3>>& directions,
                                  const SimulationOptions& options, SimRandom& random);
// The same for the orientation g (sample to crystal) instead of a random one.
SimulatedPattern simulate_pattern_for(const double g[3][3],
                                      const std::vector<std::array<double, 3>>& directions,
                                      const SimulationOptions& options, SimRandom& random);

// The grains of a map: each point's grain (row by row) and each grain's orientation g,
// row-major. The grains' points are drawn first, each followed by its orientation. Empty
// for a map without grains.
struct GrainMap {
  std::vector<int> grainOf;
  std::vector<std::array<double, 9>> orientation;
};
GrainMap simulate_grain_map(const MapSimulation& map, SimRandom& random);

// The header line of pattern i (from 1): "Pattern i", or on a map "x=X y=Y".
std::string pattern_label(const SimulationOptions& options, std::int64_t i);

// Reads the command line of pelorin-simulate (arguments after the program name)
// into the three file names (four with --laue) and the options. False with the reason in error
// ("-v 40: at most 32 vectors per pattern") when an option is unknown, lacks its
// value or has a value out of range.
bool parse_simulate_args(const std::vector<std::string>& args, std::vector<std::string>& files,
                         SimulationOptions& options, std::string& error);

// The usage text, with the defaults.
std::string simulate_usage();

// First line of a truth file: records the crystal the patterns were made for.
std::string truth_first_line(const CrystalModel& crystal);

// The crystal fingerprint recorded in a truth file's first line; empty when the
// line has none (truth files written before the fingerprint was recorded).
std::string truth_fingerprint(const std::string& firstLine);

// Whether a line of the template starts with _PatternData, the item that ends
// every header.
bool has_pattern_data(const std::vector<std::string>& templateLines);

// The template's header lines up to and including _PatternData, with the
// _NumberOfPatterns value set to n (the section added when absent).
std::vector<std::string> header_with_pattern_count(const std::vector<std::string>& templateLines,
                                                   std::int64_t n);

}  // namespace pelorin
