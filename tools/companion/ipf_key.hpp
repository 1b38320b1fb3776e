// Inverse-pole-figure colours for the eleven Laue classes: the classic key (red, green and
// blue at the corners of the fundamental sector, white inside), and for the classes whose
// sector edges are related by a rotation a hue wheel about that axis, so that no colour
// jumps across a sector edge.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/vec3d.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin {

using Rgb = std::array<double, 3>;  // red, green, blue from 0 to 1

// The key of one crystal. Directions are taken into the key's frame (the Laue class's
// conventional axes, found from the crystal's rotations), brought into the fundamental
// sector there and coloured by a fan of spherical triangles about a white point: each
// triangle (white point, anchor i, anchor i + 1) mixes white and the two anchors' colours
// by the direction's barycentric weights, and the mix is scaled so that its largest
// channel is 1.
struct IpfKey {
  int laueGroup = 0;              // HKL Laue group, 1 (-1) to 11 (m-3m)
  Mat3d frame{};                  // rows: the key's x, y, z axes in the crystal frame
  Vec3d centre{};                 // the white point (key frame; its length weighs white)
  std::vector<Vec3d> anchor;      // unit directions along the sector boundary (key frame)
  std::vector<Rgb> anchorColour;  // their colours
  std::vector<Mat3d> inverse;     // per triangle i: inverse of (centre, anchor i, anchor i+1)
  std::vector<Vec3d> outline;     // the sector's corners in order; edges are great-circle arcs
  std::vector<Vec3d> labelled;    // the directions whose indices the key picture shows
};

// The key of the crystal's Laue class (from its rotations, as pelorin-export tells it).
// False with the reason when the rotations name no Laue class, or not in a setting whose
// axes the key can find.
bool make_ipf_key(const CrystalModel& crystal, IpfKey& key, std::string& error);

// The key of a Laue class (1 to 11) in its conventional setting (key frame = crystal frame).
IpfKey standard_ipf_key(int laueGroup);

// The symmetry-equivalent of v (key frame) inside the class's fundamental sector.
Vec3d to_sector(int laueGroup, const Vec3d& v);

// The colour of a direction of the sector (key frame).
Rgb sector_colour(const IpfKey& key, const Vec3d& v);

// The colour of a crystal direction (crystal frame, any length above zero).
Rgb ipf_colour(const IpfKey& key, const Vec3d& crystalDirection);

// Indices of a crystal direction in the crystal's direct basis, smallest whole numbers
// (four for a basis a1, a2, a3 = -(a1 + a2), c); empty when the basis is not of those
// forms or no indices up to kMaxLabelIndex give the direction.
constexpr int kMaxLabelIndex = 12;
std::vector<int> direction_indices(const CrystalModel& crystal, const Vec3d& crystalDirection);

}  // namespace pelorin
