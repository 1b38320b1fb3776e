// The result file: header and one fixed-layout line per pattern.
#pragma once

#include <ostream>
#include <string>

#include "output/result_line.hpp"

namespace pelorin {

// "<name without .pln>_pln.res", beside the input file.
std::string result_file_name(const std::string& inputName);

void write_result_header(std::ostream& out, const std::string& inputName);

// One fixed-layout line: the Bunge angles, used/all and the fit angle, or the
// unsolved line.
void write_result_line(std::ostream& out, const ResultLine& line);

}  // namespace pelorin
