// A uniform grid over the cube [-1, 1]^3 that finds, for a near-unit vector u,
// every reflection direction that may lie within the matching tolerance of u.
#include "tables/direction_index.hpp"

#include <algorithm>
#include <cmath>

namespace pelorin {


void DirectionIndex::build(const std::vector<Vec3>& directions, float cosP2) {
  // About one candidate per cell for a few hundred directions; finer for more.
  grid_ = directions.size() > 2000 ? 32 : 16;
  cells_ = grid_ + 1;
  halfGrid_ = static_cast<float>(grid_) / 2.0f;
  const double h = 2.0 / grid_;
  const double halfDiagonal = std::sqrt(3.0) * h / 2.0;
  // |u - t|^2 = |u|^2 + 1 - 2 u.t < (1 + slack)^2 + 1 - 2 cosP2 for any match.
  const double slack = 1.0 + kUnitSlack;
  const double matchDistance = std::sqrt(std::max(0.0, slack * slack + 1.0 - 2.0 * cosP2));
  const double reach = matchDistance + halfDiagonal + 1e-6;  // 1e-6: rounding of the test
  const double reach2 = reach * reach;

  start_.assign(static_cast<size_t>(cells_) * cells_ * cells_ + 1, 0);
  entries_.clear();
  for (int i = 0; i < cells_; ++i) {
    for (int j = 0; j < cells_; ++j) {
      for (int k = 0; k < cells_; ++k) {
        const double cx = -1.0 + (i + 0.5) * h, cy = -1.0 + (j + 0.5) * h, cz = -1.0 + (k + 0.5) * h;
        for (size_t e = 0; e < directions.size(); ++e) {
          const Vec3& t = directions[e];
          const double dx = t.x - cx, dy = t.y - cy, dz = t.z - cz;
          if (dx * dx + dy * dy + dz * dz <= reach2) entries_.push_back(static_cast<int>(e));
        }
        start_[static_cast<size_t>((i * cells_ + j) * cells_ + k) + 1] = static_cast<int>(entries_.size());
      }
    }
  }
}

}  // namespace pelorin
