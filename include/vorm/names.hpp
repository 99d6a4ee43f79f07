// Repeated names made unique: the rule of the grammar's series names, shared
// with the chart kinds that label columns by series.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// `name` when `taken` does not hold it, else the first free of name + "_0",
// "_1", ... "_29"; the answer joins `taken`. When all 30 are taken, `name`
// itself comes back and `taken` stays as it is.
inline py::object unique_name(py::set &taken, py::handle name) {
    if (!contains(taken, name)) {
        taken.add(name);
        return py::reinterpret_borrow<py::object>(name);
    }
    for (int v = 0; v < 30; ++v) {
        py::object candidate = add(add(name, py::str("_")), py::str(std::to_string(v)));
        if (!contains(taken, candidate)) {
            taken.add(candidate);
            return candidate;
        }
    }
    return py::reinterpret_borrow<py::object>(name);
}

}  // namespace vorm
