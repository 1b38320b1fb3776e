// Python bindings of the pictures of results: IPF colours and pole-figure points, through
// the same code as pelorin-map.
#pragma once

#include <pybind11/pybind11.h>

namespace pelorin::python {

// Adds ipf_colors and pole_figure_xy to the module.
void bind_maps(pybind11::module_& m);

}  // namespace pelorin::python
