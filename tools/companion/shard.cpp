// Splitting a .pln file into shards and merging the shards' result files.
#include "companion/shard.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/layout.hpp"
#include "companion/fnv1a.hpp"
#include "companion/replacing_file.hpp"
#include "crystal/crystal_model.hpp"
#include "input/load_header.hpp"
#include "input/pattern.hpp"
#include "input/pattern_reader.hpp"
#include "output/laue_file.hpp"
#include "output/result_file.hpp"

namespace fs = std::filesystem;

namespace pelorin {

namespace {

constexpr std::size_t kResultLineLength = 56;
constexpr std::size_t kLaueResultLineLength = 64;  // a grain's line
// Bytes read from a file at a time: the tools hold no more of a file than this.
constexpr std::size_t kChunk = 1 << 16;

std::vector<std::string> read_lines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A file's bytes as the reader would see them with every line end made LF: a
// CR before LF (or at the very end) is dropped and a last line without its
// end gets one. The raw bytes' checksum and count are kept on the way, so a
// single pass reads and fingerprints the file.
class LineEndFilter : public std::streambuf {
 public:
  explicit LineEndFilter(std::istream& source) : source_(source) {}
  std::uintmax_t raw_size() const { return rawSize_; }
  std::string raw_checksum() const { return rawHash_.hex(); }
  // Reads what is left, for the checksum; false when the source failed.
  bool drain() {
    while (!traits_type::eq_int_type(sbumpc(), traits_type::eof())) {
    }
    return !source_.bad();
  }

 protected:
  int_type underflow() override {
    std::size_t n = 0;
    const auto emit = [&](char c) {
      out_[n++] = c;
      last_ = c;
    };
    while (n == 0 && !ended_) {
      source_.read(raw_.data(), static_cast<std::streamsize>(raw_.size()));
      const auto got = static_cast<std::size_t>(source_.gcount());
      rawHash_.add(std::string_view(raw_.data(), got));
      rawSize_ += got;
      if (got == 0) {
        ended_ = true;
        if (last_ != '\n' && last_ != '\0') emit('\n');
        break;
      }
      for (std::size_t i = 0; i < got; ++i) {
        const char c = raw_[i];
        if (pendingCr_) {
          pendingCr_ = false;
          if (c != '\n') emit('\r');
        }
        if (c == '\r')
          pendingCr_ = true;
        else
          emit(c);
      }
    }
    if (n == 0) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::istream& source_;
  std::vector<char> raw_ = std::vector<char>(kChunk);
  std::vector<char> out_ = std::vector<char>(kChunk + 1);  // a CR held back from the chunk before
  bool pendingCr_ = false;
  bool ended_ = false;
  char last_ = '\0';  // nothing emitted yet
  Fnv1a rawHash_;
  std::uintmax_t rawSize_ = 0;
};

// 64-bit FNV-1a of a file's bytes, in hexadecimal, and its size, read in
// chunks; false when the file cannot be read.
bool file_checksum(const std::string& path, std::string& sum, std::uintmax_t& size) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Fnv1a h;
  size = 0;
  std::vector<char> chunk(kChunk);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    h.add(std::string_view(chunk.data(), got));
    size += got;
  }
  sum = h.hex();
  return !in.bad();
}

// An output whose bytes are checksummed as they are written: ties the
// manifest to the shards.
class SummedOutput {
 public:
  explicit SummedOutput(std::ostream& out) : out_(out) {}
  SummedOutput& operator<<(std::string_view text) {
    out_ << text;
    hash_.add(text);
    return *this;
  }
  std::string checksum() const { return hash_.hex(); }

 private:
  std::ostream& out_;
  Fnv1a hash_;
};

struct ManifestShard {
  std::string name;  // without its folder: the shards lie beside the manifest
  std::int64_t patterns = 0;
  std::string checksum;
};

struct Manifest {
  std::uintmax_t inputSize = 0;
  std::string inputChecksum;
  std::int64_t total = 0;
  std::vector<ManifestShard> shards;
};

// Reads the header of `text` as the program does; the line after _PatternData
// is returned in headerEnd, the settings in `settings` and the number of
// Miller indices in basisCount.
bool read_header(const std::string& name, FreeFormatReader& reader, RunSettings& settings,
                 std::size_t& headerEnd, std::string& error, int* basisCount = nullptr) {
  CrystalModel crystal;
  try {
    read_header_silently(reader, name, settings, crystal);
  } catch (const FatalError& e) {
    error = "the header of " + name + " is not valid: " + e.what();
    return false;
  }
  headerEnd = reader.next_line_number();
  if (basisCount != nullptr) *basisCount = crystal.basisCount;
  return true;
}

// The next pattern as a run of the header's mode reads it: Laue mode takes up
// to the header's maximum of vectors, the other mode 32.
class PatternReading {
 public:
  explicit PatternReading(const RunSettings& settings) : settings_(settings) {}
  // False at the end of the data; throws FatalError as the program's reader.
  // The vectors of the other mode are left as written.
  bool read(FreeFormatReader& reader, std::size_t* countEnd = nullptr) {
    ++number_;
    const ReadStatus status =
        settings_.laueMode
            ? read_laue_pattern(reader, laue_, settings_.maximumVectors, number_, countEnd)
            : read_written_pattern(reader, pattern_, countEnd);
    return status == ReadStatus::kRead;
  }
  int count_as_read() const {
    return settings_.laueMode ? laue_.countAsRead : pattern_.countAsRead;
  }
  // Laue mode: the vectors after the header's maximum, which a run leaves out.
  int left_out() const { return settings_.laueMode ? laue_.leftOut : 0; }
  // The vectors with a direction, as the result line counts them.
  int directions() {
    if (settings_.laueMode) return static_cast<int>(laue_.vectors.size());
    scale_pattern(pattern_);
    return pattern_.vectorCount;
  }

 private:
  const RunSettings& settings_;
  std::int64_t number_ = 0;  // of the pattern read last, counted from 1
  Pattern pattern_;
  LauePattern laue_;
};

fs::path folder_of(const std::string& input) {
  const fs::path dir = fs::path(input).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A file listed in the manifest, in the input's folder.
std::string beside(const std::string& input, const std::string& file) {
  return (fs::path(input).parent_path() / file).string();
}

// The eight header lines of a run of `shard`: its title names the shard (with
// whatever folder it was given), the others are fixed.
bool is_header_of(const std::vector<std::string>& lines, const std::string& shard, bool laue) {
  std::ostringstream expected;
  if (laue)
    write_laue_result_header(expected, shard);
  else
    write_result_header(expected, shard);
  std::istringstream text(expected.str());
  const std::vector<std::string> header = read_lines(text);
  const std::string title = " Pelorin : Solutions for ";
  for (int l = 0; l < kResultHeaderLines; ++l) {
    const std::string& line = lines[static_cast<std::size_t>(l)];
    const bool same =
        l == 3 ? line.compare(0, title.size(), title) == 0 &&
                     fs::path(line.substr(title.size())).filename() == fs::path(shard).filename()
               : line == header[static_cast<std::size_t>(l)];
    if (!same) return false;
  }
  return true;
}

// "<stem>.shard<digits>.pln", its result "<stem>.shard<digits>_pln.res", its
// spot and grain files "<stem>.shard<digits>_pln.spots" and "..._pln.grains" or
// the log the recipes keep of its run, "<stem>.shard<digits>.pln.log".
bool is_shard_file(const std::string& file, const std::string& stem) {
  const std::string prefix = stem + ".shard";
  if (file.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t p = prefix.size();
  const std::size_t digits = p;
  while (p < file.size() && file[p] >= '0' && file[p] <= '9') ++p;
  if (p - digits < 3) return false;
  const std::string rest = file.substr(p);
  return rest == ".pln" || rest == "_pln.res" || rest == "_pln.spots" || rest == "_pln.grains" ||
         rest == ".pln.log";
}

// Removes the shards, their results, spot and grain files and logs and the manifest of an earlier
// split of `input`; returns the number of shard files removed.
int remove_earlier_split(const std::string& input) {
  const std::string stem = fs::path(input).stem().string();
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder_of(input), ec))
    if (is_shard_file(entry.path().filename().string(), stem)) found.push_back(entry.path());
  int removed = 0;
  for (const fs::path& p : found) removed += fs::remove(p, ec) ? 1 : 0;
  fs::remove(manifest_name(input), ec);
  return removed;
}

bool write_manifest(const std::string& input, const Manifest& m, std::string& error) {
  ReplacingFile file(manifest_name(input));
  std::ostream& out = file.out();
  out << "# pelorin-shard manifest: the shards of " << fs::path(input).filename().string()
      << " that \"pelorin-shard merge\" expects\n";
  out << "input-size " << m.inputSize << "\ninput-checksum " << m.inputChecksum << "\n";
  out << "patterns " << m.total << "\nshards " << m.shards.size() << "\n";
  for (const ManifestShard& s : m.shards)
    out << "shard " << s.patterns << ' ' << s.checksum << ' ' << s.name << "\n";
  return file.commit(error);
}

bool read_manifest(const std::string& input, Manifest& m, std::string& error) {
  const std::string name = manifest_name(input);
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    error = "no manifest " + name + ": split " + input + " first (pelorin-shard split)";
    return false;
  }
  std::size_t expected = 0;
  for (const std::string& line : read_lines(in)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key.empty() || key[0] == '#') continue;
    if (key == "input-size")
      fields >> m.inputSize;
    else if (key == "input-checksum")
      fields >> m.inputChecksum;
    else if (key == "patterns")
      fields >> m.total;
    else if (key == "shards")
      fields >> expected;
    else if (key == "shard") {
      ManifestShard s;
      fields >> s.patterns >> s.checksum >> std::ws;
      std::getline(fields, s.name);  // the rest of the line: a name may hold blanks
      m.shards.push_back(s);
    }
    if (fields.fail()) {
      error = name + " is not a valid manifest (line \"" + line + "\")";
      return false;
    }
  }
  if (m.shards.empty() || m.shards.size() != expected) {
    error = name + " is not a valid manifest (it lists " + std::to_string(m.shards.size()) +
            " of " + std::to_string(expected) + " shards)";
    return false;
  }
  return true;
}

// The merged files, written as the shards are read.
struct MergedFiles {
  std::ostream& result;
  std::ostream* spots = nullptr;   // Laue mode's spot file
  std::ostream* grains = nullptr;  // and grain file
  std::int64_t written = 0;        // patterns written so far
};

bool next_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A result line's pattern number (its first 11 columns) replaced by `number`.
std::string renumbered(const std::string& line, std::int64_t number) {
  return ' ' + fmt_int(number, 10) + line.substr(11) + '\n';
}

// The result lines of Laue mode's pattern j, whose vectors with a direction
// are `all`: the unsolved line, or grain lines numbered from 1 (their number in
// grains), each written renumbered. `line` holds the first and is left holding
// the line after them (`more` false at the end of the file).
bool take_laue_lines(std::istream& res, std::string& line, bool& more, std::int64_t j, int all,
                     const MergedFiles& out, int maximumGrains, int& grains) {
  const std::string number = fmt_int(j, 10);
  grains = 0;
  if (!more || line.size() < 11 || line.substr(1, 10) != number) return false;
  if (line.size() == kResultLineLength) {
    // The unsolved line, as the run writes it for this count.
    std::ostringstream unsolved;
    LaueResult none;
    none.pattern = j;
    none.all = all;
    write_laue_result_lines(unsolved, none);
    if (line + '\n' != unsolved.str()) return false;
    out.result << renumbered(line, out.written + 1);
    more = next_line(res, line);
    return true;
  }
  for (; more && line.size() > 11 && line.substr(1, 10) == number; more = next_line(res, line)) {
    if (line.size() != kLaueResultLineLength || line.substr(11, 6) != fmt_int(++grains, 6) ||
        grains > maximumGrains || line.substr(51, 4) != fmt_int(all, 4))
      return false;
    out.result << renumbered(line, out.written + 1);
  }
  return true;
}

// The lines of pattern j in a spot file (one per vector in the file) or a
// grain file (one per grain): `count` of them, numbered from 1 after the
// pattern, each written to `to` with the pattern renumbered to `renumber`.
bool take_numbered_lines(std::istream& in, std::int64_t j, int count, std::ostream& to,
                         std::int64_t renumber) {
  const std::string number = std::to_string(j) + ' ';
  std::string line;
  for (int k = 1; k <= count; ++k) {
    const std::string head = number + std::to_string(k) + ' ';
    if (!next_line(in, line) || line.compare(0, head.size(), head) != 0) return false;
    to << renumber << line.substr(number.size() - 1) << '\n';
  }
  return true;
}

// The spot lines of pattern j: the line on the vectors left out, when the run
// left some out, then a line per vector searched.
bool take_spot_lines(std::istream& spots, std::int64_t j, const PatternReading& pattern,
                     const MergedFiles& out) {
  const int leftOut = pattern.left_out();
  const int searched = std::max(pattern.count_as_read(), 0) - leftOut;
  if (leftOut > 0) {
    std::string line;
    if (!next_line(spots, line) || line != left_out_line(j, leftOut, searched)) return false;
    *out.spots << left_out_line(out.written + 1, leftOut, searched) << '\n';
  }
  return take_numbered_lines(spots, j, searched, *out.spots, out.written + 1);
}

// Opens a side file of Laue mode's shard (what: "spot" or "grain") and checks
// its two header lines against those `header` writes.
bool open_shard_side_file(const std::string& shard, const std::string& what,
                          const std::string& name, const std::string& header, std::ifstream& in,
                          const std::string& label, std::string& error) {
  in.open(name, std::ios::binary);
  if (!in) {
    error = label + "its " + what + " file " + name + " is missing; run pelorin on the shard";
    return false;
  }
  std::istringstream expected(header);
  const std::string title = header.substr(0, header.find(" for ") + 5);
  std::string line, wanted;
  for (int l = 0; l < 2; ++l) {
    std::getline(expected, wanted);
    const bool same =
        next_line(in, line) &&
        (l == 0 ? line.compare(0, title.size(), title) == 0 &&
                      fs::path(line.substr(title.size())).filename() == fs::path(shard).filename()
                : line == wanted);
    if (!same) {
      error = label + "its " + what + " file " + name + " is not a " + what +
              " file of this shard; run pelorin on the shard again";
      return false;
    }
  }
  return true;
}

// Opens the spot and grain files of Laue mode's shard.
bool open_shard_laue_files(const std::string& shard, int basisCount, std::ifstream& spots,
                           std::ifstream& grains, const std::string& label, std::string& error) {
  const std::string result = result_file_name(shard);
  std::ostringstream spotHeader, grainHeader;
  write_spot_header(spotHeader, shard, basisCount);
  write_grain_header(grainHeader, shard);
  return open_shard_side_file(shard, "spot", spot_file_name(result), spotHeader.str(), spots, label,
                              error) &&
         open_shard_side_file(shard, "grain", grain_file_name(result), grainHeader.str(), grains,
                              label, error);
}

// Writes the result lines of shard k to `out`, renumbered after the patterns
// written before them, checking that they are the complete result of this very
// shard file. The result is read twice, a line at a time: first its length,
// then its lines beside the shard's patterns. In Laue mode the shard's spot
// file is taken beside them.
bool take_shard_result(const std::string& input, int k, const ManifestShard& s, MergedFiles& out,
                       std::string& error) {
  const std::string shard = beside(input, s.name);
  const std::string label = "shard " + std::to_string(k) + " (" + shard + "): ";
  std::string sum;
  std::uintmax_t size = 0;
  if (!file_checksum(shard, sum, size) || sum != s.checksum) {
    error = label + "the shard file is missing or not the one this split wrote; split again";
    return false;
  }
  std::ifstream text(shard, std::ios::binary);
  FreeFormatReader reader(text);
  RunSettings settings;
  std::size_t headerEnd = 0;
  int basisCount = 3;
  if (!read_header(shard, reader, settings, headerEnd, error, &basisCount)) return false;
  const bool laue = settings.laueMode;
  if (laue != (out.spots != nullptr)) {
    error = label + "the shard file is missing or not the one this split wrote; split again";
    return false;
  }

  const std::string resultName = result_file_name(shard);
  std::ifstream res(resultName, std::ios::binary);
  if (!res) {
    error = label + "its result " + resultName + " is missing; run pelorin on the shard";
    return false;
  }
  // Patterns counted: a line each, or in Laue mode a run of lines of the same
  // pattern number.
  std::vector<std::string> header;
  std::int64_t lines = 0, have = 0;
  std::string line, previous;
  for (; next_line(res, line); ++lines) {
    if (lines < kResultHeaderLines) {
      header.push_back(line);
      continue;
    }
    const std::string number = line.substr(0, 11);
    if (!laue || lines == kResultHeaderLines || number != previous) ++have;
    previous = number;
  }
  if (lines >= kResultHeaderLines && !is_header_of(header, shard, laue)) {
    error = label + "its result " + resultName + " is not a result of this shard" +
            "; run pelorin on the shard again";
    return false;
  }
  if (have != s.patterns) {
    error = label + "its result " + resultName + " holds " + std::to_string(have) +
            (laue ? " patterns' result lines for " : " result lines for ") +
            std::to_string(s.patterns) + " patterns" +
            (have < s.patterns ? " (the run did not finish); run pelorin on the shard again"
                               : " (not from this split); run pelorin on the shard again");
    return false;
  }
  std::ifstream spots, grains;
  if (laue && !open_shard_laue_files(shard, basisCount, spots, grains, label, error)) return false;

  // Each line must carry its pattern number and that pattern's vector count.
  res.clear();
  res.seekg(0);
  for (int l = 0; l < kResultHeaderLines; ++l) std::getline(res, line);
  PatternReading pattern(settings);
  bool more = next_line(res, line);
  for (std::int64_t j = 1; j <= s.patterns; ++j) {
    bool read = false;
    try {
      read = pattern.read(reader);
    } catch (const FatalError&) {
    }
    const int all = read ? pattern.directions() : 0;
    bool fits = read;
    int grainLines = 0;
    if (fits && laue) {
      fits = take_laue_lines(res, line, more, j, all, out, settings.grainsPerPattern, grainLines);
    } else if (fits) {
      fits = more && line.size() == kResultLineLength && line.substr(1, 10) == fmt_int(j, 10) &&
             line.substr(45, 3) == fmt_int(all, 3);
      if (fits) out.result << renumbered(line, out.written + 1);
      more = next_line(res, line);
    }
    if (!fits) {
      error =
          label +
          (laue ? "the lines of pattern " + std::to_string(j) + " in " + resultName + " are"
                : "line " + std::to_string(kResultHeaderLines + j) + " of " + resultName + " is") +
          " not the result of this shard's pattern " + std::to_string(j) +
          " (a result of an earlier split?); run pelorin on the shard again";
      return false;
    }
    if (laue && !take_spot_lines(spots, j, pattern, out)) {
      error = label + "the spot lines of pattern " + std::to_string(j) + " in " +
              spot_file_name(resultName) + " are not those of this shard's pattern " +
              std::to_string(j) + "; run pelorin on the shard again";
      return false;
    }
    if (laue && !take_numbered_lines(grains, j, grainLines, *out.grains, out.written + 1)) {
      error = label + "the grain lines of pattern " + std::to_string(j) + " in " +
              grain_file_name(resultName) + " are not those of this shard's pattern " +
              std::to_string(j) + "; run pelorin on the shard again";
      return false;
    }
    ++out.written;
  }
  if (laue && (more || next_line(spots, line) || next_line(grains, line))) {
    error = label + "its result, spot or grain file holds lines after its last pattern" +
            " (not from this split); run pelorin on the shard again";
    return false;
  }
  return true;
}

bool has_pln_extension(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".pln") == 0;
}

}  // namespace

std::string shard_name(const std::string& input, int k) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", k);
  return input.substr(0, input.size() - 4) + ".shard" + number + ".pln";
}

std::string manifest_name(const std::string& input) {
  return input.substr(0, input.size() - 4) + ".shards";
}

namespace {

// The input read as the program reads it, line ends made LF.
struct NormalizedInput {
  std::ifstream raw;
  LineEndFilter filter{raw};
  std::istream text{&filter};
  explicit NormalizedInput(const std::string& path) : raw(path, std::ios::binary) {}
};

bool can_open(const std::string& path) {
  std::error_code ec;
  return !fs::is_directory(path, ec) && std::ifstream(path, std::ios::binary).good();
}

}  // namespace

SplitOutcome split_input(const std::string& input, int shards,
                         const std::function<bool()>& interrupted) {
  const auto stopped = [&interrupted]() { return interrupted && interrupted(); };
  const std::string kInterrupted = "interrupted; no shard written";
  SplitOutcome outcome;
  std::string& error = outcome.error;
  if (!has_pln_extension(input) || shards < 1) {
    error = "expected a .pln file and a shard count of at least 1";
    return outcome;
  }
  if (!can_open(input)) {
    error = "cannot open " + input;
    return outcome;
  }

  // First pass: the patterns a run would index, counted exactly as the program
  // reads them, and the input's checksum. Nothing of the file is kept.
  Manifest manifest;
  std::int64_t total = 0;
  std::size_t headerEnd = 0;
  {
    NormalizedInput in(input);
    FreeFormatReader reader(in.text);
    RunSettings settings;
    if (!read_header(input, reader, settings, headerEnd, error)) return outcome;
    PatternReading pattern(settings);
    try {
      while (total < settings.numberOfPatterns && !stopped() && pattern.read(reader)) ++total;
    } catch (const FatalError& e) {
      error = "pattern " + std::to_string(total + 1) + " cannot be indexed: " + e.what();
      return outcome;
    }
    if (stopped()) {
      error = kInterrupted;
      return outcome;
    }
    if (!in.filter.drain()) {
      error = "cannot read " + input;
      return outcome;
    }
    manifest.inputSize = in.filter.raw_size();
    manifest.inputChecksum = in.filter.raw_checksum();
  }
  if (total == 0) {
    error = input + " holds no pattern";
    return outcome;
  }

  // Shards and results of an earlier split would be merged with this one's.
  outcome.removed = remove_earlier_split(input);
  const auto count = static_cast<int>(std::min<std::int64_t>(shards, total));
  manifest.total = total;

  // Second pass: the reader finds each pattern's lines, a second stream of the
  // same text copies them.
  NormalizedInput patterns(input), copy(input);
  FreeFormatReader reader(patterns.text);
  RunSettings settings;
  std::size_t again = 0;
  std::vector<std::string> header;
  std::string line;
  for (std::size_t l = 0; l < headerEnd && std::getline(copy.text, line); ++l)
    header.push_back(line);
  std::size_t next = headerEnd;  // the number of the line copy.text gives next
  const auto take_line = [&]() {
    ++next;
    if (!std::getline(copy.text, line)) line.clear();
    return line + '\n';
  };
  if (!read_header(input, reader, settings, again, error) || again != headerEnd ||
      header.size() != headerEnd)
    error = input + " changed while it was split; split it again";
  PatternReading pattern(settings);
  for (int k = 1; k <= count && error.empty(); ++k) {
    // Patterns divided as evenly as possible, the first shards taking one more.
    const std::int64_t take = total / count + (k <= total % count ? 1 : 0);
    const std::string name = shard_name(input, k);
    ReplacingFile file(name);
    SummedOutput shard(file.out());
    for (std::size_t l = 0; l + 1 < headerEnd; ++l) shard << header[l] << "\n";
    // A later section overrides any earlier one.
    shard << "_NumberOfPatterns\n" << std::to_string(take) << "\n" << header[headerEnd - 1] << "\n";
    for (std::int64_t p = 0; p < take && error.empty(); ++p) {
      if (stopped()) {
        error = kInterrupted;
        break;
      }
      const std::size_t start = reader.next_line_number();
      std::size_t countEnd = 0;
      try {
        if (!pattern.read(reader, &countEnd))
          error = input + " changed while it was split; split it again";
      } catch (const FatalError&) {
        error = input + " changed while it was split; split it again";
      }
      if (!error.empty()) break;
      const std::size_t end = reader.next_line_number();
      while (next < start) take_line();
      std::size_t from = start;
      if (p == 0) {
        // An empty count repeats the previous pattern's: write the count out.
        shard << take_line() << std::to_string(pattern.count_as_read()) << "\n";
        while (next < countEnd) take_line();
        from = countEnd;
      }
      for (std::size_t l = from; l < end; ++l) shard << take_line();
    }
    manifest.shards.push_back({fs::path(name).filename().string(), take, shard.checksum()});
    if (error.empty()) file.commit(error);
  }
  if (error.empty() &&
      (!patterns.filter.drain() || patterns.filter.raw_checksum() != manifest.inputChecksum))
    error = input + " changed while it was split; split it again";
  if (!error.empty() || !write_manifest(input, manifest, error)) {
    remove_earlier_split(input);  // no half split is left to be merged
    return outcome;
  }
  outcome.shards = count;
  return outcome;
}

bool merge_results(const std::string& input, std::string& error) {
  if (!has_pln_extension(input)) {
    error = "expected a .pln file";
    return false;
  }
  Manifest manifest;
  if (!read_manifest(input, manifest, error)) return false;
  std::string sum;
  std::uintmax_t size = 0;
  if (!file_checksum(input, sum, size)) {
    error = "cannot open " + input;
    return false;
  }
  if (size != manifest.inputSize || sum != manifest.inputChecksum) {
    error = input + " has changed since it was split; split it again and run the shards";
    return false;
  }
  // Laue mode (from the input's header) merges the spot files too.
  RunSettings settings;
  int basisCount = 3;
  {
    NormalizedInput in(input);
    FreeFormatReader reader(in.text);
    std::size_t headerEnd = 0;
    if (!read_header(input, reader, settings, headerEnd, error, &basisCount)) return false;
  }
  // Written as the shards are read: a shard that does not fit leaves the
  // temporary files uncommitted, so nothing reaches the final names.
  ReplacingFile file(result_file_name(input));
  std::unique_ptr<ReplacingFile> spots, grains;
  MergedFiles out{file.out()};
  if (settings.laueMode) {
    write_laue_result_header(file.out(), input);
    spots = std::make_unique<ReplacingFile>(spot_file_name(result_file_name(input)));
    write_spot_header(spots->out(), input, basisCount);
    out.spots = &spots->out();
    grains = std::make_unique<ReplacingFile>(grain_file_name(result_file_name(input)));
    write_grain_header(grains->out(), input);
    out.grains = &grains->out();
  } else {
    write_result_header(file.out(), input);
  }
  for (std::size_t k = 0; k < manifest.shards.size(); ++k)
    if (!take_shard_result(input, static_cast<int>(k + 1), manifest.shards[k], out, error))
      return false;
  return (spots == nullptr || (spots->commit(error) && grains->commit(error))) &&
         file.commit(error);
}

}  // namespace pelorin
