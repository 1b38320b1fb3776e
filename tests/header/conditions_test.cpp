// The systematic absences of gemmi's space groups as the core's reflection
// conditions: the same absences as gemmi's, and triplets that read back.
#include "header/conditions.hpp"

#include <gtest/gtest.h>

namespace pelorin {
namespace {

TEST(ReflectionConditionsFromGemmi, AbsencesAreGemmis) {
  // Centred lattices, screw axes, glides, both origins of F d -3 m, a
  // rhombohedral group on hexagonal axes.
  for (const char* name :
       {"F d -3 m", "F d -3 m:2", "F m -3 m", "I a -3 d", "P 63/m m c", "P 1 21/c 1", "P n m a",
        "I 41/a m d", "R -3 c:H", "P 61 2 2", "P 21 21 21", "P 1"}) {
    SCOPED_TRACE(name);
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(name);
    ASSERT_NE(sg, nullptr);
    const gemmi::GroupOps ops = sg->operations();
    const ReflectionConditions c = header::reflection_conditions(*sg);
    int absent = 0;
    for (int h = -8; h <= 8; ++h)
      for (int k = -8; k <= 8; ++k)
        for (int l = -8; l <= 8; ++l) {
          const bool expected = ops.is_systematically_absent({{h, k, l}});
          ASSERT_EQ(c.absent({h, k, l}), expected) << h << " " << k << " " << l;
          absent += expected ? 1 : 0;
        }
    EXPECT_EQ(absent > 0, std::string(name) != "P 1");
    // Every operation written as a triplet reads back to itself, and gemmi's
    // own triplets read as the same operations.
    for (const SpaceGroupOperation& op : c.operations) {
      SpaceGroupOperation back;
      std::string error;
      ASSERT_TRUE(parse_operation(operation_triplet(op), back, error)) << error;
      EXPECT_EQ(back.rotation, op.rotation);
      EXPECT_EQ(back.translation, op.translation);
    }
    ReflectionConditions fromText;
    for (const gemmi::Op& op : ops.all_ops_sorted()) {
      SpaceGroupOperation o;
      std::string error;
      ASSERT_TRUE(parse_operation(op.triplet(), o, error)) << error;
      fromText.add(o);
    }
    EXPECT_EQ(fromText.operations.size(), c.operations.size());
  }
}

}  // namespace
}  // namespace pelorin
