// Laue spot intensities of a phase: |F|^2 of each direction's first allowed harmonic.
#include "header/laue_intensity.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "companion/export.hpp"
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

bool weigh_by_structure(const CrystalModel& crystal, const LaueSimulation& laue,
                        std::vector<LaueReflection>& reflections, std::string& error) {
  Phase phase;
  try {
    phase = phase_from_cif(laue.cif, laue.block);
  } catch (const std::exception& e) {
    error = laue.cif + ": " + e.what();
    return false;
  }
  if (!phase.hasAtoms) {
    error = laue.cif + " has no atom sites: no |F|^2 to weigh the spots by";
    return false;
  }
  // The cell of the file must be the basis' lattice (up to the length unit).
  const CrystalPhase basis = crystal_phase(crystal);
  const gemmi::UnitCell& cell = phase.cell;
  const double want[6] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
  bool same = basis.haveLattice;
  for (int k = 0; same && k < 3; ++k)
    same = std::fabs(basis.lattice[static_cast<size_t>(k)] / basis.lattice[0] -
                     want[k] / want[0]) <= kLatticeRatioTolerance * want[k] / want[0];
  for (int k = 3; same && k < 6; ++k)
    same = std::fabs(basis.lattice[static_cast<size_t>(k)] - want[k]) <= kLatticeAngleTolerance;
  if (!same) {
    const auto& l = basis.lattice;
    error = "the cell of " + laue.cif + " (" +
            lattice_text(want[0], want[1], want[2], want[3], want[4], want[5]) +
            ") is not the lattice of the template's basis (" +
            (basis.haveLattice ? lattice_text(l[0], l[1], l[2], l[3], l[4], l[5])
                               : std::string("not three or four lattice vectors")) +
            ")";
    return false;
  }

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

}  // namespace pelorin::header
