// Synthetic patterns as the body of a .pln file, with their truth table, for whole-run tests.
#pragma once

#include <ostream>

#include "common/vec3.hpp"
#include "companion/simulate.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin::testing_support {

// Appends options.patterns patterns to pln (after its _PatternData line) and
// writes the truth CSV, column heads included, to truth.
inline void write_simulated_patterns(const CrystalModel& crystal, const SimulationOptions& options,
                                     std::ostream& pln, std::ostream& truth) {
  truth << "pattern,phi1,Phi,phi2,n_true,n_outliers\n";
  SimRandom random(options.seed);
  const auto directions = distinct_directions(crystal);
  for (long long i = 1; i <= options.patterns; ++i) {
    const SimulatedPattern p = simulate_pattern(directions, options, random);
    pln << "Pattern " << i << "\n" << p.vectors.size() << "\n";
    for (const Vec3& v : p.vectors) pln << v.x << " " << v.y << " " << v.z << "\n";
    truth << i << "," << p.phi1 << "," << p.Phi << "," << p.phi2 << "," << p.trueCount << ","
          << p.outlierCount << "\n";
  }
}

}  // namespace pelorin::testing_support
