// Checked conversion between numpy arrays and the library's records.
#include "arrays.hpp"

#include <cmath>
#include <limits>

#include "common/constants.hpp"
#include "common/normalize.hpp"
#include "output/euler.hpp"

namespace pelorin::python {

void value_error(const std::string& text) { throw py::value_error(text); }
void type_error(const std::string& text) { throw py::type_error(text); }

std::string type_name(const py::handle& obj) {
  return py::str(py::type::of(obj).attr("__name__")).cast<std::string>();
}

bool is_bool(const py::handle& obj) {
  return PyBool_Check(obj.ptr()) || py::isinstance(obj, py::module_::import("numpy").attr("bool_"));
}

long long integer_value(const py::handle& obj, const std::string& name) {
  if (is_bool(obj) || !PyIndex_Check(obj.ptr()))
    type_error(name + ": expected an int, got " + type_name(obj));
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0)
    return overflow > 0 ? std::numeric_limits<long long>::max()
                        : std::numeric_limits<long long>::min();
  return v;
}

float real_value(const py::handle& obj, const std::string& name) {
  if (is_bool(obj) || !(py::isinstance<py::int_>(obj) || py::isinstance<py::float_>(obj) ||
                        py::hasattr(obj, "__float__")))
    type_error(name + ": expected a number, got " + type_name(obj));
  double v = 0.0;
  try {
    v = py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>();
  } catch (const py::error_already_set&) {
    value_error(name + ": " + py::repr(obj).cast<std::string>() + " is not a real number");
  }
  // Beyond single precision the conversion would be undefined: infinite, as it rounds.
  if (std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()))
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(a.shape(d));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

namespace {

std::string dtype_name(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// obj as an ndarray (a sequence is converted by numpy), or TypeError.
py::array as_array(const py::handle& obj, const std::string& name) {
  if (py::isinstance<py::array>(obj)) return py::reinterpret_borrow<py::array>(obj);
  if (obj.is_none() || py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj))
    type_error(name + ": expected an array, got " +
               py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
  py::array a;
  try {
    a = py::module_::import("numpy").attr("asarray")(obj);
  } catch (const py::error_already_set&) {
    type_error(name + ": cannot be read as an array");
  }
  if (a.dtype().kind() == 'O') type_error(name + ": not a regular array of numbers");
  return a;
}

std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return py::str(py::float_(v)).cast<std::string>();
}

}  // namespace

py::array_t<double> real_array(const py::handle& obj, const std::string& name) {
  const bool given = py::isinstance<py::array>(obj);
  const py::array a = as_array(obj, name);
  const char kind = a.dtype().kind();
  // An ndarray must say what it holds; numbers written as a list may be integers.
  const bool floating = kind == 'f' && (a.itemsize() == 4 || a.itemsize() == 8);
  if (given ? !floating : !(floating || kind == 'i' || kind == 'u'))
    type_error(name + ": dtype " + dtype_name(a) + "; expected float32 or float64");
  return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
}

py::array_t<long long> integer_array(const py::handle& obj, const std::string& name) {
  const py::array a = as_array(obj, name);
  const char kind = a.dtype().kind();
  // An empty list reads as float64; it holds no value of the wrong kind.
  const bool emptyList = !py::isinstance<py::array>(obj) && a.size() == 0;
  if (kind != 'i' && kind != 'u' && !emptyList)
    type_error(name + ": dtype " + dtype_name(a) + "; expected integers");
  if (kind == 'u' && a.itemsize() == 8) {
    // uint64 above the int64 range would wrap: compare in numpy first.
    const bool big = py::module_::import("numpy")
                         .attr("any")(a.attr("__gt__")(std::numeric_limits<long long>::max()))
                         .cast<bool>();
    if (big) value_error(name + ": a value exceeds the integer range");
  }
  return py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
}

namespace {

// A C-contiguous float32 or float64 array: an ndarray keeps its dtype (any
// other: TypeError), a sequence becomes float64.
py::array real_values(const py::handle& obj, const std::string& name) {
  if (py::isinstance<py::array>(obj) &&
      py::reinterpret_borrow<py::array>(obj).dtype().kind() == 'f' &&
      py::reinterpret_borrow<py::array>(obj).itemsize() == 4)
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(obj);
  return real_array(obj, name);
}

template <typename T>
Vec3 single(const T* v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Vectors in single precision, as the file's reals are; non-finite values (or
// float64 values beyond single precision) are refused.
template <typename T>
void check_vectors(const T* v, int count, const std::string& name) {
  for (int j = 0; j < count; ++j, v += 3) {
    const Vec3 f = single(v);
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.z))
      value_error(name + "[" + std::to_string(j) + "] = (" + number(static_cast<double>(v[0])) +
                  ", " + number(static_cast<double>(v[1])) + ", " +
                  number(static_cast<double>(v[2])) + ") is not finite in single precision");
  }
}

void check_count(long long count, int maxVectors, const std::string& where) {
  if (count > maxVectors)
    value_error(where + " holds " + std::to_string(count) + " vectors; a pattern holds at most " +
                std::to_string(maxVectors));
}

}  // namespace

void PatternSource::add(const py::array& a, std::size_t row, int count, const std::string& name) {
  const bool f32 = a.itemsize() == 4;
  const std::size_t offset = row * static_cast<std::size_t>(a.itemsize());
  const void* data = static_cast<const char*>(a.data()) + offset;
  if (f32)
    check_vectors(static_cast<const float*>(data), count, name);
  else
    check_vectors(static_cast<const double*>(data), count, name);
  refs_.push_back({data, count, f32});
}

PatternSource::PatternSource(const py::handle& patterns, const py::handle& counts, int maxVectors)
    : maxVectors_(maxVectors) {
  if (py::isinstance<py::array>(patterns)) {
    // Padded: (N, Vmax, 3), the first counts[i] vectors of row i in use.
    const py::array a = real_values(patterns, "patterns");
    if (a.ndim() != 3 || a.shape(2) != 3)
      value_error(
          "patterns: expected a list of (V, 3) arrays or a padded (N, Vmax, 3) array, got shape " +
          shape_text(a));
    arrays_.push_back(a);
    const py::ssize_t n = a.shape(0), vmax = a.shape(1);
    std::vector<long long> c(static_cast<std::size_t>(n), vmax);
    if (!counts.is_none()) {
      const py::array_t<long long> k = integer_array(counts, "counts");
      if (k.ndim() != 1 || k.shape(0) != n)
        value_error("counts: expected shape (" + std::to_string(n) + ",) to match patterns, got " +
                    shape_text(k));
      const long long limit = std::min<long long>(vmax, maxVectors_);
      for (py::ssize_t i = 0; i < n; ++i) {
        const long long v = k.at(i);
        if (v < 0 || v > limit)
          value_error("counts[" + std::to_string(i) + "] = " + std::to_string(v) +
                      " is out of range: 0 to " + std::to_string(limit) +
                      (limit < maxVectors_ ? " (Vmax of patterns)" : " (vectors per pattern)"));
        c[static_cast<std::size_t>(i)] = v;
      }
    } else {
      check_count(vmax, maxVectors_, "patterns: every pattern (no counts given)");
    }
    refs_.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i)
      add(a, static_cast<std::size_t>(i * vmax * 3),
          static_cast<int>(c[static_cast<std::size_t>(i)]), "patterns[" + std::to_string(i) + "]");
    return;
  }

  if (!counts.is_none())
    type_error("counts: given only with a padded (N, Vmax, 3) array of patterns");
  if (!py::isinstance<py::sequence>(patterns) || py::isinstance<py::str>(patterns))
    type_error("patterns: expected a list of (V, 3) arrays or a padded (N, Vmax, 3) array");
  const py::sequence list = py::reinterpret_borrow<py::sequence>(patterns);
  arrays_.reserve(list.size());
  refs_.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = "patterns[" + std::to_string(i) + "]";
    const py::array a = real_values(list[i], name);
    const bool empty = a.ndim() == 1 && a.shape(0) == 0;  // [] is a pattern without vectors
    if (!empty && (a.ndim() != 2 || a.shape(1) != 3))
      value_error(name + ": expected shape (V, 3), got " + shape_text(a));
    const long long v = empty ? 0 : a.shape(0);
    check_count(v, maxVectors_, name);
    arrays_.push_back(a);
    add(a, 0, static_cast<int>(v), name);
  }
}

Vec3 PatternSource::vector(const Ref& r, int j) const {
  return r.single ? single(static_cast<const float*>(r.data) + 3 * j)
                  : single(static_cast<const double*>(r.data) + 3 * j);
}

void PatternSource::fill(std::size_t first, std::size_t n, Pattern* out) const {
  for (std::size_t k = 0; k < n; ++k) {
    const Ref& r = refs_[first + k];
    Pattern& p = out[k];
    p.vectorCount = p.countAsRead = r.count;
    for (int j = 0; j < r.count; ++j) p.vectors[static_cast<std::size_t>(j)] = vector(r, j);
  }
}

void PatternSource::fill_laue(std::size_t i, LauePattern& out) const {
  const Ref& r = refs_[i];
  out.countAsRead = r.count;
  out.vectors.clear();
  out.number.clear();
  for (int j = 0; j < r.count; ++j) {
    Vec3 unit;
    if (!normalize_vector(vector(r, j), unit)) continue;
    out.vectors.push_back(unit);
    out.number.push_back(j + 1);
  }
}

std::vector<std::array<double, 9>> orientation_batch(const py::handle& obj,
                                                     const std::string& name) {
  const py::array_t<double> a = real_array(obj, name);
  const bool euler = a.ndim() == 2 && a.shape(1) == 3;
  const bool matrices = a.ndim() == 3 && a.shape(1) == 3 && a.shape(2) == 3;
  if (!euler && !matrices)
    value_error(name +
                ": expected Bunge angles (N, 3) in degrees or matrices (N, 3, 3), got shape " +
                shape_text(a));
  std::vector<std::array<double, 9>> out(static_cast<std::size_t>(a.shape(0)));
  const double* d = a.data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (euler) {
      double g[3][3];
      bunge_matrix(d[3 * i], d[3 * i + 1], d[3 * i + 2], g);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[i][static_cast<std::size_t>(3 * r + c)] = g[r][c];
    } else {
      for (std::size_t k = 0; k < 9; ++k) out[i][k] = d[9 * i + k];
    }
  }
  return out;
}

}  // namespace pelorin::python
