// Laue spot intensities of a phase: |F|^2 of each direction's first allowed harmonic.
#include "header/laue_intensity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "companion/export.hpp"
#include "header/conditions.hpp"
#include "header/families.hpp"
#include "header/phase.hpp"

namespace pelorin::header {

namespace {

constexpr double kLaueMinIntensity = 0.001;

std::string lattice_text(double a, double b, double c, double alpha, double beta, double gamma) {
  char text[160];
  std::snprintf(text, sizeof text, "%.5g %.5g %.5g, %.5g %.5g %.5g", a, b, c, alpha, beta, gamma);
  return text;
}

}  // namespace

namespace {

// Whether the cell of the phase is the lattice of the crystal's basis, up to
// the length unit; else false with the reason.
bool cell_fits_basis(const CrystalModel& crystal, const Phase& phase, const std::string& cif,
                     std::string& error) {
  const CrystalPhase basis = crystal_phase(crystal);
  const gemmi::UnitCell& cell = phase.cell;
  const double want[6] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
  bool same = basis.haveLattice;
  for (int k = 0; same && k < 3; ++k)
    same = std::fabs(basis.lattice[static_cast<size_t>(k)] / basis.lattice[0] -
                     want[k] / want[0]) <= kLatticeRatioTolerance * want[k] / want[0];
  for (int k = 3; same && k < 6; ++k)
    same = std::fabs(basis.lattice[static_cast<size_t>(k)] - want[k]) <= kLatticeAngleTolerance;
  if (same) return true;
  const auto& l = basis.lattice;
  error = "the cell of " + cif + " (" +
          lattice_text(want[0], want[1], want[2], want[3], want[4], want[5]) +
          ") is not the lattice of the template's basis (" +
          (basis.haveLattice ? lattice_text(l[0], l[1], l[2], l[3], l[4], l[5])
                             : std::string("not three or four lattice vectors")) +
          ")";
  return false;
}

bool read_phase(const std::string& cif, const std::string& block, Phase& phase,
                std::string& error) {
  try {
    phase = phase_from_cif(cif, block);
  } catch (const std::exception& e) {
    error = cif + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace

bool weigh_by_structure(const CrystalModel& crystal, const LaueSimulation& laue,
                        std::vector<LaueReflection>& reflections, std::string& error) {
  Phase phase;
  if (!read_phase(laue.cif, laue.block, phase, error)) return false;
  if (!phase.hasAtoms) {
    error = laue.cif + " has no atom sites: no |F|^2 to weigh the spots by";
    return false;
  }
  if (!cell_fits_basis(crystal, phase, laue.cif, error)) return false;

  FamilyFilter filter;
  filter.minIntensity = kLaueMinIntensity;
  radiation_from_name(laue.radiation, filter.radiation);
  // Each reflection's direction in the cell's indices (h k l of h k i l),
  // coprime: the harmonics are its orders.
  std::vector<std::array<int, 3>> directions;
  std::vector<int> divisor;
  for (const LaueReflection& r : reflections) {
    const int h = r.hkl[0], k = r.hkl[1], l = crystal.basisCount == 4 ? r.hkl[3] : r.hkl[2];
    const int g = std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l));
    directions.push_back({h / g, k / g, l / g});
    divisor.push_back(g);
  }
  const std::vector<FirstHarmonic> first = first_allowed_harmonics(phase, filter, directions);
  std::vector<LaueReflection> kept;
  for (size_t i = 0; i < reflections.size(); ++i) {
    if (first[i].order == 0) continue;
    LaueReflection r = reflections[i];
    r.g = r.g / divisor[i] * first[i].order;
    r.weight = first[i].intensity;
    kept.push_back(r);
  }
  if (kept.empty()) {
    error = "no direction of the template reflects in " + laue.cif;
    return false;
  }
  reflections = std::move(kept);
  return true;
}

bool detector_phase(const CrystalModel& crystal, const LaueSimulation& laue, const std::string& cif,
                    int maxIndex, DetectorPhase& out, std::string& error) {
  Phase phase;
  if (!read_phase(cif, laue.block, phase, error) || !cell_fits_basis(crystal, phase, cif, error))
    return false;
  DetectorPhase p;
  p.name = cif;
  if (!header_directions(crystal, maxIndex, reflection_conditions(*phase.spaceGroup), p.directions,
                         error))
    return false;
  // The basis' lattice in the cell's length: 1 / d of each direction.
  LaueLattice lattice;
  lattice_of(crystal, lattice, error);
  const double scale =
      phase.cell.a / norm(Vec3d{lattice.direct[0][0], lattice.direct[1][0], lattice.direct[2][0]});
  for (LaueDirection& d : p.directions) d.reciprocalLength /= scale;
  // Every allowed order that can reach the band's top energy (sin theta <= 1),
  // with its |F|^2; orders whose |F|^2 vanishes or stays below the least
  // intensity are taken out.
  std::vector<gemmi::Miller> hkls;
  std::vector<std::pair<std::size_t, int>> owner;  // direction, order
  for (std::size_t i = 0; i < p.directions.size(); ++i) {
    const LaueDirection& d = p.directions[i];
    const double highest = 2 * laue.maxEnergy / (kHcKeVAngstrom * d.reciprocalLength);
    for (int n = 1; n <= kHighestLaueOrder && n <= highest; ++n)
      if (d.orders >> (n - 1) & 1) {
        hkls.push_back({{n * d.hkl[0], n * d.hkl[1], n * d.hkl[2]}});
        owner.emplace_back(i, n);
      }
  }
  p.weight.assign(p.directions.size(), {});
  for (LaueDirection& d : p.directions) d.orders = 0;
  const auto keep = [&](std::size_t k, double relative) {
    const auto [i, n] = owner[k];
    std::vector<double>& w = p.weight[i];
    if (w.size() < static_cast<std::size_t>(n)) w.resize(static_cast<std::size_t>(n), 0.0);
    w[static_cast<std::size_t>(n - 1)] = relative;
    p.directions[i].orders |= std::uint64_t{1} << (n - 1);
  };
  if (!phase.hasAtoms) {
    for (std::size_t k = 0; k < owner.size(); ++k) keep(k, 1.0);
  } else if (!hkls.empty()) {
    Radiation radiation = Radiation::Xray;
    radiation_from_name(laue.radiation, radiation);
    std::vector<double> f2;
    try {
      f2 = squared_amplitudes(phase, radiation, hkls);
    } catch (const std::exception& e) {
      error = cif + ": " + e.what();
      return false;
    }
    const double strongest = *std::max_element(f2.begin(), f2.end());
    for (std::size_t k = 0; k < f2.size(); ++k) {
      const double relative = strongest > 0 ? f2[k] / strongest : 0;
      if (relative >= kVanishing && relative >= kLaueMinIntensity) keep(k, relative);
    }
  }
  out = std::move(p);
  return true;
}

}  // namespace pelorin::header
