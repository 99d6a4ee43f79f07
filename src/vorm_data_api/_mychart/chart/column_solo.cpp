// Chart kind column_solo: one series as vertical bars, without a legend, on
// the single-line kind's data step.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

}  // namespace

VORM_MODULE(column_solo, m) {
    M.bind(m);
    m.doc() = "Single bar chart: one series as bars.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl", "strategy_xtick_label_cut"});
    M.from_import("vorm_data_api._mychart.chart.curve_solo", {"ChartCurveSolo"});

    vorm::ClassBuilder z(M, "ZmplColumnSolo", {M["ZMPL"]}, "Drawing of the single bar chart.");
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Remove the legend of `ax` (by default the main axes): the bars go without one.",
             [](vorm::Args &a) -> py::object {
                 py::object ax = vorm::axes_or_current(a[0], a[1]);
                 py::object legend = ax.attr("legend_");
                 if (vorm::truthy(legend)) legend.attr("remove")();
                 return py::none();
             });
    z.method("_plot", {"self"}, "Draw the series as bars at the positions 0 to n-1, with a unit of room either side.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::object element = self.attr("element");
                 py::object data = element.attr("data");
                 py::dict options;
                 options["color"] = self.attr("chart_color");
                 // When the base's `_set_xtick` relabels the axis afterwards, pandas
                 // gets only the positions it will show instead of a tick and label
                 // per bar (the finished picture is the same).
                 if (py::type::of(self).attr("_set_xtick").is(M["ZMPL"].attr("_set_xtick"))) {
                     py::object cut = vorm::xtick_cut(element, M["strategy_xtick_label_cut"]);
                     if (!cut.is_none()) options["xticks"] = vorm::getitem(cut, py::int_(0));
                 }
                 py::object ax = data.attr("plot").attr("bar")(**options);
                 py::list limits;
                 limits.append(py::int_(-1));
                 limits.append(data.attr("shape")[py::int_(0)]);
                 ax.attr("set_xlim")(limits);
                 self.attr("_current_ax1") = ax;
                 return py::none();
             });
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartColumnSolo", {M["ChartCurveSolo"]}, "Single bar chart.");
    vorm::kind_attributes(c, "column_solo", "单柱状图", "1", zmpl, "bar");
    c.make();
}
