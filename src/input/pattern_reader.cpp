// Reading the measured patterns that follow the header.
#include "input/pattern_reader.hpp"

#include <algorithm>
#include <string>

#include "common/fatal_error.hpp"
#include "common/normalize.hpp"

namespace pelorin {

ReadStatus read_written_pattern(FreeFormatReader& reader, Pattern& pattern, std::size_t* countEnd) {
  std::string header;
  if (!reader.read_line(header)) return ReadStatus::kEndOfData;
  // An empty value keeps the previous pattern's count.
  if (!reader.read_ints(&pattern.countAsRead, 1)) return ReadStatus::kEndOfData;
  if (countEnd != nullptr) *countEnd = reader.next_line_number();
  const int declared = pattern.countAsRead;
  pattern.vectorCount = declared;
  if (declared > kMaxVectors) fail(Message::kTooManyVectors);

  float values[3] = {0, 0, 0};  // an empty value repeats the previous vector's
  for (int j = 0; j < declared; ++j) {
    if (!reader.read_reals(values, 3)) fail(Message::kReadPatternData);
    pattern.vectors[static_cast<size_t>(j)] = Vec3{values[0], values[1], values[2]};
  }
  return ReadStatus::kRead;
}

void scale_pattern(Pattern& pattern) {
  int kept = 0;
  for (int j = 0; j < pattern.vectorCount; ++j) {
    // In place: entry kept is never behind entry j.
    const Vec3 written = pattern.vectors[static_cast<size_t>(j)];
    if (normalize_vector(written, pattern.vectors[static_cast<size_t>(kept)])) ++kept;
  }
  if (pattern.vectorCount > 0) pattern.vectorCount = kept;
}

ReadStatus read_written_laue_pattern(FreeFormatReader& reader, LauePattern& pattern,
                                     int maximumVectors, std::int64_t number,
                                     std::size_t* countEnd) {
  std::string header;
  if (!reader.read_line(header)) return ReadStatus::kEndOfData;
  if (!reader.read_ints(&pattern.countAsRead, 1)) return ReadStatus::kEndOfData;
  if (countEnd != nullptr) *countEnd = reader.next_line_number();
  const int declared = pattern.countAsRead;
  pattern.leftOut = std::max(0, declared - maximumVectors);
  pattern.vectors.clear();
  pattern.number.clear();
  float values[3] = {0, 0, 0};  // an empty value repeats the previous vector's
  for (int j = 0; j < declared; ++j) {
    if (!reader.read_reals(values, 3))
      fail("Error reading _PatternData: vector " + std::to_string(j + 1) + " of pattern " +
           std::to_string(number));
    // Those after the maximum are read (the next pattern follows them) and left out.
    if (j < maximumVectors) pattern.vectors.push_back(Vec3{values[0], values[1], values[2]});
  }
  return ReadStatus::kRead;
}

ReadStatus read_laue_pattern(FreeFormatReader& reader, LauePattern& pattern, int maximumVectors,
                             std::int64_t number, std::size_t* countEnd) {
  const ReadStatus status =
      read_written_laue_pattern(reader, pattern, maximumVectors, number, countEnd);
  if (status != ReadStatus::kRead) return status;
  // In place: entry kept is never behind entry j.
  std::size_t kept = 0;
  for (std::size_t j = 0; j < pattern.vectors.size(); ++j) {
    Vec3 unit;
    if (!normalize_vector(pattern.vectors[j], unit)) continue;
    pattern.vectors[kept++] = unit;
    pattern.number.push_back(static_cast<int>(j) + 1);
  }
  pattern.vectors.resize(kept);
  return ReadStatus::kRead;
}

ReadStatus read_pattern(FreeFormatReader& reader, Pattern& pattern) {
  const ReadStatus status = read_written_pattern(reader, pattern);
  if (status == ReadStatus::kRead) scale_pattern(pattern);
  return status;
}

}  // namespace pelorin
