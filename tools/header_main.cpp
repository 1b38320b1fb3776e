// pelorin-header: writes the crystal part of a Pelorin header from a CIF file or a space group and
// cell.
#include <iostream>
#include <string>
#include <vector>

#include "header/header_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return pelorin::header::run_header_tool(args, std::cout, std::cerr);
}
