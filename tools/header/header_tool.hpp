// pelorin-header: the crystal part of a Pelorin input header, from a CIF file
// or from a space group and a cell.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pelorin::header {

// Runs the tool on its arguments (without the program name). The header goes
// to out only when it is complete; on bad input out stays empty, err gets one
// message naming the cause and the result is 2.
int run_header_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pelorin::header
