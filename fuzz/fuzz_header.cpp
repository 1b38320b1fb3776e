// Fuzz target: the header reader on an arbitrary input file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/fatal_error.hpp"
#include "input/load_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  pelorin::RunSettings settings;
  pelorin::CrystalModel crystal;
  pelorin::FreeFormatReader reader(in);
  try {
    pelorin::read_header_silently(reader, "fuzz.pln", settings, crystal);
  } catch (const pelorin::FatalError&) {
  }
  return 0;
}
