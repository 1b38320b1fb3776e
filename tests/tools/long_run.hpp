// A long input file for the tests that cut a run short (kill, file-size limit).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "companion/load_model.hpp"
#include "tools/simulated_patterns.hpp"

namespace pelorin::testing_support {

// n simulated patterns of 8 vectors of the default cubic crystal, then the end.
inline void write_long_input(const std::filesystem::path& file, int n, std::uint64_t seed) {
  RunSettings settings;
  CrystalModel crystal;
  load_model_text("", settings, crystal);
  SimulationOptions options;
  options.patterns = n;
  options.minVectors = options.maxVectors = 8;
  options.seed = seed;
  std::ofstream pln(file);
  std::ostringstream truth;
  pln << "_PatternData\n";
  write_simulated_patterns(crystal, options, pln, truth);
}

}  // namespace pelorin::testing_support
