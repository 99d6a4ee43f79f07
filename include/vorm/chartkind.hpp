// Drawing steps shared by several chart-kind modules.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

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

// The x positions and labels the drawing base's `_set_xtick` gives the axes:
// `cut(element.index, first info)` as a pair, or None under the option
// skip_set_xtick or without an index.
inline py::object xtick_cut(py::handle element, py::handle cut) {
    py::object param = element.attr("param");
    if (truthy(param) && contains(param, py::str("skip_set_xtick"))) return py::none();
    py::object index = element.attr("index");
    if (index.is_none()) return py::none();
    py::object info = element.attr("info");
    py::object first_info = truthy(info) ? getitem(info, py::int_(0)) : py::none();
    py::tuple pair = checked(PySequence_Tuple(py::reinterpret_borrow<py::object>(cut)(index, first_info).ptr()));
    if (PyTuple_GET_SIZE(pair.ptr()) != 2)
        raise_value_error("expected 2 values to unpack (got " + std::to_string(PyTuple_GET_SIZE(pair.ptr())) + ")");
    return pair;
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

// A line whose only point is one observation joins no segment and would
// show nothing: every line of the figure's axes with exactly one point that
// has finite coordinates, and no marker of its own, gets the marker "_" (a
// short dash in the line's colour) at that point. Lines of two or more
// finite points are left as they are.
inline void mark_lone_points(py::handle figure) {
    py::object np = py::module_::import("numpy");
    py::object isfinite = np.attr("isfinite");
    for (py::handle ax : figure.attr("axes")) {
        for (py::handle line : ax.attr("lines")) {
            std::string marker = to_string(line.attr("get_marker")());
            if (!(marker.empty() || marker == "None" || marker == " ")) continue;
            py::object finite = isfinite(line.attr("get_xydata")()).attr("all")(py::arg("axis") = 1);
            if (py::cast<long>(finite.attr("sum")()) == 1) line.attr("set_marker")("_");
        }
    }
}

}  // namespace vorm

namespace vorm {

// The general step of the table kinds: the margins of `element.config`, then
// the data-source note on the hook's axes.
inline void margins_and_datasource(py::handle plt, py::handle self, py::handle ax) {
    py::object axes = axes_or_current(self, ax);
    subplots_adjust_from(plt, self.attr("element").attr("config"));
    self.attr("_set_datasource")(axes);
}

// plt.table of `element.data` (rows as lists, its columns as headers) with
// `element.index` as row labels, all centred, font size 10, rows doubled in height.
inline py::object draw_frame_table(py::handle plt, py::handle element) {
    py::object data = element.attr("data");
    py::object table = plt.attr("table")(
        py::arg("cellText") = data.attr("values").attr("tolist")(), py::arg("colLabels") = data.attr("columns"),
        py::arg("rowLabels") = element.attr("index"), py::arg("loc") = "center", py::arg("cellLoc") = "center",
        py::arg("rowLoc") = "center");
    table.attr("auto_set_font_size")(false);
    table.attr("set_fontsize")(10);
    // Column widths are left as they are: the headers are texts, and matplotlib
    // sizes columns only by position.
    table.attr("scale")(1, 2);
    return table;
}

// ax.set_xlim(first, last). A span of one point (first equal to last, a table
// of one row) gets the limits that matplotlib widens it to (the units taken
// from the values, then the x axis' major locator's `nonsingular`), set
// without matplotlib's warning about identical limits.
inline void set_xlim_span(py::handle ax, py::handle first, py::handle last) {
    if (!eq(first, last)) {
        ax.attr("set_xlim")(first, last);
        return;
    }
    py::object axis = ax.attr("xaxis");
    if (!truthy(axis.attr("have_units")())) axis.attr("update_units")(py::make_tuple(first, last));
    py::object low = axis.attr("convert_units")(first);
    py::object high = axis.attr("convert_units")(last);
    py::tuple limits = axis.attr("get_major_locator")().attr("nonsingular")(low, high);
    ax.attr("set_xlim")(limits[0], limits[1]);
}

}  // namespace vorm
