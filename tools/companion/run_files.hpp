// What every export and picture of a run starts from: its .pln and result file, and the
// options that place the patterns on a map.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "companion/export.hpp"

namespace pelorin {

// A whole text that reads as a finite number.
bool finite_number(const std::string& text, double& value);

// --grid COLUMNS, --step S and --xy-from-label. When args[i] is one of them, takes it (and
// its value, advancing i) into options and returns true; a value out of range sets problem.
bool take_map_option(const std::vector<std::string>& args, std::size_t& i, MapOptions& options,
                     std::string& problem);

// An argument that no option of the tool took: the input file when it is the first, else
// the reason it is refused (an unknown option, a second input file) in problem.
void take_input_name(const std::string& arg, std::string& pln, std::string& problem);

// FILE.pln and its result file: FILE_pln.res beside it, or the file --result names.
struct RunFiles {
  std::string pln, res;
  bool resultGiven = false;  // --result
  bool allowStale = false;   // --allow-stale
  std::ifstream plnIn, resIn;
};

// --result FILE and --allow-stale, as take_map_option takes its options.
bool take_run_option(const std::vector<std::string>& args, std::size_t& i, RunFiles& files,
                     std::string& problem);

// Sets the names: FILE.pln and, unless --result gave one, FILE_pln.res beside it.
void name_run_files(const std::string& pln, RunFiles& files);

// Opens both named files; false with the message ("cannot open FILE_pln.res (run pelorin
// FILE.pln first, or give --result)") when one cannot be opened or names a folder.
bool open_run_files(RunFiles& files, std::string& error);

// Whether writing `output` would replace one of the run's files.
bool replaces_run_file(const std::string& output, const RunFiles& files);

// A refusal when FILE.pln was written after its result (the run that wrote the result
// read another file; a rewritten header labels old orientations with a new crystal),
// unless --allow-stale. File times, not contents: the result records nothing of its
// header. Empty when the result is as new as its input, or a time cannot be read.
std::string stale_result(const RunFiles& files);

// Reads the opened files (read_export_input).
bool read_run_files(RunFiles& files, ExportInput& input, std::string& error);

}  // namespace pelorin
