// Splitting a .pln file into shards and merging the shards' result files.
#include "companion/shard.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/layout.hpp"
#include "companion/fnv1a.hpp"
#include "companion/replacing_file.hpp"
#include "crystal/crystal_model.hpp"
#include "input/load_header.hpp"
#include "input/pattern.hpp"
#include "input/pattern_reader.hpp"
#include "output/result_file.hpp"

namespace fs = std::filesystem;

namespace pelorin {

namespace {

constexpr std::size_t kResultLineLength = 56;

bool read_bytes(const std::string& path, std::string& bytes) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

std::vector<std::string> read_lines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// 64-bit FNV-1a of the bytes, in hexadecimal: ties a manifest to the files it lists.
std::string checksum(const std::string& bytes) {
  Fnv1a h;
  h.add(bytes);
  return h.hex();
}

// Lines of one pattern: [start, end); the count is read from [start + 1, countEnd).
struct PatternSpan {
  std::size_t start, countEnd, end;
  int count;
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
// is returned in headerEnd and the settings in `settings`.
bool read_header(const std::string& name, FreeFormatReader& reader, RunSettings& settings,
                 std::size_t& headerEnd, std::string& error) {
  CrystalModel crystal;
  try {
    read_header_silently(reader, name, settings, crystal);
  } catch (const FatalError& e) {
    error = "the header of " + name + " is not valid: " + e.what();
    return false;
  }
  headerEnd = reader.next_line_number();
  return true;
}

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
bool is_header_of(const std::vector<std::string>& lines, const std::string& shard) {
  std::ostringstream expected;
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

// "<stem>.shard<digits>.pln", its result "<stem>.shard<digits>_pln.res" or the
// log the recipes keep of its run, "<stem>.shard<digits>.pln.log".
bool is_shard_file(const std::string& file, const std::string& stem) {
  const std::string prefix = stem + ".shard";
  if (file.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t p = prefix.size();
  const std::size_t digits = p;
  while (p < file.size() && file[p] >= '0' && file[p] <= '9') ++p;
  if (p - digits < 3) return false;
  const std::string rest = file.substr(p);
  return rest == ".pln" || rest == "_pln.res" || rest == ".pln.log";
}

// Removes the shards, their results and logs and the manifest of an earlier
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

// Appends the result lines of shard k, renumbered, to `body` after checking
// that they are the complete result of this very shard file.
bool take_shard_result(const std::string& input, int k, const ManifestShard& s,
                       std::vector<std::string>& body, std::string& error) {
  const std::string shard = beside(input, s.name);
  const std::string label = "shard " + std::to_string(k) + " (" + shard + "): ";
  std::string bytes;
  if (!read_bytes(shard, bytes) || checksum(bytes) != s.checksum) {
    error = label + "the shard file is missing or not the one this split wrote; split again";
    return false;
  }
  const std::string resultName = result_file_name(shard);
  std::ifstream res(resultName, std::ios::binary);
  if (!res) {
    error = label + "its result " + resultName + " is missing; run pelorin on the shard";
    return false;
  }
  const std::vector<std::string> lines = read_lines(res);
  if (lines.size() >= kResultHeaderLines && !is_header_of(lines, shard)) {
    error = label + "its result " + resultName + " is not a result of this shard" +
            "; run pelorin on the shard again";
    return false;
  }
  const auto have = static_cast<std::int64_t>(lines.size()) - kResultHeaderLines;
  if (have != s.patterns) {
    error = label + "its result " + resultName + " holds " +
            std::to_string(std::max<std::int64_t>(have, 0)) + " result lines for " +
            std::to_string(s.patterns) + " patterns" +
            (have < s.patterns ? " (the run did not finish); run pelorin on the shard again"
                               : " (not from this split); run pelorin on the shard again");
    return false;
  }

  // Each line must carry its pattern number and that pattern's vector count.
  std::istringstream text(bytes);
  FreeFormatReader reader(text);
  RunSettings settings;
  std::size_t headerEnd = 0;
  if (!read_header(shard, reader, settings, headerEnd, error)) return false;
  Pattern pattern;
  for (std::int64_t j = 1; j <= s.patterns; ++j) {
    const std::string& line = lines[static_cast<std::size_t>(kResultHeaderLines + j - 1)];
    bool read = false;
    try {
      read = read_pattern(reader, pattern) == ReadStatus::kRead;
    } catch (const FatalError&) {
    }
    if (!read || line.size() != kResultLineLength || line.substr(1, 10) != fmt_int(j, 10) ||
        line.substr(45, 3) != fmt_int(pattern.vectorCount, 3)) {
      error = label + "line " + std::to_string(kResultHeaderLines + j) + " of " + resultName +
              " is not the result of this shard's pattern " + std::to_string(j) +
              " (a result of an earlier split?); run pelorin on the shard again";
      return false;
    }
    // Renumber: the first 11 columns hold the pattern number.
    body.push_back(" " + fmt_int(static_cast<std::int64_t>(body.size()) + 1, 10) + line.substr(11));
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

SplitOutcome split_input(const std::string& input, int shards) {
  SplitOutcome outcome;
  std::string& error = outcome.error;
  if (!has_pln_extension(input) || shards < 1) {
    error = "expected a .pln file and a shard count of at least 1";
    return outcome;
  }
  Manifest manifest;
  std::string bytes;
  if (!read_bytes(input, bytes)) {
    error = "cannot open " + input;
    return outcome;
  }
  manifest.inputSize = bytes.size();
  manifest.inputChecksum = checksum(bytes);
  std::istringstream raw(bytes);
  const std::vector<std::string> lines = read_lines(raw);
  std::string all;
  for (const auto& l : lines) all += l + '\n';
  std::istringstream text(all);
  FreeFormatReader reader(text);
  RunSettings settings;
  std::size_t headerEnd = 0;
  if (!read_header(input, reader, settings, headerEnd, error)) return outcome;

  // Find the patterns a run would index, exactly as the program reads them.
  std::vector<PatternSpan> spans;
  Pattern pattern;
  try {
    for (std::int64_t i = 1; i <= settings.numberOfPatterns; ++i) {
      PatternSpan span{reader.next_line_number(), 0, 0, 0};
      if (read_written_pattern(reader, pattern, &span.countEnd) == ReadStatus::kEndOfData) break;
      span.count = pattern.countAsRead;
      span.end = reader.next_line_number();
      spans.push_back(span);
    }
  } catch (const FatalError& e) {
    error = "pattern " + std::to_string(spans.size() + 1) + " cannot be indexed: " + e.what();
    return outcome;
  }
  if (spans.empty()) {
    error = input + " holds no pattern";
    return outcome;
  }

  // Shards and results of an earlier split would be merged with this one's.
  outcome.removed = remove_earlier_split(input);
  const int count = std::min<int>(shards, static_cast<int>(spans.size()));
  manifest.total = static_cast<std::int64_t>(spans.size());
  std::size_t next = 0;
  for (int k = 1; k <= count; ++k) {
    // Patterns divided as evenly as possible, the first shards taking one more.
    const std::size_t take =
        spans.size() / count + (static_cast<std::size_t>(k) <= spans.size() % count ? 1 : 0);
    std::string shard;
    for (std::size_t l = 0; l + 1 < headerEnd; ++l) shard += lines[l] + '\n';
    // A later section overrides any earlier one.
    shard += "_NumberOfPatterns\n" + std::to_string(take) + '\n' + lines[headerEnd - 1] + '\n';
    for (std::size_t p = next; p < next + take; ++p) {
      const PatternSpan& s = spans[p];
      std::size_t from = s.start;
      if (p == next) {
        // An empty count repeats the previous pattern's: write the count out.
        shard += lines[s.start] + '\n' + std::to_string(s.count) + '\n';
        from = s.countEnd;
      }
      for (std::size_t l = from; l < s.end; ++l) shard += lines[l] + '\n';
    }
    next += take;
    const std::string name = shard_name(input, k);
    manifest.shards.push_back(
        {fs::path(name).filename().string(), static_cast<std::int64_t>(take), checksum(shard)});
    ReplacingFile file(name);
    file.out() << shard;
    if (!file.commit(error)) break;
  }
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
  std::string bytes;
  if (!read_bytes(input, bytes)) {
    error = "cannot open " + input;
    return false;
  }
  if (bytes.size() != manifest.inputSize || checksum(bytes) != manifest.inputChecksum) {
    error = input + " has changed since it was split; split it again and run the shards";
    return false;
  }
  std::vector<std::string> body;
  for (std::size_t k = 0; k < manifest.shards.size(); ++k)
    if (!take_shard_result(input, static_cast<int>(k + 1), manifest.shards[k], body, error))
      return false;

  ReplacingFile file(result_file_name(input));
  write_result_header(file.out(), input);
  for (const auto& l : body) file.out() << l << '\n';
  return file.commit(error);
}

}  // namespace pelorin
