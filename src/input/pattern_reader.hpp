// Reading the measured patterns that follow the header.
#pragma once

#include "input/free_format.hpp"
#include "input/pattern.hpp"
#include "run/console.hpp"

namespace pelorin {

// Reads the next pattern: one header line (skipped), the vector count, the
// vectors (scaled to unit length). Returns 0 when a pattern was read, 1 when
// the header line or the count cannot be read (the end of the data). A count
// above the capacity or an unreadable vector is fatal. A vector too short to
// have a direction is dropped, and the count shrinks with it.
int read_pattern(FreeFormatReader& reader, Console& console, Pattern& pattern);

}  // namespace pelorin
