// Chart kind column_many_cluster: the series as grouped bars, one group per
// date, on the multi-line kind's data step.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Builds a Python module with two classes for the grouped bar chart kind. ZmplColumnManyCluster
// subclasses ZMPL, and its _plot draws one bar per data column at every row's tick.
// ChartColumnManyCluster subclasses ChartCurveMany, ties itself to that drawing class through
// kind_attributes, and takes its data step from many_prepare_data_method. M must be bound before
// the imports, and the drawing class must be made first because the chart class's attributes refer
// to it.
vorm::Module M;

// Returns [i * step for i in range(n)] using Python arithmetic; n of zero gives an empty list.
py::list scaled(Py_ssize_t n, py::handle step) {
    py::list out;
    for (Py_ssize_t i = 0; i < n; ++i) out.append(vorm::mul(py::int_(i), step));
    return out;
}

// [x + offset for x in xs], in Python arithmetic
py::list shifted(const py::list &xs, py::handle offset, bool subtract) {
    py::list out;
    for (py::handle x : xs) out.append(subtract ? vorm::sub(x, offset) : vorm::add(x, offset));
    return out;
}

}  // namespace

VORM_MODULE(column_many_cluster, m) {
    M.bind(m);
    m.doc() = "Grouped bar chart: one group of bars per date, one bar per series.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "plt"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplColumnManyCluster", {M["ZMPL"]}, "Drawing of the grouped bar chart.");
    z.method("_plot", {"self", "tick_step=1", "group_gap=0.2", "bar_gap=0"},
             "Draw one group of bars per row, centred on the row's tick, one bar per column in palette order.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0], tick_step = a[1], group_gap = a[2], bar_gap = a[3];
                 // The axes are stored on self because every bar call below goes through
                 // self._current_ax1.
                 self.attr("_current_ax1") = vorm::chart::subplots_axes(M);
                 py::object data = self.attr("element").attr("data");
                 py::list ticks = scaled(vorm::len(data), tick_step);
                 py::object group_num = data.attr("shape")[py::int_(1)];
                 py::object group_width = vorm::sub(tick_step, group_gap);
                 py::object bar_span = vorm::truediv(group_width, group_num);
                 py::object bar_width = vorm::sub(bar_span, bar_gap);
                 py::list baseline_x =
                     shifted(ticks, vorm::truediv(vorm::sub(group_width, bar_span), py::int_(2)), true);
                 py::object columns = data.attr("columns");
                 py::object palette = self.attr("chart_color");
                 Py_ssize_t k = 0;
                 for (py::handle col : columns) {
                     py::list bar_pos = shifted(baseline_x, vorm::mul(py::int_(k), bar_span), false);
                     // Column k takes palette entry k, so chart_color needs at least one entry per
                     // column.
                     self.attr("_current_ax1").attr("bar")(bar_pos, vorm::getitem(data, col), bar_width,
                                                           py::arg("color") = vorm::getitem(palette, py::int_(k)),
                                                           py::arg("label") = vorm::getitem(columns, py::int_(k)));
                     ++k;
                 }
                 return py::none();
             });
    // Made here because the chart class below receives it as its drawing class.
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartColumnManyCluster", {M["ChartCurveMany"]}, "Grouped bar chart.");
    vorm::kind_attributes(c, "column_many_cluster", "多组柱状图", "N", zmpl, "bar");
    vorm::chart::many_prepare_data_method(c, M);
    c.make();
}
