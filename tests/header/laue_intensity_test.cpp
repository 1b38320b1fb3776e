// pelorin-simulate --laue --cif: each direction's spots weighed by |F|^2 of its
// first allowed harmonic, as pelorin-header --laue ranks the families.
#include "header/laue_intensity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "header/header_tool.hpp"

namespace pelorin {
namespace {

const std::string kData = PELORIN_TEST_DATA;

// The crystal of pelorin-header --laue's header for a CIF file.
CrystalModel laue_crystal(const std::string& cif) {
  std::ostringstream out, err;
  EXPECT_EQ(header::run_header_tool({"--cif", cif, "--laue"}, out, err), 0) << err.str();
  const std::string text = out.str();
  RunSettings settings;
  CrystalModel crystal;
  EXPECT_TRUE(
      load_model_text(text.substr(0, text.find("_MaximumVectorsPerPattern")), settings, crystal));
  return crystal;
}

TEST(SimulateLaueIntensity, FirstAllowedHarmonicAndItsStructureFactor) {
  // Copper (F m -3 m): 111 reflects in its own order, 100 and 110 in the second
  // (200 and 220), with the header's relative |F|^2 of those orders.
  const CrystalModel copper = laue_crystal(kData + "/copper_fcc.cif");
  std::vector<LaueReflection> reflections = laue_reflections(copper, 3);
  std::map<std::string, LaueReflection> before;
  for (const LaueReflection& r : reflections)
    before[std::to_string(r.hkl[0]) + std::to_string(r.hkl[1]) + std::to_string(r.hkl[2])] = r;
  LaueSimulation laue;
  laue.cif = kData + "/copper_fcc.cif";
  std::string error;
  ASSERT_TRUE(header::weigh_by_structure(copper, laue, reflections, error)) << error;
  EXPECT_EQ(reflections.size(), before.size()) << "every direction of copper reflects";
  const struct {
    std::string hkl;
    int order;
    double weight;
  } cases[] = {{"111", 1, 1.0}, {"100", 2, 0.8619}, {"110", 2, 0.5175}, {"311", 1, 0.3758}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hkl);
    const auto found = std::find_if(reflections.begin(), reflections.end(), [&](const auto& r) {
      return std::to_string(r.hkl[0]) + std::to_string(r.hkl[1]) + std::to_string(r.hkl[2]) ==
             c.hkl;
    });
    ASSERT_NE(found, reflections.end());
    EXPECT_NEAR(found->g, before[c.hkl].g * c.order, 1e-12);
    EXPECT_NEAR(found->weight, c.weight, 1e-4);
  }

  // Titanium (P 63/m m c): the header's families are already first harmonics
  // (002 for the basal direction) and keep their g, with the header's |F|^2.
  const CrystalModel titanium = laue_crystal(kData + "/titanium_hcp.cif");
  std::vector<LaueReflection> hcp = laue_reflections(titanium, 7);
  const std::vector<LaueReflection> hcpBefore = hcp;
  laue.cif = kData + "/titanium_hcp.cif";
  ASSERT_TRUE(header::weigh_by_structure(titanium, laue, hcp, error)) << error;
  ASSERT_EQ(hcp.size(), hcpBefore.size());
  const struct {
    std::array<int, 3> hkl;
    double weight;
  } hcpCases[] = {{{0, 0, 2}, 1.0}, {{1, 0, 1}, 0.7203}, {{1, 0, 0}, 0.2696}};
  for (const auto& c : hcpCases) {
    size_t k = 0;
    while (k < hcp.size() &&
           !(std::abs(hcp[k].hkl[0]) == c.hkl[0] && std::abs(hcp[k].hkl[1]) == c.hkl[1] &&
             std::abs(hcp[k].hkl[2]) == c.hkl[2]))
      ++k;
    ASSERT_LT(k, hcp.size()) << c.hkl[0] << c.hkl[1] << c.hkl[2];
    EXPECT_NEAR(hcp[k].g, hcpBefore[k].g, 1e-12);
    EXPECT_NEAR(hcp[k].weight, c.weight, 1e-4);
  }

  // A file of another cell, or none, is refused with the cause.
  reflections = laue_reflections(copper, 3);
  laue.cif = kData + "/titanium_hcp.cif";
  EXPECT_FALSE(header::weigh_by_structure(copper, laue, reflections, error));
  EXPECT_NE(
      error.find("is not the lattice of the template's basis (3.6149 3.6149 3.6149, 90 90 90)"),
      std::string::npos)
      << error;
  laue.cif = kData + "/no_such_file.cif";
  EXPECT_FALSE(header::weigh_by_structure(copper, laue, reflections, error));
  EXPECT_NE(error.find("no_such_file.cif"), std::string::npos) << error;
}

// For patterns on a detector: each phase's directions in its own cell, the
// orders its space group allows and its atoms do not cancel, their |F|^2.
TEST(SimulateLaueIntensity, DetectorPhasesHoldTheirOrdersAndCells) {
  const CrystalModel si = laue_crystal(kData + "/silicon_diamond.cif");
  LaueSimulation laue;  // X-rays, up to 22 keV
  DetectorPhase silicon, copper;
  std::string error;
  ASSERT_TRUE(header::detector_phase(si, laue, kData + "/silicon_diamond.cif", 4, silicon, error))
      << error;
  ASSERT_TRUE(header::detector_phase(si, laue, kData + "/copper_fcc.cif", 4, copper, error))
      << error;
  const auto find = [](const DetectorPhase& p, std::array<int, 3> hkl) {
    for (std::size_t i = 0; i < p.directions.size(); ++i)
      if (p.directions[i].hkl == hkl) return i;
    ADD_FAILURE() << "no direction " << hkl[0] << hkl[1] << hkl[2];
    return std::size_t{0};
  };
  const auto has = [](const DetectorPhase& p, std::size_t i, int n) {
    return (p.directions[i].orders >> (n - 1) & 1) != 0;
  };
  // Silicon: 100 reflects as 400, 800...; 111 in every order but 222, 666
  // (allowed by the group, cancelled by the atoms); the highest order of 100
  // at 22 keV is 19 (sin theta at most 1).
  const std::size_t si100 = find(silicon, {1, 0, 0}), si111 = find(silicon, {1, 1, 1});
  EXPECT_NEAR(silicon.directions[si100].reciprocalLength, 1 / 5.4309, 1e-6);
  for (int n = 1; n <= 20; ++n) EXPECT_EQ(has(silicon, si100, n), n % 4 == 0 && n <= 19) << n;
  for (int n : {1, 3, 4, 5}) EXPECT_TRUE(has(silicon, si111, n)) << n;
  for (int n : {2, 6}) EXPECT_FALSE(has(silicon, si111, n)) << n;
  // 220 has the largest |F|^2.
  EXPECT_EQ(silicon.weight_of(find(silicon, {1, 1, 0}), 2), 1.0);
  EXPECT_LT(silicon.weight_of(si111, 1), 1.0);
  EXPECT_EQ(silicon.weight_of(si100, 2), 0.0);
  // Copper, from the same cubic header: its own cell, its own absences.
  const std::size_t cu100 = find(copper, {1, 0, 0}), cu111 = find(copper, {1, 1, 1});
  EXPECT_NEAR(copper.directions[cu100].reciprocalLength, 1 / 3.6149, 1e-6);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(has(copper, cu100, n), n % 2 == 0) << n;
    EXPECT_TRUE(has(copper, cu111, n)) << n;
  }
  EXPECT_EQ(copper.weight_of(cu111, 1), 1.0);
}

}  // namespace
}  // namespace pelorin
