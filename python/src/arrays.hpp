// Checked conversion between numpy arrays and the library's records.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "common/mat3.hpp"
#include "input/pattern.hpp"

namespace pelorin::python {

namespace py = pybind11;

// NaN: the float values of an unsolved pattern.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
py::array_t<T> new_array(std::vector<py::ssize_t> shape) {
  return py::array_t<T>(std::move(shape));
}

// ValueError / TypeError with the given text.
[[noreturn]] void value_error(const std::string& text);
[[noreturn]] void type_error(const std::string& text);

// The name of obj's type, for messages.
std::string type_name(const py::handle& obj);

// Whether obj is a bool, Python's or numpy's: refused where a number is meant.
bool is_bool(const py::handle& obj);

// An int or a numpy integer (anything else, a bool too: TypeError naming
// `name`), clamped to the range of long long.
long long integer_value(const py::handle& obj, const std::string& name);

// A real number (an int, a float, anything with __float__ but a bool; else
// TypeError naming `name`) in single precision, as the header reads it. A
// value beyond single precision is infinite; one beyond double precision is
// a ValueError.
float real_value(const py::handle& obj, const std::string& name);

// Shape as "(a, b, c)".
std::string shape_text(const py::array& a);

// An ndarray of float32 or float64 (any other dtype: TypeError), or a nested
// sequence of numbers, as a float64 array. `name` names the argument.
py::array_t<double> real_array(const py::handle& obj, const std::string& name);

// An ndarray (or sequence) of integers (any other dtype: TypeError) as int64.
py::array_t<long long> integer_array(const py::handle& obj, const std::string& name);

// The patterns of Indexer.index with their vectors as written (single
// precision, not yet scaled): a list of (V_i, 3) arrays, or a padded (N, Vmax, 3)
// array with optional counts (N,). The constructor checks every value before
// anything is indexed (bad input raises naming the argument and the pattern)
// and keeps only a reference per pattern; fill() then makes the records a block
// at a time and needs no interpreter lock. Made and destroyed with the lock held.
class PatternSource {
 public:
  // maxVectors: the vectors a pattern may hold (Laue mode's patterns hold more).
  PatternSource(const py::handle& patterns, const py::handle& counts, int maxVectors = kMaxVectors);
  std::size_t size() const { return refs_.size(); }
  // Patterns first .. first + n - 1 into out[0 .. n - 1].
  void fill(std::size_t first, std::size_t n, Pattern* out) const;
  // Pattern i as Laue mode reads it: scaled to unit length, the vectors too
  // short to have a direction dropped (their numbers skipped).
  void fill_laue(std::size_t i, LauePattern& out) const;

 private:
  struct Ref {
    const void* data;  // count rows of x, y, z
    int count;
    bool single;  // float32, else float64
  };
  void add(const py::array& a, std::size_t row, int count, const std::string& name);
  Vec3 vector(const Ref& r, int j) const;  // as written, in single precision
  int maxVectors_;
  std::vector<py::array> arrays_;  // keeps the data alive
  std::vector<Ref> refs_;
};

// Orientation matrices of a batch: (N, 3) Bunge angles in degrees or (N, 3, 3)
// matrices, as N row-major double matrices.
std::vector<std::array<double, 9>> orientation_batch(const py::handle& obj,
                                                     const std::string& name);

}  // namespace pelorin::python
