// The detector's files: .det calibrations, .cor, .dat and CSV peak lists, and
// the bad files, each refused naming the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "detector/calibration_file.hpp"
#include "detector/peak_list.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

const fs::path kData = fs::path(PELORIN_TEST_DATA) / "detector";

TEST(DetectorFiles, CalibrationFileGivesItsFirstLine) {
  DetectorCalibration c;
  std::string error;
  ASSERT_TRUE(read_calibration_file((kData / "calibration.det").string(), c, error)) << error;
  EXPECT_EQ(c.dd, 69.1965);
  EXPECT_EQ(c.xcen, 1051.35);
  EXPECT_EQ(c.ycen, 1117.58);
  EXPECT_EQ(c.xbet, 0.2865);
  EXPECT_EQ(c.xgam, -0.214);
  EXPECT_EQ(c.pixelSize, 0.0734);
  EXPECT_EQ(c.frameWidth, 2018);
  EXPECT_EQ(c.frameHeight, 2016);

  // Written and read back: the same values.
  std::ostringstream out;
  write_calibration(out, c, "written by the test");
  DetectorCalibration back;
  std::istringstream in(out.str());
  ASSERT_TRUE(read_calibration(in, "back.det", back, error)) << error;
  EXPECT_EQ(back.dd, c.dd);
  EXPECT_EQ(back.xgam, c.xgam);
  EXPECT_EQ(back.pixelSize, c.pixelSize);
  EXPECT_EQ(back.frameHeight, c.frameHeight);
}

// The angles of a .cor file, from its pixels and the calibration of its
// comment lines, whichever comes first.
TEST(DetectorFiles, CorAnglesAreReproducedFromPixelsAndCalibration) {
  for (const char* name : {"spots_comments_after.cor", "spots_comments_first.cor"}) {
    SCOPED_TRACE(name);
    PeakList list;
    std::string error;
    ASSERT_TRUE(read_peak_file((kData / name).string(), PeakFormat::Cor, list, error)) << error;
    ASSERT_EQ(list.peaks.size(), 8u);
    ASSERT_EQ(list.angles.size(), 8u);
    ASSERT_TRUE(list.calibration.complete());
    const DetectorCalibration c = list.calibration.calibration();
    EXPECT_EQ(c.frameWidth, 2018);
    EXPECT_EQ(list.peaks[0].intensity, 31245);
    const DetectorGeometry geometry(c);
    double worst = 0;
    for (std::size_t k = 0; k < list.peaks.size(); ++k) {
      const ScatteringAngles a = geometry.angles({list.peaks[k].x, list.peaks[k].y});
      worst = std::max({worst, std::fabs(a.twoTheta - list.angles[k].twoTheta),
                        std::fabs(a.chi - list.angles[k].chi)});
    }
    EXPECT_LT(worst, 1e-4);
  }
}

TEST(DetectorFiles, DatAndCsvPeakLists) {
  PeakList dat, csv;
  std::string error;
  ASSERT_TRUE(read_peak_file((kData / "peaks.dat").string(), PeakFormat::Dat, dat, error)) << error;
  ASSERT_EQ(dat.peaks.size(), 3u);
  EXPECT_EQ(dat.peaks[0].x, 603.77);
  EXPECT_EQ(dat.peaks[0].intensity, 18890.5);  // Isub, the fourth column
  sort_strongest_first(dat.peaks);
  EXPECT_EQ(dat.peaks[0].x, 1020.12);
  EXPECT_EQ(dat.peaks[2].x, 1711.45);

  ASSERT_TRUE(read_peak_file((kData / "peaks.csv").string(), PeakFormat::Csv, csv, error)) << error;
  ASSERT_EQ(csv.peaks.size(), 3u);
  EXPECT_EQ(csv.peaks[0].y, 1905.26);
  sort_strongest_first(csv.peaks);  // equal intensities keep the file's order
  EXPECT_EQ(csv.peaks[1].x, 88.31);
  EXPECT_EQ(csv.peaks[2].x, 1950.04);

  // A .dat of three values per spot: the third is the intensity.
  std::istringstream three("10 20 5\n30 40 7\n");
  ASSERT_TRUE(read_peak_list(three, "three.dat", PeakFormat::Dat, dat, error)) << error;
  EXPECT_EQ(dat.peaks[1].intensity, 7);
}

TEST(DetectorFiles, FormatsByExtensionAndName) {
  EXPECT_EQ(peak_format_of_path("a/scan_0001.dat"), PeakFormat::Dat);
  EXPECT_EQ(peak_format_of_path("scan.COR"), PeakFormat::Cor);
  EXPECT_EQ(peak_format_of_path("x.y/peaks.csv"), PeakFormat::Csv);
  EXPECT_FALSE(peak_format_of_path("x.dat/peaks"));
  EXPECT_FALSE(peak_format_of_path("peaks.txt"));
  EXPECT_EQ(peak_format_named("csv"), PeakFormat::Csv);
  EXPECT_FALSE(peak_format_named("tiff"));
}

TEST(DetectorFiles, BadFilesAreRefusedNamingFileAndLine) {
  const struct {
    bool calibration;  // a .det, else a peak list of the format
    PeakFormat format;
    const char* text;
    const char* error;
  } cases[] = {
      {true, PeakFormat::Dat, "", "x.det is empty"},
      {true, PeakFormat::Dat, "70, 1024, 1024, 0.5, 0.3\n",
       "x.det line 1: the first line must hold"},
      {true, PeakFormat::Dat, "70, 1024, 1024, 0.5, abc, 0.08\n",
       "x.det line 1: \"abc\" is not a number"},
      {true, PeakFormat::Dat, "70, 1024, 1024, 0.5, 0.3, 0.08, 2048.5, 2048\n",
       "x.det line 1: the frame size \"2048.5\", \"2048\" is not two whole numbers"},
      {true, PeakFormat::Dat, "-70, 1024, 1024, 0.5, 0.3, 0.08\n", "x.det line 1: dd (-70 mm)"},
      {true, PeakFormat::Dat, "70, 1024, 1024, 0.5, 0.3, nan\n",
       "x.det line 1: \"nan\" is not a number"},
      {true, PeakFormat::Dat, "70, 1024, 1024, 0.5, 0.3, 0.08\n# kf_direction : X>0\n",
       "x.det: the geometry \"X>0\" is not supported"},
      {false, PeakFormat::Dat, "1 2 3 4\n5 6 7\n",
       "x line 2: the line holds 3 values, the first spot line 4"},
      {false, PeakFormat::Dat, "1 2\n", "x line 1: a spot line holds 2 values, 3 are needed"},
      {false, PeakFormat::Dat, "peak_X peak_Y peak_Itot\n1 2 3\nX Y I\n",
       "x line 3: \"X\" is not a number"},
      {false, PeakFormat::Dat, "1 2 1e999\n", "x line 1: \"1e999\" is not a number"},
      {false, PeakFormat::Dat, "1 2 3\r\n1 inf 3\r\n", "x line 2: \"inf\" is not a number"},
      {false, PeakFormat::Csv, "1,2,3\n1,,3\n", "x line 2: a value is empty"},
      {false, PeakFormat::Csv, "1;2;3\n", "x line 1: a spot line holds 1 value, 3 are needed"},
      {false, PeakFormat::Cor, "2theta chi I\n", "x line 1: the column line names no X, Y and I"},
      {false, PeakFormat::Cor, "80 10 100 200\n",
       "x line 1: a spot line holds 4 values, 5 are needed"},
      {false, PeakFormat::Cor, "80 10 100 200 5\n# kf_direction : X<0\n",
       "x: the geometry \"X<0\" is not supported"},
      {false, PeakFormat::Dat, "\x89PNG\r\n\x1a\n", "x line 2: a spot line holds 1 value"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    bool ok;
    if (c.calibration) {
      DetectorCalibration cal;
      ok = read_calibration(in, "x.det", cal, error);
    } else {
      PeakList list;
      list.peaks.push_back({1, 2, 3});
      ok = read_peak_list(in, "x", c.format, list, error);
      EXPECT_EQ(list.peaks.size(), 1u) << "a failed read leaves the list as it was";
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "for " << testing::PrintToString(c.text) << ":\n"
                                           << error;
  }
}

TEST(DetectorFiles, MissingFilesAndFoldersAreNamed) {
  PeakList list;
  DetectorCalibration c;
  std::string error;
  EXPECT_FALSE(read_peak_file((kData / "none.dat").string(), PeakFormat::Dat, list, error));
  EXPECT_EQ(error, "cannot open " + (kData / "none.dat").string());
  EXPECT_FALSE(read_calibration_file(kData.string(), c, error));
  EXPECT_EQ(error, "cannot open " + kData.string() + ": it is a folder");
}

}  // namespace
}  // namespace pelorin
