// Pictures of a map: the inverse-pole-figure colour map with its key, quality maps in
// viridis with a colour bar, grains per point in Laue mode and pole figures.
#include "companion/map.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "companion/replacing_file.hpp"
#include "companion/run_files.hpp"
#include "output/euler.hpp"

namespace pelorin {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTextScale = 2;
// A picture holds at most this many pixels, and this many a side.
constexpr double kMaxPixels = 1e8;
constexpr int kMaxSide = 32768;
constexpr int kMaxScale = 64;
// An SVG pole figure holds a circle per pole (about 90 bytes).
constexpr std::size_t kMaxSvgPoles = 200000;

// The stereographic projection from the lower pole: the upper hemisphere onto the unit disk.
Point2 stereographic(const Vec3d& v) { return {v[0] / (1.0 + v[2]), v[1] / (1.0 + v[2])}; }

Vec3d inverse_stereographic(double x, double y) {
  const double r2 = x * x + y * y;
  return {2.0 * x / (1.0 + r2), 2.0 * y / (1.0 + r2), (1.0 - r2) / (1.0 + r2)};
}

// The sector's outline: points along its great-circle edges.
std::vector<Vec3d> outline_points(const IpfKey& key) {
  constexpr int kPerEdge = 64;
  std::vector<Vec3d> points;
  const std::size_t n = key.outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3d& a = key.outline[i];
    const Vec3d& b = key.outline[(i + 1) % n];
    for (int k = 0; k <= kPerEdge; ++k) {
      const double t = static_cast<double>(k) / kPerEdge;
      points.push_back(unit((1.0 - t) * a + t * b));
    }
  }
  return points;
}

// The solved pattern at a map point; none for an unsolved pattern or an empty position.
const ExportRow* solved_row(const ExportInput& input, const MapLayout& layout, std::size_t p) {
  const std::int64_t k = layout.pattern[p];
  if (k < 0) return nullptr;
  const ExportRow& r = input.rows[static_cast<std::size_t>(k)];
  return r.solved ? &r : nullptr;
}

}  // namespace

ScalarLayer fit_layer(const ExportInput& input, const MapLayout& layout) {
  ScalarLayer layer;
  layer.title = input.settings.laueMode ? "RMS fit (deg)" : "fit (deg)";
  layer.high = 0.0;
  for (std::size_t p = 0; p < layout.pattern.size(); ++p) {
    const ExportRow* r = solved_row(input, layout, p);
    layer.value.push_back(r ? r->fit : kNaN);
    if (r) layer.high = std::max(layer.high, r->fit);
  }
  if (!(layer.high > 0.0)) layer.high = 1.0;
  return layer;
}

ScalarLayer used_layer(const ExportInput& input, const MapLayout& layout) {
  ScalarLayer layer;
  layer.title = "used / all";
  for (std::size_t p = 0; p < layout.pattern.size(); ++p) {
    const ExportRow* r = solved_row(input, layout, p);
    layer.value.push_back(r && r->available > 0 ? static_cast<double>(r->used) / r->available
                                                : kNaN);
  }
  return layer;
}

ScalarLayer grains_layer(const ExportInput& input, const MapLayout& layout) {
  // The rows are the patterns in order, numbered from 1.
  std::vector<int> grains(input.rows.size(), 0);
  for (const ExportRow& g : input.grainRows)
    if (g.grain > 0 && g.pattern >= 1 && static_cast<std::size_t>(g.pattern) <= grains.size())
      ++grains[static_cast<std::size_t>(g.pattern - 1)];
  ScalarLayer layer;
  layer.title = "grains";
  layer.whole = true;
  layer.low = 1.0;
  layer.high = 1.0;
  for (std::int64_t k : layout.pattern) {
    const int n = k < 0 ? 0 : grains[static_cast<std::size_t>(k)];
    layer.value.push_back(n > 0 ? n : kNaN);
    layer.high = std::max(layer.high, static_cast<double>(n));
  }
  return layer;
}

std::vector<Rgb8> ipf_map_colours(const ExportInput& input, const MapLayout& layout,
                                  const IpfKey& key, int sampleAxis) {
  std::vector<Rgb8> colours(layout.pattern.size(), kBlack);
  const auto axis = static_cast<std::size_t>(std::clamp(sampleAxis, 0, 2));
  for (std::size_t p = 0; p < layout.pattern.size(); ++p) {
    const ExportRow* r = solved_row(input, layout, p);
    if (!r) continue;
    double g[3][3];
    bunge_matrix(r->angles[0], r->angles[1], r->angles[2], g);
    // g maps the sample axis to the crystal direction along it: its column.
    colours[p] = to_rgb8(ipf_colour(key, {g[0][axis], g[1][axis], g[2][axis]}));
  }
  return colours;
}

std::vector<Rgb8> layer_colours(const ScalarLayer& layer) {
  std::vector<Rgb8> colours;
  colours.reserve(layer.value.size());
  const double span = layer.high - layer.low;
  for (double v : layer.value)
    colours.push_back(std::isnan(v) ? kBlack : viridis(span > 0.0 ? (v - layer.low) / span : 0.0));
  return colours;
}

Image map_image(const MapLayout& layout, const std::vector<Rgb8>& colours, int scale) {
  Image image(layout.columns * scale, layout.rows * scale, kBlack);
  const auto columns = static_cast<std::size_t>(layout.columns);
  for (std::size_t p = 0; p < colours.size(); ++p) {
    const int c = static_cast<int>(p % columns), r = static_cast<int>(p / columns);
    image.fill(c * scale, (layout.rows - 1 - r) * scale, scale, scale, colours[p]);
  }
  return image;
}

int default_scale(const MapLayout& layout) {
  return std::clamp(kMapPixels / std::max({layout.columns, layout.rows, 1}), 1, 16);
}

Image key_image(const IpfKey& key, const CrystalModel& crystal, const std::string& title,
                int size) {
  constexpr int kMargin = 44;
  const int top = kTextHeight * kTextScale + 8;  // the title's row
  Image image(size, size + top, kWhite);
  draw_text(image, (size - text_width(title, kTextScale)) / 2, 4, title, kBlack, kTextScale);

  // Fit the projected outline into the square below the title.
  const std::vector<Vec3d> rim = outline_points(key);
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Vec3d& v : rim) {
    const Point2 q = stereographic(v);
    x0 = std::min(x0, q[0]), x1 = std::max(x1, q[0]);
    y0 = std::min(y0, q[1]), y1 = std::max(y1, q[1]);
  }
  const double s = (size - 2.0 * kMargin) / std::max(x1 - x0, y1 - y0);
  const double ox = (size - (x1 - x0) * s) / 2.0, oy = top + (size - (y1 - y0) * s) / 2.0;
  const auto to_pixel = [&](const Vec3d& v) {
    const Point2 q = stereographic(v);
    return Point2{ox + (q[0] - x0) * s, oy + (y1 - q[1]) * s};
  };

  // The sector's colours: each pixel's direction, where the sector holds it.
  for (int j = top; j < image.height; ++j)
    for (int i = 0; i < size; ++i) {
      const Vec3d v = inverse_stereographic(x0 + (i + 0.5 - ox) / s, y1 - (j + 0.5 - oy) / s);
      if (norm(to_sector(key.laueGroup, v) - v) < 1e-9)
        image.set(i, j, to_rgb8(sector_colour(key, v)));
    }
  Point2 centre{0.0, 0.0};
  for (std::size_t k = 0; k + 1 < rim.size(); ++k) {
    const Point2 a = to_pixel(rim[k]), b = to_pixel(rim[k + 1]);
    draw_line(image, a[0], a[1], b[0], b[1], kBlack);
    centre[0] += a[0] / static_cast<double>(rim.size());
    centre[1] += a[1] / static_cast<double>(rim.size());
  }

  // Each labelled direction: a dot, and its indices outside the sector, away from its centre.
  const int h = (kTextHeight - 1) * kTextScale;
  for (const Vec3d& d : key.labelled) {
    const Point2 p = to_pixel(d);
    fill_disk(image, p[0], p[1], 2.5, kBlack);
    const std::vector<int> idx = direction_indices(crystal, transpose(key.frame) * d);
    if (idx.empty()) continue;
    double ux = p[0] - centre[0], uy = p[1] - centre[1];
    const double u = std::hypot(ux, uy);
    if (u < 1.0) {
      ux = 0.0, uy = 1.0;
    } else {
      ux /= u, uy /= u;
    }
    const int w = indices_width(idx, kTextScale);
    const double reach = 6.0 + 0.5 * (std::fabs(ux) * w + std::fabs(uy) * h);
    const int x =
        std::clamp(static_cast<int>(std::lround(p[0] + ux * reach - w / 2.0)), 0, size - w);
    const int y = std::clamp(static_cast<int>(std::lround(p[1] + uy * reach - h / 2.0)), top,
                             image.height - h);
    draw_indices(image, x, y, idx, kBlack, kTextScale);
  }
  return image;
}

Image side_by_side(const std::vector<Image>& parts, int gap, int margin) {
  int width = 2 * margin, height = 0;
  for (const Image& p : parts) {
    width += p.width;
    height = std::max(height, p.height);
  }
  width += gap * std::max(0, static_cast<int>(parts.size()) - 1);
  Image image(width, height + 2 * margin, kWhite);
  int x = margin;
  for (const Image& p : parts) {
    image.paste(p, x, margin);
    x += p.width + gap;
  }
  return image;
}

namespace {

constexpr const char* kUsage =
    "usage: pelorin-map FILE.pln [--result FILE_pln.res] [--allow-stale]\n"
    "                   [--grid COLUMNS [--step S] | --xy-from-label]\n"
    "                   [--ipf] [--direction x|y|z] [--key] [--fit] [--used] [--grains]\n"
    "                   [--pole [FAMILIES]] [--density] [--all] [--scale N]\n"
    "                   [--fit-range LOW,HIGH] [-o OUT]\n"
    "Reads FILE.pln and FILE_pln.res (or as --result names it) and writes pictures of the\n"
    "map beside the result (--ipf when none is named); a FILE.pln changed after its result\n"
    "is refused unless --allow-stale. Maps need the map position: --grid COLUMNS (patterns\n"
    "row by row) or --xy-from-label (the first two numbers of each label are x and y).\n"
    "  --ipf          inverse-pole-figure colours of the crystal direction along the sample\n"
    "                 axis of --direction (default z), with the colour key of the crystal's\n"
    "                 Laue class beside the map: FILE_ipf_z.png\n"
    "  --key          the colour key in a file of its own, FILE_key.png\n"
    "  --fit          the fit angle (viridis, 0 to the largest or --fit-range): FILE_fit.png\n"
    "  --used         the share of the vectors used: FILE_used.png\n"
    "  --grains       Laue mode: the grains found per point: FILE_grains.png\n"
    "  --pole [100,110,111]\n"
    "                 pole figures of the families (default: the header's first three),\n"
    "                 equal-area projection of the upper hemisphere: FILE_pole.png\n"
    "  --density      the pole figures as a smoothed density (multiples of random)\n"
    "  --all          every picture that applies\n"
    "  --scale N      pixels per map point (default: the map about 512 pixels wide)\n"
    "  -o OUT         the file, when one picture is asked for (.png; .svg for pole figures)\n"
    "Unsolved points are black; maps show the sample's x to the right and y up; in Laue\n"
    "mode the IPF map shows each pattern's first grain.\n";

struct Request {
  bool ipf = false, key = false, fit = false, used = false, grains = false, pole = false;
  bool density = false, all = false;
  int axis = 2;
  std::vector<std::vector<int>> families;  // empty: the header's first three
  int scale = 0;                           // 0: default_scale
  bool fitRange = false;
  double fitLow = 0.0, fitHigh = 0.0;
  std::string output;
};

// Families as "100,110,111" (signed single digits) or, for indices above 9, "1 0 10,...".
bool parse_families(const std::string& text, std::vector<std::vector<int>>& families) {
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    std::vector<int> idx;
    if (item.find(' ') != std::string::npos) {
      std::istringstream s(item);
      std::string word;
      while (s >> word) {
        double v = 0.0;
        if (!finite_number(word, v) || v != std::floor(v) || std::fabs(v) > 1000) return false;
        idx.push_back(static_cast<int>(v));
      }
    } else {
      for (std::size_t k = 0; k < item.size(); ++k) {
        const bool minus = item[k] == '-';
        if (minus) ++k;
        if (k >= item.size() || !std::isdigit(static_cast<unsigned char>(item[k]))) return false;
        idx.push_back((minus ? -1 : 1) * (item[k] - '0'));
      }
    }
    if (idx.empty()) return false;
    families.push_back(idx);
  }
  return !families.empty();
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The command line into the request; the reason in problem when it does not read.
void parse_request(const std::vector<std::string>& args, std::string& pln, MapOptions& options,
                   RunFiles& files, Request& r, std::string& problem) {
  for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (take_map_option(args, i, options, problem) || take_run_option(args, i, files, problem))
      continue;
    if (a == "--ipf") {
      r.ipf = true;
    } else if (a == "--key") {
      r.key = true;
    } else if (a == "--fit") {
      r.fit = true;
    } else if (a == "--used") {
      r.used = true;
    } else if (a == "--grains") {
      r.grains = true;
    } else if (a == "--density") {
      r.density = true;
    } else if (a == "--all") {
      r.all = true;
    } else if (a == "--pole") {
      r.pole = true;
      // Families follow when the next item starts with a digit.
      if (hasValue && std::isdigit(static_cast<unsigned char>(args[i + 1][0])) &&
          !parse_families(args[++i], r.families))
        problem = "--pole " + args[i] +
                  ": give families as 100,110,111 (indices above 9 with blanks: \"1 0 10\")";
    } else if (a == "--direction" || a == "--scale" || a == "--fit-range" || a == "-o") {
      if (!hasValue) {
        problem = a + " needs a value";
        break;
      }
      const std::string& v = args[++i];
      double x = 0.0;
      if (a == "--direction") {
        r.axis = v == "x" ? 0 : v == "y" ? 1 : v == "z" ? 2 : -1;
        if (r.axis < 0) problem = "--direction " + v + ": the sample axis is x, y or z";
      } else if (a == "--scale") {
        if (!finite_number(v, x) || x < 1 || x > kMaxScale || x != std::floor(x))
          problem = "--scale " + v + ": pixels per point, a whole number from 1 to " +
                    std::to_string(kMaxScale);
        r.scale = static_cast<int>(x);
      } else if (a == "--fit-range") {
        const auto comma = v.find(',');
        r.fitRange = comma != std::string::npos && finite_number(v.substr(0, comma), r.fitLow) &&
                     finite_number(v.substr(comma + 1), r.fitHigh) && r.fitLow < r.fitHigh;
        if (!r.fitRange)
          problem = "--fit-range " + v + ": give LOW,HIGH in degrees, LOW below HIGH";
      } else {
        r.output = v;
      }
    } else {
      take_input_name(a, pln, problem);
    }
  }
  if (!problem.empty()) return;
  if (!ends_with(pln, ".pln") || pln.size() <= 4) {
    problem = "give one input file whose name ends in .pln";
  } else if (r.density && !r.pole && !r.all) {
    problem = "--density applies to the pole figures (--pole)";
  }
}

// A picture to write: PNG pixels or SVG text, under its file name.
struct Output {
  std::string name;
  Image image;
  std::string svg;
};

// The pole figures of the requested families (the header's first three by default) of
// every solved orientation (in Laue mode every grain), coloured by `key` when one is given.
bool pole_figures(const ExportInput& input, const Request& r, const IpfKey* key,
                  std::vector<PoleFigure>& figures, std::string& error) {
  std::vector<std::vector<int>> families = r.families;
  const CrystalModel& c = input.crystal;
  if (families.empty())
    for (int f = 0; f < std::min(c.familyCount, 3); ++f) {
      const auto& m = c.millerIndices[static_cast<std::size_t>(f)];
      families.emplace_back(m.begin(), m.begin() + c.basisCount);
    }
  const auto axis = static_cast<std::size_t>(r.axis);
  for (const std::vector<int>& family : families) {
    std::vector<Vec3d> normals;
    if (!family_normals(c, family, normals, error)) {
      std::string shown;
      for (int i : family) shown += (shown.empty() ? "" : " ") + std::to_string(i);
      error = "--pole: the family " + shown + ": " + error;
      return false;
    }
    PoleFigure figure{family, {}, {}};
    for (const ExportRow& row : input.settings.laueMode ? input.grainRows : input.rows) {
      if (!row.solved) continue;
      double g[3][3];
      bunge_matrix(row.angles[0], row.angles[1], row.angles[2], g);
      add_poles(g, normals, figure.poles);
      if (key)
        figure.colours.resize(figure.poles.size(),
                              to_rgb8(ipf_colour(*key, {g[0][axis], g[1][axis], g[2][axis]})));
    }
    figures.push_back(std::move(figure));
  }
  return true;
}

// All pictures or none: each is renamed into place when complete, and a failure removes
// those written before it. 0, or 1 with the reason when one cannot be written.
int write_outputs(const std::vector<Output>& outputs, std::ostream& err) {
  std::string error;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    ReplacingFile file(outputs[k].name);
    bool done = true;
    if (outputs[k].svg.empty())
      done = write_png(outputs[k].image, file.out());
    else
      file.out() << outputs[k].svg;
    if (!done) error = "cannot encode " + outputs[k].name + " as PNG";
    if (!done || !file.commit(error)) {
      for (std::size_t j = 0; j < k; ++j) std::filesystem::remove(outputs[j].name);
      err << "pelorin-map: " << error << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int run_map(const std::vector<std::string>& args, std::ostream& err) {
  std::string pln, problem;
  MapOptions options;
  RunFiles files;
  Request r;
  parse_request(args, pln, options, files, r, problem);
  if (!problem.empty()) {
    err << "pelorin-map: " << problem << "\n" << kUsage;
    return 2;
  }
  if (!(r.ipf || r.key || r.fit || r.used || r.grains || r.pole || r.all)) r.ipf = true;
  if (r.all) r.ipf = r.fit = r.used = r.pole = true;

  ExportInput input;
  std::string error;
  const auto fail = [&](const std::string& why) {
    err << "pelorin-map: " << why << "\n";
    return 2;
  };
  name_run_files(pln, files);
  if (!open_run_files(files, error)) return fail(error);
  if (const std::string stale = stale_result(files); !stale.empty()) return fail(stale);
  if (!read_run_files(files, input, error)) return fail(error);
  const bool laue = input.settings.laueMode;
  if (r.grains && !r.all && !laue)
    return fail("--grains: " + pln + " is not in Laue mode (one orientation per pattern)");
  if (r.all) r.grains = laue;

  // Beside FILE.pln, or with --result beside the result (a writable folder of its own).
  namespace fs = std::filesystem;
  const std::string base = files.resultGiven
                               ? (fs::path(files.res).parent_path() / fs::path(pln).stem()).string()
                               : pln.substr(0, pln.size() - 4);
  std::vector<Output> outputs;
  const bool maps = r.ipf || r.fit || r.used || r.grains;
  MapLayout layout;
  int scale = r.scale;
  if (maps) {
    if (!options.xyFromLabel && options.columns == 0)
      return fail("the map position needs --grid COLUMNS (or --xy-from-label)");
    if (options.step == 0.0) options.step = 1.0;  // positions are not drawn, only their order
    if (!map_layout(input, options, layout, error)) return fail(error);
    if (scale == 0) scale = default_scale(layout);
    const double w = static_cast<double>(layout.columns) * scale;
    const double h = static_cast<double>(layout.rows) * scale;
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
      return fail("the map of " + std::to_string(layout.columns) + " x " +
                  std::to_string(layout.rows) + " points at " + std::to_string(scale) +
                  " pixels each is too large for one picture (give a smaller --scale)");
  }

  IpfKey key;
  if ((r.ipf || r.key) && !make_ipf_key(input.crystal, key, error)) return fail(error);
  // Pole figures take the IPF colours where the crystal has a key, else dark dots.
  const bool colouredPoles = r.pole && (r.ipf || r.key || make_ipf_key(input.crystal, key, error));
  const char axisName = "xyz"[r.axis];
  const std::string keyTitle = std::string("IPF ") + static_cast<char>(std::toupper(axisName)) +
                               "  " + laue_symbol(key.laueGroup);
  if (r.ipf) {
    const Image map = map_image(layout, ipf_map_colours(input, layout, key, r.axis), scale);
    outputs.push_back(
        {base + "_ipf_" + axisName + ".png",
         r.key ? side_by_side({map}) : side_by_side({map, key_image(key, input.crystal, keyTitle)}),
         ""});
  }
  if (r.key)
    outputs.push_back({base + "_key.png",
                       side_by_side({key_image(key, input.crystal, laue_symbol(key.laueGroup))}),
                       ""});
  std::vector<std::pair<std::string, ScalarLayer>> layers;
  if (r.fit) {
    ScalarLayer fit = fit_layer(input, layout);
    if (r.fitRange) fit.low = r.fitLow, fit.high = r.fitHigh;
    layers.push_back({"_fit.png", fit});
  }
  if (r.used) layers.push_back({"_used.png", used_layer(input, layout)});
  if (r.grains) layers.push_back({"_grains.png", grains_layer(input, layout)});
  for (const auto& [suffix, layer] : layers) {
    const Image map = map_image(layout, layer_colours(layer), scale);
    const int barHeight = std::clamp(map.height, 120, 320);
    outputs.push_back({base + suffix,
                       side_by_side({map, colour_bar(layer.title, layer.low, layer.high,
                                                     layer.whole, barHeight)}),
                       ""});
  }
  if (r.pole) {
    std::vector<PoleFigure> figures;
    if (!pole_figures(input, r, colouredPoles ? &key : nullptr, figures, error)) return fail(error);
    const bool svg = ends_with(r.output, ".svg");
    if (svg && r.density)
      return fail("-o " + r.output + ": the density is a PNG picture; give a .png name");
    std::size_t poles = 0;
    for (const PoleFigure& f : figures) poles += f.poles.size();
    if (svg && poles > kMaxSvgPoles)
      return fail("-o " + r.output + ": " + std::to_string(poles) +
                  " poles make too large an SVG (a circle each, at most " +
                  std::to_string(kMaxSvgPoles) + "); give a .png name, with --density if need be");
    if (svg)
      outputs.push_back({base + "_pole.svg", {}, pole_figure_svg(figures)});
    else
      outputs.push_back(
          {base + "_pole.png", side_by_side({pole_figure_image(figures, r.density)}), ""});
  }

  if (!r.output.empty()) {
    if (outputs.size() != 1)
      return fail("-o " + r.output + " names one picture, but " + std::to_string(outputs.size()) +
                  " are asked for");
    const bool svg = !outputs[0].svg.empty() || outputs[0].image.width == 0;
    if (!ends_with(r.output, svg ? ".svg" : ".png"))
      return fail("-o " + r.output + ": the name of this picture must end in " +
                  (svg ? ".svg" : ".png"));
    outputs[0].name = r.output;
  }
  for (const Output& o : outputs)
    if (replaces_run_file(o.name, files))
      return fail("the output " + o.name + " would replace its own input");
  if (!png_available() &&
      std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.svg.empty(); }))
    return fail(
        "this build has no PNG writer: install stb's image writer (Debian package "
        "libstb-dev) and build again");

  return write_outputs(outputs, err);
}

}  // namespace pelorin
