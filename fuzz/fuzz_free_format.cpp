// Fuzz target: the free-format reader on arbitrary text, with a mix of reads.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "input/free_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the sequence of reads; the rest is the file.
  const unsigned plan = data[0];
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  pelorin::FreeFormatReader reader(in);
  int ints[6] = {0, 0, 0, 0, 0, 0};
  float reals[4] = {0, 0, 0, 0};
  std::string text;
  for (int step = 0; step < 64; ++step) {
    bool ok = true;
    switch ((plan >> (step % 4) * 2) & 3u) {
      case 0:
        ok = reader.read_ints(ints, 1 + step % 6);
        break;
      case 1:
        ok = reader.read_reals(reals, 1 + step % 4);
        break;
      case 2:
        ok = reader.read_text(text, 128);
        if (step % 3 == 0) reader.step_back();
        break;
      default:
        ok = reader.read_line(text);
        break;
    }
    if (!ok && reader.exhausted()) break;
  }
  return 0;
}
