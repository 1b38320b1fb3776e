// Python bindings of the pictures of results: IPF colours and pole-figure points, through
// the same code as pelorin-map; their documentation is the stub's.
#include "maps.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <vector>

#include "arrays.hpp"
#include "common/run_settings.hpp"
#include "companion/ipf_key.hpp"
#include "companion/pole_figure.hpp"
#include "input/header_reader.hpp"
#include "signed_doc.hpp"
#include "stub_docs.hpp"

namespace pelorin::python {

namespace {

// The crystal model of a pelorin.Crystal (None: the default cubic crystal), from its basis,
// families and symmetry as the object shows them.
CrystalModel crystal_model(const py::object& crystal) {
  CrystalModel c;
  RunSettings settings;
  set_defaults(settings, c);
  if (crystal.is_none()) return c;
  const py::array_t<double> basis = real_array(crystal.attr("basis"), "crystal.basis");
  const py::array_t<double> symmetry = real_array(crystal.attr("symmetry"), "crystal.symmetry");
  const py::array_t<long long> families =
      integer_array(crystal.attr("families"), "crystal.families");
  if (basis.ndim() != 2 || basis.shape(1) != 3 || basis.shape(0) > kMaxBasis ||
      symmetry.ndim() != 3 || symmetry.shape(0) > kMaxSymmetry || families.ndim() != 2 ||
      families.shape(0) > kMaxFamilies || families.shape(1) != basis.shape(0))
    type_error("crystal: expected a pelorin.Crystal");
  c.basisCount = static_cast<int>(basis.shape(0));
  for (int i = 0; i < c.basisCount; ++i)
    c.basis[static_cast<std::size_t>(i)] = {static_cast<float>(basis.at(i, 0)),
                                            static_cast<float>(basis.at(i, 1)),
                                            static_cast<float>(basis.at(i, 2))};
  c.familyCount = static_cast<int>(families.shape(0));
  for (int k = 0; k < c.familyCount; ++k)
    for (int j = 0; j < c.basisCount; ++j)
      c.millerIndices[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] =
          static_cast<int>(families.at(k, j));
  c.symmetryCount = static_cast<int>(symmetry.shape(0));
  for (int s = 0; s < c.symmetryCount; ++s)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        c.symmetry[static_cast<std::size_t>(s)](i, j) = static_cast<float>(symmetry.at(s, i, j));
  return c;
}

// The unit sample direction of "x", "y", "z" or three numbers.
Vec3d sample_direction(const py::object& direction) {
  if (py::isinstance<py::str>(direction)) {
    const std::string d = direction.cast<std::string>();
    if (d == "x") return {1, 0, 0};
    if (d == "y") return {0, 1, 0};
    if (d == "z") return {0, 0, 1};
    value_error("direction: expected 'x', 'y', 'z' or three numbers, got '" + d + "'");
  }
  const py::array_t<double> a = real_array(direction, "direction");
  if (a.ndim() != 1 || a.shape(0) != 3)
    value_error("direction: expected 'x', 'y', 'z' or three numbers, got shape " + shape_text(a));
  const Vec3d v{a.at(0), a.at(1), a.at(2)};
  if (!(norm(v) > 0.0) || !std::isfinite(norm(v)))
    value_error("direction: a finite direction of non-zero length is needed");
  return unit(v);
}

bool finite(const std::array<double, 9>& g) {
  for (double x : g)
    if (!std::isfinite(x)) return false;
  return true;
}

py::array_t<double> ipf_colors(const py::handle& orientations, const py::object& crystal,
                               const py::object& direction) {
  const auto batch = orientation_batch(orientations, "orientations");
  const CrystalModel model = crystal_model(crystal);
  const Vec3d d = sample_direction(direction);
  IpfKey key;
  std::string error;
  if (!make_ipf_key(model, key, error)) value_error("crystal: " + error);
  py::array_t<double> out({static_cast<py::ssize_t>(batch.size()), py::ssize_t{3}});
  double* o = out.mutable_data();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& g = batch[i];
    if (!finite(g)) {
      o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = kNaN;
      continue;
    }
    // The crystal direction along d: g d.
    const Vec3d v{g[0] * d[0] + g[1] * d[1] + g[2] * d[2], g[3] * d[0] + g[4] * d[1] + g[5] * d[2],
                  g[6] * d[0] + g[7] * d[1] + g[8] * d[2]};
    const Rgb c = ipf_colour(key, v);
    o[3 * i] = c[0], o[3 * i + 1] = c[1], o[3 * i + 2] = c[2];
  }
  return out;
}

py::array_t<double> pole_figure_xy(const py::handle& orientations, const py::handle& family,
                                   const py::object& crystal) {
  const auto batch = orientation_batch(orientations, "orientations");
  const CrystalModel model = crystal_model(crystal);
  const py::array_t<long long> f = integer_array(family, "family");
  if (f.ndim() != 1)
    value_error("family: expected one index per basis vector, got shape " + shape_text(f));
  std::vector<int> indices;
  for (py::ssize_t k = 0; k < f.shape(0); ++k) indices.push_back(static_cast<int>(f.at(k)));
  std::vector<Vec3d> normals;
  std::string error;
  if (!family_normals(model, indices, normals, error)) value_error("family: " + error);
  const auto n = static_cast<py::ssize_t>(batch.size());
  const auto m = static_cast<py::ssize_t>(normals.size());
  py::array_t<double> out({n, m, py::ssize_t{2}});
  double* o = out.mutable_data();
  std::vector<Point2> poles;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& g = batch[i];
    poles.clear();
    if (finite(g)) {
      const double rows[3][3] = {{g[0], g[1], g[2]}, {g[3], g[4], g[5]}, {g[6], g[7], g[8]}};
      add_poles(rows, normals, poles);
    } else {
      poles.assign(normals.size(), {kNaN, kNaN});
    }
    for (std::size_t k = 0; k < poles.size(); ++k) {
      o[2 * (i * normals.size() + k)] = poles[k][0];
      o[2 * (i * normals.size() + k) + 1] = poles[k][1];
    }
  }
  return out;
}

}  // namespace

void bind_maps(py::module_& m) {
  using namespace pybind11::literals;
  def(m, "ipf_colors", &ipf_colors, stub_doc("ipf_colors"), "orientations"_a,
      "crystal"_a = py::none(), "direction"_a = "z");
  def(m, "pole_figure_xy", &pole_figure_xy, stub_doc("pole_figure_xy"), "orientations"_a,
      "family"_a, "crystal"_a = py::none());
}

}  // namespace pelorin::python
