// Sorted table of symmetry-distinct interplanar angles and its angle windows.
#include "tables/angle_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "indexing/misorientation.hpp"
#include "indexing/two_pairs.hpp"

namespace pelorin {

namespace {

constexpr float kParallelLimit = 0.9998f;        // closer pairs (about 1.146 deg) are skipped
constexpr float kEqualAngle = 0.0001f;           // radians: only such rows are compared
constexpr float kEquivalentRotation = 0.001f;    // radians

// Whether candidate j is not related by a symmetry operation to an earlier
// candidate of the same family pair (taken or not).
bool is_new_angle_row(const std::vector<AngleRow>& buffer, int j, const CrystalModel& crystal) {
  const AngleRow& c = buffer[static_cast<size_t>(j)];
  const Vec3 p1 = row_direction(crystal, c.family1, c.member1);
  const Vec3 p2 = row_direction(crystal, c.family2, c.member2);
  const Mat3 unit = identity();
  const auto equivalent = [&](const Vec3& a, const Vec3& b, const Vec3& q1, const Vec3& q2) {
    Mat3 r;
    bool failed = false;
    orientation_from_two_pairs(a, b, q1, q2, r, failed);
    // A failed comparison counts as equivalent.
    return failed || misorientation_angle(r, unit, crystal.symmetry.data(),
                                          crystal.symmetryCount) < kEquivalentRotation;
  };
  for (int i = 0; i < j; ++i) {
    const AngleRow& e = buffer[static_cast<size_t>(i)];
    if (!(std::fabs(c.angle - e.angle) < kEqualAngle)) continue;
    const Vec3 q1 = row_direction(crystal, e.family1, e.member1);
    const Vec3 q2 = row_direction(crystal, e.family2, e.member2);
    if (equivalent(p1, p2, q1, q2)) return false;
    if (equivalent(p2, p1, q1, q2)) return false;
  }
  return true;
}

// Hoare partition about the first angle of rows [a, b); returns the offset q
// (1 <= q < n) at which the second part starts.
int partition_angle_rows(std::vector<AngleRow>& rows, int a, int b) {
  const auto angle = [&](int pos) { return rows[static_cast<size_t>(a + pos - 1)].angle; };
  const int n = b - a;
  const float x = angle(1);
  int i = 0;
  int j = n + 1;
  for (;;) {
    --j;
    while (angle(j) > x) --j;
    ++i;
    while (angle(i) < x) ++i;
    if (i < j) {
      std::swap(rows[static_cast<size_t>(a + i - 1)], rows[static_cast<size_t>(a + j - 1)]);
    } else if (i == j) {
      return i;  // the second part starts at position i + 1
    } else {
      return i - 1;
    }
  }
}

}  // namespace

float clamped_acos(float x) {
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return std::acos(x);
}

Vec3 row_direction(const CrystalModel& crystal, int family, int member) {
  const Vec3& n = crystal.memberNormal[static_cast<size_t>(family - 1)]
                                      [static_cast<size_t>(std::abs(member) - 1)];
  if (member < 0) return {n.x * -1.0f, n.y * -1.0f, n.z * -1.0f};
  return n;
}

void build_angle_table(AngleTable& table, const CrystalModel& crystal) {
  table.row.clear();
  std::vector<AngleRow> buffer;
  const int families = crystal.familyCount;
  for (int f1 = 1; f1 <= families; ++f1) {
    for (int f2 = f1; f2 <= families; ++f2) {
      buffer.clear();
      const auto& first = crystal.memberNormal[static_cast<size_t>(f1 - 1)];
      const auto& second = crystal.memberNormal[static_cast<size_t>(f2 - 1)];
      for (int m1 = 1; m1 <= crystal.memberCount[static_cast<size_t>(f1 - 1)]; ++m1) {
        for (int s = -1; s <= 1; s += 2) {
          const Vec3& n1 = first[static_cast<size_t>(m1 - 1)];
          const float sign = static_cast<float>(s);
          const Vec3 p{sign * n1.x, sign * n1.y, sign * n1.z};
          for (int m2 = 1; m2 <= crystal.memberCount[static_cast<size_t>(f2 - 1)]; ++m2) {
            const float d = dot(second[static_cast<size_t>(m2 - 1)], p);
            if (d > kParallelLimit) continue;
            buffer.push_back({f1, s * m1, f2, m2, clamped_acos(d)});
          }
        }
      }
      for (int j = 0; j < static_cast<int>(buffer.size()); ++j)
        if (is_new_angle_row(buffer, j, crystal)) table.row.push_back(buffer[static_cast<size_t>(j)]);
    }
  }
  sort_angle_rows(table.row, 0, table.count());

  table.frame.resize(table.row.size());
  table.frameOk.resize(table.row.size());
  for (size_t k = 0; k < table.row.size(); ++k) {
    const AngleRow& r = table.row[k];
    table.frameOk[k] = pair_frame(row_direction(crystal, r.family1, r.member1),
                                  row_direction(crystal, r.family2, r.member2), table.frame[k]);
  }
  index_angle_rows(table);
}

void sort_angle_rows(std::vector<AngleRow>& rows, int a, int b) {
  // The two parts are independent: recurse into the smaller and loop on the
  // larger so that the depth stays logarithmic on any input.
  while (b - a > 1) {
    const int q = partition_angle_rows(rows, a, b);
    const int mid = a + q;
    if (mid - a < b - mid) {
      sort_angle_rows(rows, a, mid);
      a = mid;
    } else {
      sort_angle_rows(rows, mid, b);
      b = mid;
    }
  }
}

AngleWindow find_angle_window_by_bisection(const AngleTable& table, float theta, float p1) {
  const int n = table.count();
  const auto angle = [&](int row) {  // row counted from 1
    return static_cast<double>(table.row[static_cast<size_t>(row - 1)].angle);
  };
  // The limits are carried in double precision, not rounded to single.
  const double low = static_cast<double>(theta) - static_cast<double>(p1);
  const double high = static_cast<double>(theta) + static_cast<double>(p1);
  int lo = 1;
  int hi = n;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (angle(mid) > low) hi = mid; else lo = mid;
  }
  const int first = hi;
  lo = first;
  hi = n;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (angle(mid) > high) hi = mid; else lo = mid;
  }
  return {first - 1, lo - 1};
}

void index_angle_rows(AngleTable& table) {
  const int n = table.count();
  table.bucketStart.assign(AngleTable::kBuckets + 1, n);
  for (int b = 0, k = 0; b <= AngleTable::kBuckets; ++b) {
    const double edge = b * AngleTable::kBucketWidth;
    while (k < n && !(static_cast<double>(table.row[static_cast<size_t>(k)].angle) > edge)) ++k;
    table.bucketStart[static_cast<size_t>(b)] = k;  // first row above the bucket's lower edge
  }
}

namespace {

// First row (from 0) whose angle exceeds x, over the whole table.
int first_row_above(const AngleTable& table, double x) {
  const int n = table.count();
  // Rows below bucket b's lower edge are not above x when x is in bucket b or
  // later, and the first row above the next bucket's edge is above x; one bucket
  // of slack on each side absorbs the rounding of x / width.
  const double scaled = x / AngleTable::kBucketWidth;
  int b = scaled < 0.0 ? 0 : (scaled >= AngleTable::kBuckets ? AngleTable::kBuckets : static_cast<int>(scaled));
  const int from = b >= 1 ? table.bucketStart[static_cast<size_t>(b - 1)] : 0;
  const int to = b + 2 <= AngleTable::kBuckets ? table.bucketStart[static_cast<size_t>(b + 2)] : n;
  const auto* rows = table.row.data();
  return static_cast<int>(std::upper_bound(rows + from, rows + to, x,
                                           [](double v, const AngleRow& r) {
                                             return v < static_cast<double>(r.angle);
                                           }) -
                          rows);
}

}  // namespace

AngleWindow find_angle_window(const AngleTable& table, float theta, float p1) {
  const int n = table.count();
  if (table.bucketStart.size() != AngleTable::kBuckets + 1 || n < 2)
    return find_angle_window_by_bisection(table, theta, p1);
  const double low = static_cast<double>(theta) - static_cast<double>(p1);
  const double high = static_cast<double>(theta) + static_cast<double>(p1);
  // The bisections never test their starting bounds: first is the lowest row
  // from 1 on whose angle exceeds low (n - 1 if none below the last row), last
  // the highest row after first and before the last row whose angle does not
  // exceed high (first if none).
  const int first = std::clamp(first_row_above(table, low), 1, n - 1);
  const int last = std::max(first, std::min(first_row_above(table, high) - 1, n - 2));
  return {first, last};
}

}  // namespace pelorin
