// pelorin-header: family lists of known crystals, the frame and rotations it
// writes, the round trip through the program, and bad input.
#include "header/header_tool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "companion/export.hpp"
#include "companion/load_model.hpp"
#include "companion/score.hpp"
#include "companion/simulate.hpp"
#include "run/program.hpp"
#include "support/files.hpp"
#include "tools/simulated_patterns.hpp"

namespace fs = std::filesystem;
using namespace pelorin;
using pelorin::testing_support::slurp;
using pelorin::testing_support::split_lines;

namespace {

const std::string kData = PELORIN_TEST_DATA;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run_tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = header::run_header_tool(args, out, err);
  return {status, out.str(), err.str()};
}

// A scratch folder of its own, removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "pelorin-header-XXXXXX").string();
    path_ = mkdtemp(name.data()) ? fs::path(name) : fs::path();
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The families as the program reads them, as index strings ("1 1 1").
std::vector<std::string> families(const CrystalModel& crystal) {
  std::vector<std::string> out;
  for (int k = 0; k < crystal.familyCount; ++k) {
    std::string s;
    for (int j = 0; j < crystal.basisCount; ++j)
      s += (j ? " " : "") +
           std::to_string(crystal.millerIndices[static_cast<size_t>(k)][static_cast<size_t>(j)]);
    out.push_back(s);
  }
  return out;
}

// The header as the program reads it; fails the test when the program rejects it.
CrystalModel read_back(const std::string& header, RunSettings& settings) {
  CrystalModel crystal;
  const bool ended =
      header.size() >= 13 && header.compare(header.size() - 13, 13, "_PatternData\n") == 0;
  std::istringstream in(ended ? header : header + "_PatternData\n");
  std::string error;
  EXPECT_TRUE(load_model(in, "header.pln", settings, crystal, error)) << error << header;
  return crystal;
}

CrystalModel read_back(const std::string& header) {
  RunSettings settings;
  return read_back(header, settings);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Comment rows "#  h k l  d  intensity" of the written header.
struct Row {
  std::vector<int> hkl;
  double d, intensity;  // intensity < 0: not known
};

std::vector<Row> comment_rows(const std::string& header, int indexCount) {
  std::vector<Row> rows;
  for (const std::string& line : split_lines(header)) {
    if (line.empty() || line[0] != '#') continue;
    std::istringstream s(line.substr(1));
    Row r;
    r.hkl.resize(static_cast<size_t>(indexCount));
    bool ok = true;
    for (int& x : r.hkl) ok = ok && static_cast<bool>(s >> x);
    std::string intensity;
    if (!ok || !(s >> r.d >> intensity)) continue;
    r.intensity = intensity == "-" ? -1.0 : std::stod(intensity);
    rows.push_back(r);
  }
  return rows;
}

// The spacing of planes hkl from the program's reciprocal basis (no factor 2 pi).
double spacing(const CrystalModel& crystal, const std::vector<int>& hkl) {
  Vec3 g;
  for (size_t j = 0; j < hkl.size(); ++j)
    g = g + static_cast<float>(hkl[j]) * crystal.reciprocalBasis[j];
  return 1.0 / norm(g);
}

// ---------------------------------------------------------------------------

struct FamilyCase {
  std::vector<std::string> args;
  std::vector<std::string> first;   // the list starts with these, in order
  std::vector<std::string> absent;  // and holds none of these
};

TEST(HeaderTool, TextbookFamiliesOfKnownCrystals) {
  const FamilyCase cases[] = {
      // Harmonics (222 of 111, 220 of 110) are left out: the first order stands for them.
      {{"--cif", kData + "/copper_fcc.cif"},
       {"1 1 1", "2 0 0", "2 2 0", "3 1 1"},
       {"1 0 0", "1 1 0", "2 1 0", "2 2 2"}},
      {{"--cif", kData + "/iron_bcc.cif"},
       {"1 1 0", "2 0 0", "2 1 1"},
       {"1 0 0", "1 1 1", "2 1 0", "2 2 0"}},
      {{"--cif", kData + "/titanium_hcp.cif", "--four-index"},
       {"1 0 -1 0", "0 0 0 2", "1 0 -1 1", "1 0 -1 2", "1 1 -2 0", "1 0 -1 3"},
       {"0 0 0 1", "1 1 -2 1"}},
      {{"--cif", kData + "/titanium_hcp.cif"},
       {"1 0 0", "0 0 2", "1 0 1", "1 0 2", "1 1 0"},
       {"0 0 1", "1 1 1"}},
      // Rock salt, X-rays: the odd families go as (f_Cl - f_Na)^2; 111 stays above
      // the default 3 per cent, 311 and 331 (under 2 per cent) fall below it.
      {{"--cif", kData + "/rock_salt.cif", "--radiation", "xray"},
       {"1 1 1", "2 0 0", "2 2 0", "4 2 0", "4 2 2"},
       {"3 1 1", "3 3 1", "1 0 0", "2 2 2", "4 0 0"}},
      {{"--cif", kData + "/rock_salt.cif", "--radiation", "xray", "--min-intensity", "0.01"},
       {"1 1 1", "2 0 0", "2 2 0", "3 1 1", "3 3 1", "4 2 0"},
       {"2 1 0", "2 2 2", "4 0 0"}},
      // Diamond: 200 is forbidden by the glide planes, 222 vanishes for atoms on 8a.
      {{"--cif", kData + "/silicon_diamond.cif", "--min-intensity", "0"},
       {"1 1 1", "2 2 0", "3 1 1", "4 0 0", "3 3 1", "4 2 2"},
       {"2 0 0", "2 2 2", "4 2 0"}},
      {{"--spacegroup", "Fm-3m", "--cell", "4.0"},
       {"1 1 1", "2 0 0", "2 2 0", "3 1 1"},
       {"1 0 0", "2 2 2"}},
      // A spacing equal to --dmin is left out: only d above it counts.
      {{"--spacegroup", "F m -3 m", "--cell", "4", "--dmin", "2"}, {"1 1 1"}, {"2 0 0"}},
  };
  for (const FamilyCase& c : cases) {
    const Outcome o = run_tool(c.args);
    ASSERT_EQ(o.status, 0) << c.args[1] << ": " << o.err;
    const std::vector<std::string> got = families(read_back(o.out));
    ASSERT_GE(got.size(), c.first.size()) << o.out;
    for (size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(got[i], c.first[i]) << c.args[1] << "\n" << o.out;
    for (const std::string& a : c.absent) EXPECT_FALSE(contains(got, a)) << c.args[1] << ": " << a;
  }
}

TEST(HeaderTool, VanishingStructureFactorsLeaveOnlyWithAtoms) {
  // The space group alone allows diamond's 222 and hcp's 30-31; the atoms cancel them.
  const Outcome si = run_tool({"--cif", kData + "/silicon_diamond.cif", "--min-intensity", "0"});
  const Outcome fd3m = run_tool({"--spacegroup", "227", "--cell", "5.4309"});
  EXPECT_FALSE(contains(families(read_back(si.out)), "2 2 2"));
  // Without atoms 222 is allowed, and left out as the harmonic of 111 it is.
  EXPECT_EQ(si.out.find("2 2 2 of 1 1 1"), std::string::npos) << si.out;
  EXPECT_NE(fd3m.out.find("\n# Left out as harmonics (the direction of a family listed, a higher "
                          "order):\n#   2 2 2 of 1 1 1"),
            std::string::npos)
      << fd3m.out;
  EXPECT_FALSE(contains(families(read_back(fd3m.out)), "2 0 0"));

  const Outcome ti = run_tool({"--cif", kData + "/titanium_hcp.cif", "--four-index", "--dmin",
                               "0.8", "--min-intensity", "0", "--max-families", "128"});
  const Outcome p63 =
      run_tool({"--spacegroup", "P 63/m m c", "--cell", "2.9506", "2.9506", "4.6835", "90", "90",
                "120", "--four-index", "--dmin", "0.8", "--max-families", "128"});
  EXPECT_FALSE(contains(families(read_back(ti.out)), "3 0 -3 1"));
  EXPECT_TRUE(contains(families(read_back(p63.out)), "3 0 -3 1"));
}

TEST(HeaderTool, IntensitiesFollowTheRadiation) {
  // Rock salt 111 and 200: |F|^2 goes as (f_Cl - f_Na)^2 against (f_Cl + f_Na)^2.
  // Neutron lengths 9.577 and 3.63 fm give 0.203 before the small Debye-Waller
  // difference; X-rays (17 and 11 electrons, less at this angle) a few per cent.
  const auto ratio = [](const std::string& radiation) {
    const Outcome o = run_tool(
        {"--cif", kData + "/rock_salt.cif", "--radiation", radiation, "--min-intensity", "0"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("# Radiation " + radiation), std::string::npos);
    double i111 = -1, i200 = -1;
    for (const Row& r : comment_rows(o.out, 3)) {
      if (r.hkl == std::vector<int>{1, 1, 1}) i111 = r.intensity;
      if (r.hkl == std::vector<int>{2, 0, 0}) i200 = r.intensity;
    }
    EXPECT_GT(i200, 0.0);
    return i111 / i200;
  };
  EXPECT_NEAR(ratio("neutron"), 0.203, 0.01);
  const double xray = ratio("xray");
  EXPECT_GT(xray, 0.02);
  EXPECT_LT(xray, 0.10);
  EXPECT_GT(ratio("electron"), 0.0);
}

TEST(HeaderTool, FamiliesAreOrderedCappedAndFiltered) {
  const Outcome all = run_tool({"--cif", kData + "/copper_fcc.cif", "--dmin", "0.6",
                                "--min-intensity", "0", "--max-families", "128"});
  const std::vector<Row> rows = comment_rows(all.out, 3);
  ASSERT_GT(rows.size(), 8u);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].d, rows[i].d - 1e-9);
  for (const Row& r : rows) EXPECT_GT(r.d, 0.6);

  const Outcome capped = run_tool({"--cif", kData + "/copper_fcc.cif", "--dmin", "0.6",
                                   "--min-intensity", "0", "--max-families", "3"});
  EXPECT_EQ(families(read_back(capped.out)), (std::vector<std::string>{"1 1 1", "2 0 0", "2 2 0"}));
  EXPECT_NE(capped.out.find("more left out"), std::string::npos);

  // A threshold of intensity keeps exactly the rows at or above it.
  const Outcome strong = run_tool({"--cif", kData + "/copper_fcc.cif", "--dmin", "0.6",
                                   "--min-intensity", "0.5", "--max-families", "128"});
  size_t expected = 0;
  for (const Row& r : rows) expected += r.intensity >= 0.5;
  EXPECT_EQ(comment_rows(strong.out, 3).size(), expected);
}

// ---------------------------------------------------------------------------

struct LaueCase {
  std::vector<std::string> args;
  int rotations;
};

// Rotation k of the space group given on a command line (--spacegroup NAME
// --cell ...) in the frame with a along x and b in the x-y plane: gemmi's
// operations in their order, improper ones times -1, repeats passed over, the
// identity first.
Mat3 group_rotation(const std::vector<std::string>& args, std::size_t k) {
  std::vector<double> v;
  for (std::size_t i = 3; i < args.size(); ++i) v.push_back(std::stod(args[i]));
  if (v.size() == 1) v = {v[0], v[0], v[0], 90, 90, 90};
  const gemmi::UnitCell cell(v[0], v[1], v[2], v[3], v[4], v[5]);
  const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(args[1], v[3], v[5]);
  std::vector<gemmi::Mat33> found = {gemmi::Mat33()};
  for (const gemmi::Op& op : sg->operations().sym_ops) {
    gemmi::Mat33 r;
    const double sign = op.det_rot() < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = sign * op.rot[i][j] / gemmi::Op::DEN;
    const gemmi::Mat33 m = cell.orth.mat.multiply(r).multiply(cell.frac.mat);
    if (std::none_of(found.begin(), found.end(),
                     [&](const gemmi::Mat33& f) { return f.approx(m, 1e-6); }))
      found.push_back(m);
  }
  Mat3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out(i, j) = static_cast<float>(found.at(k)[i][j]);
  return out;
}

TEST(HeaderTool, RotationsFormTheLaueGroupInTheBasisFrame) {
  const LaueCase cases[] = {
      {{"--spacegroup", "225", "--cell", "3.6"}, 24},                              // m-3m
      {{"--spacegroup", "F -4 3 m", "--cell", "5.4"}, 24},                         // m-3m from -43m
      {{"--spacegroup", "P m -3", "--cell", "4"}, 12},                             // m-3
      {{"--spacegroup", "P 21 3", "--cell", "6"}, 12},                             // m-3 from 23
      {{"--spacegroup", "194", "--cell", "3", "3", "5", "90", "90", "120"}, 12},   // 6/mmm
      {{"--spacegroup", "P 6/m", "--cell", "3", "3", "5", "90", "90", "120"}, 6},  // 6/m
      {{"--spacegroup", "R -3 m", "--cell", "4", "4", "11", "90", "90", "120"}, 6},  // -3m, H axes
      {{"--spacegroup", "R -3 m", "--cell", "5", "5", "5", "70", "70", "70"}, 6},    // -3m, R axes
      {{"--spacegroup", "P -3 1 m", "--cell", "5", "5", "6", "90", "90", "120"}, 6},
      {{"--spacegroup", "P -3", "--cell", "5", "5", "6", "90", "90", "120"}, 3},        // -3
      {{"--spacegroup", "I 4/m m m", "--cell", "3", "3", "5", "90", "90", "90"}, 8},    // 4/mmm
      {{"--spacegroup", "P 4/m", "--cell", "3", "3", "5", "90", "90", "90"}, 4},        // 4/m
      {{"--spacegroup", "P m m m", "--cell", "3", "4", "5", "90", "90", "90"}, 4},      // mmm
      {{"--spacegroup", "P 1 21/c 1", "--cell", "5", "6", "7", "90", "103", "90"}, 2},  // 2/m
      {{"--spacegroup", "C 1 2 1", "--cell", "5", "6", "7", "90", "97", "90"}, 2},
      {{"--spacegroup", "P -1", "--cell", "5.1", "6.2", "7.3", "81", "97", "104"}, 1},  // -1
      {{"--spacegroup", "1", "--cell", "5.1", "6.2", "7.3", "81", "97", "104"}, 1},
  };
  for (const LaueCase& c : cases) {
    const Outcome o = run_tool(c.args);
    ASSERT_EQ(o.status, 0) << c.args[1] << ": " << o.err;
    const CrystalModel crystal = read_back(o.out);
    ASSERT_EQ(crystal.symmetryCount, c.rotations) << c.args[1];
    const auto& s = crystal.symmetry;
    const auto close = [](const Mat3& a, const Mat3& b) {
      for (int i = 0; i < 9; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-5f) return false;
      return true;
    };
    EXPECT_TRUE(close(s[0], identity())) << c.args[1] << ": identity first";
    const size_t n = static_cast<size_t>(c.rotations);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        if (j != i) {
          EXPECT_FALSE(close(s[i], s[j])) << c.args[1] << ": repeated " << i;
        }
        const Mat3 product = mul(s[i], s[j]);
        bool found = false;
        for (size_t k = 0; k < n && !found; ++k) found = close(product, s[k]);
        EXPECT_TRUE(found) << c.args[1] << ": product " << i << " x " << j;
      }
      // Read back as the program reads it, the written operation i is the
      // space group's rotation i in the basis frame, not its inverse: the set
      // alone would not tell them apart.
      const Mat3 expected = group_rotation(c.args, i);
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          EXPECT_NEAR(s[i](a, b), expected(a, b), 1e-5) << c.args[1] << ": rotation " << i;
      // Every rotation maps the lattice onto itself: in the basis written
      // beside it, its matrix is one of whole numbers.
      for (int b = 0; b < 3; ++b) {
        const Vec3 image = mul(s[i], crystal.basis[static_cast<size_t>(b)]);
        for (int j = 0; j < 3; ++j) {
          const float coordinate = dot(image, crystal.reciprocalBasis[static_cast<size_t>(j)]);
          EXPECT_NEAR(coordinate, std::round(coordinate), 1e-4) << c.args[1] << ": rotation " << i;
        }
      }
    }
  }
}

TEST(HeaderTool, BasisReproducesTheCellInTheStatedFrame) {
  struct CellCase {
    std::vector<std::string> args;
    double a, b, c, alpha, beta, gamma;
  };
  const CellCase cases[] = {
      {{"--spacegroup", "P -1", "--cell", "5.1", "6.2", "7.3", "81", "97", "104"},
       5.1,
       6.2,
       7.3,
       81,
       97,
       104},
      {{"--spacegroup", "P 1 21/c 1", "--cell", "5", "6", "7", "90", "103", "90"},
       5,
       6,
       7,
       90,
       103,
       90},
      {{"--cif", kData + "/titanium_hcp.cif"}, 2.9506, 2.9506, 4.6835, 90, 90, 120},
      {{"--spacegroup", "R -3 m", "--cell", "5", "5", "5", "70", "70", "70"}, 5, 5, 5, 70, 70, 70},
  };
  const auto angle = [](const Vec3& u, const Vec3& v) {
    return std::acos(dot(u, v) / (norm(u) * norm(v))) * 180.0 / M_PI;
  };
  for (const CellCase& c : cases) {
    const Outcome o = run_tool(c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    const CrystalModel crystal = read_back(o.out);
    ASSERT_EQ(crystal.basisCount, 3);
    const Vec3 &a = crystal.basis[0], &b = crystal.basis[1], &cv = crystal.basis[2];
    EXPECT_NEAR(norm(a), c.a, 1e-5 * c.a);
    EXPECT_NEAR(norm(b), c.b, 1e-5 * c.b);
    EXPECT_NEAR(norm(cv), c.c, 1e-5 * c.c);
    EXPECT_NEAR(angle(b, cv), c.alpha, 1e-4);
    EXPECT_NEAR(angle(a, cv), c.beta, 1e-4);
    EXPECT_NEAR(angle(a, b), c.gamma, 1e-4);
    // a along x, b in the x-y plane, right-handed.
    EXPECT_GT(a.x, 0.0f);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 0.0f);
    EXPECT_EQ(b.z, 0.0f);
    EXPECT_GT(b.y, 0.0f);
    EXPECT_GT(dot(cross(a, b), cv), 0.0f);
    // The program's plane normals have the spacings the comments give.
    const std::vector<Row> rows = comment_rows(o.out, 3);
    ASSERT_EQ(static_cast<int>(rows.size()), crystal.familyCount);
    for (const Row& r : rows) EXPECT_NEAR(spacing(crystal, r.hkl), r.d, 2e-5 * r.d);
  }
}

TEST(HeaderTool, FourIndexBasisAndFamilies) {
  const Outcome o = run_tool({"--cif", kData + "/titanium_hcp.cif", "--four-index"});
  ASSERT_EQ(o.status, 0) << o.err;
  const CrystalModel crystal = read_back(o.out);
  ASSERT_EQ(crystal.basisCount, 4);
  const Vec3 sum = crystal.basis[0] + crystal.basis[1] + crystal.basis[2];
  EXPECT_NEAR(norm(sum), 0.0, 1e-6);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(norm(crystal.basis[static_cast<size_t>(i)]), 2.9506, 1e-5);
  EXPECT_NEAR(crystal.basis[3].z, 4.6835, 1e-5);
  for (const Row& r : comment_rows(o.out, 4)) {
    EXPECT_EQ(r.hkl[2], -(r.hkl[0] + r.hkl[1]));
    EXPECT_NEAR(spacing(crystal, r.hkl), r.d, 2e-5 * r.d);
  }
}

TEST(HeaderTool, SourceNameWithALineBreakStaysInItsComment) {
  ScratchDir scratch;
  const fs::path cif = scratch.path() / "odd\n_PatternData.cif";
  fs::copy_file(kData + "/iron_bcc.cif", cif);
  const Outcome o = run_tool({"--cif", cif.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const std::string& line : split_lines(o.out)) EXPECT_NE(line, "_PatternData.cif, block Fe");
  EXPECT_EQ(families(read_back(o.out))[0], "1 1 0");
}

TEST(HeaderTool, StrategyParametersAndPatternDataOptions) {
  const Outcome o = run_tool({"--spacegroup", "229", "--cell", "2.8665", "--strategy", "3", "--p1",
                              "1.5", "--p2", "2.5", "--pattern-data"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(split_lines(o.out).back(), "_PatternData");
  RunSettings settings;
  read_back(o.out, settings);
  EXPECT_EQ(settings.indexingStrategy, 3);
  EXPECT_NEAR(settings.p1 * 180.0 / M_PI, 1.5, 1e-5);
  EXPECT_NEAR(settings.p2 * 180.0 / M_PI, 2.5, 1e-5);
  EXPECT_EQ(settings.completePairMatching, 1) << "written unless asked not to";
  const Outcome listed =
      run_tool({"--spacegroup", "229", "--cell", "2.8665", "--no-complete-pair-matching"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("_CompletePairMatching"), std::string::npos);
  // Without the options the header leaves the settings and the pattern data to the user.
  const Outcome bare = run_tool({"--spacegroup", "229", "--cell", "2.8665"});
  EXPECT_EQ(bare.out.find("_IndexingStrategy"), std::string::npos);
  EXPECT_EQ(bare.out.find("_ParametersOfStrategy"), std::string::npos);
  EXPECT_EQ(bare.out.find("_PatternData"), std::string::npos);
  const Outcome help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("a along x, b in the x-y plane"), std::string::npos);
}

// Laue mode: every direction up to --max-index once, by its first allowed
// order, strongest weight (multiplicity x |F|^2 x d^4) first, and the Laue-mode
// keywords after the crystal.
TEST(HeaderTool, LaueFamiliesAndKeywords) {
  // The crystal part as the program reads it; the Laue-mode sections close the header.
  const auto crystal_part = [](const std::string& header) {
    return header.substr(0, header.find("_MaximumVectorsPerPattern"));
  };
  // Multiplicity and weight of the comment rows, by family.
  const auto columns = [](const std::string& header, const std::string& hkl) {
    for (const std::string& line : split_lines(header)) {
      std::istringstream s(line.substr(1));
      int h, k, l;
      double d;
      std::string intensity;
      int multiplicity = 0;
      double weight = 0;
      if (line[0] == '#' && s >> h >> k >> l >> d >> intensity >> multiplicity >> weight &&
          std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) == hkl)
        return std::make_pair(multiplicity, weight);
    }
    return std::make_pair(0, 0.0);
  };
  struct LaueFamilies {
    std::vector<std::string> args;
    std::vector<std::string> first;  // the list starts with these, in order
    std::vector<std::pair<std::string, int>> multiplicities;
    std::vector<std::string> absent;
  };
  const LaueFamilies cases[] = {
      {{"--cif", kData + "/copper_fcc.cif"},
       {"1 1 1", "2 0 0", "2 2 0", "3 1 1"},
       {{"1 1 1", 4}, {"2 0 0", 3}, {"2 2 0", 6}, {"3 1 1", 12}, {"5 3 1", 24}},
       {"1 0 0", "1 1 0", "2 2 2"}},
      // The direction 100 of diamond reflects first in 400: the glide planes forbid
      // 200; 111 keeps its first order, 222 (which vanishes) is no harmonic of note.
      {{"--cif", kData + "/silicon_diamond.cif", "--min-intensity", "0"},
       {"1 1 1", "2 2 0", "3 1 1"},
       {{"4 0 0", 3}},
       {"1 0 0", "2 0 0", "2 2 2"}},
      // Without atoms the screw axis alone leaves 001 to 002.
      {{"--spacegroup", "P 63/m m c", "--cell", "2.95", "2.95", "4.68", "90", "90", "120"},
       {"1 0 1", "1 0 0"},
       {{"1 0 0", 3}, {"0 0 2", 1}, {"1 0 1", 6}},
       {"0 0 1"}},
      // Indices up to 1: the directions 100, 110 and 111 only.
      {{"--spacegroup", "Fm-3m", "--cell", "4", "--max-index", "1"},
       {"1 1 1", "2 0 0", "2 2 0"},
       {},
       {"3 1 1"}},
  };
  for (const LaueFamilies& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--laue");
    const Outcome o = run_tool(args);
    ASSERT_EQ(o.status, 0) << c.args[1] << ": " << o.err;
    const std::vector<std::string> got = families(read_back(crystal_part(o.out)));
    ASSERT_GE(got.size(), c.first.size()) << o.out;
    for (size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(got[i], c.first[i]) << c.args[1] << "\n" << o.out;
    for (const auto& [hkl, multiplicity] : c.multiplicities) {
      EXPECT_TRUE(contains(got, hkl)) << c.args[1] << ": " << hkl;
      EXPECT_EQ(columns(o.out, hkl).first, multiplicity) << c.args[1] << ": " << hkl;
    }
    for (const std::string& a : c.absent) EXPECT_FALSE(contains(got, a)) << c.args[1] << ": " << a;
    // Directions, not planes: no family is a multiple of another.
    const auto direction = [](const std::string& hkl) {
      std::istringstream s(hkl);
      int h, k, l;
      s >> h >> k >> l;
      const int g = std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l));
      return std::to_string(h / g) + " " + std::to_string(k / g) + " " + std::to_string(l / g);
    };
    for (size_t i = 0; i < got.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        EXPECT_NE(direction(got[i]), direction(got[j])) << c.args[1] << ": " << got[i];
    double previous = 1e300;
    for (const std::string& hkl : got) {
      const double weight = columns(o.out, hkl).second;
      EXPECT_LE(weight, previous) << c.args[1] << ": " << hkl;
      previous = weight;
    }
  }

  // The cap and the keywords: 128 families unless told, the grain search with the index.
  const Outcome hcp = run_tool({"--cif", kData + "/titanium_hcp.cif", "--laue"});
  ASSERT_EQ(hcp.status, 0) << hcp.err;
  EXPECT_EQ(families(read_back(crystal_part(hcp.out))).size(), 128u);
  EXPECT_NE(hcp.out.find("more left out"), std::string::npos);
  // Complete pair matching only when asked for: it would halve the speed. The
  // window and strategy for Laue patterns unless given.
  EXPECT_NE(hcp.out.find("\n_MaximumVectorsPerPattern\n1024\n"
                         "_GrainsPerPattern\n4\n_GrainSearch\n16 0.15 12 1e-9 8\n"
                         "_IndexingStrategy\n3\n_ParametersOfStrategy\n0.1 0.2\n"),
            std::string::npos)
      << hcp.out;
  EXPECT_EQ(hcp.out.find("_CompletePairMatching"), std::string::npos);
  const Outcome asked =
      run_tool({"--spacegroup", "229", "--cell", "2.8665", "--laue", "--complete-pair-matching"});
  EXPECT_NE(asked.out.find("_CompletePairMatching\n1\n_MaximumVectorsPerPattern"),
            std::string::npos)
      << asked.out;
  const Outcome set = run_tool({"--spacegroup", "229", "--cell", "2.8665", "--laue", "--max-index",
                                "20", "--grains", "2", "--max-families", "9", "--strategy", "1",
                                "--p2", "0.3", "--pattern-data"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(families(read_back(crystal_part(set.out))).size(), 9u);
  EXPECT_NE(set.out.find("_GrainsPerPattern\n2\n_GrainSearch\n16 0.15 20 1e-9 8\n"
                         "_IndexingStrategy\n1\n_ParametersOfStrategy\n0.1 0.3\n_PatternData\n"),
            std::string::npos)
      << set.out;
}

// Three lengths are the six values with right angles; a file of several blocks
// takes the first with a cell unless --block names one, and says so; a
// space-group name that contradicts the operations used is noted, and a name or
// number that names no group is noted as not recognised, with the group used.
TEST(HeaderTool, ThreeLengthsBlocksAndNotes) {
  const Outcome three = run_tool({"--spacegroup", "P m m m", "--cell", "3", "4", "5"});
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.out,
            run_tool({"--spacegroup", "P m m m", "--cell", "3", "4", "5", "90", "90", "90"}).out);

  ScratchDir scratch;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(scratch.path() / name, std::ios::binary) << text;
    return (scratch.path() / name).string();
  };
  const auto cell = [](const char* a) {
    return std::string("_cell_length_a ") + a + "\n_cell_length_b " + a + "\n_cell_length_c " + a +
           "\n";
  };
  const std::string blocks =
      write("blocks.cif", "data_global\n_journal_year 2026\ndata_A\n" + cell("4") +
                              "_space_group_IT_number 225\n" + "data_B\n" + cell("3") +
                              "_space_group_IT_number 221\n");
  const Outcome first = run_tool({"--cif", blocks});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("block A\n# Space group F m -3 m"), std::string::npos) << first.out;
  EXPECT_EQ(first.err, "pelorin-header: note: " + blocks +
                           " holds the blocks global, A, B; block A was used (--block NAME picks "
                           "another)\n");
  const Outcome second = run_tool({"--cif", blocks, "--block", "B"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("block B\n# Space group P m -3 m"), std::string::npos) << second.out;
  EXPECT_EQ(second.err, "") << "the block was chosen";

  const struct {
    const char* symmetry;  // beside a cubic cell
    std::string note;      // empty: none
  } names[] = {
      {"_space_group_name_Hall '-F 4 2 3'\n_space_group_name_H-M_alt 'P m -3 m'\n",
       "the space-group name 'P m -3 m' (No. 221) contradicts the Hall symbol '-F 4 2 3', which "
       "give F m -3 m (No. 225); F m -3 m (No. 225) was used"},
      {"_space_group_name_Hall '-F 4 2 3'\n_space_group_IT_number 229\n",
       "the space-group number 229 contradicts the Hall symbol"},
      {"_space_group_name_H-M_alt 'F m -3 m'\n_space_group_IT_number 221\n",
       "the space-group number 221 contradicts the name 'F m -3 m' (No. 225); the name was used"},
      {"_space_group_name_Hall '-F 4 2 3'\n_space_group_name_H-M_alt 'Fm3m'\n",
       "the space-group name 'Fm3m' is not recognised; F m -3 m (No. 225), from the Hall symbol "
       "'-F 4 2 3', was used\n"},
      {"_space_group_name_Hall '-F 4 2 3'\n_space_group_IT_number 999\n",
       "the space-group number '999' is not recognised; F m -3 m (No. 225), from the Hall symbol "
       "'-F 4 2 3', was used\n"},
      {"_space_group_name_H-M_alt 'F m -3 m'\n_space_group_IT_number two\n",
       "the space-group number 'two' is not recognised; F m -3 m (No. 225), from the name "
       "'F m -3 m', was used\n"},
      {"_space_group_name_Hall '-F 4 2 3'\n_space_group_name_H-M_alt 'F m -3 m'\n"
       "_space_group_IT_number 225\n",
       ""},
  };
  for (const auto& n : names) {
    const Outcome o = run_tool({"--cif", write("named.cif", "data_x\n" + cell("4") + n.symmetry)});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("F m -3 m (No. 225)"), std::string::npos) << o.out;
    if (n.note.empty())
      EXPECT_EQ(o.err, "");
    else
      EXPECT_EQ(o.err.rfind("pelorin-header: note: " + n.note, 0), 0u) << o.err;
  }
}

// ---------------------------------------------------------------------------

// Header from the tool, patterns appended as `cat patterns >> x.pln` would, the
// program run on it, the orientations scored against the truth; the export's .ctf
// phase line takes the space group the header records.
TEST(HeaderTool, RoundTripIndexesSimulatedPatterns) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> crystals = {
      {{"--cif", kData + "/copper_fcc.cif"}, "225"},
      {{"--cif", kData + "/iron_bcc.cif"}, "229"},
      {{"--cif", kData + "/titanium_hcp.cif", "--four-index"}, "194"},
      {{"--cif", kData + "/rock_salt.cif"}, "225"},
      {{"--cif", kData + "/silicon_diamond.cif"}, "227"},
  };
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  int n = 0;
  for (auto [args, spaceGroup] : crystals) {
    args.push_back("--pattern-data");
    const Outcome o = run_tool(args);
    ASSERT_EQ(o.status, 0) << o.err;
    RunSettings settings;
    const CrystalModel crystal = read_back(o.out, settings);

    SimulationOptions sim;
    sim.patterns = 300;
    sim.minVectors = sim.maxVectors = 8;
    sim.sigmaDegrees = 0.5;
    sim.seed = 1234;
    const fs::path input = scratch.path() / ("crystal" + std::to_string(++n) + ".pln");
    std::ostringstream truth;
    {
      std::ofstream pln(input, std::ios::binary);
      pln << o.out;
      testing_support::write_simulated_patterns(crystal, sim, pln, truth);
    }
    std::istringstream noInput;
    std::ostringstream console;
    ASSERT_EQ(run_program({input.string()}, noInput, console), 0) << console.str();
    std::ifstream result(scratch.path() / ("crystal" + std::to_string(n) + "_pln.res"));
    std::istringstream truthText(truth.str());
    const ScoreSummary s = score_results(result, truthText, crystal, 2.0);
    EXPECT_EQ(s.patterns, sim.patterns) << args[1];
    EXPECT_GE(s.correct, sim.patterns * 99 / 100) << args[1] << ": " << s.correct << " correct";

    const fs::path ctf = fs::path(input).replace_extension(".ctf");
    std::ostringstream err;
    ASSERT_EQ(run_export({input.string(), "-o", ctf.string(), "--grid", "10", "--step", "1",
                          "--phase-name", "X"},
                         err),
              0)
        << err.str();
    EXPECT_EQ(err.str(), "");
    const std::vector<std::string> lines = split_lines(slurp(ctf));
    const auto phases = std::find(lines.begin(), lines.end(), "Phases\t1\r");
    ASSERT_LT(phases + 1, lines.end());
    const std::string phase = phases[1];
    EXPECT_EQ(phase.substr(phase.rfind('\t') + 1), spaceGroup + "\r") << args[1] << ": " << phase;
  }
}

// ---------------------------------------------------------------------------

TEST(HeaderTool, BadInputNamesTheCauseAndWritesNothing) {
  ScratchDir scratch;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(scratch.path() / name, std::ios::binary) << text;
    return (scratch.path() / name).string();
  };
  const std::string cell =
      "_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4\n"
      "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";
  const std::string atoms =
      "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
      "_atom_site_fract_y\n_atom_site_fract_z\n";
  const std::string noCell =
      write("nocell.cif",
            "data_x\n_symmetry_space_group_name_H-M 'F m -3 m'\n" + atoms + "Cu1 Cu 0 0 0\n");
  const std::string noSymmetry = write("nosym.cif", "data_x\n" + cell + atoms + "Cu1 Cu 0 0 0\n");
  const std::string badGroup =
      write("badgroup.cif", "data_x\n" + cell + "_symmetry_space_group_name_H-M 'Q 9 z'\n");
  const std::string tetragonalCell =
      write("contradict.cif",
            "data_x\n_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4.2\n"
            "_symmetry_space_group_name_H-M 'F m -3 m'\n" +
                atoms + "Cu1 Cu 0 0 0\n");
  const std::string unknownElement =
      write("element.cif", "data_x\n" + cell + "_symmetry_space_group_name_H-M 'F m -3 m'\n" +
                               atoms + "Q1 Qq 0 0 0\n");
  const std::string noPosition =
      write("position.cif", "data_x\n" + cell + "_symmetry_space_group_name_H-M 'F m -3 m'\n" +
                                atoms + "Cu1 Cu ? 0 0\n");
  const std::string syntax = write("syntax.cif", "data_x\nloop_\n_cell_length_a\n'unclosed\n");
  const std::string blocks =
      write("blocks.cif", "data_global\n_journal_year 2026\ndata_A\n" + cell +
                              "_symmetry_space_group_name_H-M 'F m -3 m'\n"
                              "data_B\n" +
                              cell + "_space_group_IT_number 221\n");
  const std::string badOp = write(
      "badop.cif", "data_x\n" + cell + "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y,z'\n'x,q,z'\n");

  struct BadCase {
    std::vector<std::string> args;
    std::string cause;
  };
  const BadCase cases[] = {
      {{}, "no crystal"},
      {{"--spacegroup", "Q 9 z", "--cell", "4"}, "unknown space group 'Q 9 z'"},
      {{"--spacegroup", "231", "--cell", "4"}, "unknown space group '231'"},
      {{"--spacegroup", "225"}, "--spacegroup needs --cell"},
      {{"--cell", "4"}, "--cell needs --spacegroup"},
      {{"--cif", noCell, "--spacegroup", "225"}, "not both"},
      {{"--cif", (scratch.path() / "missing.cif").string()}, "cannot open the CIF file"},
      {{"--cif", scratch.path().string()}, "cannot open the CIF file"},
      {{"--cif", noCell}, "no unit cell"},
      {{"--cif", noSymmetry}, "no symmetry"},
      {{"--cif", badGroup}, "unknown space group 'Q 9 z'"},
      {{"--cif", tetragonalCell}, "the cell contradicts the cubic lattice"},
      {{"--cif", unknownElement}, "atom site Q1 has no known element"},
      {{"--cif", noPosition}, "atom site Cu1 has no position"},
      {{"--cif", syntax}, "cannot read the CIF file"},
      {{"--cif", badOp}, "cannot read the symmetry operation 'x,q,z'"},
      {{"--spacegroup", "225", "--cell", "4", "4", "4.5", "90", "90", "90"},
       "contradicts the cubic"},
      {{"--spacegroup", "194", "--cell", "3", "3", "5", "90", "90", "90"},
       "contradicts the hexagonal"},
      {{"--spacegroup", "194", "--cell", "3"}, "one cell length is enough only for a cubic"},
      {{"--spacegroup", "225", "--cell", "4", "4"}, "one length (cubic), three lengths a b c"},
      {{"--spacegroup", "194", "--cell", "3", "3", "5"},
       "three cell lengths are enough only for a cubic, tetragonal or orthorhombic"},
      {{"--spacegroup", "P 4/m m m", "--cell", "3", "4", "5"}, "contradicts the tetragonal"},
      {{"--cif", blocks, "--block", "C"}, "holds no block C (its blocks: global, A, B)"},
      {{"--cif", blocks, "--block", "global"}, "block global: no unit cell"},
      {{"--spacegroup", "225", "--cell", "4", "--block", "A"}, "--block needs --cif"},
      {{"--spacegroup", "225", "--cell", "-4"}, "the cell lengths must be positive"},
      {{"--spacegroup", "225", "--cell", "x"}, "--cell needs a length"},
      {{"--spacegroup", "2", "--cell", "4", "5", "6", "10", "10", "150"}, "no volume"},
      {{"--spacegroup", "225", "--cell", "4", "--dmin", "5"}, "no family of planes is left"},
      {{"--spacegroup", "225", "--cell", "4", "--dmin", "0"}, "--dmin must be positive"},
      {{"--spacegroup", "225", "--cell", "4", "--dmin", "1e-300"}, "--dmin is too small"},
      {{"--spacegroup", "225", "--cell", "1e300"}, "--dmin is too small"},
      {{"--spacegroup", "225", "--cell", "nan"}, "--cell needs a length"},
      {{"--spacegroup", "225", "--cell", "4", "--dmin", "abc"}, "--dmin needs a number"},
      {{"--spacegroup", "225", "--cell", "4", "--max-families", "129"}, "between 1 and 128"},
      {{"--spacegroup", "225", "--cell", "4", "--max-families", "0"}, "between 1 and 128"},
      {{"--spacegroup", "225", "--cell", "4", "--max-families", "2.5"}, "whole number"},
      {{"--spacegroup", "225", "--cell", "4", "--min-intensity", "1.5"}, "between 0 and 1"},
      {{"--spacegroup", "225", "--cell", "4", "--radiation", "gamma"}, "xray, electron or neutron"},
      {{"--spacegroup", "225", "--cell", "4", "--four-index"}, "hexagonal or trigonal"},
      {{"--spacegroup", "R -3 m", "--cell", "5", "5", "5", "70", "70", "70", "--four-index"},
       "rhombohedral axes"},
      {{"--spacegroup", "225", "--cell", "4", "--strategy", "5"}, "1, 2, 3 or 4"},
      {{"--spacegroup", "225", "--cell", "4", "--p1", "0.05"}, "--p1 must lie between 0.1 and 10"},
      {{"--spacegroup", "225", "--cell", "4", "--p2", "10.5"}, "--p2 must lie between 0.1 and 10"},
      {{"--spacegroup", "225", "--cell", "4", "--dmin"}, "--dmin needs a value"},
      {{"--spacegroup", "225", "--cell", "4", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--spacegroup", "225", "--cell", "4", "--max-index", "3"}, "--max-index needs --laue"},
      {{"--spacegroup", "225", "--cell", "4", "--grains", "2"}, "--grains needs --laue"},
      {{"--spacegroup", "225", "--cell", "4", "--laue", "--max-index", "21"}, "between 1 and 20"},
      {{"--spacegroup", "225", "--cell", "4", "--laue", "--max-index", "0"}, "between 1 and 20"},
      {{"--spacegroup", "225", "--cell", "4", "--laue", "--grains", "17"}, "between 1 and 16"},
      {{"--spacegroup", "225", "--cell", "4", "--laue", "--dmin", "1"},
       "--dmin does not apply with --laue"},
  };
  for (const BadCase& c : cases) {
    const Outcome o = run_tool(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(o.status, 2) << shown;
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_NE(o.err.find(c.cause), std::string::npos) << shown << ": " << o.err;
    EXPECT_EQ(o.err.rfind("pelorin-header: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  // The bounds themselves are accepted, as the program reads them.
  EXPECT_EQ(run_tool({"--spacegroup", "225", "--cell", "4", "--p1", "0.1", "--p2", "10",
                      "--max-families", "128", "--min-intensity", "1"})
                .status,
            0);
}

// The installed program: exit status 2 and an empty standard output on bad
// input, the header on good input.
TEST(HeaderTool, ProgramExitStatusAndStreams) {
  ScratchDir scratch;
  const fs::path out = scratch.path() / "out.txt", err = scratch.path() / "err.txt";
  const auto run = [&](const std::string& args) {
    const std::string command = std::string("'") + PELORIN_HEADER_BINARY + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("--spacegroup 'P 42 42 42' --cell 4"), 2);
  EXPECT_EQ(slurp(out), "");
  EXPECT_EQ(slurp(err), "pelorin-header: unknown space group 'P 42 42 42'\n");
  EXPECT_EQ(run("--cif '" + kData + "/copper_fcc.cif'"), 0);
  EXPECT_EQ(slurp(err), "");
  EXPECT_EQ(slurp(out), run_tool({"--cif", kData + "/copper_fcc.cif"}).out);
  // A header that cannot be written is reported with the system's reason.
  if (fs::exists("/dev/full")) {
    const std::string command = std::string("'") + PELORIN_HEADER_BINARY +
                                "' --spacegroup 225 --cell 4 >/dev/full 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(slurp(err), "pelorin-header: cannot write to standard output: " +
                              std::string(std::strerror(ENOSPC)) + "\n");
  }
}

}  // namespace
