# The detector geometry from Python: the worked pixels, the round trip, the
# angles of a .cor file, and bad arguments refused with the reason.
import numpy as np
import pytest

import pelorin
from conftest import SOURCE

DATA = SOURCE / "tests" / "data" / "detector"
WORKED = pelorin.DetectorCalibration(70, 1024, 1024, 0.5, 0.3, 0.08, frame=(2048, 2048))


def test_worked_pixels_give_their_angles_and_vectors():
    x, y = np.array([1200, 900]), np.array([800, 1500])
    two_theta, chi = pelorin.pixels_to_angles(x, y, WORKED)
    np.testing.assert_allclose(two_theta, [103.657358, 61.155375], atol=1e-6)
    np.testing.assert_allclose(chi, [-11.274674, 7.943342], atol=1e-6)
    lab = pelorin.pixels_to_vectors(x, y, WORKED, frame="lab")
    np.testing.assert_allclose(lab, [[-0.786166, -0.120830, 0.606088],
                                     [-0.508706, 0.118977, 0.852680]], atol=1e-6)
    # The sample frame, the default, from the six numbers as a list.
    sample = pelorin.pixels_to_vectors(x, y, [70, 1024, 1024, 0.5, 0.3, 0.08])
    np.testing.assert_allclose(sample, [[-0.212652, -0.120830, 0.969628],
                                        [0.158400, 0.118977, 0.980181]], atol=1e-6)
    # The lab frame is the sample frame of tilt 0.
    np.testing.assert_array_equal(pelorin.pixels_to_vectors(x, y, WORKED, tilt=0), lab)


def test_pixels_round_trip_in_any_shape(rng):
    x = rng.uniform(0, 2048, size=(4, 50))
    y = rng.uniform(0, 2048, size=(4, 50))
    for frame, tilt in (("sample", 40.0), ("lab", 40.0), ("sample", 25.0)):
        v = pelorin.pixels_to_vectors(x, y, WORKED, tilt=tilt, frame=frame)
        assert v.shape == (4, 50, 3)
        np.testing.assert_allclose(np.linalg.norm(v, axis=-1), 1, atol=1e-12)
        bx, by = pelorin.vectors_to_pixels(3 * v, WORKED, tilt=tilt, frame=frame)
        np.testing.assert_allclose(bx, x, atol=1e-8)
        np.testing.assert_allclose(by, y, atol=1e-8)
    # No pixel: the opposite vector reflects nothing; a beam off the frame.
    v = pelorin.pixels_to_vectors([1200, -40], [800, 800], WORKED)
    bx, by = pelorin.vectors_to_pixels(np.vstack([-v[:1], v]), WORKED)
    assert np.isnan(bx[0]) and np.isnan(by[0]) and bx[1] == pytest.approx(1200)
    assert np.isnan(bx[2])
    unframed = pelorin.DetectorCalibration(70, 1024, 1024, 0.5, 0.3, 0.08)
    assert unframed.frame is None
    assert pelorin.vectors_to_pixels(v, unframed)[0][1] == pytest.approx(-40)


def test_cor_angles_are_reproduced_from_pixels_and_calibration():
    calibration = pelorin.read_calibration(DATA / "calibration.det")
    assert calibration.frame == (2018, 2016)
    assert (calibration.dd, calibration.pixel_size) == (69.1965, 0.0734)
    two_theta, chi, x, y, _ = np.loadtxt(DATA / "spots_comments_after.cor", comments="#",
                                         skiprows=1, unpack=True)
    t, c = pelorin.pixels_to_angles(x, y, str(DATA / "calibration.det"))
    assert np.max(np.abs(t - two_theta)) < 1e-4
    assert np.max(np.abs(c - chi)) < 1e-4


@pytest.mark.parametrize("call, error, message", [
    (lambda: pelorin.pixels_to_vectors([1], [1], WORKED, frame="crystal"), ValueError,
     'frame: expected "sample" or "lab"'),
    (lambda: pelorin.pixels_to_vectors([1, 2], [1], WORKED), ValueError, "differ in shape"),
    (lambda: pelorin.pixels_to_vectors(["a"], [1], WORKED), TypeError, "x: dtype"),
    (lambda: pelorin.pixels_to_vectors([1], [1], [70, 1024, 1024]), ValueError,
     "calibration: expected a DetectorCalibration"),
    (lambda: pelorin.pixels_to_vectors([1], [1], [0, 1024, 1024, 0, 0, 0.08]), ValueError,
     "calibration: dd (0 mm) must be above 0"),
    (lambda: pelorin.vectors_to_pixels([[1, 2]], WORKED), ValueError, "shape (..., 3)"),
    (lambda: pelorin.read_calibration(DATA / "none.det"), FileNotFoundError, "none.det"),
    (lambda: pelorin.read_calibration(DATA / "peaks.csv"), ValueError, "peaks.csv line 1:"),
    (lambda: pelorin.DetectorCalibration(70, 1024, 1024, 95, 0, 0.08), ValueError, "xbet (95"),
    (lambda: pelorin.DetectorCalibration(70, 1024, 1024, 0, 0, 0.08, (0, 5)), ValueError,
     "frame: the sizes must be"),
])
def test_bad_arguments_say_why(call, error, message):
    with pytest.raises(error, match=None) as info:
        call()
    assert message in str(info.value)
