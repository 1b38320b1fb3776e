// The crystal of a .pln header, for the companion tools, benchmarks and tests.
#pragma once

#include <istream>
#include <string>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin {

// Reads the header from `in` with the program's own reader (its console echo
// discarded) and builds the crystal model. False, with the program's message in
// error, when the header or the crystal is not valid.
bool load_model(std::istream& in, const std::string& name, RunSettings& settings,
                CrystalModel& crystal, std::string& error);

// The same for a header given as text ("_PatternData" is appended).
bool load_model_text(const std::string& header, RunSettings& settings, CrystalModel& crystal);

}  // namespace pelorin
