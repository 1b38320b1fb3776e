// Defaults and the keyword-tagged header of a .pln input file.
#pragma once

#include <string>

#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "crystal/crystal_model.hpp"
#include "input/free_format.hpp"

namespace pelorin {

// Every setting and every crystal input field to its default.
void set_defaults(RunSettings& settings, CrystalModel& crystal);

// Reads the header up to and including the _PatternData line, echoing every
// section on the console. Every failure throws FatalError (after the echo of
// the sections before it); on return the reader stands at the line after
// _PatternData.
void read_input_file(const std::string& name, FreeFormatReader& reader, Console& console,
                     RunSettings& settings, CrystalModel& crystal);

// The header's checks and conversions of single values, shared with callers
// that take the same values from elsewhere (the Python module). Each check
// throws FatalError with the header's message.
void check_basis_count(int n);
void check_symmetry_count(int n);
void check_strategy(int n);
void check_strategy_parameters(float p1Degrees, float p2Degrees);
void set_strategy_parameters(RunSettings& settings, float p1Degrees, float p2Degrees);
void check_complete_pair_matching(int n);
void check_maximum_vectors(int n);
void check_grains_per_pattern(int n);
// _GrainSearch's values S T N P M in single precision, as the header reads them:
// the place (0 to 4) of the first out of its range, or -1 when all fit.
int grain_search_out_of_range(const float values[5]);
// A symmetry operation as the header reads it: axis and angle in degrees.
Mat3 symmetry_operation(float x, float y, float z, float angleDegrees);

enum class SectionStatus { kKeepScanning, kScanFailure, kPatternData };

// One keyword line and its data.
SectionStatus read_keyword_section(FreeFormatReader& reader, Console& console,
                                   RunSettings& settings, CrystalModel& crystal);

}  // namespace pelorin
