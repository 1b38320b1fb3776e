// pelorin-peaks: peak lists in detector pixels and a calibration to patterns of scattering vectors.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "companion/peaks.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << pelorin::peaks_usage();
    return std::cout.flush() ? 0 : 1;
  }
  return pelorin::run_peaks(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
