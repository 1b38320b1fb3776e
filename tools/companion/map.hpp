// Pictures of a map: the inverse-pole-figure colour map with its key, quality maps in
// viridis with a colour bar, grains per point in Laue mode and pole figures.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "companion/export.hpp"
#include "companion/image.hpp"
#include "companion/ipf_key.hpp"
#include "companion/pole_figure.hpp"

namespace pelorin {

// One quantity per map point in viridis beside its colour bar: the fit, the share of the
// vectors used, the grains per point. A further quantity (a strain component, say) is one
// more layer made the same way.
struct ScalarLayer {
  std::string title;          // above the colour bar
  std::vector<double> value;  // per map point (MapLayout's order); NaN: none, shown black
  double low = 0.0, high = 1.0;
  bool whole = false;  // whole numbers: a colour per value
};

ScalarLayer fit_layer(const ExportInput& input, const MapLayout& layout);
ScalarLayer used_layer(const ExportInput& input, const MapLayout& layout);
// Laue mode: the grains found at each point (none: NaN).
ScalarLayer grains_layer(const ExportInput& input, const MapLayout& layout);

// The colour of each map point: the key's colour of the crystal direction along the sample
// axis (0 x, 1 y, 2 z) for a solved pattern (in Laue mode its first grain), black for an
// unsolved one or a position without a pattern.
std::vector<Rgb8> ipf_map_colours(const ExportInput& input, const MapLayout& layout,
                                  const IpfKey& key, int sampleAxis);
std::vector<Rgb8> layer_colours(const ScalarLayer& layer);

// The map, `scale` pixels per point, x to the right and y up (the first row at the bottom).
Image map_image(const MapLayout& layout, const std::vector<Rgb8>& colours, int scale);
// Pixels per point that make the map about kMapPixels wide (at least 1).
constexpr int kMapPixels = 512;
int default_scale(const MapLayout& layout);

// The key: the class's fundamental sector (stereographic projection) in its colours, its
// outline, and the indices of its corners in the crystal's basis; the title above.
Image key_image(const IpfKey& key, const CrystalModel& crystal, const std::string& title,
                int size = 280);

// Pictures beside each other, tops aligned, on white.
Image side_by_side(const std::vector<Image>& parts, int gap = 16, int margin = 8);

// The whole tool: arguments as after the program name; messages go to err.
// 0 on success, 2 for bad input or usage (no picture is left), 1 when a picture cannot be
// written.
int run_map(const std::vector<std::string>& args, std::ostream& err);

}  // namespace pelorin
