// Numbered fatal messages and their reporter.
#pragma once

#include <string>

#include "run/console.hpp"

namespace pelorin {

// Message k (1 to 23) without the "Error: " prefix.
std::string error_message(int k);

// Shows "Error: " and message k between empty lines, pauses and ends the job
// with exit status 1.
[[noreturn]] void report_fatal_error(Console& console, int k);

}  // namespace pelorin
