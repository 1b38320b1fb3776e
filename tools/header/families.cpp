// Families of reflecting planes from gemmi's absences, reciprocal asymmetric
// unit and structure factors.
#include "header/families.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <gemmi/c4322.hpp>
#include <gemmi/it92.hpp>
#include <gemmi/neutron92.hpp>
#include <gemmi/sfcalc.hpp>
#include <numeric>

namespace pelorin::header {

namespace {

// Equal d within this relative difference ties (333 and 511 of a cubic cell).
constexpr double kSameD = 1e-9;
// Index triples examined at most; beyond it the header would list far more
// planes than the 128 it can hold anyway.
constexpr double kMaxIndexBox = 2e7;

template <typename Table>
std::vector<double> squared_amplitudes(const Phase& phase, const std::vector<gemmi::Miller>& hkls) {
  for (const auto& site : phase.structure.sites)
    if (!Table::has(site.element.elem))
      throw InputError(std::string("no scattering factor for element ") + site.element.name() +
                       " (atom site " + site.label + ")");
  gemmi::StructureFactorCalculator<Table> calc(phase.structure.cell);
  std::vector<double> out;
  out.reserve(hkls.size());
  for (const auto& hkl : hkls)
    out.push_back(std::norm(calc.calculate_sf_from_small_structure(phase.structure, hkl)));
  return out;
}

}  // namespace

std::vector<double> squared_amplitudes(const Phase& phase, Radiation radiation,
                                       const std::vector<gemmi::Miller>& hkls) {
  switch (radiation) {
    case Radiation::Xray:
      return squared_amplitudes<gemmi::IT92<double>>(phase, hkls);
    case Radiation::Neutron:
      return squared_amplitudes<gemmi::Neutron92<double>>(phase, hkls);
    case Radiation::Electron:
      break;
  }
  return squared_amplitudes<gemmi::C4322<double>>(phase, hkls);
}

namespace {

// The number of planes of the orbit of hkl, a plane and its opposite counted once.
int multiplicity(const gemmi::GroupOps& ops, const gemmi::Miller& hkl) {
  std::vector<gemmi::Miller> seen;
  for (const gemmi::Op& op : ops.sym_ops) {
    const gemmi::Miller m = op.apply_to_hkl(hkl);
    const gemmi::Miller key = std::max(m, gemmi::Miller{{-m[0], -m[1], -m[2]}});
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
  }
  return static_cast<int>(seen.size());
}

// The member of the Laue-class orbit of hkl that is written: the most indices
// not negative, then the largest by (h, k, l). It gives the names in common use
// (311 not 131, hexagonal 110 not 2-10), whichever asymmetric unit was used.
gemmi::Miller family_name(const gemmi::GroupOps& ops, const gemmi::Miller& hkl) {
  const auto nonNegative = [](const gemmi::Miller& m) {
    return (m[0] >= 0) + (m[1] >= 0) + (m[2] >= 0);
  };
  gemmi::Miller best = hkl;
  for (const gemmi::Op& op : ops.sym_ops) {
    const gemmi::Miller image = op.apply_to_hkl(hkl);
    for (const gemmi::Miller& m : {image, gemmi::Miller{{-image[0], -image[1], -image[2]}}}) {
      const int n = nonNegative(m), nBest = nonNegative(best);
      if (n > nBest || (n == nBest && m > best)) best = m;
    }
  }
  return best;
}

}  // namespace

namespace {

struct RadiationInfo {
  Radiation radiation;
  const char* name;
  const char* factors;
};

constexpr RadiationInfo kRadiations[] = {
    {Radiation::Xray, "xray",
     "X-ray form factors of International Tables Vol. C, table 6.1.1.4 (1992)"},
    {Radiation::Electron, "electron",
     "electron scattering factors of International Tables Vol. C, table 4.3.2.2"},
    {Radiation::Neutron, "neutron",
     "bound coherent neutron scattering lengths of Neutron News 3(3), 1992"},
};

const RadiationInfo& info(Radiation r) {
  for (const RadiationInfo& i : kRadiations)
    if (i.radiation == r) return i;
  return kRadiations[1];
}

}  // namespace

const char* radiation_name(Radiation r) { return info(r).name; }

bool radiation_from_name(const std::string& name, Radiation& r) {
  for (const RadiationInfo& i : kRadiations)
    if (name == i.name) {
      r = i.radiation;
      return true;
    }
  return false;
}

const char* scattering_factor_source(Radiation r) { return info(r).factors; }

FamilyList select_families(const Phase& phase, const FamilyFilter& filter) {
  const gemmi::UnitCell& cell = phase.cell;
  const gemmi::GroupOps ops = phase.spaceGroup->operations();
  const gemmi::ReciprocalAsu asu(phase.spaceGroup);

  // |h| = |g . a| <= |g| |a| < a / dMin, and likewise for k and l.
  const double hLimit = std::ceil(cell.a / filter.dMin), kLimit = std::ceil(cell.b / filter.dMin),
               lLimit = std::ceil(cell.c / filter.dMin);
  if (!((2 * hLimit + 1) * (2 * kLimit + 1) * (2 * lLimit + 1) <= kMaxIndexBox))
    throw InputError("--dmin is too small for this cell: too many planes to examine");
  const int hMax = static_cast<int>(hLimit), kMax = static_cast<int>(kLimit),
            lMax = static_cast<int>(lLimit);
  const double maxInverseD2 = 1.0 / (filter.dMin * filter.dMin);
  std::vector<gemmi::Miller> hkls;
  for (int h = -hMax; h <= hMax; ++h)
    for (int k = -kMax; k <= kMax; ++k)
      for (int l = -lMax; l <= lMax; ++l) {
        const gemmi::Miller hkl{{h, k, l}};
        if ((h == 0 && k == 0 && l == 0) || !asu.is_in(hkl)) continue;
        if (cell.calculate_1_d2(hkl) >= maxInverseD2 || ops.is_systematically_absent(hkl)) continue;
        hkls.push_back(hkl);
      }

  std::vector<Family> all;
  for (const auto& hkl : hkls) all.push_back({family_name(ops, hkl), cell.calculate_d(hkl), -1.0});
  if (phase.hasAtoms && !hkls.empty()) {
    const std::vector<double> f2 = squared_amplitudes(phase, filter.radiation, hkls);
    const double strongest = *std::max_element(f2.begin(), f2.end());
    std::vector<Family> kept;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const double relative = strongest > 0 ? f2[i] / strongest : 0.0;
      if (relative < kVanishing || relative < filter.minIntensity) continue;
      all[i].intensity = relative;
      kept.push_back(all[i]);
    }
    all.swap(kept);
  }

  // Largest d first; ties by intensity, then by the indices, so the order is fixed.
  std::sort(all.begin(), all.end(), [](const Family& x, const Family& y) {
    if (std::fabs(x.d - y.d) > kSameD * std::max(x.d, y.d)) return x.d > y.d;
    if (x.intensity != y.intensity) return x.intensity > y.intensity;
    return x.hkl > y.hkl;
  });
  FamilyList list;
  // The name of an orbit scales with it (the name of n hkl is n times the
  // name of hkl), so harmonics share the name's direction: the indices over
  // their greatest common divisor.
  const auto direction = [](std::array<int, 3> hkl) {
    const int g = std::gcd(std::gcd(std::abs(hkl[0]), std::abs(hkl[1])), std::abs(hkl[2]));
    for (int& x : hkl) x /= g;
    return hkl;
  };
  std::vector<Family> distinct;
  for (const Family& f : all) {
    const auto kept = std::find_if(distinct.begin(), distinct.end(), [&](const Family& k) {
      return direction(k.hkl) == direction(f.hkl);
    });
    if (kept == distinct.end())
      distinct.push_back(f);
    else
      list.harmonics.push_back({f.hkl, kept->hkl});
  }
  all.swap(distinct);
  if (static_cast<int>(all.size()) > filter.maxFamilies) {
    list.droppedByCount = static_cast<int>(all.size()) - filter.maxFamilies;
    all.resize(static_cast<std::size_t>(filter.maxFamilies));
  }
  list.families = std::move(all);
  return list;
}

std::vector<FirstHarmonic> first_allowed_harmonics(
    const Phase& phase, const FamilyFilter& filter,
    const std::vector<std::array<int, 3>>& directions) {
  const gemmi::GroupOps ops = phase.spaceGroup->operations();
  // Every order of every direction that the space group allows, by direction
  // and then by order.
  std::vector<gemmi::Miller> hkls;
  std::vector<std::size_t> owner;  // the direction of each
  std::vector<int> order;
  for (std::size_t d = 0; d < directions.size(); ++d)
    for (int n = 1; n <= kMaxHarmonicOrder; ++n) {
      const auto& [h, k, l] = directions[d];
      const gemmi::Miller hkl{{n * h, n * k, n * l}};
      if (ops.is_systematically_absent(hkl)) continue;
      hkls.push_back(hkl);
      owner.push_back(d);
      order.push_back(n);
    }
  std::vector<double> relative(hkls.size(), -1.0);
  if (phase.hasAtoms && !hkls.empty()) {
    const std::vector<double> f2 = squared_amplitudes(phase, filter.radiation, hkls);
    const double strongest = *std::max_element(f2.begin(), f2.end());
    for (std::size_t i = 0; i < f2.size(); ++i) relative[i] = strongest > 0 ? f2[i] / strongest : 0;
  }
  std::vector<FirstHarmonic> out(directions.size());
  for (std::size_t i = 0; i < hkls.size(); ++i) {
    if (out[owner[i]].order > 0) continue;  // a higher order of a direction already given
    if (phase.hasAtoms && (relative[i] < kVanishing || relative[i] < filter.minIntensity)) continue;
    out[owner[i]] = {order[i], relative[i]};
  }
  return out;
}

FamilyList rank_laue_families(const Phase& phase, const FamilyFilter& filter, int maxIndex) {
  const gemmi::UnitCell& cell = phase.cell;
  const gemmi::GroupOps ops = phase.spaceGroup->operations();
  const gemmi::ReciprocalAsu asu(phase.spaceGroup);

  // The directions of the asymmetric unit, a cone, so that it holds every
  // order of them.
  std::vector<std::array<int, 3>> directions;
  for (int h = -maxIndex; h <= maxIndex; ++h)
    for (int k = -maxIndex; k <= maxIndex; ++k)
      for (int l = -maxIndex; l <= maxIndex; ++l) {
        if (std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l)) != 1) continue;
        if (!asu.is_in(gemmi::Miller{{h, k, l}})) continue;
        directions.push_back({h, k, l});
      }
  const std::vector<FirstHarmonic> first = first_allowed_harmonics(phase, filter, directions);
  std::vector<Family> all;
  for (std::size_t d = 0; d < directions.size(); ++d) {
    if (first[d].order == 0) continue;
    const int n = first[d].order;
    const gemmi::Miller hkl{{n * directions[d][0], n * directions[d][1], n * directions[d][2]}};
    Family f{family_name(ops, hkl), cell.calculate_d(hkl), first[d].intensity};
    f.multiplicity = multiplicity(ops, hkl);
    f.weight = f.multiplicity * (f.intensity < 0 ? 1.0 : f.intensity) * std::pow(f.d, 4);
    all.push_back(f);
  }

  std::sort(all.begin(), all.end(), [](const Family& x, const Family& y) {
    if (x.weight != y.weight) return x.weight > y.weight;
    if (x.d != y.d) return x.d > y.d;
    return x.hkl > y.hkl;
  });
  FamilyList list;
  if (static_cast<int>(all.size()) > filter.maxFamilies) {
    list.droppedByCount = static_cast<int>(all.size()) - filter.maxFamilies;
    all.resize(static_cast<std::size_t>(filter.maxFamilies));
  }
  list.families = std::move(all);
  return list;
}

}  // namespace pelorin::header
