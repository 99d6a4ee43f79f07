// Drawing steps shared by several chart-kind modules.
#pragma once
#include <pybind11/pybind11.h>

#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// plt.subplots_adjust(left=config["left"], right=..., top=..., bottom=...),
// the keys looked up in that order.
inline void subplots_adjust_from(py::handle plt, py::handle config) {
    py::object left = getitem(config, py::str("left"));
    py::object right = getitem(config, py::str("right"));
    py::object top = getitem(config, py::str("top"));
    py::object bottom = getitem(config, py::str("bottom"));
    plt.attr("subplots_adjust")(py::arg("left") = left, py::arg("right") = right, py::arg("top") = top,
                                py::arg("bottom") = bottom);
}

}  // namespace vorm
