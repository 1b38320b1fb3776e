// pelorin-peaks: peak lists and a calibration to patterns of scattering vectors.
#include "companion/peaks.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/constants.hpp"
#include "companion/replacing_file.hpp"
#include "companion/simulate.hpp"
#include "companion/simulate_laue.hpp"
#include "detector/calibration_file.hpp"
#include "detector/text_fields.hpp"

namespace pelorin {

namespace {

constexpr int kWidestNumber = 20;    // digits of a running number's field
constexpr int kProgressEvery = 100;  // files between two progress lines
constexpr int kLargestSpotCount = 1 << 30;
constexpr long long kMostFiles = 2147483647;  // patterns a header's _NumberOfPatterns counts

bool whole(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// Comma-separated reals, exactly `count` of them.
bool reals(const std::string& text, std::size_t count, std::vector<double>& values) {
  values.clear();
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    double v = 0;
    if (!read_real(trim_blanks(rest.substr(0, comma)), v)) return false;
    values.push_back(v);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return values.size() == count;
}

// The conversion of a numbered name, found by check_numbered_name.
struct Conversion {
  std::size_t start = 0, end = 0;  // of the "%...d" text
  bool zeros = false;
  int width = 0;
};

bool find_conversion(const std::string& pattern, Conversion& c, std::string& error) {
  int found = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    Conversion here;
    here.start = i;
    if (j < pattern.size() && pattern[j] == '0') {
      here.zeros = true;
      ++j;
    }
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) &&
           here.width <= kWidestNumber)
      here.width = 10 * here.width + (pattern[j++] - '0');
    if (j >= pattern.size() || std::string("diu").find(pattern[j]) == std::string::npos ||
        here.width > kWidestNumber) {
      error = "the name " + quoted(pattern) +
              " must hold one %d for the running number (or %0Nd, N up to 20; %% for a %)";
      return false;
    }
    here.end = j + 1;
    c = here;
    ++found;
    i = j;
  }
  if (found != 1) {
    error = "the name " + quoted(pattern) + " must hold one %d for the running number, not " +
            std::to_string(found);
    return false;
  }
  return true;
}

// The name with its %% made single.
std::string literal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

const char* format_name(PeakFormat f) {
  switch (f) {
    case PeakFormat::Dat:
      return "dat";
    case PeakFormat::Cor:
      return "cor";
    case PeakFormat::Csv:
      break;
  }
  return "csv";
}

// The names of the peak lists in order, one at a time (a list file is read as
// it goes: constant memory).
class FileSequence {
 public:
  explicit FileSequence(const PeaksOptions& o) : o_(o) {}

  bool open(std::string& error) {
    if (o_.listFile.empty()) return true;
    if (!open_text_file(o_.listFile, list_, error)) return false;
    // Counted first, for the progress and the header's pattern count.
    std::string name;
    for (count_ = 0; next_listed(name);) ++count_;
    if (list_.bad()) return error = "cannot read " + o_.listFile, false;
    list_.clear();
    list_.seekg(0);
    return true;
  }

  long long count() const {
    if (!o_.listFile.empty()) return count_;
    if (!o_.numbered.empty()) return o_.last - o_.first + 1;
    return static_cast<long long>(o_.files.size());
  }

  bool next(std::string& name) {
    if (!o_.listFile.empty()) return next_listed(name);
    if (!o_.numbered.empty()) {
      if (o_.first + made_ > o_.last) return false;
      name = numbered_name(o_.numbered, o_.first + made_++);
      return true;
    }
    if (made_ >= static_cast<long long>(o_.files.size())) return false;
    name = o_.files[static_cast<std::size_t>(made_++)];
    return true;
  }

 private:
  // The next name of the list file: blank lines and lines beginning with '#' passed over.
  bool next_listed(std::string& name) {
    std::string line;
    while (std::getline(list_, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string_view t = trim_blanks(line);
      if (t.empty() || t[0] == '#') continue;
      name = std::string(t);
      return true;
    }
    return false;
  }

  const PeaksOptions& o_;
  std::ifstream list_;
  long long count_ = 0;
  long long made_ = 0;
};

// The progress line on a terminal, "\r"-rewritten; a note first ends it.
class Progress {
 public:
  Progress(std::ostream& out, bool interactive, long long total)
      : out_(out), interactive_(interactive), total_(total) {}
  void file_done(long long done) {
    if (!interactive_ || (done % kProgressEvery != 0 && done != total_)) return;
    out_ << "\rpelorin-peaks: " << done << " of " << total_ << " files" << std::flush;
    open_ = true;
  }
  void note(const std::string& text) {
    end_line();
    out_ << "pelorin-peaks: " << text << '\n';
  }
  void end_line() {
    if (open_) out_ << '\n';
    open_ = false;
  }

 private:
  std::ostream& out_;
  bool interactive_;
  long long total_;
  bool open_ = false;
};

// The title line of a pattern: its map position (with --grid, as
// "x=X y=Y", the first two numbers for pelorin-export --xy-from-label) and its
// file name, control characters shown as '?'.
std::string title_line(const PeaksOptions& o, long long index, const std::string& name) {
  std::string title;
  if (o.gridColumns > 0) {
    char xy[96];
    std::snprintf(xy, sizeof xy, "x=%.10g y=%.10g ",
                  static_cast<double>(index % o.gridColumns) * o.step,
                  static_cast<double>(index / o.gridColumns) * o.step);
    title = xy;
  }
  for (char c : name) title += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return title;
}

struct Totals {
  long long patterns = 0, spots = 0, empty = 0, cut = 0, outside = 0;
};

// Reads one peak list and writes its pattern; an unreadable file gives an
// empty pattern and a note.
void convert_file(const PeaksOptions& o, long long index, const std::string& name,
                  std::ostream& out, Progress& progress, Totals& totals, int cap, PeakList& list) {
  const long long number = index + 1;
  const auto empty = [&](const std::string& reason) {
    progress.note(reason + ": pattern " + std::to_string(number) + " written empty");
    out << title_line(o, index, name) << "\n0\n";
    ++totals.empty;
  };
  const std::optional<PeakFormat> format = o.type ? o.type : peak_format_of_path(name);
  if (!format) return empty(name + " is not named .dat, .cor or .csv (give --type)");
  std::string error;
  if (!read_peak_file(name, *format, list, error)) return empty(error);
  DetectorCalibration calibration;
  if (o.calibration) {
    calibration = *o.calibration;
  } else if (*format == PeakFormat::Cor && list.calibration.complete()) {
    calibration = list.calibration.calibration();
    if (const std::string problem = calibration_problem(calibration); !problem.empty())
      return empty(name + ": its calibration is not usable: " + problem);
  } else {
    return empty(name +
                 " carries no calibration (dd, xcen, ycen, xbet, xgam, pixelsize): give "
                 "--det or --calibration");
  }
  const DetectorGeometry geometry(calibration, o.tilt);
  long long outside = 0;
  for (const Peak& p : list.peaks) outside += geometry.inside_frame({p.x, p.y}) ? 0 : 1;
  if (outside > 0) {
    progress.note(name + ": " + std::to_string(outside) + " of " +
                  std::to_string(list.peaks.size()) + " spots lie outside the " +
                  std::to_string(calibration.frameWidth) + " x " +
                  std::to_string(calibration.frameHeight) +
                  " frame of the calibration (converted all the same)");
    totals.outside += outside;
  }
  sort_strongest_first(list.peaks);
  if (cap > 0 && static_cast<int>(list.peaks.size()) > cap) {
    list.peaks.resize(static_cast<std::size_t>(cap));
    ++totals.cut;
  }
  out << title_line(o, index, name) << '\n' << list.peaks.size() << '\n';
  char line[96];
  for (const Peak& p : list.peaks) {
    const Vec3d q = o.labFrame ? geometry.q_lab({p.x, p.y}) : geometry.q_sample({p.x, p.y});
    std::snprintf(line, sizeof line, "%11.7f %11.7f %11.7f\n", q[0], q[1], q[2]);
    out << line;
  }
  totals.spots += static_cast<long long>(list.peaks.size());
}

bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::ifstream in;
  if (!open_text_file(path, in, error)) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad()) return error = "cannot read " + path, false;
  return true;
}

// The calibration of --calibration DD,XCEN,YCEN,XBET,XGAM with --pixel-size P
// and optionally --frame-size NX,NY, as given (empty: not given); none when
// --calibration is not. False with the reason.
bool calibration_from_options(const std::string& numbers, const std::string& pixelSize,
                              const std::string& frameSize, std::optional<DetectorCalibration>& out,
                              std::string& error) {
  out.reset();
  if (numbers.empty()) {
    if (!pixelSize.empty() || !frameSize.empty())
      return error = "--pixel-size and --frame-size go with --calibration", false;
    return true;
  }
  std::vector<double> v;
  if (!reals(numbers, 5, v))
    return error = "--calibration " + numbers +
                   ": give dd,xcen,ycen,xbet,xgam (mm, pixels, degrees) separated by commas",
           false;
  double p = 0;
  if (pixelSize.empty() || !read_real(pixelSize, p))
    return error = "--calibration needs --pixel-size P (mm)", false;
  DetectorCalibration c{v[0], v[1], v[2], v[3], v[4], p, 0, 0};
  if (!frameSize.empty()) {
    std::vector<double> f;
    if (!reals(frameSize, 2, f) || f[0] < 1 || f[1] < 1 || f[0] != std::floor(f[0]) ||
        f[1] != std::floor(f[1]) || f[0] > kLargestSpotCount || f[1] > kLargestSpotCount)
      return error = "--frame-size " + frameSize + ": give NX,NY, whole numbers of pixels", false;
    c.frameWidth = static_cast<int>(f[0]);
    c.frameHeight = static_cast<int>(f[1]);
  }
  if (const std::string problem = calibration_problem(c); !problem.empty())
    return error = "--calibration: " + problem, false;
  out = c;
  return true;
}

}  // namespace

bool check_numbered_name(const std::string& pattern, std::string& error) {
  Conversion c;
  return find_conversion(pattern, c, error);
}

std::string numbered_name(const std::string& pattern, long long n) {
  Conversion c;
  std::string error;
  if (!find_conversion(pattern, c, error)) return pattern;
  std::string digits = std::to_string(n < 0 ? -n : n);
  const std::size_t sign = n < 0 ? 1 : 0;
  if (c.zeros && digits.size() + sign < static_cast<std::size_t>(c.width))
    digits.insert(0, static_cast<std::size_t>(c.width) - digits.size() - sign, '0');
  std::string number = (n < 0 ? "-" : "") + digits;
  if (number.size() < static_cast<std::size_t>(c.width))
    number.insert(0, static_cast<std::size_t>(c.width) - number.size(), ' ');
  return literal(pattern.substr(0, c.start)) + number + literal(pattern.substr(c.end));
}

bool walk_arguments(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                    std::vector<std::string>& files,
                    const std::function<bool(const std::string&, const std::string&)>& take,
                    std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
      if (a.size() > 1 && a[0] == '-') return error = "unknown option " + a, false;
      files.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) return error = a + " needs a value", false;
    if (!take(a, args[++i])) return false;
  }
  return true;
}

const std::vector<std::string>& DetectorOptions::names() {
  static const std::vector<std::string> names = {"--det",        "--calibration", "--pixel-size",
                                                 "--frame-size", "--type",        "--tilt"};
  return names;
}

bool DetectorOptions::take(const std::string& a, const std::string& v, std::string& error) {
  const std::string shown = a + " " + v + ": ";
  double x = 0;
  if (a == "--det") {
    detFile = v;
  } else if (a == "--calibration") {
    calibration = v;
  } else if (a == "--pixel-size") {
    pixelSize = v;
  } else if (a == "--frame-size") {
    frameSize = v;
  } else if (a == "--type") {
    type = peak_format_named(v);
    if (!type) return error = shown + "the type is dat, cor or csv", false;
  } else {
    if (!read_real(v, x) || std::fabs(x) > 90)
      return error = shown + "give the sample tilt in degrees, -90 to 90", false;
    tilt = x;
  }
  return true;
}

bool DetectorOptions::finish(std::optional<DetectorCalibration>& out, std::string& error) const {
  if (!detFile.empty() && !calibration.empty())
    return error = "give --det or --calibration, not both", false;
  return calibration_from_options(calibration, pixelSize, frameSize, out, error);
}

bool parse_peaks_args(const std::vector<std::string>& args, PeaksOptions& o, std::string& error) {
  o = PeaksOptions{};
  DetectorOptions detector;
  bool haveFirst = false, haveLast = false, haveStep = false;
  std::vector<std::string> valued = {"--files",  "--first", "--last",      "--list", "-o",
                                     "--header", "--frame", "--max-spots", "--grid", "--step"};
  valued.insert(valued.end(), DetectorOptions::names().begin(), DetectorOptions::names().end());
  const auto take = [&](const std::string& a, const std::string& v) {
    const std::string shown = a + " " + v + ": ";
    long long n = 0;
    double x = 0;
    if (std::find(DetectorOptions::names().begin(), DetectorOptions::names().end(), a) !=
        DetectorOptions::names().end()) {
      return detector.take(a, v, error);
    } else if (a == "--files") {
      if (!check_numbered_name(v, error)) return error = a + ": " + error, false;
      o.numbered = v;
    } else if (a == "--first" || a == "--last") {
      if (!whole(v, n)) return error = shown + "give a whole number", false;
      (a == "--first" ? o.first : o.last) = n;
      (a == "--first" ? haveFirst : haveLast) = true;
    } else if (a == "--list") {
      o.listFile = v;
    } else if (a == "-o") {
      o.output = v;
    } else if (a == "--header") {
      o.header = v;
    } else if (a == "--frame") {
      if (v != "sample" && v != "lab") return error = shown + "the frame is sample or lab", false;
      o.labFrame = v == "lab";
    } else if (a == "--max-spots") {
      if (!whole(v, n) || n < 1 || n > kLargestSpotCount)
        return error = shown + "give a whole number of spots from 1 up", false;
      o.maxSpots = static_cast<int>(n);
    } else if (a == "--grid") {
      if (!whole(v, n) || n < 1 || n > kLargestSpotCount)
        return error = shown + "give the map's columns, a whole number from 1 up", false;
      o.gridColumns = static_cast<int>(n);
    } else {
      if (!read_real(v, x) || x <= 0) return error = shown + "give a step above 0", false;
      o.step = x;
      haveStep = true;
    }
    return true;
  };
  if (!walk_arguments(args, valued, o.files, take, error)) return false;
  o.detFile = detector.detFile;
  o.type = detector.type;
  o.tilt = detector.tilt;
  // The calibration.
  if (!detector.finish(o.calibration, error)) return false;
  if (o.detFile.empty() && !o.calibration && o.type && *o.type != PeakFormat::Cor)
    return error = std::string("--type ") + format_name(*o.type) +
                   ": these files need --det or --calibration (only .cor files carry their own)",
           false;
  // The files.
  const int sources =
      (o.files.empty() ? 0 : 1) + (o.numbered.empty() ? 0 : 1) + (o.listFile.empty() ? 0 : 1);
  if (sources != 1)
    return error =
               "give the peak lists as file names, as --files NAME --first A --last B, or as "
               "--list FILE (one of them)",
           false;
  if (!o.numbered.empty()) {
    if (!haveFirst || !haveLast) return error = "--files needs --first and --last", false;
    if (o.first > o.last) return error = "--first is above --last", false;
    // A pattern count the header can hold (and no overflow of last - first).
    if (static_cast<unsigned long long>(o.last) - static_cast<unsigned long long>(o.first) >=
        static_cast<unsigned long long>(kMostFiles))
      return error = "--first to --last spans more than " + std::to_string(kMostFiles) + " files",
             false;
  } else if (haveFirst || haveLast) {
    return error = "--first and --last go with --files", false;
  }
  if (o.output.empty()) return error = "give the output file: -o OUT", false;
  if ((o.gridColumns > 0) != haveStep) return error = "--grid and --step go together", false;
  return true;
}

std::string peaks_usage() {
  return "usage: pelorin-peaks (--det FILE.det | --calibration DD,XCEN,YCEN,XBET,XGAM\n"
         "                     --pixel-size P [--frame-size NX,NY]) -o OUT [options]\n"
         "                     (PEAKS... | --files NAME --first A --last B | --list FILE)\n"
         "Converts peak lists in detector pixels to scattering vectors (plane normals) and\n"
         "writes them as the patterns of a .pln: per file a title line (the file name), the\n"
         "spot count and the vectors, strongest spot first.\n"
         "  --det FILE.det   the calibration (first line: dd, xcen, ycen, xbet, xgam, pixel size,\n"
         "                   frame size); or --calibration with --pixel-size (mm); without\n"
         "                   either, each .cor file's own calibration\n"
         "  PEAKS...         peak lists: .dat (peak search), .cor or .csv (X, Y, intensity)\n"
         "  --files NAME     a numbered series, NAME holding one %d or %0Nd (scan_%04d.dat),\n"
         "                   numbers --first A to --last B\n"
         "  --list FILE      the file names, one a line\n"
         "  --type T         dat, cor or csv for every file (default: by the extension)\n"
         "  -o OUT           the output file, written whole or not at all\n"
         "  --header H.pln   write the header of H.pln first (up to _PatternData, with the\n"
         "                   pattern count), making a complete .pln; its maximum of vectors\n"
         "                   per pattern (_MaximumVectorsPerPattern, else 32) caps the spots\n"
         "  --tilt DEG       the sample tilt (default 40)\n"
         "  --frame F        sample (default) or lab: the frame of the vectors (lab goes with\n"
         "                   a sample tilt of 0)\n"
         "  --max-spots V    write the strongest V spots of each list at most\n"
         "  --grid C --step S\n"
         "                   map positions: file k (from 0) at x = (k mod C) S, y = (k div C) S,\n"
         "                   written first in the title (\"x=0.5 y=0 scan_0001.dat\") for\n"
         "                   pelorin-export --xy-from-label\n"
         "A file that is missing or cannot be read gives an empty pattern (count 0) and a note.\n";
}

int run_peaks(const std::vector<std::string>& args, std::ostream& console, std::ostream& notes,
              bool interactive) {
  PeaksOptions o;
  std::string error;
  if (!parse_peaks_args(args, o, error)) {
    notes << "pelorin-peaks: " << error << "\n" << peaks_usage();
    return 2;
  }
  if (!o.detFile.empty()) {
    DetectorCalibration c;
    if (!read_calibration_file(o.detFile, c, error)) {
      notes << "pelorin-peaks: " << error << "\n";
      return 1;
    }
    o.calibration = c;
  }
  FileSequence files(o);
  if (!files.open(error)) {
    notes << "pelorin-peaks: " << error << "\n";
    return 1;
  }
  if (files.count() == 0) {
    notes << "pelorin-peaks: the list " << o.listFile << " names no file\n";
    return 1;
  }
  // The header's maximum of vectors per pattern (32 outside Laue mode) caps the spots.
  int cap = o.maxSpots;
  std::vector<std::string> headerLines;
  if (!o.header.empty()) {
    LaueTemplate laue;
    if (read_lines(o.header, headerLines, error) && !has_pattern_data(headerLines))
      error = "the header " + o.header + " has no _PatternData line; it must end with one";
    if (!error.empty() || !read_laue_template(headerLines, laue, error)) {
      notes << "pelorin-peaks: " << error << "\n";
      return 1;
    }
    const long long most = laue.vectors.value_or(kMaxVectors);
    if (most >= 1 && (cap == 0 || most < cap))
      cap = static_cast<int>(std::min<long long>(most, kLargestSpotCount));
  }

  ReplacingFile outFile(o.output);
  std::ostream& out = outFile.out();
  if (!headerLines.empty())
    for (const std::string& l : header_with_pattern_count(headerLines, files.count()))
      out << l << '\n';
  Progress progress(notes, interactive, files.count());
  Totals totals;
  PeakList list;  // reused: its storage stays
  std::string name;
  for (long long index = 0; files.next(name); ++index) {
    convert_file(o, index, name, out, progress, totals, cap, list);
    ++totals.patterns;
    progress.file_done(totals.patterns);
  }
  progress.end_line();
  if (!outFile.commit(error)) {
    notes << "pelorin-peaks: " << error << "\n";
    return 1;
  }
  if (totals.cut > 0)
    notes << "pelorin-peaks: " << totals.cut << " pattern" << (totals.cut == 1 ? "" : "s")
          << " held more than " << cap << " spots: the strongest " << cap << " were written\n";
  console << "pelorin-peaks: " << totals.patterns
          << (totals.patterns == 1 ? " pattern, " : " patterns, ") << totals.spots
          << (totals.spots == 1 ? " spot" : " spots") << " written to " << o.output;
  if (totals.empty > 0) console << " (" << totals.empty << " empty: see the notes)";
  console << "\n";
  return 0;
}

}  // namespace pelorin
