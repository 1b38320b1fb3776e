// Fuzz target: a whole run in-process on an arbitrary .pln file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fatal_error.hpp"
#include "input/load_header.hpp"
#include "run/program.hpp"

namespace {

// A huge valid crystal takes long to build by design; such inputs are skipped
// so that every run stays fast.
bool crystal_is_small(const std::string& text) {
  std::istringstream in(text);
  pelorin::RunSettings settings;
  pelorin::CrystalModel crystal;
  pelorin::FreeFormatReader reader(in);
  try {
    pelorin::read_header_silently(reader, "fuzz.pln", settings, crystal);
  } catch (const pelorin::FatalError&) {
    return true;  // the run ends in the header as well
  }
  return crystal.familyCount * crystal.symmetryCount <= 16 * 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!crystal_is_small(text)) return 0;
  // One input and one result file per process, removed when the fuzzer exits.
  static const struct Scratch {
    std::string path = "/tmp/pelorin-fuzz-" + std::to_string(getpid()) + ".pln";
    ~Scratch() {
      std::remove(path.c_str());
      std::remove((path.substr(0, path.size() - 4) + "_pln.res").c_str());
      std::remove((path.substr(0, path.size() - 4) + "_pln.spots").c_str());  // Laue mode
      std::remove((path.substr(0, path.size() - 4) + "_pln.grains").c_str());
    }
  } scratch;
  const std::string& path = scratch.path;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  std::istringstream console_input;
  std::ostringstream out;
  pelorin::run_program({path}, console_input, out);
  return 0;
}
