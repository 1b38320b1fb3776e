// The result file: header and one fixed-layout line per pattern.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "output/result_line.hpp"

namespace pelorin {

// "<name without .pln>_pln.res", beside the input file.
std::string result_file_name(const std::string& inputName);

void write_result_header(std::ostream& out, const std::string& inputName);
constexpr int kResultHeaderLines = 8;

// One fixed-layout line: the Bunge angles, used/all and the fit angle, or the
// unsolved line.
void write_result_line(std::ostream& out, const ResultLine& line);

// The values of one pattern line as written (an unsolved line keeps its -1.00
// angles, 0 used and 999.999 fit).
struct WrittenResultLine {
  std::int64_t pattern = 0;
  double phi1 = 0, Phi = 0, phi2 = 0;
  int used = 0;
  int all = 0;
  double fit = 0;
};

// Reads a pattern line; false when the text is not one (a header line, or a
// field too wide for its columns, written as asterisks).
bool parse_result_line(const std::string& text, WrittenResultLine& line);

}  // namespace pelorin
