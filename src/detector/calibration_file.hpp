// Detector calibration files (.det) and the calibration comment lines that
// calibration and .cor files carry ("# dd : 70.1").
//
// A .det file's first line holds, separated by commas (blanks around them and
// brackets around the list allowed), dd, xcen, ycen, xbet, xgam, the pixel size
// and optionally the frame size X and Y; later lines are free text, of which
// only a "# kf_direction : ..." line is read (the geometry must be Z>0, the
// detector above the sample).
#pragma once

#include <array>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "detector/detector_geometry.hpp"

namespace pelorin {

// The calibration values found in "# key : value" lines (keys in any letter case).
struct CalibrationKeys {
  std::optional<double> dd, xcen, ycen, xbet, xgam, pixelSize;
  std::optional<std::array<int, 2>> frame;  // "framedim : (2048, 2048)"
  std::string kfDirection;                  // "Z>0"; empty when not given

  // Notes the key of one line; lines of any other form are passed over.
  void read_line(std::string_view line);
  // Whether dd, xcen, ycen, xbet, xgam and the pixel size were all given.
  bool complete() const;
  // Those values (and the frame when given); complete() must hold.
  DetectorCalibration calibration() const;
  // Empty when the geometry is the one supported (Z>0 or not given), else the reason.
  std::string geometry_problem() const;
};

// Reads a .det calibration; false with "NAME line N: reason" in error (the
// calibration must pass calibration_problem).
bool read_calibration(std::istream& in, const std::string& name, DetectorCalibration& out,
                      std::string& error);
// The same from a file; "cannot open PATH" when it cannot be read.
bool read_calibration_file(const std::string& path, DetectorCalibration& out, std::string& error);

// Writes a .det file that read_calibration reads back to the same values:
// the first line, then comment lines with the same values by key. The comment
// (one line, may be empty) comes first among them.
void write_calibration(std::ostream& out, const DetectorCalibration& c, const std::string& comment);
// The same with any lines (written as given, '#' and all) in place of the comment.
void write_calibration(std::ostream& out, const DetectorCalibration& c,
                       const std::vector<std::string>& lines);

}  // namespace pelorin
