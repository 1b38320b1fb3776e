// pelorin-export: a result file with its crystal and pattern labels as CSV, .ang or .ctf.
#include <iostream>
#include <string>
#include <vector>

#include "companion/export.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return pelorin::run_export(args, std::cerr);
}
