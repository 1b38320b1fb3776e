// pelorin-calibrate: the calibration found again from starts off by 1 mm, 20
// pixels and 0.5 degree on simulated germanium patterns, the .det written
// with its spots and pixel deviation, and bad input refused with nothing
// written.
#include "companion/calibrate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "detector/calibration_file.hpp"
#include "support/files.hpp"
#include "support/strained_grains.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::Germanium;
using testing_support::ScratchDir;
using testing_support::slurp;

// Peak lists of germanium grains of random orientation: the 60 to 100 spots
// of lowest index on the worked example's detector, 0.1 pixel noise.
std::vector<CalibrationPattern> germanium_patterns(const Germanium& ge, int count,
                                                   std::uint32_t seed) {
  const DetectorGeometry detector(testing_support::example_calibration());
  std::mt19937 rng(seed);
  std::vector<CalibrationPattern> patterns;
  for (int k = 0; k < count; ++k)
    patterns.push_back(
        {"pattern " + std::to_string(k + 1),
         testing_support::strained_grain(ge.lattice, detector, 8, 0, 0.1, 60, 100, rng, true)
             .measured.pixel});
  return patterns;
}

DetectorCalibration offset(DetectorCalibration c, int signs) {
  const auto sign = [&](int bit) { return (signs >> bit & 1) != 0 ? -1.0 : 1.0; };
  c.dd += sign(0) * 1;
  c.xcen += sign(1) * 20;
  c.ycen += sign(2) * 20;
  c.xbet += sign(3) * 0.5;
  c.xgam += sign(4) * 0.5;
  return c;
}

// From starts off by 1 mm, 20 pixels and 0.5 degree in every number (each
// sign of each), two patterns give dd within 0.01 mm, the centre within 0.1
// pixel and the tilts within 0.005 degree, every spot used, and deviations
// that cover the errors.
TEST(Calibrate, ConvergesFromAStartOffByAMillimetre20PixelsAndHalfADegree) {
  const Germanium ge;
  const std::vector<CalibrationPattern> patterns = germanium_patterns(ge, 2, 33);
  const DetectorCalibration truth = testing_support::example_calibration();
  for (int signs = 0; signs < 32; ++signs) {
    SCOPED_TRACE(testing::Message() << "signs " << signs);
    const CalibrationResult r =
        calibrate_detector(ge.crystal, ge.settings, patterns, offset(truth, signs));
    ASSERT_EQ(r.status, CalibrationStatus::Ok);
    const double errors[5] = {r.calibration.dd - truth.dd, r.calibration.xcen - truth.xcen,
                              r.calibration.ycen - truth.ycen, r.calibration.xbet - truth.xbet,
                              r.calibration.xgam - truth.xgam};
    const double goals[5] = {0.01, 0.1, 0.1, 0.005, 0.005};
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_LT(std::fabs(errors[k]), goals[k]) << "number " << k;
      EXPECT_LT(std::fabs(errors[k]), 4 * r.deviation[k]) << "number " << k;
    }
    EXPECT_EQ(r.spots, static_cast<int>(patterns[0].pixels.size() + patterns[1].pixels.size()));
    EXPECT_LT(r.rmsPixel, 0.2);
    EXPECT_EQ(r.calibration.pixelSize, truth.pixelSize);
    EXPECT_EQ(r.calibration.frameWidth, truth.frameWidth);
  }
}

// A pattern of spots at random pixels is no reference crystal: nothing is
// indexed. Beside a germanium pattern it is left out and the other calibrates.
TEST(Calibrate, APatternOfRandomSpotsIsLeftOut) {
  const Germanium ge;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> across(0, 2048);
  CalibrationPattern noise{"noise", {}};
  for (int k = 0; k < 80; ++k) noise.pixels.push_back({across(rng), across(rng)});
  const DetectorCalibration start = offset(testing_support::example_calibration(), 5);
  EXPECT_EQ(calibrate_detector(ge.crystal, ge.settings, {noise}, start).status,
            CalibrationStatus::NothingIndexed);
  std::vector<CalibrationPattern> both = germanium_patterns(ge, 1, 8);
  both.insert(both.begin(), noise);
  const CalibrationResult r = calibrate_detector(ge.crystal, ge.settings, both, start);
  EXPECT_EQ(r.status, CalibrationStatus::Ok);
  EXPECT_FALSE(r.patterns[0].used);
  EXPECT_TRUE(r.patterns[1].used);
  EXPECT_NEAR(r.calibration.dd, 70, 0.01);
}

struct ToolRun {
  int status;
  std::string console, notes;
};

ToolRun run(const std::vector<std::string>& args) {
  std::ostringstream console, notes;
  const int status = run_calibrate(args, console, notes);
  return {status, console.str(), notes.str()};
}

// A folder with the germanium header, two peak lists (.dat and .csv) and a
// starting calibration off by 1 mm, 20 pixels and 0.5 degree.
struct CalibrationFiles {
  ScratchDir dir{"calibrate"};
  std::string header = (dir / "germanium.pln").string();
  std::string start = (dir / "start.det").string();
  std::vector<std::string> peaks = {(dir / "ge_1.dat").string(), (dir / "ge_2.csv").string()};

  CalibrationFiles() {
    std::ofstream(header) << testing_support::kGermaniumHeader << "_PatternData\n";
    std::ofstream det(start);
    write_calibration(det, offset(testing_support::example_calibration(), 9), "a rough start");
    const Germanium ge;
    const std::vector<CalibrationPattern> patterns = germanium_patterns(ge, 2, 33);
    for (std::size_t p = 0; p < 2; ++p) {
      std::ofstream out(peaks[p]);
      out.precision(10);
      const char separator = p == 0 ? ' ' : ',';
      out << (p == 0 ? "peak_X peak_Y peak_Itot\n" : "X,Y,I\n");
      // Strongest first in the simulation; the file lists them weakest first.
      const std::vector<Pixel>& pixels = patterns[p].pixels;
      for (std::size_t k = pixels.size(); k-- > 0;)
        out << pixels[k].x << separator << pixels[k].y << separator
            << 1000.0 / static_cast<double>(1 + k) << "\n";
    }
  }
};

// The tool writes a .det that reads back to the calibration found, its
// comment lines naming the spots used, the pixel deviation and the peak
// lists; the console shows each list and the numbers with their deviations.
TEST(Calibrate, ToolWritesTheDetWithItsSpotsAndPixelDeviation) {
  const CalibrationFiles files;
  const std::string out = (files.dir / "fitted.det").string();
  const ToolRun r = run(
      {"--header", files.header, "--det", files.start, "-o", out, files.peaks[0], files.peaks[1]});
  ASSERT_EQ(r.status, 0) << r.notes;
  EXPECT_EQ(r.notes, "");
  DetectorCalibration c;
  std::string error;
  ASSERT_TRUE(read_calibration_file(out, c, error)) << error;
  EXPECT_NEAR(c.dd, 70, 0.01);
  EXPECT_NEAR(c.xcen, 1024, 0.1);
  EXPECT_NEAR(c.ycen, 1024, 0.1);
  EXPECT_NEAR(c.xbet, 0.5, 0.005);
  EXPECT_NEAR(c.xgam, 0.3, 0.005);
  EXPECT_EQ(c.frameWidth, 2048);
  const std::string det = slurp(out);
  for (const char* line : {"\n# Spots used : ", "\n# Pixel deviation : 0.1",
                           "\nExperimental Data file: ", "ge_2.csv\n",
                           "\n# Standard deviations : dd 0.00", "\n# kf_direction : Z>0\n"})
    EXPECT_NE(det.find(line), std::string::npos) << line << " in\n" << det;
  EXPECT_NE(r.console.find("ge_1.dat: "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(" spots of 2 peak lists, RMS pixel deviation 0.1"), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("mm (start 69.0000)\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("(start 1044.000)"), std::string::npos) << r.console;
}

// Bad arguments (status 2, the usage) and files that cannot be used (status
// 1) are refused naming the cause; the output is not written.
TEST(Calibrate, BadInputIsRefusedAndWritesNothing) {
  const CalibrationFiles files;
  const std::string out = (files.dir / "out.det").string();
  const std::string missing = (files.dir / "missing.dat").string();
  const std::string noise = (files.dir / "noise.csv").string();
  {
    std::ofstream n(noise);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> across(0, 2048);
    for (int k = 0; k < 60; ++k) n << across(rng) << "," << across(rng) << ",1\n";
  }
  const std::string folder = files.dir.path().string();  // a folder: it cannot be written as a file
  const std::string& h = files.header;
  const std::string& s = files.start;
  const std::string& p = files.peaks[0];
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--det", s, "-o", out, p}, 2, "give the reference crystal as --header"},
      {{"--header", h, "--det", s, p}, 2, "give the output file: -o OUT.det"},
      {{"--header", h, "--det", s, "-o", out}, 2, "give the peak lists"},
      {{"--header", h, "--det", s, "--calibration", "70,1024,1024,0,0", "-o", out, p},
       2,
       "give --det or --calibration, not both"},
      {{"--header", h, "--calibration", "70,1024", "--pixel-size", "0.08", "-o", out, p},
       2,
       "--calibration 70,1024: give dd,xcen,ycen,xbet,xgam"},
      {{"--header", h, "--det", s, "--tilt", "95", "-o", out, p}, 2, "--tilt 95: give the sample"},
      {{"--header", h, "--det", s, "--bogus", "-o", out, p}, 2, "unknown option --bogus"},
      {{"--header", missing, "--det", s, "-o", out, p}, 1, "cannot open"},
      {{"--header", h, "--det", missing, "-o", out, p}, 1, "cannot open"},
      {{"--header", h, "--det", s, "-o", out, p, missing}, 1, "cannot open"},
      {{"--header", h, "-o", out, p}, 1, "no starting calibration: give --det or --calibration"},
      {{"--header", h, "--det", s, "-o", out, noise}, 1, "no peak list was indexed"},
      {{"--header", h, "--det", s, "-o", folder, p}, 1, "cannot write"},
      {{"--cif", "silicon.cif", "--det", s, "-o", out, p}, 1, "needs the crystallography library"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.notes.find(c.message), std::string::npos) << r.notes;
    EXPECT_EQ(r.notes.find("pelorin-calibrate: "), 0u) << r.notes;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace pelorin
