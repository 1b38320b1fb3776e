// The start-up banner.
#include "run/banner.hpp"

#include <string>

namespace pelorin {

void print_banner(Console& console) {
  // Six lines of exactly 60 characters each.
  static const char* const kArt[6] = {
      "          ____  _____ _     ___  ____  ___ _   _            ",
      "         |  _ \\| ____| |   / _ \\|  _ \\|_ _| \\ | |           ",
      "         | |_) |  _| | |  | | | | |_) || ||  \\| |           ",
      "         |  __/| |___| |__| |_| |  _ < | || |\\  |           ",
      "         |_|   |_____|_____\\___/|_| \\_\\___|_| \\_|           ",
      "      crystal orientations from scattering vectors          ",
  };
  for (int k = 0; k < 11; ++k) console.empty_line();
  for (const char* line : kArt) console.line(" " + std::string(line));
  for (int k = 0; k < 3; ++k) console.empty_line();
  console.line(" Pelorin 1.0 - indexing of measured scattering vectors");
  console.empty_line();
}

}  // namespace pelorin
