// pelorin-score: how many orientations of a result file match the simulation's truth.
#include <iostream>
#include <string>
#include <vector>

#include "companion/score.hpp"

int main(int argc, char** argv) {
  return pelorin::run_score(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
