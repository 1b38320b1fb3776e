// Laue mode: explaining reflections, the double-precision fit and the chance test.
#include "indexing/grain_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>

namespace pelorin {

namespace {

Vec3d to_double(const Vec3& v) { return {v.x, v.y, v.z}; }

// The reciprocal-lattice vector of the indices.
Vec3d reciprocal_vector(const CrystalModel& crystal, const int* hkl) {
  Vec3d g{0, 0, 0};
  for (int i = 0; i < crystal.basisCount; ++i) {
    const Vec3d r = to_double(crystal.reciprocalBasis[static_cast<size_t>(i)]);
    for (int c = 0; c < 3; ++c) g[static_cast<size_t>(c)] += hkl[i] * r[static_cast<size_t>(c)];
  }
  return g;
}

void add_both_signs(ExplainingReflections& e, const Vec3d& d,
                    const std::array<int, kMaxBasis>& hkl) {
  std::array<int, kMaxBasis> minus{};
  for (size_t i = 0; i < hkl.size(); ++i) minus[i] = -hkl[i];
  e.direction.push_back(d);
  e.hkl.push_back(hkl);
  e.direction.push_back({-d[0], -d[1], -d[2]});
  e.hkl.push_back(minus);
}

// Largest eigenvalue's eigenvector of a symmetric 4 x 4 matrix (cyclic Jacobi).
std::array<double, 4> top_eigenvector(std::array<std::array<double, 4>, 4> a) {
  std::array<std::array<double, 4>, 4> v{};
  for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)][static_cast<size_t>(i)] = 1.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; ++k) {  // columns p and q
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {  // rows p and q
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (a[i][i] > a[best][best]) best = i;
  return {v[0][static_cast<size_t>(best)], v[1][static_cast<size_t>(best)],
          v[2][static_cast<size_t>(best)], v[3][static_cast<size_t>(best)]};
}

}  // namespace

int ExplainingReflections::nearest(const Vec3d& u, double maxAngle, double cosLimit,
                                   double& cosine) const {
  int best = -1;
  double bestCosine = cosLimit;
  // Each component of a unit vector within maxAngle of u lies within maxAngle
  // of u's (the chord is shorter than the arc). Of equal cosines the first in
  // the z order wins, whichever cell it is met in.
  const auto consider = [&](int e) {
    const double c = dot(direction[static_cast<size_t>(e)], u);
    if (c > bestCosine || (c == bestCosine && best >= 0 && e < best)) {
      bestCosine = c;
      best = e;
    }
  };
  const int y0 = bin(u[1] - maxAngle), y1 = bin(u[1] + maxAngle);
  const int z0 = bin(u[2] - maxAngle), z1 = bin(u[2] + maxAngle);
  for (int iy = y0; iy <= y1; ++iy)
    for (int iz = z0; iz <= z1; ++iz) {
      const size_t cell =
          static_cast<size_t>(iy) * static_cast<size_t>(cells) + static_cast<size_t>(iz);
      for (int k = cellStart[cell]; k < cellStart[cell + 1]; ++k)
        consider(cellEntries[static_cast<size_t>(k)]);
    }
  cosine = bestCosine;
  return best;
}

std::vector<double> ExplainingReflections::covered_fractions(double angle) const {
  std::vector<double> out;
  for (int m : largestIndex) {
    if (static_cast<size_t>(m) >= out.size()) out.resize(static_cast<size_t>(m) + 1, 0.0);
    out[static_cast<size_t>(m)] += 1;
  }
  double sum = 0;
  for (double& f : out) {
    sum += f;
    f = std::min(1.0, sum * (1 - std::cos(angle)) / 2);
  }
  return out;
}

ExplainingReflections make_explaining_reflections(const CrystalModel& crystal,
                                                  const RunSettings& settings) {
  ExplainingReflections e;
  e.indexCount = crystal.basisCount;
  if (is_cubic_basis(crystal)) {
    for (const auto& [h, k, l] : coprime_indices(settings.maximumIndex)) {
      const std::array<int, kMaxBasis> hkl{h, k, l};
      add_both_signs(e, unit(reciprocal_vector(crystal, hkl.data())), hkl);
    }
  } else {
    for (int f = 0; f < crystal.familyCount; ++f) {
      const auto& indices = crystal.millerIndices[static_cast<size_t>(f)];
      const double length = std::sqrt(dot(reciprocal_vector(crystal, indices.data()),
                                          reciprocal_vector(crystal, indices.data())));
      for (int m = 0; m < crystal.memberCount[static_cast<size_t>(f)]; ++m) {
        const Vec3d d =
            to_double(crystal.memberNormal[static_cast<size_t>(f)][static_cast<size_t>(m)]);
        // The member's indices: its reciprocal vector against each basis vector.
        std::array<int, kMaxBasis> hkl{};
        for (int i = 0; i < crystal.basisCount; ++i)
          hkl[static_cast<size_t>(i)] = static_cast<int>(
              std::lround(length * dot(d, to_double(crystal.basis[static_cast<size_t>(i)]))));
        add_both_signs(e, d, hkl);
      }
    }
  }
  // Sorted by z (then by the order made, for ties) for the band lookup.
  std::vector<size_t> order(e.direction.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return e.direction[a][2] < e.direction[b][2]; });
  ExplainingReflections sorted;
  sorted.indexCount = e.indexCount;
  for (size_t k : order) {
    sorted.direction.push_back(e.direction[k]);
    sorted.hkl.push_back(e.hkl[k]);
    int largest = 0;
    for (int h : e.hkl[k]) largest = std::max(largest, std::abs(h));
    sorted.largestIndex.push_back(largest);
  }
  // Cells twice the widest angle looked up (2T) a side: a lookup visits two
  // by two of them, most holding none or one direction. At most 1024 a side
  // (4 MiB of offsets) for the narrowest tolerances.
  const double widest = 2 * static_cast<double>(settings.grainTolerance) * std::numbers::pi / 180;
  sorted.cellSize = std::max(2 * widest, 2.0 / 1024);
  sorted.cells = static_cast<int>(std::ceil(2 / sorted.cellSize));
  const size_t cellCount = static_cast<size_t>(sorted.cells) * static_cast<size_t>(sorted.cells);
  std::vector<size_t> cellOf(sorted.direction.size());
  sorted.cellStart.assign(cellCount + 1, 0);
  for (size_t k = 0; k < sorted.direction.size(); ++k) {
    cellOf[k] = static_cast<size_t>(sorted.bin(sorted.direction[k][1])) *
                    static_cast<size_t>(sorted.cells) +
                static_cast<size_t>(sorted.bin(sorted.direction[k][2]));
    ++sorted.cellStart[cellOf[k] + 1];
  }
  for (size_t c = 0; c < cellCount; ++c) sorted.cellStart[c + 1] += sorted.cellStart[c];
  sorted.cellEntries.resize(sorted.direction.size());
  std::vector<int> fill(sorted.cellStart.begin(), sorted.cellStart.end() - 1);
  for (size_t k = 0; k < sorted.direction.size(); ++k)
    sorted.cellEntries[static_cast<size_t>(fill[cellOf[k]]++)] = static_cast<int>(k);
  return sorted;
}

LaueReflections make_laue_reflections(const CrystalModel& crystal, const RunSettings& settings) {
  LaueReflections r;
  r.explaining = make_explaining_reflections(crystal, settings);
  if (is_cubic_basis(crystal) && settings.maximumIndex < kMaxLaueIndex) {
    RunSettings wide = settings;
    wide.maximumIndex = kMaxLaueIndex;
    r.beyond = make_explaining_reflections(crystal, wide);
  }
  return r;
}

Mat3d fit_rotation(const std::vector<Vec3d>& measured, const std::vector<Vec3d>& target) {
  return fit_rotation(measured, target, std::vector<double>(measured.size(), 1.0));
}

Mat3d fit_rotation(const std::vector<Vec3d>& measured, const std::vector<Vec3d>& target,
                   const std::vector<double>& weight) {
  double g[3][3] = {};  // sum of w t m^T
  for (size_t k = 0; k < measured.size(); ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        g[i][j] +=
            weight[k] * target[k][static_cast<size_t>(i)] * measured[k][static_cast<size_t>(j)];
  const double tr = g[0][0] + g[1][1] + g[2][2];
  const std::array<std::array<double, 4>, 4> kmat = {{
      {tr, g[2][1] - g[1][2], g[0][2] - g[2][0], g[1][0] - g[0][1]},
      {g[2][1] - g[1][2], 2 * g[0][0] - tr, g[0][1] + g[1][0], g[0][2] + g[2][0]},
      {g[0][2] - g[2][0], g[0][1] + g[1][0], 2 * g[1][1] - tr, g[1][2] + g[2][1]},
      {g[1][0] - g[0][1], g[0][2] + g[2][0], g[1][2] + g[2][1], 2 * g[2][2] - tr},
  }};
  const std::array<double, 4> q = top_eigenvector(kmat);
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double q1 = q[0] / n, q2 = q[1] / n, q3 = q[2] / n, q4 = q[3] / n;
  const double w = q1 * q1 - (q2 * q2 + q3 * q3 + q4 * q4);
  return {{{w + 2 * q2 * q2, 2 * (q2 * q3 - q1 * q4), 2 * (q2 * q4 + q1 * q3)},
           {2 * (q2 * q3 + q1 * q4), w + 2 * q3 * q3, 2 * (q3 * q4 - q1 * q2)},
           {2 * (q2 * q4 - q1 * q3), 2 * (q3 * q4 + q1 * q2), w + 2 * q4 * q4}}};
}

double binomial_tail(int n, int k, double p) {
  if (k <= 0) return 1.0;
  if (k > n) return 0.0;
  if (p >= 1.0) return 1.0;
  if (p <= 0.0) return 0.0;
  // Terms from k up, in logarithms; they fall once j passes the mean.
  const double lp = std::log(p), lq = std::log1p(-p);
  const double ln = std::lgamma(n + 1.0);
  double top = -INFINITY;
  std::vector<double> terms;
  for (int j = k; j <= n; ++j) {
    const double t = ln - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * lp + (n - j) * lq;
    terms.push_back(t);
    top = std::max(top, t);
  }
  double sum = 0;
  for (double t : terms) sum += std::exp(t - top);
  return std::min(1.0, std::exp(top) * sum);
}

double grain_chance(int vectors, const std::vector<ChanceCut>& cuts) {
  // Two vectors match by construction: not trials, not hits.
  constexpr int kBuiltFrom = 2;
  double least = 1.0;
  for (const ChanceCut& c : cuts)
    least =
        std::min(least, binomial_tail(vectors - kBuiltFrom, c.matches - kBuiltFrom, c.fraction));
  return std::min(1.0, least * static_cast<double>(std::max<size_t>(cuts.size(), 1)));
}

}  // namespace pelorin
