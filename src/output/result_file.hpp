// The result file: header and one fixed-layout line per pattern.
#pragma once

#include <ostream>
#include <string>

#include "crystal/crystal_model.hpp"
#include "indexing/solution.hpp"
#include "run/statistics.hpp"

namespace pelorin {

// "<name without .pln>_pln.res", beside the input file.
std::string result_file_name(const std::string& inputName);

void write_result_header(std::ostream& out, const std::string& inputName);

// One line for pattern i with `all` measured vectors: the reduced Bunge angles,
// used/all and the fit angle, or the unsolved line; feeds the statistics.
void write_result_line(std::ostream& out, std::int64_t i, int all, const Solution& solution,
                       const CrystalModel& crystal, RunStatistics& stats, int printStatistics);

}  // namespace pelorin
