// The shared records of one run, passed by reference to every stage.
#pragma once

#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "crystal/crystal_model.hpp"
#include "input/pattern.hpp"
#include "run/statistics.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {

struct RunContext {
  explicit RunContext(Console& c) : console(c) {}

  Console& console;
  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable reflections;
  AngleTable angles;
  Pattern pattern;
  RunStatistics stats;
};

}  // namespace pelorin
