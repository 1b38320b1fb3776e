// Definitions of the module's functions and methods with docstrings that carry
// their signatures, as CPython reads them for inspect.signature, help() and Jupyter.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace pelorin::python {

namespace py = pybind11;

// A docstring as CPython reads a signature from it for inspect.signature,
// help() and Jupyter: "name(self, a, b=None)\n--\n\n" before the text. The
// parameters are the py::arg values the function is defined with.
inline std::string parameter(const py::arg& a) { return a.name; }
inline std::string parameter(const py::arg_v& a) {
  return std::string(a.name) + "=" + py::repr(a.value).cast<std::string>();
}

template <typename... Args>
std::string signed_doc(const char* name, bool method, const char* doc, const Args&... args) {
  std::string list = method ? "self" : "";
  ((list += (list.empty() ? "" : ", ") + parameter(args)), ...);
  return std::string(name) + "(" + list + ")\n--\n\n" + doc;
}

template <typename Func, typename... Args>
void def(py::module_& m, const char* name, Func&& f, const char* doc, const Args&... args) {
  m.def(name, std::forward<Func>(f), signed_doc(name, false, doc, args...).c_str(), args...);
}

template <typename Class, typename Func, typename... Args>
void def(Class& c, const char* name, Func&& f, const char* doc, const Args&... args) {
  c.def(name, std::forward<Func>(f), signed_doc(name, true, doc, args...).c_str(), args...);
}

template <typename Class, typename Init, typename... Args>
void def_init(Class& c, Init&& init, const char* doc, const Args&... args) {
  c.def(std::forward<Init>(init), signed_doc("__init__", true, doc, args...).c_str(), args...);
}

}  // namespace pelorin::python
