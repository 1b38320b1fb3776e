// Reading the measured patterns that follow the header.
#include "input/pattern_reader.hpp"

#include <string>

#include "common/normalize.hpp"
#include "common/fatal_error.hpp"

namespace pelorin {

ReadStatus read_pattern(FreeFormatReader& reader, Pattern& pattern) {
  std::string header;
  if (!reader.read_line(header)) return ReadStatus::kEndOfData;
  // An empty value keeps the previous pattern's count.
  if (!reader.read_ints(&pattern.countAsRead, 1)) return ReadStatus::kEndOfData;
  const int declared = pattern.countAsRead;
  pattern.vectorCount = declared;
  if (declared > kMaxVectors) fail(Message::kTooManyVectors);
  if (declared <= 0) return ReadStatus::kRead;

  int kept = 0;
  float values[3] = {0, 0, 0};  // an empty value repeats the previous vector's
  for (int j = 0; j < declared; ++j) {
    if (!reader.read_reals(values, 3)) fail(Message::kReadPatternData);
    if (normalize_vector(Vec3{values[0], values[1], values[2]},
                         pattern.vectors[static_cast<size_t>(kept)]))
      ++kept;
  }
  pattern.vectorCount = kept;
  return ReadStatus::kRead;
}

}  // namespace pelorin
