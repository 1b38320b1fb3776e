// pelorin-peaks: peak lists and a calibration to patterns of scattering
// vectors; numbered series and lists in order, map positions, a header, and
// files that cannot be read giving empty patterns, never a stop.
#include "companion/peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "detector/calibration_file.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::split_lines;

const fs::path kData = fs::path(PELORIN_TEST_DATA) / "detector";

struct ToolRun {
  int status;
  std::string console, notes;
};

ToolRun run(const std::vector<std::string>& args, bool interactive = false) {
  std::ostringstream console, notes;
  const int status = run_peaks(args, console, notes, interactive);
  return {status, console.str(), notes.str()};
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The patterns of the output: title, then the vectors.
struct Pattern {
  std::string title;
  std::vector<Vec3d> vectors;
};

std::vector<Pattern> patterns(const std::string& text) {
  std::vector<Pattern> out;
  std::istringstream in(text);
  std::string title;
  while (std::getline(in, title)) {
    Pattern p{title, {}};
    int n = 0;
    in >> n;
    for (int k = 0; k < n; ++k) {
      Vec3d v;
      in >> v[0] >> v[1] >> v[2];
      p.vectors.push_back(v);
    }
    in.ignore(1);  // the line end after the count or the last vector
    out.push_back(p);
  }
  return out;
}

TEST(PelorinPeaks, ConvertsEachFormatStrongestFirstAndNotesFilesItCannotRead) {
  const ScratchDir dir("peaks");
  const std::string out = (dir / "patterns.txt").string();
  const std::string det = (kData / "calibration.det").string();
  const std::string dat = (kData / "peaks.dat").string(), csv = (kData / "peaks.csv").string(),
                    cor = (kData / "spots_comments_after.cor").string(),
                    missing = (dir / "missing.dat").string();
  const ToolRun r = run({"--det", det, dat, missing, csv, cor, "-o", out});
  ASSERT_EQ(r.status, 0) << r.notes;
  EXPECT_EQ(r.notes, "pelorin-peaks: cannot open " + missing + ": pattern 2 written empty\n");
  EXPECT_EQ(r.console, "pelorin-peaks: 4 patterns, 14 spots written to " + out +
                           " (1 empty: see the notes)\n");
  const std::vector<Pattern> p = patterns(slurp(out));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].title, dat);
  EXPECT_EQ(p[1].title, missing);
  EXPECT_TRUE(p[1].vectors.empty());

  // Each list's vectors are its pixels' scattering vectors (sample frame,
  // tilt 40), strongest spot first.
  DetectorCalibration c;
  std::string error;
  ASSERT_TRUE(read_calibration_file(det, c, error));
  const DetectorGeometry geometry(c, 40);
  const struct {
    std::size_t pattern;
    std::string file;
    PeakFormat format;
  } lists[] = {{0, dat, PeakFormat::Dat}, {2, csv, PeakFormat::Csv}, {3, cor, PeakFormat::Cor}};
  for (const auto& l : lists) {
    PeakList list;
    ASSERT_TRUE(read_peak_file(l.file, l.format, list, error));
    sort_strongest_first(list.peaks);
    ASSERT_EQ(p[l.pattern].vectors.size(), list.peaks.size()) << l.file;
    for (std::size_t k = 0; k < list.peaks.size(); ++k) {
      const Vec3d q = geometry.q_sample({list.peaks[k].x, list.peaks[k].y});
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(p[l.pattern].vectors[k][i], q[i], 6e-8);
    }
  }
  // The .cor file's own calibration (the same as the .det's) gives the same
  // vectors; the lab frame gives them turned back by the tilt.
  const std::string own = (dir / "own.txt").string(), lab = (dir / "lab.txt").string();
  ASSERT_EQ(run({cor, "-o", own}).status, 0);
  EXPECT_EQ(patterns(slurp(own))[0].vectors, p[3].vectors);
  ASSERT_EQ(run({"--det", det, cor, "-o", lab, "--frame", "lab"}).status, 0);
  const Vec3d first = patterns(slurp(lab))[0].vectors[0];
  const Vec3d expected = geometry.sample_to_lab(p[3].vectors[0]);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(first[i], expected[i], 2e-7);
}

// A numbered series and the same names in a list file give the same bytes:
// the map positions row by row, a missing number an empty pattern.
TEST(PelorinPeaks, NumberedSeriesAndListsWithMapPositions) {
  const ScratchDir dir("peaks-map");
  std::string listed = "# the map, row by row\n";
  for (int n = 3; n <= 8; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "scan_%04d.csv", n);
    if (n != 6) write(dir / name, "1000," + std::to_string(900 + n) + ",5\n1200,800,9\n");
    listed += (dir / name).string() + (n == 4 ? "\r\n\n" : "\n");
  }
  write(dir / "list.txt", listed);
  const std::string numbered = (dir / "scan_%04d.csv").string();
  const std::vector<std::string> common = {"--calibration", "70,1024,1024,0.5,0.3",
                                           "--pixel-size",  "0.08",
                                           "--grid",        "3",
                                           "--step",        "0.5"};
  std::vector<std::string> a = common, b = common;
  a.insert(a.end(),
           {"--files", numbered, "--first", "3", "--last", "8", "-o", (dir / "a.txt").string()});
  b.insert(b.end(), {"--list", (dir / "list.txt").string(), "-o", (dir / "b.txt").string()});
  const ToolRun ra = run(a), rb = run(b);
  ASSERT_EQ(ra.status, 0) << ra.notes;
  ASSERT_EQ(rb.status, 0) << rb.notes;
  EXPECT_EQ(ra.notes, rb.notes);
  EXPECT_NE(ra.notes.find("scan_0006.csv: pattern 4 written empty"), std::string::npos);
  const std::string text = slurp(dir / "a.txt");
  EXPECT_EQ(text, slurp(dir / "b.txt"));
  const std::vector<Pattern> p = patterns(text);
  ASSERT_EQ(p.size(), 6u);
  const char* positions[] = {"x=0 y=0 ",   "x=0.5 y=0 ",   "x=1 y=0 ",
                             "x=0 y=0.5 ", "x=0.5 y=0.5 ", "x=1 y=0.5 "};
  for (std::size_t k = 0; k < 6; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "scan_%04zu.csv", k + 3);
    EXPECT_EQ(p[k].title, positions[k] + (dir / name).string());
    EXPECT_EQ(p[k].vectors.size(), k == 3 ? 0u : 2u);
  }
}

TEST(PelorinPeaks, HeaderMakesACompleteFileAndCapsTheSpots) {
  const ScratchDir dir("peaks-header");
  write(dir / "header.pln",
        "# Laue header\r\n_NumberOfPatterns\r\n7\r\n_MaximumVectorsPerPattern\r\n2\r\n"
        "_PatternData\r\n");
  write(dir / "three.csv", "10,10,1\n20,20,3\n30,30,2\n");
  const std::string out = (dir / "map.pln").string();
  const ToolRun r = run({"--calibration", "70,1024,1024,0.5,0.3", "--pixel-size", "0.08",
                         "--header", (dir / "header.pln").string(), (dir / "three.csv").string(),
                         (dir / "three.csv").string(), "-o", out});
  ASSERT_EQ(r.status, 0) << r.notes;
  EXPECT_EQ(r.notes,
            "pelorin-peaks: 2 patterns held more than 2 spots: the strongest 2 were written\n");
  const std::vector<std::string> lines = split_lines(slurp(out));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "# Laue header");
  EXPECT_EQ(lines[1], "_NumberOfPatterns");
  EXPECT_EQ(lines[2], "2");
  EXPECT_EQ(lines[5], "_PatternData");
  EXPECT_EQ(lines[7], "2");
  // Without the Laue keywords the header's maximum is 32; --max-spots may be lower.
  write(dir / "plain.pln", "_PatternData\n");
  ASSERT_EQ(run({"--calibration", "70,1024,1024,0.5,0.3", "--pixel-size", "0.08", "--header",
                 (dir / "plain.pln").string(), "--max-spots", "1", (dir / "three.csv").string(),
                 "-o", out})
                .status,
            0);
  EXPECT_EQ(split_lines(slurp(out)),
            (std::vector<std::string>{"_NumberOfPatterns", "1", "_PatternData",
                                      (dir / "three.csv").string(), "1",
                                      " -0.4932003   0.3388871   0.8011922"}));
}

TEST(PelorinPeaks, ProgressOnATerminalEndsBeforeEachNote) {
  const ScratchDir dir("peaks-progress");
  write(dir / "b.csv", "10,10,1\n");
  const ToolRun r =
      run({"--calibration", "70,1024,1024,0.5,0.3", "--pixel-size", "0.08",
           (dir / "a.csv").string(), (dir / "b.csv").string(), "-o", (dir / "out.txt").string()},
          true);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.notes, "pelorin-peaks: cannot open " + (dir / "a.csv").string() +
                         ": pattern 1 written empty\n\rpelorin-peaks: 2 of 2 files\n");
}

TEST(PelorinPeaks, BadArgumentsAndFilesAreRefused) {
  const ScratchDir dir("peaks-bad");
  write(dir / "a.csv", "10,10,1\n");
  write(dir / "empty.txt", "\n# nothing\n");
  write(dir / "bad.det", "70, 1024\n");
  const std::string a = (dir / "a.csv").string(), out = (dir / "out.txt").string();
  const std::vector<std::string> cal = {"--calibration", "70,1024,1024,0.5,0.3", "--pixel-size",
                                        "0.08"};
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{a, "-o", out, "--bogus"}, 2, "unknown option --bogus"},
      {{a, "-o"}, 2, "-o needs a value"},
      {{a}, 2, "give the output file: -o OUT"},
      {{"-o", out}, 2, "give the peak lists as file names"},
      {{"--calibration", "70,1024,1024,0.5", "--pixel-size", "0.08", a, "-o", out},
       2,
       "--calibration 70,1024,1024,0.5: give dd,xcen,ycen,xbet,xgam"},
      {{"--calibration", "70,1024,1024,0.5,0.3", a, "-o", out},
       2,
       "--calibration needs --pixel-size P (mm)"},
      {{"--calibration", "70,1024,1024,0.5,0.3", "--pixel-size", "0", a, "-o", out},
       2,
       "--calibration: the pixel size (0 mm) must be above 0"},
      {{"--pixel-size", "0.08", a, "-o", out},
       2,
       "--pixel-size and --frame-size go with --calibration"},
      {{"--det", "x.det", "--calibration", "70,1,1,0,0", a, "-o", out},
       2,
       "give --det or --calibration, not both"},
      {{"--type", "dat", a, "-o", out}, 2, "--type dat: these files need --det or --calibration"},
      {{"--type", "tif", a, "-o", out}, 2, "--type tif: the type is dat, cor or csv"},
      {{"--files", "s_%s.dat", "--first", "1", "--last", "2", "-o", out},
       2,
       "--files: the name \"s_%s.dat\" must hold one %d"},
      {{"--files", "s_%d_%d.dat", "--first", "1", "--last", "2", "-o", out},
       2,
       "--files: the name \"s_%d_%d.dat\" must hold one %d for the running number, not 2"},
      {{"--files", "s_%d.dat", "--first", "1", "-o", out}, 2, "--files needs --first and --last"},
      {{"--files", "s_%d.dat", "--first", "3", "--last", "2", "-o", out},
       2,
       "--first is above --last"},
      {{a, "--first", "3", "-o", out}, 2, "--first and --last go with --files"},
      {{"--files", "s_%d.dat", "--first", "-9000000000000000000", "--last", "9000000000000000000",
        "-o", out},
       2,
       "--first to --last spans more than 2147483647 files"},
      {{a, "--grid", "3", "-o", out}, 2, "--grid and --step go together"},
      {{a, "--tilt", "95", "-o", out}, 2, "--tilt 95: give the sample tilt in degrees, -90 to 90"},
      {{a, "--frame", "crystal", "-o", out}, 2, "--frame crystal: the frame is sample or lab"},
      {{a, "--max-spots", "0", "-o", out}, 2, "--max-spots 0: give a whole number of spots"},
      {{"--det", (dir / "bad.det").string(), a, "-o", out},
       1,
       (dir / "bad.det").string() + " line 1:"},
      {{"--det", (dir / "none.det").string(), a, "-o", out}, 1, "cannot open"},
      {{"--list", (dir / "empty.txt").string(), "-o", out},
       1,
       "the list " + (dir / "empty.txt").string() + " names no file"},
      {{"--header", (dir / "a.csv").string(), a, "-o", out},
       1,
       "the header " + a + " has no _PatternData line"},
      {{a, "-o", dir.path().string()}, 1, "cannot write " + dir.path().string()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.args.front() != "--calibration" && c.args.front() != "--det" &&
        c.args.front() != "--type" && c.args.front() != "--pixel-size")
      args.insert(args.begin(), cal.begin(), cal.end());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.notes.rfind("pelorin-peaks: " + c.message, 0), 0u) << r.notes;
    EXPECT_FALSE(fs::exists(out)) << c.message;
  }
}

TEST(PelorinPeaks, NumberedNames) {
  const struct {
    const char* pattern;
    long long n;
    const char* name;
  } cases[] = {
      {"scan_%04d.dat", 7, "scan_0007.dat"},
      {"scan_%d.dat", 12345, "scan_12345.dat"},
      {"s%5d", 42, "s   42"},
      {"%03d", -4, "-04"},
      {"a%%b_%03i.cor", 7, "a%b_007.cor"},
      {"%02u%%", 123, "123%"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(check_numbered_name(c.pattern, error)) << c.pattern << ": " << error;
    EXPECT_EQ(numbered_name(c.pattern, c.n), c.name);
  }
  for (const char* bad : {"scan.dat", "%s", "%d%d", "%25d", "%ld", "%-4d", "100%"}) {
    std::string error;
    EXPECT_FALSE(check_numbered_name(bad, error)) << bad;
  }
}

}  // namespace
}  // namespace pelorin
