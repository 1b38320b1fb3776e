// What one line of the result file reports of a pattern, as a value.
#include "output/result_line.hpp"

#include "common/constants.hpp"
#include "output/euler.hpp"

namespace pelorin {

namespace {

// Double precision with the single-precision pi, then rounded to single.
float to_degrees(float radians) {
  return static_cast<float>(static_cast<double>(radians) * 180.0 / static_cast<double>(kPi));
}

}  // namespace

ResultLine make_result_line(std::int64_t i, int all, const Solution& solution,
                            const CrystalModel& crystal) {
  ResultLine line;
  line.pattern = i;
  line.all = all;
  line.fit = pattern_fit(all, solution);
  if (!line.fit.solved) return line;
  line.orientation =
      select_reduced_orientation(solution.rotation, crystal.symmetry.data(), crystal.symmetryCount);
  const EulerAngles e = euler_from_matrix(line.orientation);
  line.phi1 = to_degrees(e.phi1);
  line.Phi = to_degrees(e.Phi);
  line.phi2 = to_degrees(e.phi2);
  return line;
}

}  // namespace pelorin
