// Viridis, the perceptually uniform colour map of the quality maps and densities.
#pragma once

#include <array>
#include <cstdint>

namespace pelorin {

using Rgb8 = std::array<std::uint8_t, 3>;

// The colour at t from 0 (dark blue) to 1 (yellow); t outside [0, 1] is clamped, NaN is 0.
Rgb8 viridis(double t);

}  // namespace pelorin
