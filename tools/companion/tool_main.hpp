// The entry of a companion tool whose whole work is one function of its arguments.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace pelorin {

// --help (or -h) alone prints the usage, which a call without arguments prints after its
// complaint, on standard output with exit status 0; anything else runs the tool with its
// messages on standard error.
template <typename Run>
int tool_main(int argc, char** argv, Run run) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::ostringstream text;
    run(std::vector<std::string>{}, text);
    const std::string usage = text.str();
    const auto start = usage.find("usage:");
    std::cout << usage.substr(start == std::string::npos ? 0 : start);
    return std::cout.flush() ? 0 : 1;
  }
  return run(args, std::cerr);
}

}  // namespace pelorin
