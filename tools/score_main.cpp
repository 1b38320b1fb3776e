// pelorin-score: how many orientations of a result file match the simulation's truth.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/load_model.hpp"
#include "tools/score.hpp"

int main(int argc, char** argv) {
  using namespace pelorin;
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: pelorin-score RESULT.res TRUTH.csv INPUT.pln [THRESHOLD_DEG]\n";
    return 2;
  }
  const double threshold = argc == 5 ? std::atof(argv[4]) : 2.0;
  std::ifstream result(argv[1], std::ios::binary), truth(argv[2], std::ios::binary),
      pln(argv[3], std::ios::binary);
  if (!result || !truth || !pln) {
    std::cerr << "pelorin-score: cannot open the input files\n";
    return 1;
  }
  RunSettings settings;
  CrystalModel crystal;
  std::string error;
  if (!load_model(pln, argv[3], settings, crystal, error)) {
    std::cerr << "pelorin-score: the input file is not valid:\n" << error;
    return 1;
  }
  const ScoreSummary s = score_results(result, truth, crystal, threshold);
  std::printf("patterns %lld\nsolved %lld\ncorrect %lld (%.2f %%, below %.2f deg)\n", s.patterns,
              s.solved, s.correct, s.patterns ? 100.0 * static_cast<double>(s.correct) / static_cast<double>(s.patterns) : 0.0, threshold);
  std::printf("mean misorientation of correct %.4f deg\nmax misorientation of correct %.4f deg\n",
              s.meanMisorientation, s.maxMisorientation);
  std::printf("mean fit %.4f deg\n", s.meanFit);
  return 0;
}
