// Reading a .pln header without its echo.
#include "input/load_header.hpp"

#include "console/console.hpp"
#include "crystal/build_model.hpp"
#include "input/header_reader.hpp"

namespace pelorin {

void read_header_silently(FreeFormatReader& reader, const std::string& name, RunSettings& settings,
                          CrystalModel& crystal) {
  SilentConsole console;
  set_defaults(settings, crystal);
  read_input_file(name, reader, console, settings, crystal);
}

void load_header(std::istream& in, const std::string& name, RunSettings& settings,
                 CrystalModel& crystal) {
  FreeFormatReader reader(in);
  read_header_silently(reader, name, settings, crystal);
  SilentConsole console;
  build_crystal_model(crystal, settings, console);
}

}  // namespace pelorin
