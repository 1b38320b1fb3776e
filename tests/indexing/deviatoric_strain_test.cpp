// The deviatoric strain of an orientation matrix: the worked example of a
// cubic lattice 0.1 % longer along a, free of the rotation and the scale of
// UB; the bases it is built from against their lattices; the sample frame.
#include "indexing/deviatoric_strain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "detector/predicted_spots.hpp"
#include "support/strained_grains.hpp"

namespace pelorin {
namespace {

using testing_support::kGermanium;

void expect_matrix_near(const Mat3d& actual, const Mat3d& expected, double tolerance,
                        const char* what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << what << " (" << i << "," << j << ")";
}

// a 0.1 % longer, b, c and the angles unchanged: T = diag(1.001, 1, 1),
// eps = diag(1e-3, 0, 0), deviatoric diag(2/3, -1/3, -1/3) 1e-3, however UB is
// turned.
TEST(DeviatoricStrain, WorkedExampleOfALongerA) {
  const Mat3d b0 =
      busing_levy_basis({{{kGermanium, 0, 0}, {0, kGermanium, 0}, {0, 0, kGermanium}}});
  const Mat3d strained =
      busing_levy_basis({{{1.001 * kGermanium, 0, 0}, {0, kGermanium, 0}, {0, 0, kGermanium}}});
  const Mat3d ub = strained * inverse(b0);
  std::mt19937 rng(33);
  const Mat3d turn = testing_support::uniform_rotation(rng);
  const Mat3d expected{{{2e-3 / 3, 0, 0}, {0, -1e-3 / 3, 0}, {0, 0, -1e-3 / 3}}};
  const struct {
    const char* what;
    Mat3d ub;
  } cases[] = {{"UB", ub}, {"turned UB", turn * ub}};
  for (const auto& c : cases)
    expect_matrix_near(deviatoric_strain_crystal(c.ub, b0), expected, 1e-12, c.what);
  // Rounded as printed, x 1000.
  EXPECT_EQ(std::round(1e6 * deviatoric_strain_crystal(ub, b0)[0][0]), 667);
  EXPECT_EQ(std::round(1e6 * deviatoric_strain_crystal(ub, b0)[1][1]), -333);
}

// The Busing-Levy basis and the direct basis of a reciprocal one keep the
// lattice's metric (they are the lattice in another frame) and have their
// forms: B0 upper triangular, a along x and b in the x-y plane.
TEST(DeviatoricStrain, BasesKeepTheLatticeInTheirFrames) {
  std::mt19937 rng(5);
  const Mat3d turn = testing_support::uniform_rotation(rng);
  // A triclinic cell, turned: a 5, b 6, c 7, alpha 80, beta 95, gamma 105 degrees.
  const double d = 3.14159265358979323846 / 180;
  const double ca = std::cos(80 * d), cb = std::cos(95 * d), cg = std::cos(105 * d),
               sg = std::sin(105 * d);
  const double cy = (ca - cb * cg) / sg;
  const Mat3d cell{
      {{5, 6 * cg, 7 * cb}, {0, 6 * sg, 7 * cy}, {0, 0, 7 * std::sqrt(1 - cb * cb - cy * cy)}}};
  const LaueLattice lattice = lattice_from_basis(turn * cell);
  const Mat3d bl = busing_levy_basis(lattice.direct);
  expect_matrix_near(transpose(bl) * bl, transpose(lattice.reciprocal) * lattice.reciprocal, 1e-14,
                     "B0^T B0");
  EXPECT_EQ(bl[1][0], 0);
  EXPECT_EQ(bl[2][0], 0);
  EXPECT_EQ(bl[2][1], 0);
  const Mat3d a = direct_basis_of_reciprocal(lattice.reciprocal);
  expect_matrix_near(transpose(a) * a, transpose(lattice.direct) * lattice.direct, 1e-12, "A^T A");
  expect_matrix_near(a, cell, 1e-12, "A");
}

// In the sample frame a strain along the crystal's x follows the crystal: a
// crystal turned by 90 degrees about z in the lab (tilt 0) carries diag(e, 0,
// 0) to diag(0, e, 0); the tilt turns it on about y.
TEST(DeviatoricStrain, SampleFrameFollowsTheOrientation) {
  const Mat3d strain{{{2, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  const Mat3d quarter{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  expect_matrix_near(strain_in_sample_frame(strain, quarter, identity3d()),
                     {{{-1, 0, 0}, {0, 2, 0}, {0, 0, -1}}}, 1e-15, "tilt 0");
  const double c = std::cos(40 * 3.14159265358979323846 / 180),
               s = std::sin(40 * 3.14159265358979323846 / 180);
  const Mat3d tilt{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  expect_matrix_near(strain_in_sample_frame(strain, identity3d(), tilt),
                     tilt * strain * transpose(tilt), 1e-15, "tilt 40");
}

}  // namespace
}  // namespace pelorin
