// The version the companion tools record in the files they write.
#pragma once

namespace pelorin {

constexpr const char* kPelorinVersion = "1.0";

}  // namespace pelorin
