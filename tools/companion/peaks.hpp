// pelorin-peaks: peak lists in detector pixels (.dat, .cor, CSV) and a
// calibration to the patterns of scattering vectors (plane normals) of a .pln.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "detector/detector_geometry.hpp"
#include "detector/peak_list.hpp"

namespace pelorin {

struct PeaksOptions {
  // --det FILE, or --calibration DD,XCEN,YCEN,XBET,XGAM with --pixel-size P
  // [--frame-size NX,NY]; none: each .cor file's own.
  std::string detFile;
  std::optional<DetectorCalibration> calibration;
  // The peak lists, in order: file arguments, --files NAME --first A --last B,
  // or --list FILE.
  std::vector<std::string> files;
  std::string numbered;
  long long first = 0, last = -1;
  std::string listFile;
  std::optional<PeakFormat> type;  // --type; else by each file's extension
  std::string output;              // -o
  std::string header;              // --header
  double tilt = kDefaultSampleTilt;
  bool labFrame = false;  // --frame lab
  int maxSpots = 0;       // --max-spots; 0: all
  int gridColumns = 0;    // --grid, with --step
  double step = 0.0;
};

// Walks the arguments: those not beginning with '-' go to `files`, each
// option of `valued` is given with the value after it to take (false, with
// the reason in error, for a bad value). False with the reason for an option
// of no such name or without its value.
bool walk_arguments(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                    std::vector<std::string>& files,
                    const std::function<bool(const std::string&, const std::string&)>& take,
                    std::string& error);

// The options of the tools that read peak lists with a calibration: --det,
// --calibration, --pixel-size, --frame-size, --type and --tilt.
struct DetectorOptions {
  std::string detFile, calibration, pixelSize, frameSize;
  std::optional<PeakFormat> type;
  double tilt = kDefaultSampleTilt;

  static const std::vector<std::string>& names();
  // Takes one of them with its value; false with the reason for a bad value.
  bool take(const std::string& option, const std::string& value, std::string& error);
  // The calibration of --calibration (none when not given); false with the
  // reason, also when --det is given too.
  bool finish(std::optional<DetectorCalibration>& calibration, std::string& error) const;
};

// Reads the arguments after the program name; false with the reason.
bool parse_peaks_args(const std::vector<std::string>& args, PeaksOptions& options,
                      std::string& error);
std::string peaks_usage();

// A printf-style name with one running number: "%d", "%5d" or "%05d" (a
// width up to 20; "%i" and "%u" alike), "%%" for a percent sign. False with
// the reason for any other conversion, none or more than one.
bool check_numbered_name(const std::string& pattern, std::string& error);
std::string numbered_name(const std::string& pattern, long long n);

// The whole tool: the arguments after the program name; the summary on
// `console`, notes, progress and errors on `notes` (the progress line only
// when `interactive`: rewritten in place on a terminal). Returns the exit
// status: 0 written, 1 a file the run needs (calibration, list, header,
// output) failed, 2 bad arguments.
int run_peaks(const std::vector<std::string>& args, std::ostream& console, std::ostream& notes,
              bool interactive);

}  // namespace pelorin
