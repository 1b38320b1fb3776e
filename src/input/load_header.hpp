// Reading a .pln header without its echo, for the companion tools, the
// benchmarks and the tests.
#pragma once

#include <istream>
#include <string>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "input/free_format.hpp"

namespace pelorin {

// Defaults, then the header read from `reader` as the program reads it (the
// echo discarded); throws FatalError with the program's message. The reader
// stands at the line after _PatternData.
void read_header_silently(FreeFormatReader& reader, const std::string& name, RunSettings& settings,
                          CrystalModel& crystal);

// The same, then the crystal model built.
void load_header(std::istream& in, const std::string& name, RunSettings& settings,
                 CrystalModel& crystal);

}  // namespace pelorin
