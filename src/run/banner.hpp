// The start-up banner.
#pragma once

#include "run/console.hpp"

namespace pelorin {

void print_banner(Console& console);

}  // namespace pelorin
