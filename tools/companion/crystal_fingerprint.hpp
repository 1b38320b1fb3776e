// A short fingerprint of a crystal, to tell whether two files describe the same one.
#pragma once

#include <string>

#include "crystal/crystal_model.hpp"

namespace pelorin {

// 16 hexadecimal digits: FNV-1a (64 bit) over the basis, the Miller indices and
// the symmetry operations as read (bit patterns of the single-precision values),
// with their counts. Equal crystals give equal fingerprints on every platform.
std::string crystal_fingerprint(const CrystalModel& crystal);

}  // namespace pelorin
