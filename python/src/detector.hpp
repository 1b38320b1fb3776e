// Python bindings of the Laue detector: calibrations, pixels to scattering vectors and back.
#pragma once

#include <pybind11/pybind11.h>

namespace pelorin::python {

// Adds DetectorCalibration, read_calibration, pixels_to_vectors,
// vectors_to_pixels and pixels_to_angles to the module.
void bind_detector(pybind11::module_& m);

}  // namespace pelorin::python
