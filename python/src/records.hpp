// The module's records: a crystal, settings, and the arrays of a batch, which
// are indexed and sliced by pattern number.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "output/laue_file.hpp"

namespace pelorin::python {

namespace py = pybind11;

// The crystal's input fields (basis, families, symmetry operations); the
// tables are built by an Indexer with its settings.
struct Crystal {
  CrystalModel model;
};

struct Settings {
  RunSettings run;
};

// The pattern numbers an index selects: first to last, both included.
struct PatternRange {
  long long first = 1;
  long long last = std::numeric_limits<long long>::max();
  bool single = false;  // an int, not a slice
};

// An index of Results or Grains: an int (a pattern number, from 1) or a slice
// without a step. IndexError for a number below 1, ValueError for a step,
// TypeError for anything else.
PatternRange pattern_range(const py::object& index);

// The arrays of a batch; unsolved patterns hold NaN in every float array.
struct Results {
  py::array_t<long long> pattern;
  py::array_t<double> euler, matrices, quaternions, fit;
  py::array_t<int> used, available;
  py::array_t<bool> solved;

  explicit Results(py::ssize_t n);

  // Raw pointers, to be filled while the interpreter runs other threads.
  struct Out {
    long long* pattern;
    double *euler, *matrices, *quaternions, *fit;
    int *used, *available;
    bool* solved;

    void unsolved(std::size_t i, std::int64_t number, int all);
    void set_orientation(std::size_t i, const double g[3][3]);
  };
  Out out();

  // The rows of the patterns `range` selects (IndexError for a number no row holds).
  Results select(const PatternRange& range) const;
  // Row i alone.
  Results row(py::ssize_t i) const;

 private:
  Results() = default;
  Results take(const std::vector<py::ssize_t>& rows) const;
};

// Index_grains' answer: a row per grain found, and a row per vector of every
// pattern with the grain (0 for none) and the reflection that explains it;
// `first` to `last` are the pattern numbers of the batch.
struct Grains {
  py::array_t<long long> pattern;
  py::array_t<int> grain, used, available;
  py::array_t<double> euler, matrices, quaternions, fit;
  py::array_t<long long> spotPattern;
  py::array_t<int> spotVector, spotGrain, spotHkl;
  long long first = 1, last = 0;

  Grains(const std::vector<LaueResult>& results, int indexCount);

  // The grains and vectors of the patterns `range` selects (IndexError for a
  // single number outside first to last).
  Grains select(const PatternRange& range) const;
  // The patterns first to last one by one, sorting the rows once.
  std::function<Grains(std::size_t)> by_pattern() const;

 private:
  Grains() = default;
  Grains take(const std::vector<py::ssize_t>& grains, const std::vector<py::ssize_t>& spots,
              long long firstPattern, long long lastPattern) const;
};

}  // namespace pelorin::python
