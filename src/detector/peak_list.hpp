// Peak lists of a Laue detector: spot positions in pixels with intensities, as
// peak-search files (.dat), files of scattering angles (.cor) or plain CSV.
//
// - .dat: an optional first line of column names, then one spot per line,
//   blank-separated: X Y Itot Isub and shape columns; the intensity is Isub
//   (background-subtracted; Itot when a line holds three values only). Every
//   spot line holds as many values as the first.
// - .cor: a column line naming 2theta, chi, X, Y and I (more columns allowed;
//   without it the first five columns are taken in that order), one spot per
//   line; "# key : value" lines give the calibration, before or after the spots.
// - .csv: X, Y, intensity separated by commas (further columns ignored), an
//   optional first line of column names.
// Lines beginning with '#' are comments in all three; blank lines are passed
// over. A first line whose first field is no number but holds a letter
// ("peak_X", "2theta") is the line of column names.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "detector/calibration_file.hpp"
#include "detector/detector_geometry.hpp"

namespace pelorin {

enum class PeakFormat { Dat, Cor, Csv };

// The format of a file by its extension (.dat, .cor, .csv in any letter
// case); none for other names.
std::optional<PeakFormat> peak_format_of_path(const std::string& path);
// The format named "dat", "cor" or "csv"; none for other names.
std::optional<PeakFormat> peak_format_named(const std::string& name);

struct Peak {
  double x = 0.0;  // pixels
  double y = 0.0;
  double intensity = 0.0;
};

struct PeakList {
  std::vector<Peak> peaks;  // in the order of the file
  // .cor only: each spot's scattering angles as written, and the calibration
  // keys of its comment lines.
  std::vector<ScatteringAngles> angles;
  CalibrationKeys calibration;
};

// Reads a peak list; false with "NAME line N: reason" in error. Reads every
// line of the stream: a file that is not a peak list of the format fails on
// its first line that does not fit.
bool read_peak_list(std::istream& in, const std::string& name, PeakFormat format, PeakList& out,
                    std::string& error);
// The same from a file; "cannot open PATH" when it cannot be opened.
bool read_peak_file(const std::string& path, PeakFormat format, PeakList& out, std::string& error);

// Orders the peaks strongest first; equal intensities keep their order.
void sort_strongest_first(std::vector<Peak>& peaks);

}  // namespace pelorin
