// Splitting a .pln file into shards and merging the shards' result files.
#include "tools/shard.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/layout.hpp"
#include "crystal/crystal_model.hpp"
#include "input/load_header.hpp"
#include "input/pattern.hpp"
#include "output/result_file.hpp"
#include "common/fatal_error.hpp"

namespace pelorin {

namespace {

// merge_results expects exactly this many lines before the first result line. It checks each
// file's length against it and renumbers only the lines after it.
constexpr int kResultHeaderLines = 8;

std::vector<std::string> read_lines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // A trailing carriage return is removed, so CRLF files give the same lines and the shards are
    // written with plain newlines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Lines of one pattern: [start, end); the count is read from [start + 1, countEnd).
struct PatternSpan {
  // These positions come from next_line_number and are used directly as indices into the file's
  // lines, so lines[start] is the pattern's header line.
  std::size_t start, countEnd, end;
  int count;
};

// Reads the header of `text` as the program does; the line after _PatternData
// is returned in headerEnd and the settings in `settings`.
bool read_header(const std::string& name, FreeFormatReader& reader, RunSettings& settings,
                 std::size_t& headerEnd, std::string& error) {
  // The crystal is only a scratch target for the reader; just the settings and the reader's
  // position after the header are kept.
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

}  // namespace

std::string shard_name(const std::string& input, int k) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", k);
  return input.substr(0, input.size() - 4) + ".shard" + number + ".pln";
}

int split_input(const std::string& input, int shards, std::string& error) {
  // The stem must not be empty, since shard_name cuts off the last four characters.
  if (input.size() <= 4 || input.compare(input.size() - 4, 4, ".pln") != 0 || shards < 1) {
    error = "expected a .pln file and a shard count of at least 1";
    return 0;
  }
  std::ifstream in(input, std::ios::binary);
  // is_directory refuses a directory path even when the stream itself opened.
  if (!in || std::filesystem::is_directory(input)) {
    error = "cannot open " + input;
    return 0;
  }
  const std::vector<std::string> lines = read_lines(in);
  std::string all;
  // The text is rebuilt from the stripped lines, so the reader's line numbers index lines exactly.
  for (const auto& l : lines) all += l + '\n';
  std::istringstream text(all);
  FreeFormatReader reader(text);
  RunSettings settings;
  std::size_t headerEnd = 0;
  if (!read_header(input, reader, settings, headerEnd, error)) return 0;

  // Find the patterns a run would index, exactly as the program reads them.
  std::vector<PatternSpan> spans;
  Pattern pattern;
  try {
    // At most _NumberOfPatterns patterns are taken. A missing header or count line ends the list
    // early without error. Too many vectors or a short vector list fails the whole split, and the
    // message names the pattern by its position counted from 1.
    for (std::int64_t i = 1; i <= settings.numberOfPatterns; ++i) {
      PatternSpan span{reader.next_line_number(), 0, 0, 0};
      std::string header;
      if (!reader.read_line(header)) break;
      if (!reader.read_ints(&pattern.countAsRead, 1)) break;
      span.countEnd = reader.next_line_number();
      span.count = pattern.countAsRead;
      if (span.count > kMaxVectors) fail(Message::kTooManyVectors);
      float values[3] = {0, 0, 0};
      for (int j = 0; j < span.count; ++j)
        if (!reader.read_reals(values, 3)) fail(Message::kReadPatternData);
      span.end = reader.next_line_number();
      spans.push_back(span);
    }
  } catch (const FatalError& e) {
    error = "pattern " + std::to_string(spans.size() + 1) + " cannot be indexed: " + e.what();
    return 0;
  }
  if (spans.empty()) {
    error = input + " holds no pattern";
    return 0;
  }

  // Shards are never left empty: 3 patterns asked into 5 shards give 3 shards.
  const int count = std::min<int>(shards, static_cast<int>(spans.size()));
  std::size_t next = 0;
  for (int k = 1; k <= count; ++k) {
    // Patterns divided as evenly as possible, the first shards taking one more.
    const std::size_t take = spans.size() / count + (static_cast<std::size_t>(k) <= spans.size() % count ? 1 : 0);
    std::ofstream out(shard_name(input, k), std::ios::binary | std::ios::trunc);
    // The header is copied up to the _PatternData line but not including it, so the override is
    // written before the pattern data starts.
    for (std::size_t l = 0; l + 1 < headerEnd; ++l) out << lines[l] << '\n';
    // A later section overrides any earlier one.
    out << "_NumberOfPatterns\n" << take << '\n' << lines[headerEnd - 1] << '\n';
    for (std::size_t p = next; p < next + take; ++p) {
      const PatternSpan& s = spans[p];
      if (p == next) {
        // An empty count repeats the previous pattern's: write the count out.
        out << lines[s.start] << '\n' << s.count << '\n';
        for (std::size_t l = s.countEnd; l < s.end; ++l) out << lines[l] << '\n';
      } else {
        // Later patterns are copied as they stand, empty counts included, because the pattern
        // before them is in the same shard.
        for (std::size_t l = s.start; l < s.end; ++l) out << lines[l] << '\n';
      }
    }
    next += take;
    // The stream state is checked once, after a shard is complete. Shards already written are left
    // in place when a later one fails.
    if (!out) {
      error = "cannot write " + shard_name(input, k);
      return 0;
    }
  }
  return count;
}

// Shards are read from 1 upward until the first one that does not exist. Each shard's own header
// gives the number of result lines its result file must hold after the header lines.
bool merge_results(const std::string& input, std::string& error) {
  if (input.size() <= 4 || input.compare(input.size() - 4, 4, ".pln") != 0) {
    error = "expected a .pln file";
    return false;
  }
  std::vector<std::string> body;
  int k = 1;
  for (;; ++k) {
    const std::string shard = shard_name(input, k);
    if (!std::filesystem::exists(shard)) break;
    std::ifstream pln(shard, std::ios::binary);
    FreeFormatReader reader(pln);
    RunSettings settings;
    std::size_t headerEnd = 0;
    if (!read_header(shard, reader, settings, headerEnd, error)) return false;
    std::ifstream res(result_file_name(shard), std::ios::binary);
    if (!res) {
      error = "cannot open " + result_file_name(shard);
      return false;
    }
    const std::vector<std::string> lines = read_lines(res);
    // have is negative when the file is shorter than its header, and the message shows it as 0.
    const auto have = static_cast<std::int64_t>(lines.size()) - kResultHeaderLines;
    if (have != settings.numberOfPatterns) {
      error = result_file_name(shard) + " holds " + std::to_string(std::max<std::int64_t>(have, 0)) +
              " result lines for " + std::to_string(settings.numberOfPatterns) + " patterns";
      return false;
    }
    for (std::size_t l = kResultHeaderLines; l < lines.size(); ++l) {
      // Every result line must be exactly 56 characters. The first 11 are replaced by a space and
      // a running number 10 columns wide, so the length stays 56.
      if (lines[l].size() != 56) {
        error = result_file_name(shard) + " has a malformed line " + std::to_string(l + 1);
        return false;
      }
      // Renumber: the first 11 columns hold the pattern number.
      body.push_back(" " + fmt_int(static_cast<std::int64_t>(body.size()) + 1, 10) + lines[l].substr(11));
    }
  }
  // k still being 1 means shard 1 was absent, so there is nothing to merge.
  if (k == 1) {
    error = "no shard of " + input + " found (" + shard_name(input, 1) + ")";
    return false;
  }
  // The output is opened only after every shard has passed its checks, so a failed check leaves
  // any existing result file of input untouched.
  std::ofstream out(result_file_name(input), std::ios::binary | std::ios::trunc);
  write_result_header(out, input);
  for (const auto& l : body) out << l << '\n';
  if (!out) {
    error = "cannot write " + result_file_name(input);
    return false;
  }
  return true;
}

}  // namespace pelorin
