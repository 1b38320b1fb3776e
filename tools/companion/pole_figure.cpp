// Pole figures: where the planes of a family point in the sample frame, in the equal-area
// projection of the upper hemisphere, as points or a smoothed density.
#include "companion/pole_figure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "common/fatal_error.hpp"
#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "crystal/build_model.hpp"

namespace pelorin {

namespace {

constexpr int kMargin = 26;       // around each disk, for the axis labels
constexpr int kTitleHeight = 30;  // above each disk, for the family
constexpr int kTextScale = 2;
const Rgb8 kPoleColour{20, 20, 20};
constexpr double kDotRadius = 1.6;

// The figure's disk centre and its panel's size.
struct Panel {
  int width, height;
  int cx, cy;
};

Panel panel(int radius) {
  const int w = 2 * radius + 2 * kMargin;
  return {w, w + kTitleHeight, kMargin + radius, kTitleHeight + kMargin + radius};
}

// "{100}" with bars over negative indices, centred on x.
void draw_family(Image& image, double x, int y, const std::vector<int>& indices) {
  const int w = text_width("{", kTextScale);
  const int gap = (kTextAdvance - kGlyphWidth) * kTextScale;
  const int total = 2 * (w + gap) + indices_width(indices, kTextScale);
  int at = static_cast<int>(std::lround(x - total / 2.0));
  draw_text(image, at, y + 2 * kTextScale, "{", kBlack, kTextScale);
  at += w + gap;
  draw_indices(image, at, y, indices, kBlack, kTextScale);
  at += indices_width(indices, kTextScale) + gap;
  draw_text(image, at, y + 2 * kTextScale, "}", kBlack, kTextScale);
}

// The circle, the sample axes X (right) and Y (up) and the family above.
void draw_frame(Image& image, int left, int radius, const std::vector<int>& indices) {
  const Panel p = panel(radius);
  const double cx = left + p.cx, cy = p.cy;
  draw_circle(image, cx, cy, radius, kBlack);
  draw_line(image, cx + radius, cy, cx + radius + 6, cy, kBlack);
  draw_line(image, cx, cy - radius, cx, cy - radius - 6, kBlack);
  draw_text(image, static_cast<int>(cx) + radius + 9, static_cast<int>(cy) - 7, "X", kBlack,
            kTextScale);
  draw_text(image, static_cast<int>(cx) + 5, static_cast<int>(cy) - radius - 20, "Y", kBlack,
            kTextScale);
  draw_family(image, cx, 4, indices);
}

// A Gaussian blur of a square grid of side n, in place, by rows then columns.
void blur(std::vector<double>& grid, int n, double sigma) {
  const int reach = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> weight(static_cast<std::size_t>(2 * reach + 1));
  for (int k = -reach; k <= reach; ++k)
    weight[static_cast<std::size_t>(k + reach)] = std::exp(-0.5 * (k * k) / (sigma * sigma));
  std::vector<double> out(grid.size());
  for (int pass = 0; pass < 2; ++pass) {
    std::fill(out.begin(), out.end(), 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double v = grid[static_cast<std::size_t>(j * n + i)];
        if (v == 0.0) continue;
        for (int k = -reach; k <= reach; ++k) {
          const int a = pass == 0 ? i + k : j + k;
          if (a < 0 || a >= n) continue;
          const int at = pass == 0 ? j * n + a : a * n + i;
          out[static_cast<std::size_t>(at)] += v * weight[static_cast<std::size_t>(k + reach)];
        }
      }
    grid.swap(out);
  }
  double total = 0.0;
  for (double w : weight) total += w;
  for (double& v : grid) v /= total * total;
}

}  // namespace

Point2 equal_area(const Vec3d& s) {
  // r = sqrt(2) sin(theta / 2), so that the equator lies on the unit circle.
  const double r = std::sqrt(1.0 / (1.0 + std::clamp(s[2], -1.0 + 1e-12, 1.0)));
  return {s[0] * r, s[1] * r};
}

bool family_normals(const CrystalModel& crystal, const std::vector<int>& indices,
                    std::vector<Vec3d>& normals, std::string& error) {
  if (static_cast<int>(indices.size()) != crystal.basisCount) {
    error = "the family has " + std::to_string(indices.size()) + " indices, the crystal's basis " +
            std::to_string(crystal.basisCount) + " vectors";
    return false;
  }
  CrystalModel model = crystal;
  model.familyCount = 1;
  for (std::size_t j = 0; j < indices.size(); ++j) model.millerIndices[0][j] = indices[j];
  try {
    SilentConsole console;
    build_crystal_model(model, RunSettings{}, console);
  } catch (const FatalError& e) {
    error = e.text();
    return false;
  }
  normals.clear();
  for (int m = 0; m < model.memberCount[0]; ++m) {
    const Vec3& n = model.memberNormal[0][static_cast<std::size_t>(m)];
    normals.push_back({n.x, n.y, n.z});
  }
  return true;
}

void add_poles(const double g[3][3], const std::vector<Vec3d>& normals,
               std::vector<Point2>& poles) {
  for (const Vec3d& n : normals) {
    const Vec3d s{g[0][0] * n[0] + g[1][0] * n[1] + g[2][0] * n[2],
                  g[0][1] * n[0] + g[1][1] * n[1] + g[2][1] * n[2],
                  g[0][2] * n[0] + g[1][2] * n[1] + g[2][2] * n[2]};
    poles.push_back(equal_area(s[2] < 0.0 ? -s : s));
  }
}

Image pole_figure_image(const std::vector<PoleFigure>& figures, bool density, int radius,
                        double smoothingDegrees) {
  const Panel p = panel(radius);
  const int count = static_cast<int>(figures.size());
  // Densities first: their common largest value sets the colour bar. The grid reaches
  // beyond the disk by the blur's reach, so that the rim gets its share.
  // At the centre a degree spans radius * sqrt(2) / 2 * pi / 180 pixels.
  const double sigma =
      std::max(0.5, radius * std::sqrt(0.5) * smoothingDegrees * std::numbers::pi / 180.0);
  const int pad = static_cast<int>(std::ceil(3.0 * sigma));
  const int c0 = radius + pad, n = 2 * c0 + 1;
  std::vector<std::vector<double>> grids;
  double top = 0.0;
  if (density) {
    for (const PoleFigure& f : figures) {
      std::vector<double> grid(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
      const auto add = [&](double x, double y) {
        const long i = std::lround(c0 + x * radius), j = std::lround(c0 - y * radius);
        if (i >= 0 && j >= 0 && i < n && j < n) grid[static_cast<std::size_t>(j * n + i)] += 1.0;
      };
      for (const Point2& q : f.poles) {
        add(q[0], q[1]);
        // The opposite pole continues the density across the rim: a pole just above the
        // equator is one just below it on the other side.
        const double r2 = q[0] * q[0] + q[1] * q[1];
        if (r2 > 0.25) {
          const double scale = std::sqrt((2.0 - r2) / r2);  // radius sqrt(2 - r^2) opposite
          add(-q[0] * scale, -q[1] * scale);
        }
      }
      blur(grid, n, sigma);
      // Multiples of a random distribution: the mean over the disk is 1.
      const double mean = f.poles.empty() ? 1.0
                                          : static_cast<double>(f.poles.size()) /
                                                (std::numbers::pi * radius * radius);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          double& v = grid[static_cast<std::size_t>(j * n + i)];
          v /= mean;
          if ((i - c0) * (i - c0) + (j - c0) * (j - c0) <= radius * radius) top = std::max(top, v);
        }
      grids.push_back(std::move(grid));
    }
    top = std::max(1.0, std::ceil(top));
  }
  Image bar;
  if (density) bar = colour_bar("MRD", 0.0, top, false, 2 * radius);
  Image image(std::max(1, count * p.width + (density ? bar.width + kMargin : 0)), p.height, kWhite);
  for (int f = 0; f < count; ++f) {
    const int left = f * p.width;
    const double cx = left + p.cx, cy = p.cy;
    if (density) {
      const std::vector<double>& grid = grids[static_cast<std::size_t>(f)];
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if ((i - c0) * (i - c0) + (j - c0) * (j - c0) <= radius * radius)
            image.set(static_cast<int>(cx) - c0 + i, static_cast<int>(cy) - c0 + j,
                      viridis(grid[static_cast<std::size_t>(j * n + i)] / top));
    } else {
      const PoleFigure& figure = figures[static_cast<std::size_t>(f)];
      for (std::size_t k = 0; k < figure.poles.size(); ++k) {
        const double x = cx + figure.poles[k][0] * radius, y = cy - figure.poles[k][1] * radius;
        // A coloured dot gets a dark rim, so that pale colours show on white.
        fill_disk(image, x, y, kDotRadius + (k < figure.colours.size() ? 0.8 : 0.0), kPoleColour);
        if (k < figure.colours.size()) fill_disk(image, x, y, kDotRadius, figure.colours[k]);
      }
    }
    draw_frame(image, left, radius, figures[static_cast<std::size_t>(f)].indices);
  }
  if (density) image.paste(bar, count * p.width, static_cast<int>(p.cy) - radius - 24);
  return image;
}

std::string pole_figure_svg(const std::vector<PoleFigure>& figures, int radius) {
  const Panel p = panel(radius);
  const int width = std::max(1, static_cast<int>(figures.size()) * p.width);
  std::ostringstream s;
  char buf[160];
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << p.height
    << "\" viewBox=\"0 0 " << width << ' ' << p.height << "\">\n";
  s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s << "<g font-family=\"sans-serif\" font-size=\"16\">\n";
  for (std::size_t f = 0; f < figures.size(); ++f) {
    const double cx = static_cast<double>(f) * p.width + p.cx;
    const double cy = p.cy;
    s << "<text x=\"" << cx << "\" y=\"20\" text-anchor=\"middle\">{";
    for (int i : figures[f].indices) {
      if (i < 0)
        s << "<tspan text-decoration=\"overline\">" << -i << "</tspan>";
      else
        s << i;
    }
    s << "}</text>\n";
    std::snprintf(buf, sizeof buf,
                  "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%d\" fill=\"none\" stroke=\"black\"/>\n", cx,
                  cy, radius);
    s << buf;
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%.2f\" y=\"%.2f\">X</text><text x=\"%.2f\" y=\"%.2f\">Y</text>\n",
                  cx + radius + 6, cy + 6, cx + 6, cy - radius - 6);
    s << buf;
    for (std::size_t k = 0; k < figures[f].poles.size(); ++k) {
      const Point2& q = figures[f].poles[k];
      const Rgb8 c = k < figures[f].colours.size() ? figures[f].colours[k] : kPoleColour;
      std::snprintf(buf, sizeof buf,
                    "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"#%02x%02x%02x\" "
                    "stroke=\"#141414\" stroke-width=\"0.6\"/>\n",
                    cx + q[0] * radius, cy - q[1] * radius, kDotRadius, c[0], c[1], c[2]);
      s << buf;
    }
  }
  s << "</g>\n</svg>\n";
  return s.str();
}

}  // namespace pelorin
