// Fuzz target: the header reader on an arbitrary input file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "input/header_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  std::istringstream console_input;
  pelorin::Console console(out, console_input);
  pelorin::RunSettings settings;
  pelorin::CrystalModel crystal;
  pelorin::FreeFormatReader reader(in);
  try {
    pelorin::set_defaults(settings, crystal);
    pelorin::read_input_file("fuzz.pln", reader, console, settings, crystal);
  } catch (const pelorin::JobEnd&) {
  }
  return 0;
}
