// Chart kind preset5_curve_column: every series but the last as lines, the
// last as bars on a right axis, one legend for both axes above the plot.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

// Lines, the bars of the last series on a right axis, the mark of lone
// points, the two-axis legend, the general step, the x labels and the picture.
void draw(py::handle self) {
    py::object data = self.attr("element").attr("data");
    py::object columns = data.attr("columns");
    py::object bar_label = vorm::getitem(columns, py::int_(-1));
    py::object lines = vorm::getitem(data, vorm::chart::slice(columns, py::none(), py::int_(-1)));
    py::object ax1 = lines.attr("plot")(py::arg("color") = self.attr("chart_color"));
    self.attr("_current_ax1") = ax1;
    py::object ax2 = ax1.attr("twinx")();
    py::object palette = self.attr("chart_color");
    ax2.attr("bar")(data.attr("index"), vorm::getitem(data, bar_label),
                    py::arg("color") = vorm::getitem(palette, py::int_(-1)), py::arg("label") = bar_label,
                    py::arg("align") = "center", py::arg("alpha") = 0.5);
    vorm::chart::hide_top_spine(ax2);
    self.attr("_mark_lone_points")();
    py::dict options;
    options["loc"] = "upper center";
    options["frameon"] = false;
    options["bbox_to_anchor"] = py::make_tuple(0.5, 1.12);
    options["fontsize"] =
        vorm::getitem(self.attr("element").attr("config"), py::str("font_size_legend"));
    vorm::chart::twin_legend(ax1, ax2, options);
    vorm::fit_above_plot(ax1.attr("get_legend")());
    self.attr("_set_general")();
    self.attr("_set_xtick")();
    self.attr("_save_base64")();
}

}  // namespace

VORM_MODULE(preset5_curve_column, m) {
    M.bind(m);
    m.doc() = "Template 5: lines with the last series as bars on a right axis.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplPreset5CurveColumn", {M["ZMPL"]}, "Drawing of lines with bars on a right axis.");
    z.method("plot", {"self"},
             "Draw the lines, the bars of the last series on a right axis, the mark of lone points, the legend, "
             "and save, all under the lock.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 vorm::with(self.attr("_lock"), [&] { draw(self); });
                 return py::none();
             });
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartPreset5CurveColumn", {M["ChartCurveMany"]}, "Template 5: lines with bars.");
    vorm::kind_attributes(c, "preset5_curve_column", "模板5:折线图+右轴柱状", "N", zmpl);
    vorm::chart::many_prepare_data_method(c, M);
    c.make();
}
