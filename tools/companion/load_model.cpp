// The crystal of a .pln header, for the companion tools, benchmarks and tests.
#include "companion/load_model.hpp"

#include <sstream>

#include "common/fatal_error.hpp"
#include "input/load_header.hpp"

namespace pelorin {

bool load_model(std::istream& in, const std::string& name, RunSettings& settings,
                CrystalModel& crystal, std::string& error) {
  try {
    load_header(in, name, settings, crystal);
  } catch (const FatalError& e) {
    error = std::string(e.what()) + "\n";
    return false;
  }
  return true;
}

bool load_model_text(const std::string& header, RunSettings& settings, CrystalModel& crystal) {
  std::istringstream in(header + "_PatternData\n");
  std::string error;
  return load_model(in, "header.pln", settings, crystal, error);
}

}  // namespace pelorin
