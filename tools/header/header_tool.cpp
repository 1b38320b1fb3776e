// pelorin-header: options, checks and the written header.
#include "header/header_tool.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "common/constants.hpp"
#include "header/families.hpp"
#include "header/frame.hpp"
#include "header/phase.hpp"

namespace pelorin::header {

namespace {

constexpr int kMaxFamilies = 128;  // what the header reader holds
constexpr int kExitBadInput = 2;
// Cartesian components below this fraction of the longest edge are round-off
// of cos(90 degrees) and written as 0.
constexpr double kZeroComponent = 1e-12;
// Strategy parameter bounds, degrees, as the program checks them.
constexpr float kMinParameter = 0.1f;
constexpr float kMaxParameter = 10.0f;
// Laue mode: the bounds the program reads, and the values written.
constexpr int kDefaultGrains = 4;
// The window and strategy for Laue patterns, whose spots are measured to
// hundredths of a degree (written unless --strategy, --p1 or --p2 say otherwise).
constexpr int kLaueStrategy = 3;
constexpr double kLaueP1 = 0.1;
constexpr double kLaueP2 = 0.2;
constexpr int kLaueVectors = 1024;
// High orders are weak for want of form factor alone; the weight ranks them.
constexpr double kLaueMinIntensity = 0.001;
constexpr const char* kGrainSearchBefore = "16 0.15 ";  // vectors indexed, tolerance (degrees)
constexpr const char* kGrainSearchAfter = " 1e-9 8";    // significance limit, vectors left

const char* const kUsage =
    "usage: pelorin-header --cif FILE.cif [--block NAME] [options]\n"
    "       pelorin-header --spacegroup NAME_OR_NUMBER --cell a [b c [alpha beta gamma]] "
    "[options]\n"
    "Writes the crystal part of a Pelorin input header to standard output.\n"
    "  --block NAME         the CIF file's data block NAME (default the first with a cell)\n"
    "  --cell a | a b c | a b c alpha beta gamma\n"
    "                       one length for cubic, three for right angles, else all six\n"
    "  --dmin D             planes with spacing above D Angstrom, D itself left out (default 1.0)\n"
    "  --min-intensity F    with atoms: |F|^2 at least F of the strongest (default 0.03)\n"
    "  --radiation R        xray, electron or neutron (default electron)\n"
    "  --max-families N     at most N families, 1 to 128 (default 16)\n"
    "  --four-index         hexagonal axes: four basis vectors a1 a2 a3 c, hkil families\n"
    "  --strategy N         add _IndexingStrategy N (1 to 4; with --laue default 3)\n"
    "  --p1 DEG --p2 DEG    add _ParametersOfStrategy (0.1 to 10 degrees; defaults 1 and 2,\n"
    "                       with --laue 0.1 and 0.2, written then without them too)\n"
    "  --pattern-data       end with _PatternData, so that patterns can be appended\n"
    "  --no-complete-pair-matching | --complete-pair-matching\n"
    "                       leave out or write _CompletePairMatching 1 (written by default but\n"
    "                       with --laue: vector pairs then match in both orders and with either\n"
    "                       sign)\n"
    "  --laue               families for Laue patterns and the Laue-mode keywords: every "
    "direction\n"
    "                       of indices up to --max-index by its first allowed order, ranked by\n"
    "                       multiplicity x |F|^2 x d^4 (at most 128 unless --max-families; no\n"
    "                       --dmin; defaults --radiation xray, --min-intensity 0.001)\n"
    "  --max-index N        with --laue: indices up to N, 1 to 20 (default 12); _GrainSearch uses "
    "N\n"
    "  --grains G           with --laue: _GrainsPerPattern G, 1 to 16 (default 4)\n"
    "Of families along one direction (111 and 222) only the first is listed.\n"
    "Frame: a along x, b in the x-y plane, c completing a right-handed set (Angstrom).\n";

struct Options {
  std::string cif;
  std::string block;
  std::string spaceGroup;
  std::vector<double> cell;
  bool cellGiven = false;
  FamilyFilter filter;
  bool fourIndex = false;
  std::optional<int> strategy;
  std::optional<double> p1, p2;  // degrees
  bool patternData = false;
  std::optional<bool> completePairMatching;  // default: on, but off with --laue
  bool laue = false;
  std::optional<int> maxIndex, grains;
  bool dMinGiven = false, maxFamiliesGiven = false, radiationGiven = false,
       minIntensityGiven = false;
  bool help = false;
};

bool parse_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

bool parse_integer(const std::string& text, int& value) {
  double v;
  if (!parse_number(text, v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
  value = static_cast<int>(v);
  return true;
}

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw InputError(a + " needs a value");
      return args[++i];
    };
    const auto number = [&]() {
      const std::string& text = value();
      double v;
      if (!parse_number(text, v)) throw InputError(a + " needs a number, not '" + text + "'");
      return v;
    };
    const auto integer = [&]() {
      const std::string& text = value();
      int v;
      if (!parse_integer(text, v))
        throw InputError(a + " needs a whole number, not '" + text + "'");
      return v;
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--cif") {
      o.cif = value();
    } else if (a == "--block") {
      o.block = value();
    } else if (a == "--spacegroup") {
      o.spaceGroup = value();
    } else if (a == "--cell") {
      o.cellGiven = true;
      double v;
      while (i + 1 < args.size() && o.cell.size() < 6 && parse_number(args[i + 1], v)) {
        o.cell.push_back(v);
        ++i;
      }
      if (o.cell.empty()) throw InputError("--cell needs a length a (and b c alpha beta gamma)");
    } else if (a == "--dmin") {
      o.filter.dMin = number();
      o.dMinGiven = true;
      if (!(o.filter.dMin > 0)) throw InputError("--dmin must be positive");
    } else if (a == "--min-intensity") {
      o.filter.minIntensity = number();
      if (o.filter.minIntensity < 0 || o.filter.minIntensity > 1)
        throw InputError("--min-intensity must lie between 0 and 1 (a fraction of the strongest)");
      o.minIntensityGiven = true;
    } else if (a == "--radiation") {
      const std::string& r = value();
      if (!radiation_from_name(r, o.filter.radiation))
        throw InputError("--radiation must be xray, electron or neutron, not '" + r + "'");
      o.radiationGiven = true;
    } else if (a == "--max-families") {
      o.filter.maxFamilies = integer();
      o.maxFamiliesGiven = true;
      if (o.filter.maxFamilies < 1 || o.filter.maxFamilies > kMaxFamilies)
        throw InputError("--max-families must lie between 1 and 128 (the header holds 128)");
    } else if (a == "--four-index") {
      o.fourIndex = true;
    } else if (a == "--strategy") {
      o.strategy = integer();
      if (*o.strategy < 1 || *o.strategy > 4) throw InputError("--strategy must be 1, 2, 3 or 4");
    } else if (a == "--p1" || a == "--p2") {
      const double p = number();
      // Checked in single precision, as the program reads them: 0.1 passes.
      if (static_cast<float>(p) < kMinParameter || static_cast<float>(p) > kMaxParameter)
        throw InputError(a + " must lie between 0.1 and 10 degrees");
      (a == "--p1" ? o.p1 : o.p2) = p;
    } else if (a == "--pattern-data") {
      o.patternData = true;
    } else if (a == "--no-complete-pair-matching" || a == "--complete-pair-matching") {
      o.completePairMatching = a == "--complete-pair-matching";
    } else if (a == "--laue") {
      o.laue = true;
    } else if (a == "--max-index") {
      o.maxIndex = integer();
      if (*o.maxIndex < 1 || *o.maxIndex > kMaxLaueIndex)
        throw InputError("--max-index must lie between 1 and " + std::to_string(kMaxLaueIndex));
    } else if (a == "--grains") {
      o.grains = integer();
      if (*o.grains < 1 || *o.grains > kMaxGrains)
        throw InputError("--grains must lie between 1 and " + std::to_string(kMaxGrains));
    } else {
      throw InputError("unknown option '" + a + "'");
    }
  }
  if (o.help) return o;
  if (!o.cif.empty() && (!o.spaceGroup.empty() || o.cellGiven))
    throw InputError("give either --cif or --spacegroup with --cell, not both");
  if (o.cif.empty() && o.spaceGroup.empty() && !o.cellGiven)
    throw InputError("no crystal: give --cif FILE or --spacegroup and --cell");
  if (!o.block.empty() && o.cif.empty()) throw InputError("--block needs --cif");
  if (o.cif.empty() && (o.spaceGroup.empty() || !o.cellGiven))
    throw InputError(o.cellGiven ? "--cell needs --spacegroup" : "--spacegroup needs --cell");
  if (!o.laue && (o.maxIndex || o.grains))
    throw InputError(std::string(o.maxIndex ? "--max-index" : "--grains") + " needs --laue");
  if (o.laue && o.dMinGiven)
    throw InputError("--dmin does not apply with --laue: --max-index bounds the families");
  if (o.laue && !o.maxFamiliesGiven) o.filter.maxFamilies = kMaxFamilies;
  // Laue patterns are taken with X-rays.
  if (o.laue && !o.radiationGiven) o.filter.radiation = Radiation::Xray;
  if (o.laue && !o.minIntensityGiven) o.filter.minIntensity = kLaueMinIntensity;
  return o;
}

// Free-format real with enough digits for single precision and more.
std::string real(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", x == 0.0 ? 0.0 : x);  // no "-0"
  return buf;
}

std::string fixed(double x, int decimals) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

std::vector<int> indices(const std::array<int, 3>& hkl, bool fourIndex) {
  if (!fourIndex) return {hkl[0], hkl[1], hkl[2]};
  return {hkl[0], hkl[1], -(hkl[0] + hkl[1]), hkl[2]};
}

void check_four_index(const Phase& phase) {
  const gemmi::SpaceGroup& sg = *phase.spaceGroup;
  const auto system = sg.crystal_system();
  if (system != gemmi::CrystalSystem::Hexagonal && system != gemmi::CrystalSystem::Trigonal)
    throw InputError(std::string("--four-index needs a hexagonal or trigonal space group; ") +
                     sg.xhm() + " is " + sg.crystal_system_str());
  if (std::fabs(phase.cell.gamma - 120.0) > 1e-3 ||
      std::fabs(phase.cell.a - phase.cell.b) > 1e-4 * phase.cell.a)
    throw InputError(std::string("--four-index needs hexagonal axes (a = b, gamma = 120); ") +
                     sg.xhm() + " is given on rhombohedral axes");
}

std::string write_header(const Options& o, const Phase& phase, const FamilyList& list) {
  const gemmi::SpaceGroup& sg = *phase.spaceGroup;
  const gemmi::UnitCell& cell = phase.cell;
  const std::vector<Vector> basis = lattice_basis(cell, o.fourIndex);
  const std::vector<AxisAngle> rotations = laue_rotations(sg, cell);
  const double longest = std::max({cell.a, cell.b, cell.c});
  const auto component = [&](double x) {
    return real(std::fabs(x) < kZeroComponent * longest ? 0.0 : x);
  };

  // A line break in a file or block name would end the comment early.
  std::string source = phase.source;
  for (char& ch : source)
    if (static_cast<unsigned char>(ch) < ' ') ch = '?';
  std::ostringstream s;
  s << "# Crystal written by pelorin-header from the " << source << "\n";
  s << "# Space group " << sg.xhm() << " (No. " << sg.number << "), Laue class " << sg.laue_str()
    << ", " << rotations.size() << " proper rotations\n";
  s << "# Cell a b c " << real(cell.a) << " " << real(cell.b) << " " << real(cell.c)
    << " Angstrom, alpha beta gamma " << real(cell.alpha) << " " << real(cell.beta) << " "
    << real(cell.gamma) << " degrees\n";
  s << "# Frame: a along x, b in the x-y plane, c completing a right-handed set;\n"
       "# orientations are given relative to it.\n";
  if (phase.hasAtoms)
    s << "# Radiation " << radiation_name(o.filter.radiation) << ": "
      << scattering_factor_source(o.filter.radiation) << "\n";
  else
    s << "# No atoms: families from the space group's absences only, intensities unknown\n";
  if (o.laue)
    s << "# Families for Laue patterns: each direction of indices up to "
      << o.maxIndex.value_or(kDefaultLaueIndex) << " by its first allowed order (1 to "
      << kMaxHarmonicOrder << "),\n#  ";
  else
    s << "# Families: d > " << real(o.filter.dMin) << " Angstrom,";
  if (phase.hasAtoms)
    s << " |F|^2 at least " << real(o.filter.minIntensity) << " of the strongest,";
  if (o.laue)
    s << " ranked by multiplicity x |F|^2 x d^4" << (phase.hasAtoms ? "," : " (|F|^2 as 1),");
  s << " at most " << o.filter.maxFamilies;
  if (list.droppedByCount > 0) s << " (" << list.droppedByCount << " more left out)";
  s << "\n";
  if (!list.harmonics.empty()) {
    const auto name = [&](const std::array<int, 3>& hkl) {
      std::string text;
      for (int x : indices(hkl, o.fourIndex)) text += (text.empty() ? "" : " ") + std::to_string(x);
      return text;
    };
    s << "# Left out as harmonics (the direction of a family listed, a higher order):";
    constexpr std::size_t kPerLine = 6;
    for (std::size_t k = 0; k < list.harmonics.size(); ++k) {
      s << (k % kPerLine == 0 ? "\n#   " : ", ") << name(list.harmonics[k].hkl) << " of "
        << name(list.harmonics[k].of);
    }
    s << "\n";
  }
  s << (o.fourIndex ? "#   h   k   i   l" : "#   h   k   l") << "   d (Angstrom)   |F|^2 (relative)"
    << (o.laue ? "   multiplicity   weight" : "") << "\n";
  for (const Family& f : list.families) {
    s << "#";
    char buf[16];
    for (int x : indices(f.hkl, o.fourIndex)) {
      std::snprintf(buf, sizeof buf, "%4d", x);
      s << buf;
    }
    const std::string intensity = f.intensity < 0 ? "-" : fixed(f.intensity, 4);
    s << "   " << fixed(f.d, 5) << "        " << intensity;
    if (o.laue) {
      char column[40];  // the multiplicity under its head
      std::snprintf(column, sizeof column, "%*d", 21 - static_cast<int>(intensity.size()),
                    f.multiplicity);
      s << column << "   " << real(f.weight);
    }
    s << "\n";
  }

  s << "_NumberOfBasisVectors\n" << basis.size() << "\n_LatticeBasis\n";
  for (const Vector& v : basis)
    s << component(v[0]) << " " << component(v[1]) << " " << component(v[2]) << "\n";
  s << "_NumberOfFamiliesOfReflectingPlanes\n"
    << list.families.size() << "\n_FamiliesOfReflectingPlanes\n";
  for (const Family& f : list.families) {
    const std::vector<int> idx = indices(f.hkl, o.fourIndex);
    for (std::size_t i = 0; i < idx.size(); ++i) s << (i ? " " : "") << idx[i];
    s << "\n";
  }
  s << "_NumberOfSymmetryOperations\n" << rotations.size() << "\n_SymmetryOperations\n";
  const auto unit = [](double x) { return real(std::fabs(x) < kZeroComponent ? 0.0 : x); };
  for (const AxisAngle& r : rotations)
    s << unit(r.axis[0]) << " " << unit(r.axis[1]) << " " << unit(r.axis[2]) << " "
      << real(std::round(r.angle * 1e6) / 1e6) << "\n";
  // Crystals of low symmetry need it; for the others it costs little. Laue
  // patterns propose from 8 to 16 vectors, whose many pairs give every grain
  // in the listed assignment: there it would only halve the speed.
  if (o.completePairMatching.value_or(!o.laue)) s << "_CompletePairMatching\n1\n";
  if (o.laue)
    s << "_MaximumVectorsPerPattern\n"
      << kLaueVectors << "\n_GrainsPerPattern\n"
      << o.grains.value_or(kDefaultGrains) << "\n_GrainSearch\n"
      << kGrainSearchBefore << o.maxIndex.value_or(kDefaultLaueIndex) << kGrainSearchAfter << "\n";
  // Laue mode's window and strategy are written unless given: the program's
  // defaults (1 and 2 degrees) find no grain on two-phase Laue patterns.
  if (o.strategy || o.laue)
    s << "_IndexingStrategy\n" << o.strategy.value_or(kLaueStrategy) << "\n";
  if (o.p1 || o.p2 || o.laue)
    s << "_ParametersOfStrategy\n"
      << real(o.p1.value_or(o.laue ? kLaueP1 : 1.0)) << " "
      << real(o.p2.value_or(o.laue ? kLaueP2 : 2.0)) << "\n";
  if (o.patternData) s << "_PatternData\n";
  return s.str();
}

}  // namespace

int run_header_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const Options o = parse_options(args);
    if (o.help) {
      out << kUsage;
      return 0;
    }
    const Phase phase =
        o.cif.empty() ? phase_from_cell(o.spaceGroup, o.cell) : phase_from_cif(o.cif, o.block);
    if (o.fourIndex) check_four_index(phase);
    const FamilyList list =
        o.laue ? rank_laue_families(phase, o.filter, o.maxIndex.value_or(kDefaultLaueIndex))
               : select_families(phase, o.filter);
    if (list.families.empty())
      throw InputError(
          "no family of planes is left after the filters (" +
          (o.laue ? "--max-index " + std::to_string(o.maxIndex.value_or(kDefaultLaueIndex))
                  : "--dmin " + real(o.filter.dMin)) +
          (phase.hasAtoms ? ", --min-intensity " + real(o.filter.minIntensity) : "") + ")");
    out << write_header(o, phase, list);
    for (const std::string& note : phase.notes) err << "pelorin-header: note: " << note << "\n";
    return 0;
  } catch (const InputError& e) {
    err << "pelorin-header: " << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "pelorin-header: " << e.what() << "\n";
  }
  return kExitBadInput;
}

}  // namespace pelorin::header
