// Pelorin: crystal orientations from measured scattering vectors.
#include <iostream>
#include <string>
#include <vector>

#include "run/program.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return pelorin::run_program(args, std::cin, std::cout, &std::cerr);
}
