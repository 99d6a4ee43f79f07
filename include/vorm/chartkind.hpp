// Drawing steps shared by several chart-kind modules.
#pragma once
#include <pybind11/pybind11.h>

#include "klass.hpp"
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

// A hook's axes: the given ones, or the main axes when they test false.
inline py::object axes_or_current(py::handle self, py::handle ax) {
    return truthy(ax) ? py::reinterpret_borrow<py::object>(ax) : self.attr("_current_ax1");
}

// The class attributes of a kind's data class, in their declared order;
// `chart_type` ("bar") only for the kinds that set it.
inline void kind_attributes(ClassBuilder &c, const char *name, const char *desc, const char *num,
                            py::handle zmpl_class, const char *chart_type = nullptr) {
    c.attr("name", py::str(name));
    c.attr("desc", py::str(desc));
    c.attr("num", py::str(num));
    if (chart_type) c.attr("chart_type", py::str(chart_type));
    c.attr("zmpl_class", zmpl_class);
}

}  // namespace vorm
