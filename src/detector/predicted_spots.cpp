// The Laue forward model: predicted spots of an orientation.
#include "detector/predicted_spots.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

#include "crystal/lattice_directions.hpp"

namespace pelorin {

namespace {

// A lattice this flat (|det| / product of the lengths) has no reciprocal basis.
constexpr double kFlatLattice = 1e-9;
// An index read back from a member normal lies this close to a whole number.
constexpr double kWholeIndex = 0.05;
// a3 of a four-index basis is -(a1 + a2) to this fraction of |a1|.
constexpr double kFourIndexTolerance = 1e-4;

// Bits 0 .. n - 1.
std::uint64_t lowest_bits(int n) {
  return n >= kHighestLaueOrder ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

std::array<int, 3> coprime_part(const std::array<int, 3>& hkl, int& divisor) {
  divisor = std::gcd(std::gcd(std::abs(hkl[0]), std::abs(hkl[1])), std::abs(hkl[2]));
  return {hkl[0] / divisor, hkl[1] / divisor, hkl[2] / divisor};
}

LaueDirection make_direction(const LaueLattice& lattice, const std::array<int, 3>& hkl,
                             std::uint64_t orders) {
  LaueDirection d;
  const Vec3d g = lattice.reciprocal * Vec3d{double(hkl[0]), double(hkl[1]), double(hkl[2])};
  d.reciprocalLength = norm(g);
  d.normal = g / d.reciprocalLength;
  d.hkl = hkl;
  d.orders = orders;
  return d;
}

Vec3d column(const Mat3d& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

}  // namespace

std::string energy_band_problem(const EnergyBand& band) {
  if (!std::isfinite(band.min) || !std::isfinite(band.max) || !(band.min > 0) ||
      !(band.max > band.min))
    return "the energy band must go from a lowest energy above 0 to a higher one (keV)";
  return std::string();
}

LaueLattice lattice_from_basis(const Mat3d& direct) {
  // B0 = (A^-1)^T: a_i . b*_j = delta_ij.
  return {direct, transpose(inverse(direct))};
}

bool lattice_of(const CrystalModel& crystal, LaueLattice& lattice, std::string& error) {
  const auto& b = crystal.basis;
  Vec3d a1 = to_vec3d(b[0]), a2 = to_vec3d(b[1]), c{};
  if (crystal.basisCount == 3) {
    c = to_vec3d(b[2]);
  } else if (crystal.basisCount == 4 &&
             norm(to_vec3d(b[2]) + a1 + a2) <= kFourIndexTolerance * norm(a1)) {
    c = to_vec3d(b[3]);
  } else {
    error =
        "the basis is neither three lattice vectors nor a four-index basis a1, a2, "
        "a3 = -(a1 + a2), c";
    return false;
  }
  const Mat3d direct{{{a1[0], a2[0], c[0]}, {a1[1], a2[1], c[1]}, {a1[2], a2[2], c[2]}}};
  if (!(std::fabs(determinant(direct)) > kFlatLattice * norm(a1) * norm(a2) * norm(c))) {
    error = "the basis vectors are coplanar";
    return false;
  }
  lattice = lattice_from_basis(direct);
  return true;
}

std::uint64_t allowed_orders(const ReflectionConditions& conditions, const std::array<int, 3>& hkl,
                             int multipleOf) {
  const int step = std::lcm(conditions.harmonic_step(hkl), multipleOf);
  std::uint64_t orders = 0;
  for (int n = step; n <= kHighestLaueOrder; n += step) orders |= std::uint64_t{1} << (n - 1);
  return orders;
}

std::vector<LaueDirection> coprime_directions(const LaueLattice& lattice, int maxIndex,
                                              const ReflectionConditions& conditions) {
  std::vector<LaueDirection> out;
  for (const std::array<int, 3>& hkl : coprime_indices(maxIndex)) {
    const std::uint64_t orders = allowed_orders(conditions, hkl);
    if (orders != 0) out.push_back(make_direction(lattice, hkl, orders));
  }
  return out;
}

std::vector<LaueDirection> directions_of(const LaueLattice& lattice,
                                         const std::vector<std::array<int, 3>>& hkls,
                                         const ReflectionConditions& conditions) {
  std::vector<LaueDirection> out;
  std::map<std::array<int, 3>, std::size_t> where;  // coprime hkl (leading index positive)
  for (const std::array<int, 3>& hkl : hkls) {
    if (hkl == std::array<int, 3>{0, 0, 0}) continue;
    int m = 1;
    std::array<int, 3> c = coprime_part(hkl, m);
    const int lead = c[0] != 0 ? c[0] : (c[1] != 0 ? c[1] : c[2]);
    if (lead < 0) c = {-c[0], -c[1], -c[2]};
    const std::uint64_t orders = allowed_orders(conditions, c, m);
    if (orders == 0) continue;
    const auto [at, added] = where.try_emplace(c, out.size());
    if (added)
      out.push_back(make_direction(lattice, c, orders));
    else
      out[at->second].orders |= orders;
  }
  return out;
}

bool header_directions(const CrystalModel& crystal, int maxIndex,
                       const ReflectionConditions& conditions, std::vector<LaueDirection>& out,
                       std::string& error) {
  LaueLattice lattice;
  if (!lattice_of(crystal, lattice, error)) return false;
  if (is_cubic_basis(crystal)) {
    out = coprime_directions(lattice, maxIndex, conditions);
    return true;
  }
  // Each member's indices: its reciprocal vector against a, b, c.
  std::vector<std::array<int, 3>> hkls;
  for (int f = 0; f < crystal.familyCount; ++f) {
    const auto& family = crystal.millerIndices[static_cast<std::size_t>(f)];
    const std::array<int, 3> hkl = crystal.basisCount == 4
                                       ? std::array<int, 3>{family[0], family[1], family[3]}
                                       : std::array<int, 3>{family[0], family[1], family[2]};
    const double length =
        norm(lattice.reciprocal * Vec3d{double(hkl[0]), double(hkl[1]), double(hkl[2])});
    for (int m = 0; m < crystal.memberCount[static_cast<std::size_t>(f)]; ++m) {
      const Vec3d u =
          to_vec3d(crystal.memberNormal[static_cast<std::size_t>(f)][static_cast<std::size_t>(m)]);
      std::array<int, 3> member{};
      bool whole = true;
      for (int j = 0; j < 3; ++j) {
        const double x = length * dot(column(lattice.direct, j), u);
        member[static_cast<std::size_t>(j)] = static_cast<int>(std::lround(x));
        whole = whole && std::fabs(x - std::round(x)) < kWholeIndex;
      }
      if (whole) hkls.push_back(member);
    }
  }
  out = directions_of(lattice, hkls, conditions);
  return true;
}

SpotPredictor::SpotPredictor(std::vector<LaueDirection> directions,
                             const DetectorGeometry& geometry, const EnergyBand& band)
    : directions_(std::move(directions)), geometry_(geometry), band_(band) {
  energyFactor_.reserve(directions_.size());
  for (const LaueDirection& d : directions_)
    energyFactor_.push_back(kHcKeVAngstrom * d.reciprocalLength / 2);
}

std::vector<PredictedSpot> SpotPredictor::predict(const Mat3d& g) const {
  std::vector<PredictedSpot> spots;
  predict(g, spots);
  return spots;
}

// Per direction: its scattering vector in the lab frame (the sign against the
// beam), sin(theta) = -q_x, the orders whose energy n E1 lies in the band, the
// lowest of them that the direction allows, and the pixel of the diffracted beam.
void SpotPredictor::predict(const Mat3d& g, std::vector<PredictedSpot>& spots) const {
  spots.clear();
  const Mat3d toVectors = transpose(g);  // crystal -> the vectors' frame
  const Mat3d toLab = transpose(geometry_.lab_to_sample_matrix()) * toVectors;
  for (std::size_t i = 0; i < directions_.size(); ++i) {
    const LaueDirection& d = directions_[i];
    Vec3d q = toLab * d.normal;
    if (q[0] == 0) continue;  // perpendicular to the beam: theta = 0
    const double sign = q[0] < 0 ? 1.0 : -1.0;
    if (sign < 0) q = -q;
    const double e1 = energyFactor_[i] / -q[0];
    // Orders from ceil(min / E1) to floor(max / E1), compared as reals before
    // they are made integers (E1 may be far below the band).
    const double low = std::ceil(band_.min / e1), high = std::floor(band_.max / e1);
    if (low > high || low > kHighestLaueOrder || high < 1) continue;
    const int first = std::max(1, static_cast<int>(low));
    const int last = static_cast<int>(std::min<double>(high, kHighestLaueOrder));
    const std::uint64_t inBand = d.orders & lowest_bits(last) & ~lowest_bits(first - 1);
    if (inBand == 0) continue;
    const std::optional<Pixel> pixel = geometry_.pixel_of_q_lab(q);
    if (!pixel) continue;
    PredictedSpot s;
    s.pixel = *pixel;
    s.order = std::countr_zero(inBand) + 1;
    s.energy = s.order * e1;
    const int si = static_cast<int>(sign);
    s.hkl = {si * d.hkl[0], si * d.hkl[1], si * d.hkl[2]};
    s.q = sign * (toVectors * d.normal);
    s.direction = static_cast<int>(i);
    spots.push_back(s);
  }
}

}  // namespace pelorin
