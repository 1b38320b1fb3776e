// Peak lists of a Laue detector: .dat, .cor and CSV.
#include "detector/peak_list.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "detector/text_fields.hpp"

namespace pelorin {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The comma-separated fields of a CSV line, blanks at their ends removed;
// empty fields are kept (and refused by the caller).
std::vector<std::string_view> csv_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    out.push_back(trim_blanks(line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string count_of_values(int n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// A first field that is no number and holds a letter ("peak_X", "2theta")
// begins the line of column names.
bool is_column_name(std::string_view field) {
  double value = 0;
  return !read_real(field, value) && std::any_of(field.begin(), field.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
  });
}

// Where each value of a spot line is; -1 for a column the format lacks.
struct Columns {
  int x = 0, y = 1, intensity = 2, twoTheta = -1, chi = -1;
  int needed() const { return 1 + std::max({x, y, intensity, twoTheta, chi}); }
};

constexpr Columns kCorColumns{2, 3, 4, 0, 1};  // 2theta chi X Y I

// The columns that a .cor column line names; false when it lacks X, Y or I.
bool cor_columns(const std::vector<std::string_view>& names, Columns& c) {
  c = Columns{-1, -1, -1, -1, -1};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = lower(names[i]);
    const int at = static_cast<int>(i);
    if (n == "x" && c.x < 0) c.x = at;
    if (n == "y" && c.y < 0) c.y = at;
    if ((n == "i" || n == "intensity") && c.intensity < 0) c.intensity = at;
    if (n == "2theta" && c.twoTheta < 0) c.twoTheta = at;
    if (n == "chi" && c.chi < 0) c.chi = at;
  }
  return c.x >= 0 && c.y >= 0 && c.intensity >= 0;
}

}  // namespace

std::optional<PeakFormat> peak_format_named(const std::string& name) {
  const std::string n = lower(name);
  if (n == "dat") return PeakFormat::Dat;
  if (n == "cor") return PeakFormat::Cor;
  if (n == "csv") return PeakFormat::Csv;
  return std::nullopt;
}

std::optional<PeakFormat> peak_format_of_path(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  return peak_format_named(path.substr(dot + 1));
}

bool read_peak_list(std::istream& in, const std::string& name, PeakFormat format, PeakList& out,
                    std::string& error) {
  PeakList list;
  TextLines lines(in, name);
  Columns columns = format == PeakFormat::Cor ? kCorColumns : Columns{};
  bool firstContent = true;
  int fieldCount = 0;  // of the first spot line
  std::string line;
  while (lines.next(line)) {
    const std::string_view text = trim_blanks(line);
    if (text.empty()) continue;
    if (text[0] == '#') {
      if (format == PeakFormat::Cor) list.calibration.read_line(text);
      continue;
    }
    const std::vector<std::string_view> fields =
        format == PeakFormat::Csv ? csv_fields(text) : split_fields(text, " \t");
    if (firstContent && is_column_name(fields[0])) {
      // The column names.
      firstContent = false;
      if (format == PeakFormat::Cor && !cor_columns(fields, columns)) {
        error = lines.where() + "the column line names no X, Y and I columns";
        return false;
      }
      continue;
    }
    firstContent = false;
    const int n = static_cast<int>(fields.size());
    if (fieldCount == 0) {
      fieldCount = n;
      if (format == PeakFormat::Dat && n >= 4) columns.intensity = 3;  // Isub
      if (n < columns.needed()) {
        error = lines.where() + "a spot line holds " + count_of_values(n) + ", " +
                std::to_string(columns.needed()) + " are needed";
        return false;
      }
    } else if (n != fieldCount) {
      error = lines.where() + "the line holds " + count_of_values(n) + ", the first spot line " +
              std::to_string(fieldCount);
      return false;
    }
    const auto number = [&](int column, double& v) {
      if (column < 0) return true;
      const std::string_view f = fields[static_cast<std::size_t>(column)];
      if (read_real(f, v)) return true;
      error = lines.where() +
              (f.empty() ? std::string("a value is empty") : quoted(f) + " is not a number");
      return false;
    };
    Peak p;
    ScatteringAngles a;
    if (!number(columns.x, p.x) || !number(columns.y, p.y) ||
        !number(columns.intensity, p.intensity) || !number(columns.twoTheta, a.twoTheta) ||
        !number(columns.chi, a.chi))
      return false;
    list.peaks.push_back(p);
    if (columns.twoTheta >= 0 && columns.chi >= 0) list.angles.push_back(a);
  }
  if (lines.failed()) {
    error = "cannot read " + name;
    return false;
  }
  if (const std::string problem = list.calibration.geometry_problem(); !problem.empty()) {
    error = name + ": " + problem;
    return false;
  }
  out = std::move(list);
  return true;
}

bool read_peak_file(const std::string& path, PeakFormat format, PeakList& out, std::string& error) {
  std::ifstream in;
  return open_text_file(path, in, error) && read_peak_list(in, path, format, out, error);
}

void sort_strongest_first(std::vector<Peak>& peaks) {
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& a, const Peak& b) { return a.intensity > b.intensity; });
}

}  // namespace pelorin
