// The crystal of a .pln header, for the companion tools, benchmarks and tests.
#include "tools/load_model.hpp"

#include <sstream>

#include "crystal/build_model.hpp"
#include "input/header_reader.hpp"

namespace pelorin {

// Messages go to a string stream, and the console reads from an empty input, so nothing is printed
// or prompted. A JobEnd from any of the three steps becomes a false return, with error holding the
// echo from its first " Error" on, or the whole echo when there is none.
bool load_model(std::istream& in, const std::string& name, RunSettings& settings,
                CrystalModel& crystal, std::string& error) {
  std::ostringstream echo;
  std::istringstream noInput;
  Console console(echo, noInput);
  FreeFormatReader reader(in);
  try {
    set_defaults(settings, crystal);
    read_input_file(name, reader, console, settings, crystal);
    build_crystal_model(crystal, settings, console);
  } catch (const JobEnd&) {
    const std::string shown = echo.str();
    const auto at = shown.find(" Error");
    error = at == std::string::npos ? shown : shown.substr(at);
    return false;
  }
  return true;
}

bool load_model_text(const std::string& header, RunSettings& settings, CrystalModel& crystal) {
  // The appended _PatternData line ends the header as a file's would, so text holding only a
  // header can be read. The error text is dropped.
  std::istringstream in(header + "_PatternData\n");
  std::string error;
  return load_model(in, "header.pln", settings, crystal, error);
}

}  // namespace pelorin
