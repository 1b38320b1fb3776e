// pelorin-calibrate: the detector calibration refined on peak lists of a
// strain-free reference crystal of known lattice (germanium, silicon).
//
// The spots of each pattern are indexed first by Laue mode's grain search on
// the vectors of the starting calibration (with windows wide enough for its
// errors); then the five numbers dd, xcen, ycen, xbet, xgam and each
// pattern's orientation are fitted by least squares on the pixel positions
// (Levenberg-Marquardt, the lattice held at its reference shape), the spots
// are matched again with the improved geometry, and so on until the matches
// stay the same.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "detector/detector_geometry.hpp"
#include "detector/peak_list.hpp"
#include "indexing/strain_fit.hpp"

namespace pelorin {

// One peak list of the reference crystal.
struct CalibrationPattern {
  std::string name;
  std::vector<Pixel> pixels;  // strongest first
};

struct CalibrationSettings {
  double tilt = kDefaultSampleTilt;  // degrees
  // Degrees: the grain search on the starting calibration explains a spot
  // this close to a reflection and pairs spots within this angle (and twice
  // it) of a table angle; wide enough for a start off by 1 mm, 20 pixels and
  // half a degree.
  double startWindow = 0.5;
  // The highest index of that first search (its chance test counts the
  // reflections within the wide window); later matches take the header's.
  int startIndex = 6;
  int maximumRounds = 20;
  int minimumSpots = 8;  // of a pattern, for it to count
};

enum class CalibrationStatus {
  Ok,
  Unusable,        // the starting calibration or the crystal's basis cannot be used
  NothingIndexed,  // no pattern gave a grain of minimumSpots spots
  NotConverged,    // the fit or the matches did not settle
  Undetermined,    // the spots do not fix every number (too few, or too close together)
};

struct PatternCalibration {
  bool used = false;    // indexed and fitted
  Mat3d orientation{};  // g, sample -> crystal
  SpotMatches matches;  // spots (indices into the pattern's pixels) and their hkl
  double rmsPixel = 0;
};

struct CalibrationResult {
  CalibrationStatus status = CalibrationStatus::NothingIndexed;
  DetectorCalibration calibration;
  // Standard deviations of dd (mm), xcen, ycen (pixels), xbet, xgam (degrees).
  std::array<double, 5> deviation{};
  std::vector<PatternCalibration> patterns;
  int spots = 0;        // fitted, all patterns
  double rmsPixel = 0;  // root mean square distance, pixels
  int rounds = 0;
};

// Calibrates on the patterns from `start`. The crystal and settings are a
// Laue-mode header's (its basis the reference lattice, its families and
// _GrainSearch the search's).
CalibrationResult calibrate_detector(const CrystalModel& crystal, const RunSettings& settings,
                                     const std::vector<CalibrationPattern>& patterns,
                                     const DetectorCalibration& start,
                                     const CalibrationSettings& calibrationSettings = {});

struct CalibrateOptions {
  std::string header;  // --header FILE.pln
  std::string cif;     // --cif FILE.cif (a build with gemmi)
  // --det FILE, or --calibration DD,XCEN,YCEN,XBET,XGAM with --pixel-size P
  // [--frame-size NX,NY]; none: the first .cor file's own.
  std::string detFile;
  std::optional<DetectorCalibration> calibration;
  std::vector<std::string> files;  // peak lists
  std::optional<PeakFormat> type;
  std::string output;  // -o OUT.det
  double tilt = kDefaultSampleTilt;
};

// Reads the arguments after the program name; false with the reason.
bool parse_calibrate_args(const std::vector<std::string>& args, CalibrateOptions& options,
                          std::string& error);
std::string calibrate_usage();

// Makes a Laue-mode header of a CIF file (the header tool's, where gemmi is
// built); false with the reason.
using CifToHeader =
    std::function<bool(const std::string& cif, std::string& header, std::string& error)>;

// The whole tool: the arguments after the program name; the summary on
// `console`, errors on `notes`. Returns the exit status: 0 written, 1 a file
// could not be read or written or the calibration did not succeed, 2 bad
// arguments. Without cifToHeader, --cif is refused.
int run_calibrate(const std::vector<std::string>& args, std::ostream& console, std::ostream& notes,
                  const CifToHeader& cifToHeader = nullptr);

}  // namespace pelorin
