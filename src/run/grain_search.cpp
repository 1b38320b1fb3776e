// Laue mode's per-pattern step: grain after grain.
#include "run/grain_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/constants.hpp"
#include "output/euler.hpp"

namespace pelorin {

namespace {

constexpr double kPiDouble = 3.14159265358979323846;
// Vectors that propose a grain's orientation first.
constexpr int kFirstProposing = 8;
// The lower-index step puts a grain's strongest spots on pairs of reflections
// of no index above this: a grain's strong spots are of low index, though
// inside a detector's solid angle not always of the lowest.
constexpr int kLowIndex = 3;
// Rounds of that step at most, each from the orientation the last one chose.
constexpr int kLowerIndexRounds = 6;
// The robust refit: passes, and its scale against the median angle of the
// matches (at least a twentieth of the tolerance).
constexpr int kRobustPasses = 3;
constexpr double kRobustScale = 3.0;
constexpr double kRobustLeastScale = 1.0 / 20;
// A match further from its reflection than this many scales is taken for
// chance where a grain's own spots are chosen.
constexpr double kChanceMatchScales = 2.0;

Vec3d to_double(const Vec3& v) { return {v.x, v.y, v.z}; }

double angle_of(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); }

GrainMatches match(const ExplainingReflections& reflections, const Mat3d& r,
                   const std::vector<Vec3d>& vectors, const std::vector<int>& which,
                   double maxAngle) {
  GrainMatches m;
  const double cosLimit = std::cos(maxAngle);
  for (int v : which) {
    double c = 0;
    const int t =
        reflections.nearest(apply(r, vectors[static_cast<size_t>(v)]), maxAngle, cosLimit, c);
    if (t < 0) continue;
    m.vector.push_back(v);
    m.reflection.push_back(t);
    m.cosine.push_back(c);
  }
  return m;
}

Mat3d refit(const ExplainingReflections& reflections, const std::vector<Vec3d>& vectors,
            const GrainMatches& m) {
  std::vector<Vec3d> measured, target;
  for (size_t k = 0; k < m.vector.size(); ++k) {
    measured.push_back(vectors[static_cast<size_t>(m.vector[k])]);
    target.push_back(reflections.direction[static_cast<size_t>(m.reflection[k])]);
  }
  return fit_rotation(measured, target);
}

// How high the indices of the strongest matches are (the first eight, as the
// vectors come strongest first): the sum of the logarithms of their squared
// index lengths. Strong Laue spots are of low index; the logarithm keeps one
// chance match of a high index from outweighing the rest.
double strong_index_weight(const ExplainingReflections& reflections, const GrainMatches& m) {
  double w = 0;
  const size_t strong = std::min<size_t>(m.reflection.size(), 8);
  for (size_t e = 0; e < strong; ++e) {
    long square = 0;
    for (int h : reflections.hkl[static_cast<size_t>(m.reflection[e])])
      square += static_cast<long>(h) * h;
    w += std::log(static_cast<double>(square));
  }
  return w;
}

// The scale of a grain's angles to its reflections for the robust refit:
// kRobustScale times their median, at least kRobustLeastScale of the tolerance.
double robust_scale(const std::vector<double>& angle, double tolerance) {
  std::vector<double> sorted = angle;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return std::max(kRobustScale * *middle, kRobustLeastScale * tolerance);
}

std::vector<double> angles_of(const GrainMatches& m) {
  std::vector<double> angle;
  for (double c : m.cosine) angle.push_back(angle_of(c));
  return angle;
}

// The matches, strongest first, that lie close to their reflections against
// the grain's own (chance matches to high-index reflections left out), or all
// of them when fewer than three would be left.
GrainMatches close_matches(const GrainMatches& m, double tolerance) {
  const std::vector<double> angle = angles_of(m);
  if (angle.empty()) return m;
  const double limit = kChanceMatchScales * robust_scale(angle, tolerance);
  GrainMatches close;
  for (size_t e = 0; e < angle.size(); ++e) {
    if (angle[e] > limit) continue;
    close.vector.push_back(m.vector[e]);
    close.reflection.push_back(m.reflection[e]);
    close.cosine.push_back(m.cosine[e]);
  }
  return close.vector.size() >= 3 ? close : m;
}

// Whether at least `needed` of the vectors `which` lie within maxAngle of a
// reflection under r. Entries a and b of `which`, from which r was built, lie
// there by construction and are not looked up; the lookups stop once the
// count cannot be reached.
bool matches_at_least(const ExplainingReflections& reflections, const Mat3d& r,
                      const std::vector<Vec3d>& vectors, const std::vector<int>& which, int a,
                      int b, double maxAngle, size_t needed) {
  const double cosLimit = std::cos(maxAngle);
  size_t found = 2, open = which.size() - 2;
  for (size_t k = 0; k < which.size() && found < needed && found + open >= needed; ++k) {
    if (k == static_cast<size_t>(a) || k == static_cast<size_t>(b)) continue;
    --open;
    double c = 0;
    if (reflections.nearest(apply(r, vectors[static_cast<size_t>(which[k])]), maxAngle, cosLimit,
                            c) >= 0)
      ++found;
  }
  return found >= needed;
}

// Whether k explained vectors are nearly as many as the most found: within a
// fifth, the margin chance matches of high-index reflections give a coincidence
// orientation among many unexplained spots.
bool nearly_as_many(int k, int most) { return 10 * k >= 8 * most; }

// The operation S of the crystal that carries b nearest to a (the first of
// the largest trace of S^T a b^T), and that trace (1 + 2 cos of the angle).
int closest_operation(const CrystalModel& crystal, const Mat3d& a, const Mat3d& b, double& trace) {
  double m[3][3];  // a b^T
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 3; ++k)
      m[i][k] = a[i][0] * b[k][0] + a[i][1] * b[k][1] + a[i][2] * b[k][2];
  int best = 0;
  trace = -4;
  for (int s = 0; s < crystal.symmetryCount; ++s) {
    const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
    double t = 0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) t += static_cast<double>(op(i, k)) * m[i][k];
    if (t > trace) {
      trace = t;
      best = s;
    }
  }
  return best;
}

// S r for the operation S of the crystal that carries r nearest to the
// orientation written (which is S r rounded to single precision).
Mat3d written_frame(const CrystalModel& crystal, const Mat3& written, const Mat3d& r) {
  Mat3d w{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) w[static_cast<size_t>(i)][static_cast<size_t>(k)] = written(i, k);
  double trace = 0;
  const Mat3& op = crystal.symmetry[static_cast<size_t>(closest_operation(crystal, w, r, trace))];
  Mat3d out{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        out[static_cast<size_t>(i)][static_cast<size_t>(k)] +=
            static_cast<double>(op(i, j)) * r[static_cast<size_t>(j)][static_cast<size_t>(k)];
  return out;
}

// The rotation carrying a onto p and b onto q (their pair frames), or false
// for a degenerate pair.
bool two_pair_rotation(const Vec3d& a, const Vec3d& b, const Vec3d& p, const Vec3d& q, Mat3d& r) {
  const auto frame = [](const Vec3d& x, const Vec3d& y, Mat3d& f) {
    const Vec3d c[3] = {
        {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]},
        {x[0] + y[0], x[1] + y[1], x[2] + y[2]},
        {x[0] - y[0], x[1] - y[1], x[2] - y[2]}};
    for (int j = 0; j < 3; ++j) {
      const double n = std::sqrt(c[j][0] * c[j][0] + c[j][1] * c[j][1] + c[j][2] * c[j][2]);
      if (n < 1e-9) return false;
      for (int i = 0; i < 3; ++i)
        f[static_cast<size_t>(i)][static_cast<size_t>(j)] = c[j][static_cast<size_t>(i)] / n;
    }
    return true;
  };
  Mat3d s{}, t{};
  if (!frame(a, b, s) || !frame(p, q, t)) return false;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      for (int j = 0; j < 3; ++j)
        sum += t[static_cast<size_t>(i)][static_cast<size_t>(j)] *
               s[static_cast<size_t>(k)][static_cast<size_t>(j)];
      r[static_cast<size_t>(i)][static_cast<size_t>(k)] = sum;
    }
  return true;
}

float to_degrees(float radians) {
  return static_cast<float>(static_cast<double>(radians) * 180.0 / static_cast<double>(kPi));
}

}  // namespace

// Orientations met, each as the unit quaternions of its variants S r under the
// crystal's operations: another lies within an angle of one of them, up to
// the operations, when its quaternion's dot product with a variant's reaches
// the cosine of half the angle (four products per operation, where comparing
// matrices takes nine per operation and the product of the two).
class GrainSearch::Tried {
 public:
  Tried(const CrystalModel& crystal, double angle)
      : crystal_(crystal), cosHalf_(std::cos(angle / 2)) {}

  // Whether r is within the angle of an orientation met; if not, it is met now.
  bool seen_or_add(const Mat3d& r) {
    double m[3][3];
    for (size_t i = 0; i < 3; ++i)
      for (size_t k = 0; k < 3; ++k) m[i][k] = r[i][k];
    const std::array<double, 4> q = quaternion_from_matrix(m);
    for (const auto& v : variants_)
      if (std::fabs(q[0] * v[0] + q[1] * v[1] + q[2] * v[2] + q[3] * v[3]) >= cosHalf_) return true;
    for (int s = 0; s < crystal_.symmetryCount; ++s) {
      const Mat3& op = crystal_.symmetry[static_cast<size_t>(s)];
      double sr[3][3] = {};
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j)
            sr[i][k] +=
                static_cast<double>(op(i, j)) * r[static_cast<size_t>(j)][static_cast<size_t>(k)];
      variants_.push_back(quaternion_from_matrix(sr));
    }
    ++count_;
    return false;
  }
  int count() const { return count_; }

 private:
  const CrystalModel& crystal_;
  double cosHalf_;
  std::vector<std::array<double, 4>> variants_;
  int count_ = 0;
};

GrainSearch::GrainSearch(const RunTables& tables, const LaueReflections& reflections)
    : tables_(tables),
      reflections_(reflections.explaining),
      indexer_(tables),
      tolerance_(static_cast<double>(tables.settings.grainTolerance) * kPiDouble / 180.0),
      chanceUpTo_(reflections_.covered_fractions(tolerance_)),
      beyond_(reflections.beyond) {
  for (size_t t = 0; t < reflections_.direction.size(); ++t) {
    const auto& hkl = reflections_.hkl[t];
    if (std::all_of(hkl.begin(), hkl.end(), [](int h) { return std::abs(h) <= kLowIndex; }))
      lowIndex_.push_back(static_cast<int>(t));
  }
  // The first direction of a pair needs one direction of each set that the
  // crystal's operations relate: the others give the same orientations.
  const CrystalModel& crystal = tables.crystal;
  std::vector<char> covered(lowIndex_.size(), 0);
  for (size_t a = 0; a < lowIndex_.size(); ++a) {
    if (covered[a]) continue;
    const Vec3d& p = reflections_.direction[static_cast<size_t>(lowIndex_[a])];
    for (size_t b = a; b < lowIndex_.size(); ++b) {
      const Vec3d& q = reflections_.direction[static_cast<size_t>(lowIndex_[b])];
      for (int s = 0; s < crystal.symmetryCount && !covered[b]; ++s) {
        const Mat3& op = crystal.symmetry[static_cast<size_t>(s)];
        double d = 0;  // q . (S p)
        for (int i = 0; i < 3; ++i)
          d += q[static_cast<size_t>(i)] * (op(i, 0) * p[0] + op(i, 1) * p[1] + op(i, 2) * p[2]);
        if (d > 1 - 1e-6) covered[b] = 1;
      }
    }
    lowIndexFirst_.push_back(lowIndex_[a]);
    lowIndexPairs_.emplace_back();
    for (int qi : lowIndex_) {
      const Vec3d& q = reflections_.direction[static_cast<size_t>(qi)];
      lowIndexPairs_.back().push_back({p[0] * q[0] + p[1] * q[1] + p[2] * q[2], qi});
    }
    std::sort(lowIndexPairs_.back().begin(), lowIndexPairs_.back().end());
  }
}

int GrainSearch::lower_index_alternative(const std::vector<Vec3d>& vectors,
                                         const std::vector<int>& left, Mat3d& r,
                                         GrainMatches& explained, Tried& tried) const {
  struct Choice {
    int k;
    double w;
    Mat3d r;
    GrainMatches m;
  };
  std::vector<Choice> choices;
  choices.push_back({static_cast<int>(explained.vector.size()),
                     strong_index_weight(reflections_, explained), r, explained});
  int most = choices[0].k;
  // The strongest spots it explains closely, put on every pair of low-index
  // reflections of their angle: a grain taken for a twin is found again this
  // way. A spot of another grain that it explains by chance would only lead
  // astray (no copy of choices' matches: choices grows).
  const GrainMatches found = close_matches(explained, tolerance_);
  const int top = std::min<int>(4, static_cast<int>(found.vector.size()));
  const double tolerance = tolerance_;
  const double window = 2 * tolerance;
  // The grain's own strongest spots: an alternative must explain half of
  // them. An orientation that explains the spots of two grains, one of them
  // by high indices, has fewer of the other grain's among them.
  const std::vector<int> own(found.vector.begin(),
                             found.vector.begin() + std::min<size_t>(found.vector.size(), 8));
  const size_t ownNeeded = own.size() / 2;
  const int before = tried.count();
  tried.seen_or_add(r);
  for (int a = 0; a < top; ++a) {
    for (int b = a + 1; b < top; ++b) {
      const Vec3d& u = vectors[static_cast<size_t>(found.vector[static_cast<size_t>(a)])];
      const Vec3d& v = vectors[static_cast<size_t>(found.vector[static_cast<size_t>(b)])];
      const double theta = angle_of(u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
      // Reflection pairs whose angle lies within the window of theta.
      const double cosHigh = std::cos(std::max(0.0, theta - window));
      const double cosLow = std::cos(std::min(kPiDouble, theta + window));
      for (size_t f = 0; f < lowIndexFirst_.size(); ++f) {
        const Vec3d& p = reflections_.direction[static_cast<size_t>(lowIndexFirst_[f])];
        const auto& pairs = lowIndexPairs_[f];
        const auto from = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(cosLow, -1));
        for (auto pq = from; pq != pairs.end() && pq->first <= cosHigh; ++pq) {
          const Vec3d& q = reflections_.direction[static_cast<size_t>(pq->second)];
          Mat3d candidate{};
          if (!two_pair_rotation(u, v, p, q, candidate)) continue;
          // The grain's strongest spots first: most candidates fail there.
          if (!matches_at_least(reflections_, candidate, vectors, own, a, b, window, ownNeeded))
            continue;
          // Other spot pairs give the same orientations again.
          if (tried.seen_or_add(candidate)) continue;
          const GrainMatches wide = match(reflections_, candidate, vectors, left, window);
          if (wide.vector.size() < 3 || !nearly_as_many(static_cast<int>(wide.vector.size()), most))
            continue;
          const Mat3d refined = refit(reflections_, vectors, wide);
          GrainMatches m = match(reflections_, refined, vectors, left, tolerance);
          const int k = static_cast<int>(m.vector.size());
          if (!nearly_as_many(k, most)) continue;
          most = std::max(most, k);
          choices.push_back({k, strong_index_weight(reflections_, m), refined, std::move(m)});
        }
      }
    }
  }
  // Of the orientations that explain nearly as many vectors as the best, the
  // one whose strongest spots have the lowest indices (a twin explains the
  // same spots by high indices, and a few more by chance); then the most
  // vectors, then the first found.
  const Choice* best = nullptr;
  for (const Choice& c : choices) {
    if (!nearly_as_many(c.k, most)) continue;
    if (best == nullptr || c.w < best->w || (c.w == best->w && c.k > best->k)) best = &c;
  }
  r = best->r;
  explained = best->m;
  return tried.count() - before;
}

void GrainSearch::refine_robustly(const std::vector<Vec3d>& vectors, const std::vector<int>& left,
                                  Mat3d& r, GrainMatches& explained) const {
  // Iteratively reweighted least squares with Cauchy weights 1 / (1 + (a/s)^2)
  // of the angle a to the reflection: a spot of another grain that lies within
  // the tolerance of a high-index reflection by chance is far from it against
  // the grain's own spots, and would pull the fit by its whole offset.
  // The pairs stay those matched; the vectors within the tolerance are matched
  // again once the fit has settled.
  if (explained.vector.size() < 3) return;
  std::vector<Vec3d> measured, target;
  for (size_t e = 0; e < explained.vector.size(); ++e) {
    measured.push_back(vectors[static_cast<size_t>(explained.vector[e])]);
    target.push_back(reflections_.direction[static_cast<size_t>(explained.reflection[e])]);
  }
  std::vector<double> angle = angles_of(explained);
  for (int pass = 0; pass < kRobustPasses; ++pass) {
    const double scale = robust_scale(angle, tolerance_);
    std::vector<double> weight;
    for (double a : angle) weight.push_back(1 / (1 + (a / scale) * (a / scale)));
    r = fit_rotation(measured, target, weight);
    for (size_t e = 0; e < angle.size(); ++e) {
      const Vec3d v = apply(r, measured[e]);
      angle[e] = angle_of(v[0] * target[e][0] + v[1] * target[e][1] + v[2] * target[e][2]);
    }
  }
  explained = match(reflections_, r, vectors, left, tolerance_);
}

void GrainSearch::claim(const std::vector<Vec3d>& vectors, const std::vector<int>& left,
                        const Mat3d& r, const GrainMatches& explained) {
  // A grain's spots of index above N are its reflections too: left to later
  // grains they are no random directions, and an orientation that maps a
  // cluster of them near a pole onto reflections of index up to N would pass
  // for a grain. They lie as close to their reflections as the grain's own
  // spots; a random direction does so with a chance of a tenth of a percent.
  if (beyond_.direction.empty() || explained.vector.empty()) return;
  const double limit = kChanceMatchScales * robust_scale(angles_of(explained), tolerance_);
  const double cosLimit = std::cos(limit);
  for (int v : left) {
    double c = 0;
    if (beyond_.nearest(apply(r, vectors[static_cast<size_t>(v)]), limit, cosLimit, c) >= 0)
      claimed_[static_cast<size_t>(v)] = 1;
  }
}

bool GrainSearch::kept(const std::vector<int>& left, const GrainMatches& explained,
                       std::int64_t tried) const {
  // Without a detector, chance alone can refuse a grain: the vectors left are
  // taken to lie at random to its orientation. With one, the spots the
  // orientation predicts on the detector and does not find weigh here too.
  if (explained.vector.size() < 3) return false;
  int n = 0;
  for (int v : left) n += claimed_[static_cast<size_t>(v)] == 0 ? 1 : 0;
  // The matches by index cut m, to reflections of no index above m.
  std::vector<int> matchesAt(chanceUpTo_.size(), 0);
  for (size_t e = 0; e < explained.vector.size(); ++e)
    if (claimed_[static_cast<size_t>(explained.vector[e])] == 0)
      ++matchesAt[static_cast<size_t>(
          reflections_.largestIndex[static_cast<size_t>(explained.reflection[e])])];
  std::vector<ChanceCut> cuts;
  int matches = 0;
  for (size_t m = 0; m < chanceUpTo_.size(); ++m) {
    matches += matchesAt[m];
    // A cut that holds no more reflections than the one below it is no new test.
    if (chanceUpTo_[m] > 0 && (m == 0 || chanceUpTo_[m] > chanceUpTo_[m - 1]))
      cuts.push_back({matches, chanceUpTo_[m]});
  }
  // The search keeps the best of the orientations it tried: the chance that
  // any of them explains so many is at most their number times the chance of
  // one (a union bound, the look-elsewhere correction).
  return grain_chance(n, cuts) * static_cast<double>(std::max<std::int64_t>(tried, 1)) <
         tables_.settings.significance;
}

bool GrainSearch::find_grain(std::int64_t i, const LauePattern& pattern,
                             const std::vector<Vec3d>& vectors, const std::vector<int>& left,
                             int proposing, Mat3d& r, GrainMatches& explained,
                             std::int64_t& tried) {
  const RunSettings& settings = tables_.settings;
  const int n = static_cast<int>(left.size());
  // The strongest vectors left are indexed as a pattern of their own: pairs
  // of the strongest few propose orientations, and as many vectors as a
  // pattern holds judge them, so that a grain with few spots among those few
  // is not taken for an orientation that fits them as well (a twin).
  Pattern strongest;
  strongest.vectorCount = std::min(n, kMaxVectors);
  strongest.countAsRead = strongest.vectorCount;
  const std::vector<int> indexed(left.begin(), left.begin() + proposing);
  for (int k = 0; k < strongest.vectorCount; ++k)
    strongest.vectors[static_cast<size_t>(k)] =
        pattern.vectors[static_cast<size_t>(left[static_cast<size_t>(k)])];
  indexer_.set_pair_vectors(proposing);
  indexer_.index(i, strongest);
  tried += indexer_.orientations_in_view();
  const Solution& solution = indexer_.solution();
  if (solution.count == 0) return false;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      r[static_cast<size_t>(a)][static_cast<size_t>(b)] = solution.rotation(a, b);

  // First on the indexed vectors within p2, then on all that are left,
  // narrowing to the tolerance.
  const double widths[] = {static_cast<double>(settings.p2), 2 * tolerance_, tolerance_};
  for (int pass = 0; pass < 3; ++pass) {
    const GrainMatches m =
        match(reflections_, r, vectors, pass == 0 ? indexed : left, widths[pass]);
    if (m.vector.size() < 2) break;
    r = refit(reflections_, vectors, m);
  }
  explained = match(reflections_, r, vectors, left, tolerance_);
  // An alternative found is searched from again: its strongest spots may
  // differ from those of the orientation proposed. Orientations closer than
  // the tolerance are taken for one.
  Tried alternatives(tables_.crystal, tolerance_);
  for (int round = 0; round < kLowerIndexRounds; ++round) {
    const Mat3d before = r;
    tried += lower_index_alternative(vectors, left, r, explained, alternatives);
    double trace = 0;
    closest_operation(tables_.crystal, r, before, trace);
    if (trace >= 1 + 2 * std::cos(tolerance_)) break;
  }
  refine_robustly(vectors, left, r, explained);
  return kept(left, explained, tried);
}

LaueResult GrainSearch::search(std::int64_t i, const LauePattern& pattern) {
  const RunSettings& settings = tables_.settings;
  LaueResult result;
  result.pattern = i;
  result.all = static_cast<int>(pattern.vectors.size());
  result.countAsRead = std::max(pattern.countAsRead, 0);
  result.leftOut = pattern.leftOut;
  result.grainOf.assign(static_cast<size_t>(result.countAsRead - result.leftOut), 0);
  result.hkl.assign(result.grainOf.size(), {});

  std::vector<Vec3d> vectors;
  for (const Vec3& v : pattern.vectors) vectors.push_back(to_double(v));
  std::vector<int> left(vectors.size());  // strongest first, as in the file
  for (size_t k = 0; k < left.size(); ++k) left[k] = static_cast<int>(k);
  claimed_.assign(vectors.size(), 0);

  for (int g = 1; g <= settings.grainsPerPattern; ++g) {
    const int n = static_cast<int>(left.size());
    if (n < settings.minimumVectors || n < 3) break;
    // The strongest 8 propose first; only when their grain is not kept do
    // all S: most grains have several strong spots among the first few.
    const int full = std::min(n, settings.indexedVectors);
    const int first = std::min(full, kFirstProposing);
    Mat3d r{};
    GrainMatches explained;
    std::int64_t tried = 0;
    if (!find_grain(i, pattern, vectors, left, first, r, explained, tried) &&
        (first == full || !find_grain(i, pattern, vectors, left, full, r, explained, tried)))
      break;
    const int k = static_cast<int>(explained.vector.size());

    Grain grain;
    grain.used = k;
    double sum = 0;
    for (double c : explained.cosine) sum += angle_of(c) * angle_of(c);
    grain.rms = std::sqrt(sum / k) * 180.0 / kPiDouble;
    Mat3 single;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        single(a, b) = static_cast<float>(r[static_cast<size_t>(a)][static_cast<size_t>(b)]);
    grain.orientation = select_reduced_orientation(single, tables_.crystal.symmetry.data(),
                                                   tables_.crystal.symmetryCount);
    const EulerAngles e = euler_from_matrix(grain.orientation);
    grain.phi1 = to_degrees(e.phi1);
    grain.Phi = to_degrees(e.Phi);
    grain.phi2 = to_degrees(e.phi2);
    // The orientation written is r turned by an operation of the crystal; the
    // spots' indices are given in its frame.
    const Mat3d written = written_frame(tables_.crystal, grain.orientation, r);
    double w[3][3];
    for (size_t a = 0; a < 3; ++a)
      for (size_t b = 0; b < 3; ++b) w[a][b] = written[a][b];
    grain.quaternion = quaternion_from_matrix(w);
    result.grains.push_back(grain);

    std::vector<char> taken(vectors.size(), 0);
    for (size_t e2 = 0; e2 < explained.vector.size(); ++e2) {
      const int v = explained.vector[e2];
      taken[static_cast<size_t>(v)] = 1;
      const size_t file = static_cast<size_t>(pattern.number[static_cast<size_t>(v)] - 1);
      result.grainOf[file] = g;
      double c = 0;
      int t =
          reflections_.nearest(apply(written, vectors[static_cast<size_t>(v)]), 2 * tolerance_, c);
      if (t < 0) t = explained.reflection[e2];
      result.hkl[file] = reflections_.hkl[static_cast<size_t>(t)];
    }
    std::erase_if(left, [&](int v) { return taken[static_cast<size_t>(v)] != 0; });
    claim(vectors, left, r, explained);
  }
  return result;
}

}  // namespace pelorin
