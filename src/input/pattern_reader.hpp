// Reading the measured patterns that follow the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/free_format.hpp"
#include "input/pattern.hpp"

namespace pelorin {

// Reads the next pattern: one header line (skipped), the vector count, the
// vectors (scaled to unit length). The end of the data: the header line or the
// count cannot be read. A count above the capacity or an unreadable vector
// throws FatalError. A vector too short to have a direction is dropped, and the
// count shrinks with it.
enum class ReadStatus { kRead, kEndOfData };
ReadStatus read_pattern(FreeFormatReader& reader, Pattern& pattern);

// read_pattern in two steps. The first leaves the vectors as written (single
// precision, not scaled) and vectorCount as declared; the second scales them to
// unit length in place, dropping every vector too short to have a direction.
// countEnd, when given, receives the number of the line after the count (for
// tools that copy patterns line by line).
ReadStatus read_written_pattern(FreeFormatReader& reader, Pattern& pattern,
                                std::size_t* countEnd = nullptr);
void scale_pattern(Pattern& pattern);

// read_pattern for Laue mode, for pattern `number` (counted from 1, named in
// the messages): the first maximumVectors vectors; those after them are read
// and left out (counted in leftOut). countEnd as for read_written_pattern.
ReadStatus read_laue_pattern(FreeFormatReader& reader, LauePattern& pattern, int maximumVectors,
                             std::int64_t number, std::size_t* countEnd = nullptr);
// Its first step: the vectors kept as written (single precision, not scaled),
// in pattern.vectors, and no numbers.
ReadStatus read_written_laue_pattern(FreeFormatReader& reader, LauePattern& pattern,
                                     int maximumVectors, std::int64_t number,
                                     std::size_t* countEnd = nullptr);

}  // namespace pelorin
