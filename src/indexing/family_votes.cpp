// Family votes from angle windows of pairs (strategy 1) and of consistent triples
// (strategy 4), and from candidate rotations (strategy 3).
#include <algorithm>
#include <cmath>

#include "indexing/strategies.hpp"
#include "indexing/two_pairs.hpp"

namespace pelorin {

namespace {

void clear_votes(IndexingScratch& s) {
  for (auto& row : s.votes) row.fill(0.0f);
}

int half_the_families(const CrystalModel& crystal) { return std::max(crystal.familyCount / 2, 1); }

AngleWindow pair_window(Indexer& ix, int i, int j) {
  return find_angle_window(ix.angles, measured_pair_angle(ix.candidates.pattern, i, j),
                           ix.settings.p1);
}

}  // namespace

void append_if_absent(int value, FamilyList& list) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

FamilyList window_families(const AngleTable& angles, const AngleWindow& window) {
  FamilyList list;
  for (int k = window.first; k <= window.last; ++k) {
    const AngleRow& row = angles.row[static_cast<size_t>(k)];
    append_if_absent(row.family1, list);
    append_if_absent(row.family2, list);
  }
  return list;
}

FamilyList intersect_family_lists(const FamilyList& a, const FamilyList& b) {
  FamilyList result;
  for (int x : a)
    for (int y : b)
      if (x == y) result.push_back(x);
  return result;
}

bool next_combination(Combination& t, int v) {
  if (t.c < v) {
    ++t.c;
    return true;
  }
  if (t.b < v - 1) {
    ++t.b;
    t.c = t.b + 1;
    return true;
  }
  if (t.a < v - 2) {
    ++t.a;
    t.b = t.a + 1;
    t.c = t.b + 1;
    return true;
  }
  return false;
}

void index_by_window_votes(Indexer& ix) {
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = half_the_families(ix.crystal);
  clear_votes(s);
  const int v = ix.candidates.pattern.vectorCount;
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      // A family named by several rows of the window votes once.
      for (int f : window_families(ix.angles, pair_window(ix, i, j))) {
        s.votes[static_cast<size_t>(i)][static_cast<size_t>(f - 1)] += 1.0f;
        s.votes[static_cast<size_t>(j)][static_cast<size_t>(f - 1)] += 1.0f;
      }
    }
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

void index_by_triplet_votes(Indexer& ix) {
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = half_the_families(ix.crystal);
  clear_votes(s);
  const int v = ix.candidates.pattern.vectorCount;
  Combination t;
  if (v >= 3) {
    do {
      const int a = t.a - 1, b = t.b - 1, c = t.c - 1;
      const FamilyList fab = window_families(ix.angles, pair_window(ix, b, a));
      const FamilyList fbc = window_families(ix.angles, pair_window(ix, c, b));
      const FamilyList fca = window_families(ix.angles, pair_window(ix, a, c));
      const FamilyList xa = intersect_family_lists(fca, fab);
      const FamilyList xb = intersect_family_lists(fab, fbc);
      const FamilyList xc = intersect_family_lists(fbc, fca);
      // A triple votes only when every vertex is consistent with both its sides.
      if (xa.empty() || xb.empty() || xc.empty()) continue;
      for (int f : xa) s.votes[static_cast<size_t>(a)][static_cast<size_t>(f - 1)] += 1.0f;
      for (int f : xb) s.votes[static_cast<size_t>(b)][static_cast<size_t>(f - 1)] += 1.0f;
      for (int f : xc) s.votes[static_cast<size_t>(c)][static_cast<size_t>(f - 1)] += 1.0f;
    } while (next_combination(t, v));
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

void vote_orientation(Indexer& ix, const Mat3& rotation) {
  const Pattern& pattern = ix.candidates.pattern;
  const CrystalModel& crystal = ix.crystal;
  const float cosP2 = ix.settings.cosP2;
  int vector[kMaxVectors];
  int family[kMaxVectors];
  int n = 0;
  for (int i = 0; i < pattern.vectorCount; ++i) {
    const Vec3 u = mul(rotation, pattern.vectors[static_cast<size_t>(i)]);
    bool found = false;
    for (int f = 0; f < crystal.familyCount && !found; ++f) {
      const auto& members = crystal.memberNormal[static_cast<size_t>(f)];
      for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m) {
        if (std::fabs(dot(u, members[static_cast<size_t>(m)])) > cosP2) {
          vector[n] = i;
          family[n] = f;
          ++n;
          found = true;
          break;
        }
      }
    }
  }
  if (n < 3) return;
  const float weight = std::pow(static_cast<float>(n), ix.scratch.voteExponent);
  for (int p = 0; p < n; ++p)
    ix.scratch.votes[static_cast<size_t>(vector[p])][static_cast<size_t>(family[p])] += weight;
}

void index_by_orientation_votes(Indexer& ix) {
  IndexingScratch& s = ix.scratch;
  s.familiesPerVector = 1;
  clear_votes(s);
  const Pattern& pattern = ix.candidates.pattern;
  const int v = pattern.vectorCount;
  for (int i = 0; i < v - 1; ++i) {
    for (int j = i + 1; j < v; ++j) {
      const AngleWindow w = pair_window(ix, i, j);
      for (int k = w.first; k <= w.last; ++k) {
        const AngleRow& row = ix.angles.row[static_cast<size_t>(k)];
        const Vec3 t1 = row_direction(ix.crystal, row.family1, row.member1);
        const Vec3 t2 = row_direction(ix.crystal, row.family2, row.member2);
        Mat3 rotation;
        bool failed = false;
        orientation_from_two_pairs(pattern.vectors[static_cast<size_t>(i)],
                                   pattern.vectors[static_cast<size_t>(j)], t1, t2, rotation,
                                   failed);
        if (!failed) vote_orientation(ix, rotation);
      }
    }
  }
  admit_families(ix);
  match_measured_pairs(ix, true);
}

}  // namespace pelorin
