// pelorin-shard: split a .pln file for parallel runs and merge their results.
#include <cstdlib>
#include <iostream>
#include <string>

#include "companion/interruption.hpp"
#include "companion/shard.hpp"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  std::string error;
  const char* const usage =
      "usage: pelorin-shard split FILE.pln K    writes FILE.shard001.pln ... and the manifest\n"
      "                                           FILE.shards; prints the number of shards\n"
      "       pelorin-shard merge FILE.pln      writes FILE_pln.res from the shards' results\n";
  if ((command == "--help" || command == "-h") && argc == 2) {
    std::cout << usage;
    return std::cout.flush() ? 0 : 1;
  }
  if (command == "split" && argc == 4) {
    // Ctrl-C or SIGTERM stops the split, which removes its shards; the signal
    // then ends the tool.
    const pelorin::Interruption interruption;
    const pelorin::SplitOutcome split =
        pelorin::split_input(argv[2], std::atoi(argv[3]), pelorin::Interruption::requested);
    if (split.removed > 0)
      std::cerr << "pelorin-shard: removed " << split.removed
                << " shard, result and log files of an earlier split of " << argv[2] << "\n";
    if (split.shards == 0) {
      std::cerr << "pelorin-shard: " << split.error << "\n";
      return 1;
    }
    // The number alone on standard output, for scripts (fewer than asked when
    // there are fewer patterns); the shards are listed in the manifest.
    std::cout << split.shards << "\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (command == "merge" && argc == 3) {
    if (!pelorin::merge_results(argv[2], error)) {
      std::cerr << "pelorin-shard: " << error << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << usage;
  return 2;
}
