// pelorin-shard: split a .pln file for parallel runs and merge their results.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/shard.hpp"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  std::string error;
  if (command == "split" && argc == 4) {
    const int k = std::atoi(argv[3]);
    const int written = pelorin::split_input(argv[2], k, error);
    if (written == 0) {
      std::cerr << "pelorin-shard: " << error << "\n";
      return 1;
    }
    for (int i = 1; i <= written; ++i) std::cout << pelorin::shard_name(argv[2], i) << "\n";
    return 0;
  }
  if (command == "merge" && argc == 3) {
    if (!pelorin::merge_results(argv[2], error)) {
      std::cerr << "pelorin-shard: " << error << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: pelorin-shard split FILE.pln K    writes FILE.shard001.pln ... and lists them\n"
               "       pelorin-shard merge FILE.pln      writes FILE_pln.res from the shards' results\n";
  return 2;
}
