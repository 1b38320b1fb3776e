// Defaults and the keyword-tagged header of a .pln input file.
#pragma once

#include <string>

#include "crystal/crystal_model.hpp"
#include "input/free_format.hpp"
#include "common/run_settings.hpp"
#include "console/console.hpp"

namespace pelorin {

// Every setting and every crystal input field to its default.
void set_defaults(RunSettings& settings, CrystalModel& crystal);

// Reads the header up to and including the _PatternData line, echoing every
// section on the console. Every failure throws FatalError (after the echo of
// the sections before it); on return the reader stands at the line after
// _PatternData.
void read_input_file(const std::string& name, FreeFormatReader& reader, Console& console,
                     RunSettings& settings, CrystalModel& crystal);

enum class SectionStatus { kKeepScanning, kScanFailure, kPatternData };

// One keyword line and its data.
SectionStatus read_keyword_section(FreeFormatReader& reader, Console& console,
                                   RunSettings& settings, CrystalModel& crystal);

}  // namespace pelorin
