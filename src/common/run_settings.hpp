// Settings of one run, read from the input file header.
#pragma once

#include <cstdint>

namespace pelorin {

struct RunSettings {
  int indexingStrategy = 2;
  float p1 = 0.0174532924f;    // 3C8EFA35: 1 degree in radians
  float p2 = 0.0349065848f;    // 3D0EFA35: 2 degrees in radians
  float cosP2 = 0.999390841f;  // 3F7FD814: cos(p2)
  int numberOfPatterns = 2147483647;
  int printComputationTime = 0;
  int printStatistics = 0;
  // 1: a measured pair matches a row in both orders and with either sign of
  // each direction (the table's rows alone fix one order and one sign).
  int completePairMatching = 0;

  // Laue mode, on with any of its header keywords: long peak lists (strongest
  // first) and several grains per pattern.
  bool laueMode = false;
  int maximumVectors = 32;  // vectors a pattern may hold
  int grainsPerPattern = 1;
  int indexedVectors = 16;       // the strongest unexplained vectors are indexed
  float grainTolerance = 0.15f;  // degrees: a vector this close to a reflection is explained
  int maximumIndex = 12;         // of the explaining reflections of a cubic basis
  double significance = 1e-9;    // a grain is accepted when its chance probability is below
  int minimumVectors = 8;        // vectors left for a further grain to be searched
};

}  // namespace pelorin
