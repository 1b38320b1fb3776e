// The module's records: a crystal, settings, and the arrays of a batch, which
// are indexed and sliced by pattern number.
#include "records.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "arrays.hpp"
#include "companion/export.hpp"

namespace pelorin::python {

namespace {

using namespace pybind11::literals;

// The rows of `a` (along its first axis) in the order given, copied; numpy
// checks the row numbers against the array as it is now.
template <typename T>
py::array_t<T> take_rows(const py::array_t<T>& a, const py::array& rows) {
  return a.attr("take")(rows, "axis"_a = 0).template cast<py::array_t<T>>();
}

py::array row_array(const std::vector<py::ssize_t>& rows) {
  return py::array_t<py::ssize_t>(static_cast<py::ssize_t>(rows.size()), rows.data());
}

// The pattern numbers of a table as they are now (a user may have changed
// the array in place), one per row.
py::array_t<long long, py::array::c_style> keys_of(const py::array_t<long long>& pattern) {
  return py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(pattern);
}

// The rows whose pattern number lies in first to last, in row order.
std::vector<py::ssize_t> rows_between(const py::array_t<long long>& pattern, long long first,
                                      long long last) {
  const auto keys = keys_of(pattern);
  std::vector<py::ssize_t> rows;
  for (py::ssize_t i = 0; i < keys.size(); ++i)
    if (keys.data()[i] >= first && keys.data()[i] <= last) rows.push_back(i);
  return rows;
}

[[noreturn]] void index_error(const std::string& text) { throw py::index_error(text); }

long long pattern_number(const py::handle& v) {
  const long long k = integer_value(v, "index");
  if (k < 1)
    index_error("pattern " + std::to_string(k) +
                ": pattern numbers count from 1 (a negative index does not count from the end)");
  return k;
}

}  // namespace

PatternRange pattern_range(const py::object& index) {
  if (py::isinstance<py::slice>(index)) {
    const py::object start = index.attr("start"), stop = index.attr("stop"),
                     step = index.attr("step");
    if (!step.is_none() &&
        !(PyIndex_Check(step.ptr()) && !is_bool(step) && integer_value(step, "step") == 1))
      value_error("a slice of patterns takes no step (got " + py::repr(step).cast<std::string>() +
                  ")");
    PatternRange r;
    if (!start.is_none()) r.first = pattern_number(start);
    if (!stop.is_none()) r.last = pattern_number(stop) - 1;
    return r;
  }
  if (is_bool(index) || !PyIndex_Check(index.ptr()))
    type_error("index: expected a pattern number (an int) or a slice, got " + type_name(index));
  const long long k = pattern_number(index);
  return {k, k, true};
}

Results::Results(py::ssize_t n)
    : pattern(new_array<long long>({n})),
      euler(new_array<double>({n, 3})),
      matrices(new_array<double>({n, 3, 3})),
      quaternions(new_array<double>({n, 4})),
      fit(new_array<double>({n})),
      used(new_array<int>({n})),
      available(new_array<int>({n})),
      solved(new_array<bool>({n})) {}

void Results::Out::unsolved(std::size_t i, std::int64_t number, int all) {
  pattern[i] = number;
  available[i] = all;
  used[i] = 0;
  solved[i] = false;
  fit[i] = kNaN;
  std::fill_n(euler + 3 * i, 3, kNaN);
  std::fill_n(matrices + 9 * i, 9, kNaN);
  std::fill_n(quaternions + 4 * i, 4, kNaN);
}

void Results::Out::set_orientation(std::size_t i, const double g[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrices[9 * i + 3 * r + c] = g[r][c];
  // The convention of pelorin-export's quaternions.
  const auto q = quaternion_from_matrix(g);
  std::copy(q.begin(), q.end(), quaternions + 4 * i);
}

Results::Out Results::out() {
  return {pattern.mutable_data(),     euler.mutable_data(), matrices.mutable_data(),
          quaternions.mutable_data(), fit.mutable_data(),   used.mutable_data(),
          available.mutable_data(),   solved.mutable_data()};
}

Results Results::take(const std::vector<py::ssize_t>& rows) const {
  const py::array r = row_array(rows);
  Results out;
  out.pattern = take_rows(pattern, r);
  out.euler = take_rows(euler, r);
  out.matrices = take_rows(matrices, r);
  out.quaternions = take_rows(quaternions, r);
  out.fit = take_rows(fit, r);
  out.used = take_rows(used, r);
  out.available = take_rows(available, r);
  out.solved = take_rows(solved, r);
  return out;
}

Results Results::select(const PatternRange& range) const {
  const std::vector<py::ssize_t> rows = rows_between(pattern, range.first, range.last);
  if (range.single && rows.empty()) {
    const auto keys = keys_of(pattern);
    const long long* k = keys.data();
    const auto [lo, hi] = std::minmax_element(k, k + keys.size());
    index_error("pattern " + std::to_string(range.first) +
                (keys.size() == 0 ? " is not in these results: they hold no pattern"
                                  : " is not in these results (their patterns run from " +
                                        std::to_string(*lo) + " to " + std::to_string(*hi) + ")"));
  }
  return take(rows);
}

Results Results::row(py::ssize_t i) const { return take({i}); }

Grains::Grains(const std::vector<LaueResult>& results, int indexCount)
    : last(static_cast<long long>(results.size())) {
  py::ssize_t grains = 0, spots = 0;
  for (const LaueResult& r : results) {
    grains += static_cast<py::ssize_t>(r.grains.size());
    spots += static_cast<py::ssize_t>(r.grainOf.size());
  }
  pattern = new_array<long long>({grains});
  grain = new_array<int>({grains});
  used = new_array<int>({grains});
  available = new_array<int>({grains});
  euler = new_array<double>({grains, 3});
  matrices = new_array<double>({grains, 3, 3});
  quaternions = new_array<double>({grains, 4});
  fit = new_array<double>({grains});
  spotPattern = new_array<long long>({spots});
  spotVector = new_array<int>({spots});
  spotGrain = new_array<int>({spots});
  spotHkl = new_array<int>({spots, indexCount});
  py::ssize_t g = 0, v = 0;
  for (const LaueResult& r : results) {
    for (std::size_t k = 0; k < r.grains.size(); ++k, ++g) {
      const Grain& x = r.grains[k];
      pattern.mutable_at(g) = r.pattern;
      grain.mutable_at(g) = static_cast<int>(k + 1);
      used.mutable_at(g) = x.used;
      available.mutable_at(g) = r.all;
      fit.mutable_at(g) = x.rms;
      euler.mutable_at(g, 0) = x.phi1;
      euler.mutable_at(g, 1) = x.Phi;
      euler.mutable_at(g, 2) = x.phi2;
      double m[3][3];
      quaternion_matrix(x.quaternion, m);
      for (int i = 0; i < 3; ++i) {
        quaternions.mutable_at(g, i) = x.quaternion[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) matrices.mutable_at(g, i, j) = m[i][j];
      }
      quaternions.mutable_at(g, 3) = x.quaternion[3];
    }
    for (std::size_t k = 0; k < r.grainOf.size(); ++k, ++v) {
      spotPattern.mutable_at(v) = r.pattern;
      spotVector.mutable_at(v) = static_cast<int>(k + 1);
      spotGrain.mutable_at(v) = r.grainOf[k];
      for (int i = 0; i < indexCount; ++i)
        spotHkl.mutable_at(v, i) = r.hkl[k][static_cast<std::size_t>(i)];
    }
  }
}

Grains Grains::take(const std::vector<py::ssize_t>& grains, const std::vector<py::ssize_t>& spots,
                    long long firstPattern, long long lastPattern) const {
  const py::array g = row_array(grains), s = row_array(spots);
  Grains out;
  out.pattern = take_rows(pattern, g);
  out.grain = take_rows(grain, g);
  out.used = take_rows(used, g);
  out.available = take_rows(available, g);
  out.euler = take_rows(euler, g);
  out.matrices = take_rows(matrices, g);
  out.quaternions = take_rows(quaternions, g);
  out.fit = take_rows(fit, g);
  out.spotPattern = take_rows(spotPattern, s);
  out.spotVector = take_rows(spotVector, s);
  out.spotGrain = take_rows(spotGrain, s);
  out.spotHkl = take_rows(spotHkl, s);
  out.first = firstPattern;
  out.last = lastPattern;
  return out;
}

Grains Grains::select(const PatternRange& range) const {
  if (range.single && (range.first < first || range.first > last))
    index_error("pattern " + std::to_string(range.first) +
                (first > last ? " is not in these grains: they hold no pattern"
                              : " is not in these grains (their patterns run from " +
                                    std::to_string(first) + " to " + std::to_string(last) + ")"));
  const long long lo = std::max(range.first, first);
  const long long hi = std::max(std::min(range.last, last), lo - 1);
  return take(rows_between(pattern, lo, hi), rows_between(spotPattern, lo, hi), lo, hi);
}

std::function<Grains(std::size_t)> Grains::by_pattern() const {
  // The rows of each pattern first to last, in row order: pattern first + k
  // holds rows[start[k]] to rows[start[k + 1] - 1] (a counting sort).
  struct Groups {
    std::vector<py::ssize_t> start, rows;
  };
  const auto n = static_cast<std::size_t>(std::max(last - first + 1, 0LL));
  const auto group = [&](const py::array_t<long long>& table) {
    const auto keys = keys_of(table);
    const long long* k = keys.data();
    Groups g;
    g.start.assign(n + 1, 0);
    const auto inside = [&](long long key) { return key >= first && key <= last; };
    for (py::ssize_t i = 0; i < keys.size(); ++i)
      if (inside(k[i])) ++g.start[static_cast<std::size_t>(k[i] - first) + 1];
    for (std::size_t p = 0; p < n; ++p) g.start[p + 1] += g.start[p];
    g.rows.resize(static_cast<std::size_t>(g.start[n]));
    std::vector<py::ssize_t> next(g.start.begin(), g.start.end() - 1);
    for (py::ssize_t i = 0; i < keys.size(); ++i)
      if (inside(k[i]))
        g.rows[static_cast<std::size_t>(next[static_cast<std::size_t>(k[i] - first)]++)] = i;
    return std::make_shared<const Groups>(std::move(g));
  };
  const auto grains = group(pattern), spots = group(spotPattern);
  const auto part = [](const Groups& g, std::size_t p) {
    return std::vector<py::ssize_t>(g.rows.begin() + g.start[p], g.rows.begin() + g.start[p + 1]);
  };
  return [self = *this, grains, spots, part](std::size_t p) {
    const long long number = self.first + static_cast<long long>(p);
    return self.take(part(*grains, p), part(*spots, p), number, number);
  };
}

}  // namespace pelorin::python
