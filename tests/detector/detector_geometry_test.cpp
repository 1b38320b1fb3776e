// Detector geometry: the worked pixels, the round trip pixel -> q -> pixel and
// the vectors that reach no pixel.
#include "detector/detector_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pelorin {
namespace {

// dd 70, centre (1024, 1024), xbet 0.5, xgam 0.3, 0.08 mm pixels, 2048 x 2048.
DetectorCalibration worked_calibration() { return {70, 1024, 1024, 0.5, 0.3, 0.08, 2048, 2048}; }

void expect_vector_near(const Vec3d& got, const Vec3d& want, double tolerance) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

TEST(DetectorGeometry, WorkedPixelsGiveTheirAnglesAndVectors) {
  const struct {
    Pixel pixel;
    double twoTheta, chi;
    Vec3d lab, sample;
  } cases[] = {
      {{1200, 800},
       103.657358,
       -11.274674,
       {-0.786166, -0.120830, 0.606088},
       {-0.212652, -0.120830, 0.969628}},
      {{900, 1500},
       61.155375,
       7.943342,
       {-0.508706, 0.118977, 0.852680},
       {0.158400, 0.118977, 0.980181}},
  };
  const DetectorGeometry geometry(worked_calibration(), 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.pixel.x << ", " << c.pixel.y);
    const ScatteringAngles a = geometry.angles(c.pixel);
    // The worked values carry six decimals: 1e-6 covers their rounding.
    EXPECT_NEAR(a.twoTheta, c.twoTheta, 1e-6);
    EXPECT_NEAR(a.chi, c.chi, 1e-6);
    expect_vector_near(geometry.q_lab(c.pixel), c.lab, 1e-6);
    expect_vector_near(geometry.q_sample(c.pixel), c.sample, 1e-6);
    const ScatteringAngles fromQ = angles_of_q_lab(geometry.q_lab(c.pixel));
    EXPECT_NEAR(fromQ.twoTheta, c.twoTheta, 1e-6);
    EXPECT_NEAR(fromQ.chi, c.chi, 1e-6);
  }
}

TEST(DetectorGeometry, PixelToVectorToPixelRoundTrips) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<double> along(0, 2048), small(-3, 3);
  const DetectorCalibration calibrations[] = {
      worked_calibration(),
      {69.1965, 1051.35, 1117.58, 0.2865, -0.214, 0.0734, 2018, 2016},
      {120, 300, 1800, -20, 15, 0.2, 2048, 2048},
  };
  for (const DetectorCalibration& c : calibrations) {
    for (double tilt : {0.0, 40.0}) {
      const DetectorGeometry geometry(c, tilt);
      for (int k = 0; k < 200; ++k) {
        const Pixel p{along(rng) * c.frameWidth / 2048, along(rng) * c.frameHeight / 2048};
        const Vec3d q = geometry.q_sample(p);
        EXPECT_NEAR(norm(q), 1.0, 1e-12);
        const std::optional<Pixel> back = geometry.pixel_of_q_sample(q);
        ASSERT_TRUE(back) << p.x << ", " << p.y;
        EXPECT_NEAR(back->x, p.x, 1e-8);
        EXPECT_NEAR(back->y, p.y, 1e-8);
        // A vector of any length gives the same pixel.
        const std::optional<Pixel> longer = geometry.pixel_of_q_sample(3.5 * q);
        ASSERT_TRUE(longer);
        EXPECT_NEAR(longer->x, p.x, 1e-8);
      }
    }
  }
}

// The pixel's gradients by q (of any length) agree with central differences
// in random directions, on calibrations with and without tilts.
TEST(DetectorGeometry, PixelGradientsAgreeWithDifferences) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> along(100, 1900);
  std::normal_distribution<double> gauss;
  constexpr double kStep = 1e-6;
  const DetectorCalibration calibrations[] = {worked_calibration(),
                                              {120, 300, 1800, -20, 15, 0.2, 0, 0}};
  for (const DetectorCalibration& c : calibrations)
    for (double tilt : {0.0, 40.0}) {
      const DetectorGeometry geometry(c, tilt);
      for (int k = 0; k < 50; ++k) {
        const Vec3d q = 2.5 * geometry.q_sample({along(rng), along(rng)});
        const Vec3d d{gauss(rng), gauss(rng), gauss(rng)};
        std::array<Vec3d, 2> gradient;
        const std::optional<Pixel> at = geometry.pixel_of_q_sample(q, gradient);
        const std::optional<Pixel> plus = geometry.pixel_of_q_sample(q + kStep * d);
        const std::optional<Pixel> minus = geometry.pixel_of_q_sample(q - kStep * d);
        ASSERT_TRUE(at && plus && minus);
        EXPECT_NEAR(at->x, geometry.pixel_of_q_sample(q)->x, 1e-9);
        EXPECT_NEAR(at->y, geometry.pixel_of_q_sample(q)->y, 1e-9);
        EXPECT_NEAR(dot(gradient[0], d), (plus->x - minus->x) / (2 * kStep), 1e-4);
        EXPECT_NEAR(dot(gradient[1], d), (plus->y - minus->y) / (2 * kStep), 1e-4);
      }
    }
}

TEST(DetectorGeometry, VectorsThatReachNoPixel) {
  const DetectorGeometry geometry(worked_calibration(), 0);
  DetectorCalibration unbounded = worked_calibration();
  unbounded.frameWidth = unbounded.frameHeight = 0;
  const DetectorGeometry noFrame(unbounded, 0);
  const Vec3d onFrame = geometry.q_lab({1200, 800});
  const Vec3d offFrame = geometry.q_lab({-50, 800});  // beyond the frame's left edge
  const struct {
    const char* what;
    Vec3d q;
    bool framed, unframed;  // a pixel with the frame known, and without
  } cases[] = {
      {"on the frame", onFrame, true, true},
      {"beyond the frame", offFrame, false, true},
      {"along the beam (no reflection)", -onFrame, false, false},
      {"perpendicular to the beam", {0, 0.6, 0.8}, false, false},
      {"reflected down, behind the plane", {-0.7, 0, -0.714}, false, false},
      {"zero", {0, 0, 0}, false, false},
      {"not a number", {NAN, 0, 1}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometry.pixel_of_q_lab(c.q).has_value(), c.framed) << c.what;
    EXPECT_EQ(noFrame.pixel_of_q_lab(c.q).has_value(), c.unframed) << c.what;
  }
}

TEST(DetectorGeometry, CalibrationProblemsAreNamed) {
  const struct {
    DetectorCalibration c;
    const char* problem;  // a part of the reason; empty: usable
  } cases[] = {
      {worked_calibration(), ""},
      {{0, 1024, 1024, 0, 0, 0.08, 0, 0}, "dd (0 mm) must be above 0"},
      {{70, 1024, 1024, 0, 0, -0.08, 0, 0}, "pixel size (-0.08 mm) must be above 0"},
      {{70, 1024, 1024, 90, 0, 0.08, 0, 0}, "xbet (90 degrees)"},
      {{70, NAN, 1024, 0, 0, 0.08, 0, 0}, "xcen is not a finite number"},
      {{70, 1024, 1024, 0, 0, 0.08, -1, 5}, "frame size"},
  };
  for (const auto& c : cases) {
    const std::string problem = calibration_problem(c.c);
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace pelorin
