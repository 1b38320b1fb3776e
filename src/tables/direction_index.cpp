// A uniform grid over the cube [-1, 1]^3 that finds, for a near-unit vector u,
// every reflection direction that may lie within the matching tolerance of u.
#include "tables/direction_index.hpp"

#include <algorithm>
#include <cmath>

namespace pelorin {

void DirectionIndex::build(const std::vector<Vec3>& directions, float cosP2) {
  // Cells of a few degrees keep most cells at one entry or none for a few
  // hundred directions; beyond that the index would outgrow the caches.
  grid_ = directions.size() > 100 && directions.size() <= 2000 ? 48 : 32;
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
  // Each entry can only reach the cells of a box about it; two passes over the
  // entries in table order (count, then fill) keep every cell's list ascending.
  const auto cell_range = [&](float c, int& lo, int& hi) {
    lo = std::max(0, static_cast<int>(std::floor((c - reach + 1.0) / h)));
    hi = std::min(cells_ - 1, static_cast<int>(std::floor((c + reach + 1.0) / h)));
  };
  const auto for_each_cell = [&](const Vec3& t, auto&& visit) {
    int i0, i1, j0, j1, k0, k1;
    cell_range(t.x, i0, i1);
    cell_range(t.y, j0, j1);
    cell_range(t.z, k0, k1);
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j)
        for (int k = k0; k <= k1; ++k) {
          const double cx = -1.0 + (i + 0.5) * h, cy = -1.0 + (j + 0.5) * h,
                       cz = -1.0 + (k + 0.5) * h;
          const double dx = t.x - cx, dy = t.y - cy, dz = t.z - cz;
          if (dx * dx + dy * dy + dz * dz <= reach2)
            visit(static_cast<size_t>((i * cells_ + j) * cells_ + k));
        }
  };
  for (const Vec3& t : directions) for_each_cell(t, [&](size_t cell) { ++start_[cell + 1]; });
  for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  entries_.resize(static_cast<size_t>(start_.back()));
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  for (size_t e = 0; e < directions.size(); ++e)
    for_each_cell(directions[e], [&](size_t cell) {
      entries_[static_cast<size_t>(fill[cell]++)] = static_cast<int>(e);
    });
  head_.assign(start_.size() - 1, CellHead{0.0f, 0.0f, 0.0f, kEmpty});
  for (size_t c = 0; c + 1 < start_.size(); ++c) {
    const int count = start_[c + 1] - start_[c];
    if (count == 0) continue;
    const int first = entries_[static_cast<size_t>(start_[c])];
    const Vec3& t = directions[static_cast<size_t>(first)];
    head_[c] = {t.x, t.y, t.z, first << kKindBits | (count == 1 ? kOne : kSeveral)};
  }
}

}  // namespace pelorin
