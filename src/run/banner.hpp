// The start-up banner.
#pragma once

#include "console/console.hpp"

namespace pelorin {

void print_banner(Console& console);

}  // namespace pelorin
