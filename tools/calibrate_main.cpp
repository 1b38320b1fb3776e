// pelorin-calibrate: a detector calibration refined on peak lists of a reference crystal.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/calibrate.hpp"
#ifdef PELORIN_CALIBRATE_CIF
#include "header/header_tool.hpp"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << pelorin::calibrate_usage();
    return std::cout.flush() ? 0 : 1;
  }
  pelorin::CifToHeader cifToHeader;
#ifdef PELORIN_CALIBRATE_CIF
  // The header pelorin-header --cif FILE --laue writes.
  cifToHeader = [](const std::string& cif, std::string& header, std::string& error) {
    std::ostringstream out, err;
    if (pelorin::header::run_header_tool({"--cif", cif, "--laue", "--pattern-data"}, out, err) !=
        0) {
      // Its message without its name and line end.
      error = err.str();
      if (error.rfind("pelorin-header: ", 0) == 0) error.erase(0, 16);
      while (!error.empty() && error.back() == '\n') error.pop_back();
      return false;
    }
    header = out.str();
    return true;
  };
#endif
  return pelorin::run_calibrate(args, std::cout, std::cerr, cifToHeader);
}
