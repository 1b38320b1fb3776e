// The vector-register rotation gives the same bits as the scalar product.
#include "common/rotator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace pelorin {
namespace {

TEST(Rotator, SameBitsAsScalarProduct) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-1.5f, 1.5f);
  for (int trial = 0; trial < 100000; ++trial) {
    Mat3 r;
    for (float& x : r.m) x = any(rng);
    const Vec3 v{any(rng), any(rng), any(rng)};
    const Vec3 a = Rotator(r).apply(v);
    const Vec3 b = mul(r, v);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "trial " << trial;
  }
}

}  // namespace
}  // namespace pelorin
