// Python bindings of the Laue detector: calibrations, pixels to scattering vectors and back.
#include "detector.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "arrays.hpp"
#include "detector/calibration_file.hpp"
#include "detector/detector_geometry.hpp"
#include "signed_doc.hpp"
#include "stub_docs.hpp"

namespace pelorin::python {

namespace {

using namespace pybind11::literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An array of real or integer values as float64 (C order); TypeError for others.
py::array_t<double> real_or_integer_array(const py::handle& obj, const std::string& name) {
  if (obj.is_none() || py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj))
    type_error(name + ": expected an array of numbers");
  py::array a;
  try {
    a = py::module_::import("numpy").attr("asarray")(obj);
  } catch (const py::error_already_set&) {
    type_error(name + ": cannot be read as an array");
  }
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    type_error(name + ": dtype " + py::str(a.dtype()).cast<std::string>() +
               "; expected real or integer numbers");
  return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
}

DetectorCalibration checked(const DetectorCalibration& c) {
  if (const std::string problem = calibration_problem(c); !problem.empty())
    value_error("calibration: " + problem);
  return c;
}

DetectorCalibration make_calibration(double dd, double xcen, double ycen, double xbet, double xgam,
                                     double pixelSize, const std::optional<py::tuple>& frame) {
  DetectorCalibration c{dd, xcen, ycen, xbet, xgam, pixelSize, 0, 0};
  if (frame) {
    if (frame->size() != 2) value_error("frame: expected (nx, ny)");
    const long long nx = (*frame)[0].cast<long long>(), ny = (*frame)[1].cast<long long>();
    if (nx < 1 || ny < 1 || nx > (1 << 20) || ny > (1 << 20))
      value_error("frame: the sizes must be whole numbers of pixels from 1 to 1048576");
    c.frameWidth = static_cast<int>(nx);
    c.frameHeight = static_cast<int>(ny);
  }
  return checked(c);
}

DetectorCalibration read_calibration_path(const py::object& path) {
  std::string name;
  try {
    name = py::module_::import("os").attr("fspath")(path).cast<std::string>();
  } catch (const py::error_already_set&) {
    type_error("path: expected a str or os.PathLike");
  }
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) {
    PyErr_SetString(PyExc_FileNotFoundError, ("cannot open " + name).c_str());
    throw py::error_already_set();
  }
  DetectorCalibration c;
  std::string error;
  if (!read_calibration_file(name, c, error)) value_error(error);
  return c;
}

// A DetectorCalibration, the path of a .det file, or the six numbers dd, xcen,
// ycen, xbet, xgam, pixel size (eight with the frame size).
DetectorCalibration calibration_of(const py::object& c) {
  if (py::isinstance<DetectorCalibration>(c)) return c.cast<DetectorCalibration>();
  if (py::isinstance<py::str>(c) || py::hasattr(c, "__fspath__")) return read_calibration_path(c);
  const py::array_t<double> v = real_or_integer_array(c, "calibration");
  if (v.ndim() != 1 || (v.shape(0) != 6 && v.shape(0) != 8))
    value_error(
        "calibration: expected a DetectorCalibration, the path of a .det file or the "
        "numbers dd, xcen, ycen, xbet, xgam, pixel size (and the frame size)");
  const double* d = v.data();
  if (v.shape(0) == 6) return make_calibration(d[0], d[1], d[2], d[3], d[4], d[5], std::nullopt);
  return make_calibration(d[0], d[1], d[2], d[3], d[4], d[5],
                          py::make_tuple(std::llround(d[6]), std::llround(d[7])));
}

bool lab_frame(const std::string& frame) {
  if (frame != "sample" && frame != "lab")
    value_error("frame: expected \"sample\" or \"lab\", got \"" + frame + "\"");
  return frame == "lab";
}

DetectorGeometry geometry_of(const py::object& calibration, double tilt) {
  if (!std::isfinite(tilt)) value_error("tilt: expected a finite number of degrees");
  return DetectorGeometry(calibration_of(calibration), tilt);
}

// x and y as float64 arrays of one shape.
std::pair<py::array_t<double>, py::array_t<double>> pixel_arrays(const py::object& x,
                                                                 const py::object& y) {
  py::array_t<double> xs = real_or_integer_array(x, "x"), ys = real_or_integer_array(y, "y");
  bool same = xs.ndim() == ys.ndim();
  for (py::ssize_t d = 0; same && d < xs.ndim(); ++d) same = xs.shape(d) == ys.shape(d);
  if (!same) value_error("x " + shape_text(xs) + " and y " + shape_text(ys) + " differ in shape");
  return {xs, ys};
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

py::array_t<double> pixels_to_vectors(const py::object& x, const py::object& y,
                                      const py::object& calibration, double tilt,
                                      const std::string& frame) {
  const bool lab = lab_frame(frame);
  const DetectorGeometry geometry = geometry_of(calibration, tilt);
  const auto [xs, ys] = pixel_arrays(x, y);
  std::vector<py::ssize_t> shape = shape_of(xs);
  shape.push_back(3);
  py::array_t<double> out(shape);
  const double *px = xs.data(), *py_ = ys.data();
  double* o = out.mutable_data();
  for (py::ssize_t k = 0; k < xs.size(); ++k) {
    const Pixel p{px[k], py_[k]};
    const Vec3d q = lab ? geometry.q_lab(p) : geometry.q_sample(p);
    for (int i = 0; i < 3; ++i) o[3 * k + i] = q[static_cast<std::size_t>(i)];
  }
  return out;
}

py::tuple vectors_to_pixels(const py::object& vectors, const py::object& calibration, double tilt,
                            const std::string& frame) {
  const bool lab = lab_frame(frame);
  const DetectorGeometry geometry = geometry_of(calibration, tilt);
  const py::array_t<double> v = real_or_integer_array(vectors, "vectors");
  if (v.ndim() < 1 || v.shape(v.ndim() - 1) != 3)
    value_error("vectors: expected an array of shape (..., 3), got " + shape_text(v));
  const std::vector<py::ssize_t> full = shape_of(v);
  const std::vector<py::ssize_t> shape(full.begin(), full.end() - 1);
  py::array_t<double> xs(shape), ys(shape);
  const double* d = v.data();
  double *ox = xs.mutable_data(), *oy = ys.mutable_data();
  for (py::ssize_t k = 0; k < xs.size(); ++k) {
    const Vec3d q{d[3 * k], d[3 * k + 1], d[3 * k + 2]};
    const std::optional<Pixel> p = lab ? geometry.pixel_of_q_lab(q) : geometry.pixel_of_q_sample(q);
    ox[k] = p ? p->x : kNaN;
    oy[k] = p ? p->y : kNaN;
  }
  return py::make_tuple(xs, ys);
}

py::tuple pixels_to_angles(const py::object& x, const py::object& y,
                           const py::object& calibration) {
  const DetectorGeometry geometry = geometry_of(calibration, kDefaultSampleTilt);
  const auto [xs, ys] = pixel_arrays(x, y);
  py::array_t<double> twoTheta(shape_of(xs)), chi(shape_of(xs));
  const double *px = xs.data(), *py_ = ys.data();
  double *t = twoTheta.mutable_data(), *c = chi.mutable_data();
  for (py::ssize_t k = 0; k < xs.size(); ++k) {
    const ScatteringAngles a = geometry.angles({px[k], py_[k]});
    t[k] = a.twoTheta;
    c[k] = a.chi;
  }
  return py::make_tuple(twoTheta, chi);
}

py::object frame_of(const DetectorCalibration& c) {
  if (c.frameWidth <= 0 || c.frameHeight <= 0) return py::none();
  return py::make_tuple(c.frameWidth, c.frameHeight);
}

}  // namespace

void bind_detector(py::module_& m) {
  py::class_<DetectorCalibration> calibration(m, "DetectorCalibration",
                                              stub_doc("DetectorCalibration"));
  def_init(calibration, py::init(&make_calibration), stub_doc("DetectorCalibration"), "dd"_a,
           "xcen"_a, "ycen"_a, "xbet"_a, "xgam"_a, "pixel_size"_a, "frame"_a = py::none());
  calibration
      .def_property_readonly(
          "dd", [](const DetectorCalibration& c) { return c.dd; },
          stub_doc("DetectorCalibration.dd"))
      .def_property_readonly(
          "xcen", [](const DetectorCalibration& c) { return c.xcen; },
          stub_doc("DetectorCalibration.xcen"))
      .def_property_readonly(
          "ycen", [](const DetectorCalibration& c) { return c.ycen; },
          stub_doc("DetectorCalibration.ycen"))
      .def_property_readonly(
          "xbet", [](const DetectorCalibration& c) { return c.xbet; },
          stub_doc("DetectorCalibration.xbet"))
      .def_property_readonly(
          "xgam", [](const DetectorCalibration& c) { return c.xgam; },
          stub_doc("DetectorCalibration.xgam"))
      .def_property_readonly(
          "pixel_size", [](const DetectorCalibration& c) { return c.pixelSize; },
          stub_doc("DetectorCalibration.pixel_size"))
      .def_property_readonly("frame", &frame_of, stub_doc("DetectorCalibration.frame"))
      .def("__repr__", [](const DetectorCalibration& c) {
        const py::object frame = frame_of(c);
        std::string text = "DetectorCalibration(";
        const std::pair<const char*, double> values[] = {
            {"dd", c.dd},     {"xcen", c.xcen}, {"ycen", c.ycen},
            {"xbet", c.xbet}, {"xgam", c.xgam}, {"pixel_size", c.pixelSize}};
        for (const auto& [name, value] : values)
          text += std::string(text.back() == '(' ? "" : ", ") + name + "=" +
                  py::repr(py::float_(value)).cast<std::string>();
        if (!frame.is_none()) text += ", frame=" + py::repr(frame).cast<std::string>();
        return text + ")";
      });
  def(m, "read_calibration", &read_calibration_path, stub_doc("read_calibration"), "path"_a);
  def(m, "pixels_to_vectors", &pixels_to_vectors, stub_doc("pixels_to_vectors"), "x"_a, "y"_a,
      "calibration"_a, "tilt"_a = kDefaultSampleTilt, "frame"_a = "sample");
  def(m, "vectors_to_pixels", &vectors_to_pixels, stub_doc("vectors_to_pixels"), "vectors"_a,
      "calibration"_a, "tilt"_a = kDefaultSampleTilt, "frame"_a = "sample");
  def(m, "pixels_to_angles", &pixels_to_angles, stub_doc("pixels_to_angles"), "x"_a, "y"_a,
      "calibration"_a);
}

}  // namespace pelorin::python
