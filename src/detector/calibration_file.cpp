// Detector calibration files (.det) and calibration comment lines.
#include "detector/calibration_file.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

#include "detector/text_fields.hpp"

namespace pelorin {

namespace {

constexpr int kCalibrationValues = 6;      // dd, xcen, ycen, xbet, xgam, pixel size
constexpr int kWithFrame = 8;              // and the frame's X and Y size
constexpr double kLargestFrame = 1 << 20;  // pixels a side

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A frame size: a whole number of pixels from 1 up, possibly written "2048.0".
bool read_frame_size(std::string_view text, int& size) {
  double v = 0;
  if (!read_real(text, v) || v < 1 || v > kLargestFrame || v != std::floor(v)) return false;
  size = static_cast<int>(v);
  return true;
}

// The fewest digits that read back to the same value, in every locale.
std::string shortest(double v) {
  char text[40];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

}  // namespace

void CalibrationKeys::read_line(std::string_view line) {
  line = trim_blanks(line);
  if (line.empty() || line[0] != '#') return;
  line.remove_prefix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = trim_blanks(line.substr(0, colon));
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (same_key(key, "kf_direction")) {
    kfDirection = std::string(value);
    return;
  }
  if (same_key(key, "framedim")) {
    const auto fields = split_fields(value, " \t,()[]");
    std::array<int, 2> f{};
    if (fields.size() == 2 && read_frame_size(fields[0], f[0]) && read_frame_size(fields[1], f[1]))
      frame = f;
    return;
  }
  const struct {
    const char* key;
    std::optional<double>* field;
  } keys[] = {{"dd", &dd},     {"xcen", &xcen}, {"ycen", &ycen},
              {"xbet", &xbet}, {"xgam", &xgam}, {"pixelsize", &pixelSize}};
  for (const auto& k : keys) {
    if (!same_key(key, k.key)) continue;
    const auto fields = split_fields(value, " \t");
    double v = 0;
    if (!fields.empty() && read_real(fields[0], v)) *k.field = v;
    return;
  }
}

bool CalibrationKeys::complete() const { return dd && xcen && ycen && xbet && xgam && pixelSize; }

DetectorCalibration CalibrationKeys::calibration() const {
  DetectorCalibration c;
  c.dd = *dd;
  c.xcen = *xcen;
  c.ycen = *ycen;
  c.xbet = *xbet;
  c.xgam = *xgam;
  c.pixelSize = *pixelSize;
  if (frame) {
    c.frameWidth = (*frame)[0];
    c.frameHeight = (*frame)[1];
  }
  return c;
}

std::string CalibrationKeys::geometry_problem() const {
  if (kfDirection.empty() || kfDirection == "Z>0") return std::string();
  return "the geometry " + quoted(kfDirection) +
         " is not supported: only Z>0, the detector above the sample";
}

bool read_calibration(std::istream& in, const std::string& name, DetectorCalibration& out,
                      std::string& error) {
  TextLines lines(in, name);
  std::string line;
  if (!lines.next(line)) {
    error =
        name + " is empty: its first line must hold dd, xcen, ycen, xbet, xgam and the pixel size";
    return false;
  }
  const auto fields = split_fields(line, " \t,[]");
  const int n = static_cast<int>(fields.size());
  if (n != kCalibrationValues && n != kWithFrame) {
    error = lines.where() +
            "the first line must hold dd, xcen, ycen, xbet, xgam, the pixel size and optionally "
            "the frame size X, Y separated by commas (" +
            std::to_string(n) + " values found)";
    return false;
  }
  double v[kCalibrationValues];
  for (int i = 0; i < kCalibrationValues; ++i)
    if (!read_real(fields[static_cast<std::size_t>(i)], v[i])) {
      error = lines.where() + quoted(fields[static_cast<std::size_t>(i)]) + " is not a number";
      return false;
    }
  DetectorCalibration c{v[0], v[1], v[2], v[3], v[4], v[5], 0, 0};
  if (n == kWithFrame &&
      (!read_frame_size(fields[6], c.frameWidth) || !read_frame_size(fields[7], c.frameHeight))) {
    error = lines.where() + "the frame size " + quoted(fields[6]) + ", " + quoted(fields[7]) +
            " is not two whole numbers of pixels";
    return false;
  }
  if (const std::string problem = calibration_problem(c); !problem.empty()) {
    error = lines.where() + problem;
    return false;
  }
  CalibrationKeys keys;
  while (lines.next(line)) keys.read_line(line);
  if (lines.failed()) {
    error = "cannot read " + name;
    return false;
  }
  if (n == kCalibrationValues && keys.frame) {
    c.frameWidth = (*keys.frame)[0];
    c.frameHeight = (*keys.frame)[1];
  }
  if (const std::string problem = keys.geometry_problem(); !problem.empty()) {
    error = name + ": " + problem;
    return false;
  }
  out = c;
  return true;
}

bool read_calibration_file(const std::string& path, DetectorCalibration& out, std::string& error) {
  std::ifstream in;
  return open_text_file(path, in, error) && read_calibration(in, path, out, error);
}

void write_calibration(std::ostream& out, const DetectorCalibration& c,
                       const std::string& comment) {
  write_calibration(
      out, c,
      comment.empty() ? std::vector<std::string>{} : std::vector<std::string>{"# " + comment});
}

void write_calibration(std::ostream& out, const DetectorCalibration& c,
                       const std::vector<std::string>& lines) {
  const std::string values[] = {shortest(c.dd),   shortest(c.xcen), shortest(c.ycen),
                                shortest(c.xbet), shortest(c.xgam), shortest(c.pixelSize)};
  for (std::size_t i = 0; i < 6; ++i) out << (i > 0 ? ", " : "") << values[i];
  const bool frame = c.frameWidth > 0 && c.frameHeight > 0;
  if (frame) out << ", " << c.frameWidth << ", " << c.frameHeight;
  out << '\n';
  for (const std::string& line : lines) out << line << '\n';
  const char* keys[] = {"dd", "xcen", "ycen", "xbet", "xgam", "pixelsize"};
  for (std::size_t i = 0; i < 6; ++i) out << "# " << keys[i] << " : " << values[i] << '\n';
  if (frame) out << "# framedim : (" << c.frameWidth << ", " << c.frameHeight << ")\n";
  out << "# kf_direction : Z>0\n";
}

}  // namespace pelorin
