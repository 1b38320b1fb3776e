// Python module "pelorin": the indexer of pelorin_core over numpy arrays, in
// process and on several threads, with the numbers of the result file.
#include <pybind11/numpy.h>
#include <pybind11/options.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "arrays.hpp"
#include "common/fatal_error.hpp"
#include "companion/export.hpp"
#include "companion/score.hpp"
#include "console/console.hpp"
#include "crystal/build_model.hpp"
#include "detector.hpp"
#include "input/header_reader.hpp"
#include "input/load_header.hpp"
#include "input/pattern_reader.hpp"
#include "maps.hpp"
#include "output/result_file.hpp"
#include "records.hpp"
#include "run/batch_indexer.hpp"
#include "run/grain_search.hpp"
#include "run/worker_pool.hpp"
#include "signed_doc.hpp"
#include "stub_docs.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin::python {

namespace {

using namespace pybind11::literals;

constexpr int kMaxThreads = 1024;
// Patterns indexed between two looks at the interpreter (Ctrl-C stops a batch).
constexpr std::size_t kChunk = 8192;

int available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1u, std::thread::hardware_concurrency());
}

int thread_count(const py::object& threads) {
  if (threads.is_none()) return available_cores();
  const long long t = integer_value(threads, "threads");
  if (t < 1 || t > kMaxThreads)
    value_error("threads: " + std::to_string(t) + " is out of range: 1 to " +
                std::to_string(kMaxThreads));
  return static_cast<int>(t);
}

// Runs a check of the library; its FatalError becomes a ValueError whose text
// is the program's message after `prefix` and before `suffix`.
template <typename Check>
void checked(const std::string& prefix, Check check, const std::string& suffix = std::string()) {
  try {
    check();
  } catch (const FatalError& e) {
    value_error(prefix + e.text() + suffix);
  }
}

[[noreturn]] void os_error(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

std::ifstream open_input(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) os_error(PyExc_FileNotFoundError, "cannot open " + path);
  if (std::filesystem::is_directory(path, ec)) os_error(PyExc_IsADirectoryError, path);
  std::ifstream in(path, std::ios::binary);
  if (!in) os_error(PyExc_OSError, "cannot open " + path);
  return in;
}

// A str or os.PathLike as a file name.
std::string path_text(const py::object& path) {
  try {
    return py::module_::import("os").attr("fspath")(path).cast<std::string>();
  } catch (const py::error_already_set&) {
    type_error("path: expected a str or os.PathLike");
  } catch (const py::cast_error&) {
    type_error("path: expected a str or os.PathLike");
  }
}

Crystal crystal_from_arrays(const py::object& basis, const py::object& families,
                            const py::object& symmetry) {
  Crystal c;
  RunSettings settings;
  set_defaults(settings, c.model);
  CrystalModel& m = c.model;

  if (!basis.is_none()) {
    const py::array_t<double> a = real_array(basis, "basis");
    if (a.ndim() != 2 || a.shape(1) != 3)
      value_error("basis: expected shape (n, 3), got " + shape_text(a));
    const auto n = static_cast<int>(std::min<py::ssize_t>(a.shape(0), kMaxBasis + 1));
    checked(
        "basis: ", [&] { check_basis_count(n); }, " (got " + std::to_string(a.shape(0)) + ")");
    m.basisCount = n;
    m.basis = {};
    for (int i = 0; i < n; ++i) {
      const double* v = a.data() + 3 * i;
      const Vec3 f{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
      if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.z))
        value_error("basis[" + std::to_string(i) + "] is not finite in single precision");
      m.basis[static_cast<std::size_t>(i)] = f;
    }
  }

  if (!families.is_none()) {
    const py::array_t<long long> a = integer_array(families, "families");
    if (a.ndim() != 2 || a.shape(1) != m.basisCount)
      value_error("families: expected shape (F, " + std::to_string(m.basisCount) +
                  "), one index per basis vector, got " + shape_text(a));
    // The header caps a larger count without a word; given rows are never dropped.
    if (a.shape(0) > kMaxFamilies)
      value_error("families: " + std::to_string(a.shape(0)) + " families; at most " +
                  std::to_string(kMaxFamilies));
    if (a.shape(0) < 1) value_error("families: " + error_message(Message::kFamilyCountTooSmall));
    m.familyCount = static_cast<int>(a.shape(0));
    m.millerIndices = {};
    for (int k = 0; k < m.familyCount; ++k)
      for (int j = 0; j < m.basisCount; ++j) {
        const long long v = a.data()[k * m.basisCount + j];
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
          value_error("families[" + std::to_string(k) + ", " + std::to_string(j) +
                      "] is out of the 32-bit integer range");
        m.millerIndices[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] =
            static_cast<int>(v);
      }
  }

  if (!symmetry.is_none()) {
    const py::array_t<double> a = real_array(symmetry, "symmetry");
    if (a.ndim() != 2 || a.shape(1) != 4)
      value_error("symmetry: expected shape (S, 4), axis x y z and angle in degrees, got " +
                  shape_text(a));
    const auto n = static_cast<int>(std::min<py::ssize_t>(a.shape(0), kMaxSymmetry + 1));
    checked(
        "symmetry: ", [&] { check_symmetry_count(n); },
        " (got " + std::to_string(a.shape(0)) + ")");
    m.symmetryCount = n;
    m.symmetry = {};
    for (int k = 0; k < n; ++k) {
      float f[4];
      for (int j = 0; j < 4; ++j) f[j] = static_cast<float>(a.data()[4 * k + j]);
      if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2]) ||
          !std::isfinite(f[3]))
        value_error("symmetry[" + std::to_string(k) + "] is not finite in single precision");
      m.symmetry[static_cast<std::size_t>(k)] = symmetry_operation(f[0], f[1], f[2], f[3]);
    }
  }

  // The basis and the family normals are checked as the program checks them.
  CrystalModel trial = m;
  try {
    SilentConsole console;
    build_crystal_model(trial, settings, console);
  } catch (const FatalError& e) {
    value_error(
        (e.number() == static_cast<int>(Message::kCoplanarBasis) ? "basis: " : "families: ") +
        e.text());
  }
  return c;
}

// Settings built by hand start from the header's defaults with complete pair
// matching on (the answer then does not depend on the order or the signs of
// the vectors) and index_grains taking patterns of the most vectors it can.
RunSettings hand_built_defaults() {
  RunSettings r;
  r.completePairMatching = 1;
  r.maximumVectors = kMaxLaueVectors;
  return r;
}

// The most vectors a pattern may hold in index_grains: as the program reads
// the patterns of Laue mode, and all it can take when Laue mode is off.
int grain_search_vectors(const RunSettings& r) {
  return r.laueMode ? r.maximumVectors : kMaxLaueVectors;
}

// A whole number checked by one of the header's checks: ValueError with the
// argument's name, the header's message and the value given.
int checked_whole(const py::object& v, const std::string& name, void (*check)(int)) {
  const long long k = integer_value(v, name);
  // Clamped: a value beyond int is out of every range the checks take.
  const auto n = static_cast<int>(
      std::clamp<long long>(k, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  checked(
      name + ": ", [&] { check(n); }, " (got " + py::repr(v).cast<std::string>() + ")");
  return n;
}

// True or False (a bool, Python's or numpy's), or the header's 0 or 1.
int flag_value(const py::object& v, const std::string& name, void (*check)(int)) {
  if (is_bool(v)) return py::cast<bool>(py::bool_(v)) ? 1 : 0;
  if (!PyIndex_Check(v.ptr())) type_error(name + ": expected True or False, got " + type_name(v));
  return checked_whole(v, name, check);
}

// _GrainSearch's values S T N P M, each kept when None; any given turns on
// Laue mode, as the header's keyword does.
void set_grain_search(RunSettings& r, const std::array<py::object, 5>& given) {
  static const char* const kNames[5] = {"indexed_vectors", "grain_tolerance", "maximum_index",
                                        "significance", "minimum_vectors"};
  constexpr bool kWhole[5] = {true, false, true, false, true};
  // In single precision, as the header reads the five values.
  float values[5] = {static_cast<float>(r.indexedVectors), r.grainTolerance,
                     static_cast<float>(r.maximumIndex), static_cast<float>(r.significance),
                     static_cast<float>(r.minimumVectors)};
  bool any = false;
  for (std::size_t k = 0; k < 5; ++k) {
    if (given[k].is_none()) continue;
    any = true;
    values[k] = kWhole[k] ? static_cast<float>(integer_value(given[k], kNames[k]))
                          : real_value(given[k], kNames[k]);
  }
  if (!any) return;  // the defaults as they are, the significance in double precision
  const int bad = grain_search_out_of_range(values);
  if (bad >= 0)
    value_error(std::string(kNames[bad]) + ": " + error_message(Message::kGrainSearchOutOfRange) +
                " (got " + py::repr(given[static_cast<std::size_t>(bad)]).cast<std::string>() +
                ")");
  r.indexedVectors = static_cast<int>(values[0]);
  r.grainTolerance = values[1];
  r.maximumIndex = static_cast<int>(values[2]);
  r.significance = static_cast<double>(values[3]);
  r.minimumVectors = static_cast<int>(values[4]);
  r.laueMode = true;
}

Settings settings_from_values(const py::object& strategy, const py::object& p1,
                              const py::object& p2, const py::object& completePairMatching,
                              const py::object& grainsPerPattern, const py::object& indexedVectors,
                              const py::object& grainTolerance, const py::object& maximumIndex,
                              const py::object& significance, const py::object& minimumVectors,
                              const py::object& maximumVectors) {
  Settings s;
  RunSettings& r = s.run;
  r = hand_built_defaults();
  r.indexingStrategy = checked_whole(strategy, "strategy", check_strategy);
  r.completePairMatching =
      flag_value(completePairMatching, "complete_pair_matching", check_complete_pair_matching);
  if (!grainsPerPattern.is_none()) {
    r.grainsPerPattern =
        checked_whole(grainsPerPattern, "grains_per_pattern", check_grains_per_pattern);
    r.laueMode = true;
  }
  if (!maximumVectors.is_none()) {
    r.maximumVectors = checked_whole(maximumVectors, "maximum_vectors", check_maximum_vectors);
    r.laueMode = true;
  }
  set_grain_search(r, {indexedVectors, grainTolerance, maximumIndex, significance, minimumVectors});
  if (p1.is_none() && p2.is_none()) return s;  // the stored defaults, bit for bit
  const float d1 = p1.is_none() ? radians_to_degrees(r.p1) : real_value(p1, "p1");
  const float d2 = p2.is_none() ? radians_to_degrees(r.p2) : real_value(p2, "p2");
  try {
    check_strategy_parameters(d1, d2);
  } catch (const FatalError& e) {
    const bool first = e.number() == static_cast<int>(Message::kP1OutOfRange);
    value_error((first ? "p1: " : "p2: ") + e.text() + " (got " +
                py::repr(first ? p1 : p2).cast<std::string>() + ")");
  }
  set_strategy_parameters(r, d1, d2);
  return s;
}

// The settings' values as a call of the constructor.
std::string settings_repr(const RunSettings& r) {
  std::ostringstream o;
  o << "Settings(strategy=" << r.indexingStrategy << ", p1=" << radians_to_degrees(r.p1)
    << ", p2=" << radians_to_degrees(r.p2)
    << ", complete_pair_matching=" << (r.completePairMatching != 0 ? "True" : "False")
    << ", grains_per_pattern=" << r.grainsPerPattern << ", indexed_vectors=" << r.indexedVectors
    << ", grain_tolerance=" << r.grainTolerance << ", maximum_index=" << r.maximumIndex
    << ", significance=" << r.significance << ", minimum_vectors=" << r.minimumVectors
    << ", maximum_vectors=" << grain_search_vectors(r) << ")";
  return o.str();
}

std::pair<Crystal, Settings> header_from_stream(std::istream& in, const std::string& name,
                                                const std::string& what) {
  Crystal c;
  Settings s;
  checked(what + ": ", [&] { load_header(in, name, s.run, c.model); });
  return {c, s};
}

}  // namespace

class PyIndexer {
 public:
  PyIndexer(const Crystal* crystal, const Settings* settings, int threads) : threads_(threads) {
    RunSettings unused;
    if (crystal)
      crystal_ = crystal->model;
    else
      set_defaults(unused, crystal_);
    settings_ = settings ? settings->run : hand_built_defaults();
    std::string error;
    {
      py::gil_scoped_release release;
      try {
        SilentConsole console;
        build_crystal_model(crystal_, settings_, console);
        build_reflection_table(reflections_, crystal_, settings_);
        build_angle_table(angles_, crystal_);
        if (settings_.completePairMatching != 0) mark_pair_assignments(angles_, crystal_);
        batch_ = std::make_unique<BatchIndexer>(tables(), threads_);
      } catch (const FatalError& e) {
        error = e.text();
      }
    }
    if (!batch_) value_error("crystal: " + error);
  }

  Crystal crystal() const { return Crystal{crystal_}; }
  Settings settings() const { return Settings{settings_}; }
  int threads() const { return threads_; }

  Results index(const py::handle& patterns, const py::handle& counts, const py::object& threads) {
    const PatternSource source(patterns, counts);
    const int t = threads.is_none() ? threads_ : thread_count(threads);
    Results results(static_cast<py::ssize_t>(source.size()));
    Results::Out out = results.out();
    {
      py::gil_scoped_release release;
      const std::lock_guard<std::mutex> lock(busy_);  // one batch at a time per indexer
      std::unique_ptr<BatchIndexer> other;
      if (t != batch_->threads()) other = std::make_unique<BatchIndexer>(tables(), t);
      BatchIndexer& indexer = other ? *other : *batch_;
      // A block at a time: the records of all patterns at once could take
      // several times the memory of the input.
      std::vector<Pattern> block(std::min(kChunk, source.size()));
      std::vector<ResultLine> lines(block.size());
      for (std::size_t first = 0; first < source.size(); first += kChunk) {
        const std::size_t n = std::min(kChunk, source.size() - first);
        source.fill(first, n, block.data());
        for (std::size_t k = 0; k < n; ++k) scale_pattern(block[k]);
        indexer.index(static_cast<std::int64_t>(first) + 1,
                      std::span<const Pattern>(block.data(), n),
                      std::span<ResultLine>(lines.data(), n));
        for (std::size_t k = 0; k < n; ++k) fill(out, first + k, lines[k]);
        const py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      }
    }
    return results;
  }

  // Laue mode's search, as the program runs it with these settings (a header's
  // Laue keywords, else their defaults), each worker with its own search.
  Grains index_grains(const py::handle& patterns, const py::handle& counts,
                      const py::object& threads) {
    const PatternSource source(patterns, counts, grain_search_vectors(settings_));
    const int t = threads.is_none() ? threads_ : thread_count(threads);
    std::vector<LaueResult> results(source.size());
    int indexCount = 3;
    {
      py::gil_scoped_release release;
      const std::lock_guard<std::mutex> lock(busy_);
      const LaueReflections explaining = make_laue_reflections(crystal_, settings_);
      indexCount = explaining.explaining.indexCount;
      WorkerPool pool(t);
      std::vector<std::unique_ptr<GrainSearch>> searches;
      std::vector<LauePattern> scratch(static_cast<std::size_t>(pool.threads()));
      for (int w = 0; w < pool.threads(); ++w)
        searches.push_back(std::make_unique<GrainSearch>(tables(), explaining));
      for (std::size_t first = 0; first < source.size(); first += kChunk) {
        const std::size_t n = std::min(kChunk, source.size() - first);
        pool.run(n, [&](int worker, std::size_t begin, std::size_t end) {
          const auto w = static_cast<std::size_t>(worker);
          for (std::size_t k = first + begin; k < first + end; ++k) {
            source.fill_laue(k, scratch[w]);
            results[k] = searches[w]->search(static_cast<std::int64_t>(k) + 1, scratch[w]);
          }
        });
        const py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      }
    }
    return Grains(results, indexCount);
  }

 private:
  RunTables tables() const { return RunTables{settings_, crystal_, reflections_, angles_}; }

  static void fill(Results::Out& out, std::size_t i, const ResultLine& line) {
    out.unsolved(i, line.pattern, line.all);
    if (!line.fit.solved) return;
    out.used[i] = line.fit.used;
    out.solved[i] = true;
    out.fit[i] = line.fit.fit;
    out.euler[3 * i] = line.phi1;
    out.euler[3 * i + 1] = line.Phi;
    out.euler[3 * i + 2] = line.phi2;
    double g[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) g[r][c] = line.orientation(r, c);
    out.set_orientation(i, g);
  }

  RunSettings settings_;
  CrystalModel crystal_;
  ReflectionTable reflections_;
  AngleTable angles_;
  int threads_;
  std::unique_ptr<BatchIndexer> batch_;
  std::mutex busy_;
};

namespace {

py::tuple read_patterns(const py::object& file) {
  const std::string path = path_text(file);
  std::ifstream in = open_input(path);
  FreeFormatReader reader(in);
  RunSettings settings;
  CrystalModel crystal;
  checked(path + ": ", [&] { read_header_silently(reader, path, settings, crystal); });
  // The patterns a run would index: up to _NumberOfPatterns or the data's end,
  // kept compactly (the counts and the vectors one after the other).
  std::vector<int> count;
  std::vector<Vec3> written;
  Pattern next;
  LauePattern laue;  // Laue mode's patterns hold up to the header's maximum
  for (std::int64_t i = 1; i <= settings.numberOfPatterns; ++i) {
    ReadStatus status = ReadStatus::kEndOfData;
    checked(path + ": pattern " + std::to_string(i) + ": ", [&] {
      status = settings.laueMode
                   ? read_written_laue_pattern(reader, laue, settings.maximumVectors, i)
                   : read_written_pattern(reader, next);
    });
    if (status == ReadStatus::kEndOfData) break;
    if (settings.laueMode) {
      count.push_back(static_cast<int>(laue.vectors.size()));
      written.insert(written.end(), laue.vectors.begin(), laue.vectors.end());
      continue;
    }
    count.push_back(std::max(next.vectorCount, 0));  // a negative count has no vectors
    written.insert(written.end(), next.vectors.begin(), next.vectors.begin() + count.back());
  }
  const int vmax = count.empty() ? 0 : *std::max_element(count.begin(), count.end());
  const auto n = static_cast<py::ssize_t>(count.size());
  auto vectors = new_array<float>({n, vmax, 3});
  auto counts = new_array<int>({n});
  float* v = vectors.mutable_data();
  std::fill_n(v, n * vmax * 3, 0.0f);
  const Vec3* w = written.data();
  for (py::ssize_t i = 0; i < n; ++i) {
    counts.mutable_at(i) = count[static_cast<std::size_t>(i)];
    for (int j = 0; j < count[static_cast<std::size_t>(i)]; ++j, ++w) {
      float* row = v + (i * vmax + j) * 3;
      row[0] = w->x, row[1] = w->y, row[2] = w->z;
    }
  }
  return py::make_tuple(vectors, counts);
}

Results read_results(const py::object& file) {
  const std::string path = path_text(file);
  std::ifstream in = open_input(path);
  std::vector<WrittenResultLine> lines;
  std::string text;
  for (int k = 1; std::getline(in, text); ++k) {
    if (k <= kResultHeaderLines) continue;
    WrittenResultLine line;
    if (parse_result_line(text, line))
      lines.push_back(line);
    else if (text.find_first_not_of(" \r") != std::string::npos)
      value_error(path + ": line " + std::to_string(k) + " is not a result line");
  }
  Results results(static_cast<py::ssize_t>(lines.size()));
  Results::Out out = results.out();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const WrittenResultLine& l = lines[i];
    out.unsolved(i, l.pattern, l.all);
    if (l.used <= 0) continue;
    out.used[i] = l.used;
    out.solved[i] = true;
    out.fit[i] = l.fit;
    out.euler[3 * i] = l.phi1;
    out.euler[3 * i + 1] = l.Phi;
    out.euler[3 * i + 2] = l.phi2;
    double g[3][3];
    bunge_matrix(l.phi1, l.Phi, l.phi2, g);
    out.set_orientation(i, g);
  }
  return results;
}

py::array_t<double> misorientation(const py::handle& a, const py::handle& b,
                                   const Crystal* crystal) {
  const auto x = orientation_batch(a, "a");
  const auto y = orientation_batch(b, "b");
  if (x.size() != y.size() && x.size() != 1 && y.size() != 1)
    value_error("a and b: " + std::to_string(x.size()) + " and " + std::to_string(y.size()) +
                " orientations; expected equal counts or one of them 1");
  Crystal fallback;
  if (!crystal) {
    RunSettings unused;
    set_defaults(unused, fallback.model);
    crystal = &fallback;
  }
  const std::size_t n = x.size() == 1 ? y.size() : x.size();
  auto out = new_array<double>({static_cast<py::ssize_t>(n)});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = x[x.size() == 1 ? 0 : i];
    const auto& q = y[y.size() == 1 ? 0 : i];
    double g[3][3], h[3][3];
    bool finite = true;
    for (std::size_t k = 0; k < 9; ++k) {
      g[k / 3][k % 3] = p[k];
      h[k / 3][k % 3] = q[k];
      finite = finite && std::isfinite(p[k]) && std::isfinite(q[k]);
    }
    // An unsolved pattern (NaN) has no misorientation.
    out.mutable_at(static_cast<py::ssize_t>(i)) =
        finite ? misorientation_degrees(g, h, crystal->model) : kNaN;
  }
  return out;
}

py::array_t<double> euler_to_matrix(const py::handle& euler) {
  const py::array_t<double> a = real_array(euler, "euler");
  if (a.ndim() != 2 || a.shape(1) != 3)
    value_error("euler: expected shape (N, 3), got " + shape_text(a));
  const auto m = orientation_batch(a, "euler");
  auto out = new_array<double>({a.shape(0), 3, 3});
  std::copy_n(m.empty() ? nullptr : m[0].data(), 9 * m.size(), out.mutable_data());
  return out;
}

py::array_t<double> float_matrices(const Mat3* ops, int count) {
  auto out = new_array<double>({count, 3, 3});
  for (int k = 0; k < count; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.mutable_at(k, r, c) = ops[k](r, c);
  return out;
}

// Iteration over Results and Grains: one record at a time, made when asked for.
struct PatternIterator {
  std::function<py::object(std::size_t)> item;
  std::size_t count = 0, next = 0;
};

}  // namespace

}  // namespace pelorin::python

PYBIND11_MODULE(_pelorin, m) {
  using namespace pelorin;
  using namespace pelorin::python;
  using namespace pybind11::literals;
  // The docstrings carry the signatures (signed_doc) and come from the stub.
  py::options options;
  options.disable_function_signatures();
  m.doc() = stub_doc("");
  // All of them, for the names the package writes in Python.
  py::dict docs;
  for (const StubDoc& d : kStubDocs) docs[py::str(std::string(d.name))] = py::str(d.text);
  m.attr("_stub_docs") = docs;

  py::class_<PatternIterator>(m, "_PatternIterator")
      .def("__iter__", [](PatternIterator& it) -> PatternIterator& { return it; })
      .def("__next__", [](PatternIterator& it) {
        if (it.next >= it.count) throw py::stop_iteration();
        return it.item(it.next++);
      });

  py::class_<Crystal> crystalClass(m, "Crystal", stub_doc("Crystal"));
  def_init(crystalClass, py::init(&crystal_from_arrays), stub_doc("Crystal"),
           "basis"_a = py::none(), "families"_a = py::none(), "symmetry"_a = py::none());
  crystalClass
      .def_property_readonly(
          "basis",
          [](const Crystal& c) {
            auto a = new_array<double>({c.model.basisCount, 3});
            for (int i = 0; i < c.model.basisCount; ++i) {
              const Vec3& v = c.model.basis[static_cast<std::size_t>(i)];
              a.mutable_at(i, 0) = v.x, a.mutable_at(i, 1) = v.y;
              a.mutable_at(i, 2) = v.z;
            }
            return a;
          },
          stub_doc("Crystal.basis"))
      .def_property_readonly(
          "families",
          [](const Crystal& c) {
            const int n = std::max(c.model.basisCount, 0);
            auto a = new_array<long long>({c.model.familyCount, n});
            for (int k = 0; k < c.model.familyCount; ++k)
              for (int j = 0; j < n; ++j)
                a.mutable_at(k, j) =
                    c.model.millerIndices[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
            return a;
          },
          stub_doc("Crystal.families"))
      .def_property_readonly(
          "symmetry",
          [](const Crystal& c) {
            return float_matrices(c.model.symmetry.data(), c.model.symmetryCount);
          },
          stub_doc("Crystal.symmetry"))
      .def("__repr__", [](const Crystal& c) {
        return "Crystal(" + std::to_string(c.model.basisCount) + " basis vectors, " +
               std::to_string(c.model.familyCount) + " families, " +
               std::to_string(c.model.symmetryCount) + " symmetry operations)";
      });

  py::class_<Settings> settingsClass(m, "Settings", stub_doc("Settings"));
  def_init(settingsClass, py::init(&settings_from_values), stub_doc("Settings"), "strategy"_a = 2,
           "p1"_a = py::none(), "p2"_a = py::none(), "complete_pair_matching"_a = true,
           "grains_per_pattern"_a = py::none(), "indexed_vectors"_a = py::none(),
           "grain_tolerance"_a = py::none(), "maximum_index"_a = py::none(),
           "significance"_a = py::none(), "minimum_vectors"_a = py::none(),
           "maximum_vectors"_a = py::none());
  settingsClass
      .def_property_readonly(
          "strategy", [](const Settings& s) { return s.run.indexingStrategy; },
          stub_doc("Settings.strategy"))
      .def_property_readonly(
          "p1", [](const Settings& s) { return radians_to_degrees(s.run.p1); },
          stub_doc("Settings.p1"))
      .def_property_readonly(
          "p2", [](const Settings& s) { return radians_to_degrees(s.run.p2); },
          stub_doc("Settings.p2"))
      .def_property_readonly(
          "complete_pair_matching",
          [](const Settings& s) { return s.run.completePairMatching != 0; },
          stub_doc("Settings.complete_pair_matching"))
      .def_property_readonly(
          "number_of_patterns",
          [](const Settings& s) -> py::object {
            if (s.run.numberOfPatterns == RunSettings{}.numberOfPatterns) return py::none();
            return py::int_(s.run.numberOfPatterns);
          },
          stub_doc("Settings.number_of_patterns"))
      .def_property_readonly(
          "laue_mode", [](const Settings& s) { return s.run.laueMode; },
          stub_doc("Settings.laue_mode"))
      .def_property_readonly(
          "grains_per_pattern", [](const Settings& s) { return s.run.grainsPerPattern; },
          stub_doc("Settings.grains_per_pattern"))
      .def_property_readonly(
          "indexed_vectors", [](const Settings& s) { return s.run.indexedVectors; },
          stub_doc("Settings.indexed_vectors"))
      .def_property_readonly(
          "grain_tolerance", [](const Settings& s) { return s.run.grainTolerance; },
          stub_doc("Settings.grain_tolerance"))
      .def_property_readonly(
          "maximum_index", [](const Settings& s) { return s.run.maximumIndex; },
          stub_doc("Settings.maximum_index"))
      .def_property_readonly(
          "significance", [](const Settings& s) { return s.run.significance; },
          stub_doc("Settings.significance"))
      .def_property_readonly(
          "minimum_vectors", [](const Settings& s) { return s.run.minimumVectors; },
          stub_doc("Settings.minimum_vectors"))
      .def_property_readonly(
          "maximum_vectors", [](const Settings& s) { return grain_search_vectors(s.run); },
          stub_doc("Settings.maximum_vectors"))
      .def_property_readonly(
          "grain_search",
          [](const Settings& s) {
            return py::make_tuple(s.run.indexedVectors, s.run.grainTolerance, s.run.maximumIndex,
                                  s.run.significance, s.run.minimumVectors);
          },
          stub_doc("Settings.grain_search"))
      .def("__repr__", [](const Settings& s) { return settings_repr(s.run); });

  py::class_<Results> resultsClass(m, "Results", stub_doc("Results"));
  resultsClass.def_readonly("pattern", &Results::pattern, stub_doc("Results.pattern"))
      .def_readonly("euler", &Results::euler, stub_doc("Results.euler"))
      .def_readonly("matrices", &Results::matrices, stub_doc("Results.matrices"))
      .def_readonly("quaternions", &Results::quaternions, stub_doc("Results.quaternions"))
      .def_readonly("used", &Results::used, stub_doc("Results.used"))
      .def_readonly("available", &Results::available, stub_doc("Results.available"))
      .def_readonly("fit", &Results::fit, stub_doc("Results.fit"))
      .def_readonly("solved", &Results::solved, stub_doc("Results.solved"))
      .def("__repr__", [](const Results& r) {
        const bool* s = r.solved.data();
        const auto n = r.solved.size();
        return "Results(" + std::to_string(n) + " patterns, " +
               std::to_string(std::count(s, s + n, true)) + " solved)";
      });
  def(
      resultsClass, "__len__", [](const Results& r) { return r.pattern.shape(0); },
      stub_doc("Results.__len__"));
  def(
      resultsClass, "__getitem__",
      [](const Results& r, const py::object& index) { return r.select(pattern_range(index)); },
      stub_doc("Results.__getitem__"), "index"_a);
  def(
      resultsClass, "__iter__",
      [](const Results& r) {
        return PatternIterator{
            [r](std::size_t i) { return py::cast(r.row(static_cast<py::ssize_t>(i))); },
            static_cast<std::size_t>(r.pattern.shape(0))};
      },
      stub_doc("Results.__iter__"));

  py::class_<PyIndexer> indexerClass(m, "Indexer", stub_doc("Indexer"));
  def_init(
      indexerClass,
      py::init([](const Crystal* crystal, const Settings* settings, const py::object& threads) {
        return std::make_unique<PyIndexer>(crystal, settings, thread_count(threads));
      }),
      stub_doc("Indexer"), "crystal"_a = py::none(), "settings"_a = py::none(),
      "threads"_a = py::none());
  indexerClass.def_property_readonly("crystal", &PyIndexer::crystal, stub_doc("Indexer.crystal"))
      .def_property_readonly("settings", &PyIndexer::settings, stub_doc("Indexer.settings"))
      .def_property_readonly("threads", &PyIndexer::threads, stub_doc("Indexer.threads"));
  def(indexerClass, "index", &PyIndexer::index, stub_doc("Indexer.index"), "patterns"_a,
      "counts"_a = py::none(), "threads"_a = py::none());
  def(indexerClass, "index_grains", &PyIndexer::index_grains, stub_doc("Indexer.index_grains"),
      "patterns"_a, "counts"_a = py::none(), "threads"_a = py::none());

  py::class_<Grains> grainsClass(m, "Grains", stub_doc("Grains"));
  grainsClass.def_readonly("pattern", &Grains::pattern, stub_doc("Grains.pattern"))
      .def_readonly("grain", &Grains::grain, stub_doc("Grains.grain"))
      .def_readonly("euler", &Grains::euler, stub_doc("Grains.euler"))
      .def_readonly("matrices", &Grains::matrices, stub_doc("Grains.matrices"))
      .def_readonly("quaternions", &Grains::quaternions, stub_doc("Grains.quaternions"))
      .def_readonly("used", &Grains::used, stub_doc("Grains.used"))
      .def_readonly("available", &Grains::available, stub_doc("Grains.available"))
      .def_readonly("fit", &Grains::fit, stub_doc("Grains.fit"))
      .def_readonly("spot_pattern", &Grains::spotPattern, stub_doc("Grains.spot_pattern"))
      .def_readonly("spot_vector", &Grains::spotVector, stub_doc("Grains.spot_vector"))
      .def_readonly("spot_grain", &Grains::spotGrain, stub_doc("Grains.spot_grain"))
      .def_readonly("spot_hkl", &Grains::spotHkl, stub_doc("Grains.spot_hkl"))
      .def_property_readonly(
          "patterns",
          [](const Grains& g) {
            return py::module_::import("builtins").attr("range")(g.first, g.last + 1);
          },
          stub_doc("Grains.patterns"))
      .def("__repr__", [](const Grains& g) {
        return "Grains(" + std::to_string(g.pattern.shape(0)) + " grains, " +
               std::to_string(g.spotPattern.shape(0)) + " vectors)";
      });
  def(
      grainsClass, "__len__", [](const Grains& g) { return g.pattern.shape(0); },
      stub_doc("Grains.__len__"));
  def(
      grainsClass, "__getitem__",
      [](const Grains& g, const py::object& index) { return g.select(pattern_range(index)); },
      stub_doc("Grains.__getitem__"), "index"_a);
  def(
      grainsClass, "__iter__",
      [](const Grains& g) {
        auto part = g.by_pattern();
        return PatternIterator{[part](std::size_t p) { return py::cast(part(p)); },
                               static_cast<std::size_t>(std::max(g.last - g.first + 1, 0LL))};
      },
      stub_doc("Grains.__iter__"));

  def(
      m, "read_header",
      [](const py::object& file) {
        const std::string path = path_text(file);
        std::ifstream in = open_input(path);
        const auto [c, s] = header_from_stream(in, path, path);
        return py::make_tuple(c, s);
      },
      stub_doc("read_header"), "path"_a);
  def(
      m, "parse_header",
      [](const std::string& text, const std::string& name) {
        std::istringstream in(text + "\n_PatternData\n");
        const auto [c, s] = header_from_stream(in, name, "header");
        return py::make_tuple(c, s);
      },
      stub_doc("parse_header"), "text"_a, "name"_a = "<string>");
  def(m, "read_patterns", &read_patterns, stub_doc("read_patterns"), "path"_a);
  def(m, "read_results", &read_results, stub_doc("read_results"), "path"_a);
  def(m, "misorientation", &misorientation, stub_doc("misorientation"), "a"_a, "b"_a,
      "crystal"_a = py::none());
  def(m, "euler_to_matrix", &euler_to_matrix, stub_doc("euler_to_matrix"), "euler"_a);
  def(m, "available_cores", &available_cores, stub_doc("available_cores"));
  bind_detector(m);
  bind_maps(m);
}
