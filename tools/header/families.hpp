// Families of reflecting planes: symmetry-distinct, allowed and strong enough.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "header/phase.hpp"

namespace pelorin::header {

enum class Radiation { Xray, Electron, Neutron };

// Name of the radiation and of the scattering factors used for it.
const char* radiation_name(Radiation r);
const char* scattering_factor_source(Radiation r);
// The radiation named "xray", "electron" or "neutron"; false for other names.
bool radiation_from_name(const std::string& name, Radiation& r);

struct FamilyFilter {
  double dMin = 1.0;           // Angstrom; planes with d above it
  double minIntensity = 0.03;  // of the strongest |F|^2 (atoms known)
  int maxFamilies = 16;
  Radiation radiation = Radiation::Electron;
};

struct Family {
  std::array<int, 3> hkl;  // in the cell of the phase, one per Laue-class orbit
  double d;                // Angstrom
  double intensity;        // |F|^2 relative to the strongest; negative when unknown
  int multiplicity = 0;    // Laue ranking: members up to sign under the Laue class
  double weight = 0.0;     // Laue ranking: multiplicity x |F|^2 x d^4 (|F|^2 = 1 when unknown)
};

// A family left out because its planes are parallel to those of a family with
// a larger spacing (222 beside 111): the same directions, another order.
struct Harmonic {
  std::array<int, 3> hkl;
  std::array<int, 3> of;  // the family kept
};

struct FamilyList {
  std::vector<Family> families;  // by d, largest first
  std::vector<Harmonic> harmonics;
  int droppedByCount = 0;  // families that passed every filter but the cap
};

// One representative of each Laue-class orbit (h and -h together) with d
// strictly above dMin that the space group allows; with atoms, those whose
// |F|^2 reaches minIntensity of the strongest and does not vanish. Of the
// families along one direction only the first (largest d) is kept. Capped at
// maxFamilies.
FamilyList select_families(const Phase& phase, const FamilyFilter& filter);

// |F|^2 below this fraction of the strongest counts as zero: the sum over the
// images of a site cancels (diamond 222) up to round-off and up to positions
// written with five decimals (0.33333 for 1/3), which leave some 1e-9.
constexpr double kVanishing = 1e-6;

// |F|^2 of each reflection for the radiation; the atoms must be known.
// InputError for an element without scattering factors.
std::vector<double> squared_amplitudes(const Phase& phase, Radiation radiation,
                                       const std::vector<gemmi::Miller>& hkls);

// Highest order tried along a direction: a 6_1 screw axis allows 00l only for l = 6n.
constexpr int kMaxHarmonicOrder = 6;

// The first allowed harmonic of a direction: its order (1 to
// kMaxHarmonicOrder, 0 when none is allowed) and its |F|^2 relative to the
// strongest order of all the directions given (negative when the atoms are
// not known).
struct FirstHarmonic {
  int order = 0;
  double intensity = -1.0;
};

// For each direction of coprime indices (in the cell of the phase), the lowest
// order that is not systematically absent and, with atoms, whose |F|^2 reaches
// minIntensity of the strongest and does not vanish.
std::vector<FirstHarmonic> first_allowed_harmonics(
    const Phase& phase, const FamilyFilter& filter,
    const std::vector<std::array<int, 3>>& directions);

// Families for Laue patterns, which hold every order along a direction: for
// each direction of coprime indices up to maxIndex (one per Laue-class orbit),
// its first allowed harmonic (order 1 to kMaxHarmonicOrder, not systematically
// absent and, with atoms, |F|^2 at least minIntensity of the strongest and not
// vanishing), ranked by multiplicity x |F|^2 x d^4, largest first. dMin is not
// used. Capped at maxFamilies.
FamilyList rank_laue_families(const Phase& phase, const FamilyFilter& filter, int maxIndex);

}  // namespace pelorin::header
