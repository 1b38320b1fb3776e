// pelorin-calibrate --cif: the reference crystal's header made from its CIF
// file as pelorin-header --laue makes it, then the calibration found again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "detector/calibration_file.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/strained_grains.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

TEST(CalibrateCif, SiliconsCifFileGivesTheReferenceCrystal) {
  const testing_support::ScratchDir dir("calibrate-cif");
  // Silicon's cell of the CIF file, a peak list of its 80 spots of lowest index.
  const double a = 5.4309;
  const LaueLattice silicon = lattice_from_basis({{{a, 0, 0}, {0, a, 0}, {0, 0, a}}});
  const DetectorGeometry detector(testing_support::example_calibration());
  std::mt19937 rng(12);
  const auto grain =
      testing_support::strained_grain(silicon, detector, 8, 0, 0.1, 80, 80, rng, true);
  {
    std::ofstream peaks(dir / "si.csv");
    peaks.precision(10);
    for (std::size_t k = 0; k < grain.measured.pixel.size(); ++k)
      peaks << grain.measured.pixel[k].x << "," << grain.measured.pixel[k].y << ","
            << 1000.0 - static_cast<double>(k) << "\n";
    std::ofstream start(dir / "start.det");
    write_calibration(start, {71, 1004, 1044, 0, 0.8, 0.08, 2048, 2048}, "");
  }
  const fs::path tool = fs::path(PELORIN_HEADER_BINARY).parent_path() / "pelorin-calibrate";
  const testing_support::ChildRun run = testing_support::run_child(
      {tool.string(), "--cif", (fs::path(PELORIN_TEST_DATA) / "silicon_diamond.cif").string(),
       "--det", (dir / "start.det").string(), "-o", (dir / "fitted.det").string(),
       (dir / "si.csv").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("80 of 80 spots used"), std::string::npos) << run.output;
  DetectorCalibration c;
  std::string error;
  ASSERT_TRUE(read_calibration_file((dir / "fitted.det").string(), c, error)) << error;
  EXPECT_NEAR(c.dd, 70, 0.01);
  EXPECT_NEAR(c.xcen, 1024, 0.1);
  EXPECT_NEAR(c.ycen, 1024, 0.1);
  EXPECT_NEAR(c.xbet, 0.5, 0.01);
  EXPECT_NEAR(c.xgam, 0.3, 0.01);
  // A CIF file that cannot be read is named.
  const testing_support::ChildRun missing = testing_support::run_child(
      {tool.string(), "--cif", (dir / "none.cif").string(), "--det", (dir / "start.det").string(),
       "-o", (dir / "other.det").string(), (dir / "si.csv").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("none.cif"), std::string::npos) << missing.output;
  EXPECT_FALSE(fs::exists(dir / "other.det"));
}

}  // namespace
}  // namespace pelorin
