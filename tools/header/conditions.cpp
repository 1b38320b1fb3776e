// The systematic absences of a gemmi space group as the core's reflection conditions.
#include "header/conditions.hpp"

namespace pelorin::header {

static_assert(gemmi::Op::DEN == kTranslationDenominator, "translations in 24ths on both sides");

ReflectionConditions reflection_conditions(const gemmi::SpaceGroup& group) {
  ReflectionConditions conditions;
  for (const gemmi::Op& op : group.operations().all_ops_sorted()) {
    SpaceGroupOperation o;
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) o.rotation[i][j] = op.rot[i][j] / gemmi::Op::DEN;
      o.translation[i] = op.tran[i];
    }
    conditions.add(o);
  }
  return conditions;
}

}  // namespace pelorin::header
