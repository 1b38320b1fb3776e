// The bucketed window lookup returns exactly the window of the two bisections.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tables/angle_table.hpp"

namespace pelorin {
namespace {

TEST(AngleWindow, BucketsGiveTheBisectionWindow) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> angle(0.0f, 3.14159274f);
  for (int n : {1, 2, 3, 5, 40, 900}) {
    AngleTable table;
    for (int k = 0; k < n; ++k) {
      // Repeated angles and angles on bucket edges as well as random ones.
      const float a = k % 7 == 0 && k > 0 ? table.row.back().angle
                      : k % 11 == 0       ? static_cast<float>(k % 1024 * AngleTable::kBucketWidth)
                                          : angle(rng);
      table.row.push_back({1, 1, 1, 1, a});
    }
    sort_angle_rows(table.row, 0, table.count());
    index_angle_rows(table);
    std::uniform_real_distribution<float> theta(-0.2f, 3.4f);
    for (int trial = 0; trial < 20000; ++trial) {
      float t = trial % 3 == 0 ? table.row[static_cast<size_t>(trial % n)].angle : theta(rng);
      const float p1 =
          trial % 2 == 0 ? 0.0174532924f : 0.00174532924f * static_cast<float>(1 + trial % 100);
      if (trial % 5 == 0)
        t = table.row[static_cast<size_t>(trial % n)].angle + p1;  // limit on a row
      const AngleWindow fast = find_angle_window(table, t, p1);
      const AngleWindow slow = find_angle_window_by_bisection(table, t, p1);
      ASSERT_EQ(fast.first, slow.first) << "n " << n << " theta " << t << " p1 " << p1;
      ASSERT_EQ(fast.last, slow.last) << "n " << n << " theta " << t << " p1 " << p1;
    }
  }
}

}  // namespace
}  // namespace pelorin
