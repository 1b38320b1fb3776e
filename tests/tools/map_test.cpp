// pelorin-map: each map point in its colour (unsolved black, y up), the key with its
// corner indices, quality maps, Laue grains, pole figures, and bad input that leaves no
// picture behind.
#include "companion/map.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "output/euler.hpp"
#include "run/program.hpp"
#include "support/files.hpp"
#include "support/png.hpp"
#include "tools/simulated_patterns.hpp"

namespace fs = std::filesystem;

namespace pelorin {
namespace {

using testing_support::decode_png;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::split_lines;

// Six patterns of the crystal of `header` (the default cubic one when empty): five
// simulated, the sixth of two vectors and so unsolved; indexed by the program.
fs::path indexed_run(const ScratchDir& dir, const std::string& header = "") {
  const fs::path pln = dir / "map.pln";
  RunSettings settings;
  CrystalModel crystal;
  EXPECT_TRUE(load_model_text(header, settings, crystal));
  std::ofstream out(pln);
  out << header << "_PatternData\n";
  SimulationOptions options;
  options.patterns = 5;
  options.seed = 3;
  std::ostringstream truth;
  testing_support::write_simulated_patterns(crystal, options, out, truth);
  out << "Pattern 6\n2\n1 0 0\n0 1 0\n";
  out.close();
  std::istringstream in;
  std::ostringstream console;
  EXPECT_EQ(run_program({pln.string()}, in, console), 0);
  return pln;
}

// The Bunge angles of each result line (none for an unsolved pattern).
std::vector<std::vector<double>> result_angles(const fs::path& res) {
  std::vector<std::vector<double>> angles;
  const std::vector<std::string> lines = split_lines(slurp(res));
  for (std::size_t k = 8; k < lines.size(); ++k) {
    std::istringstream s(lines[k]);
    double number, a, b, c;
    int used;
    s >> number >> a >> b >> c >> used;
    angles.push_back(used > 0 ? std::vector<double>{a, b, c} : std::vector<double>{});
  }
  return angles;
}

bool same(Rgb8 a, Rgb8 b) { return a == b; }

// The default cubic crystal and its key.
void default_cubic(CrystalModel& crystal, IpfKey& key) {
  RunSettings settings;
  ASSERT_TRUE(load_model_text("", settings, crystal));
  std::string error;
  ASSERT_TRUE(make_ipf_key(crystal, key, error)) << error;
}

// Each point's block holds the key's colour of the crystal direction along sample z,
// computed here from the result file; the unsolved point is black; the first row of
// patterns lies at the bottom. The same input gives the same bytes.
TEST(MapTool, IpfMapPlacesEachPointInItsColourAndUnsolvedBlack) {
  const ScratchDir dir("map-ipf");
  const fs::path pln = indexed_run(dir);
  std::ostringstream err;
  const std::string out = (dir / "ipf.png").string();
  ASSERT_EQ(run_map({pln.string(), "--grid", "3", "--scale", "2", "-o", out}, err), 0) << err.str();
  const std::string bytes = slurp(out);
  const Image image = decode_png(bytes);
  ASSERT_GT(image.width, 0);

  CrystalModel crystal;
  IpfKey key;
  default_cubic(crystal, key);
  const auto angles = result_angles(dir / "map_pln.res");
  ASSERT_EQ(angles.size(), 6u);
  constexpr int kMargin = 8, kScale = 2;
  for (int p = 0; p < 6; ++p) {
    const int c = p % 3, r = p / 3;
    Rgb8 want = kBlack;
    if (!angles[static_cast<std::size_t>(p)].empty()) {
      const auto& e = angles[static_cast<std::size_t>(p)];
      double g[3][3];
      bunge_matrix(e[0], e[1], e[2], g);
      want = to_rgb8(ipf_colour(key, {g[0][2], g[1][2], g[2][2]}));
    }
    // Both pixels of the point's block, row r counted from the bottom.
    for (int dy = 0; dy < kScale; ++dy) {
      const Rgb8 got = image.at(kMargin + c * kScale + 1, kMargin + (1 - r) * kScale + dy);
      EXPECT_TRUE(same(got, want))
          << "point " << p << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
    }
  }
  ASSERT_EQ(run_map({pln.string(), "--grid", "3", "--scale", "2", "-o", out}, err), 0);
  EXPECT_EQ(slurp(out), bytes) << "a second run writes other bytes";
}

// Where `text` (Miller indices, drawn alone) appears in the picture: the top left corner
// of the first place whose black pixels are exactly the text's; {-1, -1} when nowhere.
std::array<int, 2> find_indices(const Image& image, const std::vector<int>& indices) {
  const int w = indices_width(indices, 2), h = (kTextHeight - 1) * 2;
  Image alone(w, h, kWhite);
  draw_indices(alone, 0, 0, indices, kBlack, 2);
  for (int y = 0; y + h <= image.height; ++y)
    for (int x = 0; x + w <= image.width; ++x) {
      bool match = true;
      for (int j = 0; j < h && match; ++j)
        for (int i = 0; i < w && match; ++i)
          match = (alone.at(i, j) == kBlack) == (image.at(x + i, y + j) == kBlack);
      if (match) return {x, y};
    }
  return {-1, -1};
}

// The m-3m key shows its sector: the red pixels lie by the label 001, the green by 101, the
// blue by 111, and white surrounds it.
TEST(MapTool, KeyShowsTheSectorWithItsCornerIndices) {
  CrystalModel crystal;
  IpfKey key;
  default_cubic(crystal, key);
  const Image image = key_image(key, crystal, "m-3m");
  EXPECT_EQ(image.at(0, image.height - 1), kWhite);
  const std::vector<std::vector<int>> labels = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}};
  std::vector<std::array<int, 2>> at;
  for (const auto& l : labels) {
    at.push_back(find_indices(image, l));
    ASSERT_GE(at.back()[0], 0) << "label " << l[0] << l[1] << l[2] << " not found";
  }
  // The pure colours' pixels, and the label each lies nearest to.
  for (std::size_t channel = 0; channel < 3; ++channel) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const Rgb8 c = image.at(x, y);
        if (c[channel] == 255 && c[(channel + 1) % 3] < 60 && c[(channel + 2) % 3] < 60)
          sx += x, sy += y, ++n;
      }
    ASSERT_GT(n, 20) << "channel " << channel;
    std::size_t nearest = 0;
    double best = 1e300;
    for (std::size_t k = 0; k < at.size(); ++k) {
      const double d = std::hypot(sx / n - at[k][0], sy / n - at[k][1]);
      if (d < best) best = d, nearest = k;
    }
    EXPECT_EQ(nearest, channel) << "channel " << channel;
  }
}

// Laue mode: the grains per point in a colour per count, unsolved black; the IPF map from
// each pattern's first grain; the quality maps and pole figures beside them with --all.
TEST(MapTool, LaueGrainsPerPointAndEveryPictureOfAll) {
  const ScratchDir dir("map-laue");
  const fs::path pln = dir / "grains.pln";
  fs::copy_file(fs::path(PELORIN_TEST_DATA) / "laue" / "cubic_grains.pln", pln);
  std::istringstream in;
  std::ostringstream console, err;
  ASSERT_EQ(run_program({pln.string()}, in, console), 0);
  ASSERT_EQ(run_map({pln.string(), "--all", "--grid", "5", "--scale", "1"}, err), 0) << err.str();
  for (const char* name : {"grains_ipf_z.png", "grains_fit.png", "grains_used.png",
                           "grains_grains.png", "grains_pole.png"})
    EXPECT_GT(decode_png(slurp(dir / name)).width, 0) << name;

  // Grains per pattern from the result file: lines with a grain column.
  std::vector<int> grains(5, 0);
  const auto lines = split_lines(slurp(dir / "grains_pln.res"));
  for (std::size_t k = 8; k < lines.size(); ++k) {
    std::istringstream s(lines[k]);
    std::vector<std::string> items;
    for (std::string item; s >> item;) items.push_back(item);
    if (items.size() == 8) ++grains[std::stoul(items[0]) - 1];
  }
  const int most = *std::max_element(grains.begin(), grains.end());
  ASSERT_GT(most, 1);
  const Image image = decode_png(slurp(dir / "grains_grains.png"));
  for (int p = 0; p < 5; ++p) {
    const Rgb8 want =
        grains[static_cast<std::size_t>(p)] == 0
            ? kBlack
            : viridis(static_cast<double>(grains[static_cast<std::size_t>(p)] - 1) / (most - 1));
    EXPECT_EQ(image.at(8 + p, 8), want) << "pattern " << p + 1;
  }
}

// With --result the run's result may lie in another folder, and the pictures go beside
// it; a .pln changed after its result is refused unless --allow-stale.
TEST(MapTool, ResultElsewhereAndStaleInput) {
  const ScratchDir dir("map-result");
  const fs::path pln = indexed_run(dir);
  fs::create_directory(dir / "out");
  fs::rename(dir / "map_pln.res", dir / "out" / "map_pln.res");
  std::ostringstream err;
  ASSERT_EQ(
      run_map({pln.string(), "--grid", "3", "--result", (dir / "out" / "map_pln.res").string()},
              err),
      0)
      << err.str();
  EXPECT_GT(decode_png(slurp(dir / "out" / "map_ipf_z.png")).width, 0);
  EXPECT_EQ(run_map({pln.string(), "--grid", "3"}, err), 2);
  EXPECT_NE(err.str().find("(run pelorin " + pln.string() + " first, or give --result)"),
            std::string::npos)
      << err.str();

  fs::rename(dir / "out" / "map_pln.res", dir / "map_pln.res");
  fs::last_write_time(pln, fs::last_write_time(dir / "map_pln.res") + std::chrono::seconds(5));
  err.str("");
  EXPECT_EQ(run_map({pln.string(), "--grid", "3"}, err), 2);
  EXPECT_NE(err.str().find("was changed"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir / "map_ipf_z.png"));
  EXPECT_EQ(run_map({pln.string(), "--grid", "3", "--allow-stale"}, err), 0) << err.str();
}

// Lambert's equal-area projection and the poles of a family: known answers.
TEST(PoleFigure, EqualAreaProjectionOfTheFamilysPoles) {
  const double s = std::sqrt(0.5);
  struct Case {
    Vec3d direction;
    Point2 at;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 0}},
      {{1, 0, 0}, {1, 0}},
      {{0, -1, 0}, {0, -1}},
      // 60 degrees from z: radius sqrt(2) sin 30 degrees.
      {{std::sqrt(0.75), 0, 0.5}, {std::sqrt(2.0) * 0.5, 0}},
      {{0.5, 0.5, s}, {0.5 / std::sqrt(1 + s), 0.5 / std::sqrt(1 + s)}},
  };
  for (const Case& c : cases) {
    const Point2 p = equal_area(c.direction);
    EXPECT_NEAR(p[0], c.at[0], 1e-12);
    EXPECT_NEAR(p[1], c.at[1], 1e-12);
  }
  RunSettings settings;
  CrystalModel cubic;
  ASSERT_TRUE(load_model_text("", settings, cubic));
  std::string error;
  std::vector<Vec3d> normals;
  for (const auto& [family, count] : std::vector<std::pair<std::vector<int>, std::size_t>>{
           {{1, 0, 0}, 3}, {{1, 1, 0}, 6}, {{1, 1, 1}, 4}}) {
    ASSERT_TRUE(family_normals(cubic, family, normals, error)) << error;
    EXPECT_EQ(normals.size(), count);
  }
  // {100} of the orientation turned 90 degrees about sample x (g maps y to z): the poles
  // at the centre and at the rim on x and y, each in the upper hemisphere.
  ASSERT_TRUE(family_normals(cubic, {1, 0, 0}, normals, error));
  const double g[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  std::vector<Point2> poles;
  add_poles(g, normals, poles);
  // A pole on the rim is its opposite: compare the coordinates' sizes.
  for (Point2& p : poles) p = {std::fabs(p[0]), std::fabs(p[1])};
  std::vector<Point2> want = {{1, 0}, {0, 0}, {0, 1}};
  std::sort(poles.begin(), poles.end());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(poles.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(poles[k][0], want[k][0], 1e-6);
    EXPECT_NEAR(poles[k][1], want[k][1], 1e-6);
  }
}

// Every refusal names its reason, exits 2 (1 when a picture cannot be written) and leaves
// no picture; a failed second picture takes the first one with it.
TEST(MapTool, BadInputLeavesNoPicture) {
  const ScratchDir dir("map-bad");
  const fs::path pln = indexed_run(dir);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string folder = (dir / "folder.png").string();
  fs::create_directory(folder);
  fs::create_directory(dir / "map_fit.png");
  const Case cases[] = {
      {{"--grid", "3", "--direction", "w"}, 2, "--direction w: the sample axis is x, y or z"},
      {{}, 2, "the map position needs --grid COLUMNS (or --xy-from-label)"},
      {{"--grid", "4"}, 2, "a grid of 4 columns does not fit the 6 patterns"},
      {{"--grid", "3", "--grains"}, 2, "is not in Laue mode"},
      {{"--pole", "1x0"}, 2, "--pole 1x0: give families"},
      {{"--pole", "10"}, 2, "the family 1 0: the family has 2 indices"},
      {{"--pole", "000"}, 2, "Miller indices (0 0 0)"},
      {{"--grid", "3", "--fit", "--used", "-o", "a.png"}, 2, "names one picture, but 2"},
      {{"--grid", "3", "-o", "a.svg"}, 2, "must end in .png"},
      {{"--pole", "--density", "-o", "p.svg"}, 2, "the density is a PNG picture"},
      {{"--density"}, 2, "--density applies to the pole figures"},
      {{"--grid", "3", "--scale", "0"}, 2, "--scale 0: pixels per point"},
      {{"--grid", "3", "--fit-range", "2,1"}, 2, "--fit-range 2,1: give LOW,HIGH"},
      {{"--grid", "3", "-o", (dir / "map.pln").string()}, 2, "must end in .png"},
      {{"--grid", "3", "-o", folder}, 1, "cannot write"},
      {{"--grid", "3", "--key", "--fit"}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {pln.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream err;
    EXPECT_EQ(run_map(args, err), c.status) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.says << ": " << err.str();
    for (const auto& f : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(f.is_directory() ||
                  (f.path().extension() != ".png" && f.path().extension() != ".svg"))
          << c.says << ": left " << f.path();
  }
  std::ostringstream err;
  EXPECT_EQ(run_map({(dir / "other.pln").string()}, err), 2);
  EXPECT_NE(err.str().find("cannot open"), std::string::npos) << err.str();

  // Rotations that make no Laue class: no colour key, but the other pictures.
  const ScratchDir odd("map-odd");
  const fs::path oddPln =
      indexed_run(odd, "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0 0 1 0\n0 0 1 90\n");
  err.str("");
  EXPECT_EQ(run_map({oddPln.string(), "--grid", "3"}, err), 2);
  EXPECT_NE(err.str().find("are not those of a Laue class"), std::string::npos) << err.str();
  EXPECT_EQ(run_map({oddPln.string(), "--grid", "3", "--fit", "--pole"}, err), 0) << err.str();
}

}  // namespace
}  // namespace pelorin
