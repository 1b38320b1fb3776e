// Lattice directions for Laue patterns: the cubic-basis test and the coprime triples.
#include "crystal/lattice_directions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "common/vec3d.hpp"

namespace pelorin {

bool is_cubic_basis(const CrystalModel& crystal) {
  if (crystal.basisCount != 3) return false;
  const Vec3d a = to_vec3d(crystal.basis[0]), b = to_vec3d(crystal.basis[1]),
              c = to_vec3d(crystal.basis[2]);
  const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
  const auto close = [](double x, double y) { return std::fabs(x - y) <= 1e-4 * std::max(x, y); };
  return close(la, lb) && close(la, lc) && std::fabs(dot(a, b)) <= 1e-4 * la * lb &&
         std::fabs(dot(a, c)) <= 1e-4 * la * lc && std::fabs(dot(b, c)) <= 1e-4 * lb * lc;
}

std::vector<std::array<int, 3>> coprime_indices(int maxIndex) {
  std::vector<std::array<int, 3>> out;
  for (int h = -maxIndex; h <= maxIndex; ++h)
    for (int k = -maxIndex; k <= maxIndex; ++k)
      for (int l = -maxIndex; l <= maxIndex; ++l) {
        if (std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l)) != 1) continue;
        const int lead = h != 0 ? h : (k != 0 ? k : l);
        if (lead > 0) out.push_back({h, k, l});
      }
  return out;
}

}  // namespace pelorin
