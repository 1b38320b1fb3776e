// Pole figures: where the planes of a family point in the sample frame, in the equal-area
// projection of the upper hemisphere, as points or a smoothed density.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/vec3d.hpp"
#include "companion/image.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin {

using Point2 = std::array<double, 2>;

// Lambert's equal-area projection of a unit direction of the upper hemisphere (z >= 0)
// onto the unit disk: the equator is the circle of radius 1; x right, y up.
Point2 equal_area(const Vec3d& s);

// The unit normals (crystal frame) of the planes of a family (indices in the crystal's
// basis, one per basis vector), one per pair of opposite normals, as the program's crystal
// model makes them. False with the program's message for indices that give no direction.
bool family_normals(const CrystalModel& crystal, const std::vector<int>& indices,
                    std::vector<Vec3d>& normals, std::string& error);

// The poles of the normals for the orientation g (sample -> crystal): each normal in the
// sample frame, g^T n, taken with the sign that points into the upper hemisphere.
void add_poles(const double g[3][3], const std::vector<Vec3d>& normals, std::vector<Point2>& poles);

struct PoleFigure {
  std::vector<int> indices;   // the family, shown as {hkl}
  std::vector<Point2> poles;  // in the unit disk
  std::vector<Rgb8> colours;  // per pole (its orientation's IPF colour); empty: dark grey
};

// The figures side by side, each a disk of `radius` pixels with the sample axes X (right)
// and Y (up) marked: the poles as dots, or as a density in multiples of a random
// distribution, smoothed by a Gaussian of `smoothingDegrees`, in viridis with a colour bar.
constexpr int kPoleFigureRadius = 120;
constexpr double kPoleSmoothingDegrees = 5.0;
Image pole_figure_image(const std::vector<PoleFigure>& figures, bool density,
                        int radius = kPoleFigureRadius,
                        double smoothingDegrees = kPoleSmoothingDegrees);

// The same figures (dots) as SVG, one circle per pole.
std::string pole_figure_svg(const std::vector<PoleFigure>& figures, int radius = kPoleFigureRadius);

}  // namespace pelorin
