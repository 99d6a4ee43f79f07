// Chart kind preset2_pair_gapfill: the first two series as lines, their
// spread (first minus second) as an area against zero on a right axis.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle; `prepare_data` reaches the parent class `ChartCurveMany` through it.
vorm::Module M;

}  // namespace

VORM_MODULE(preset2_pair_gapfill, m) {
    M.bind(m);
    m.doc() = "Template 2: two lines with their spread as an area on a right axis.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplPreset2PairGapfill", {M["ZMPL"]}, "Drawing of two lines with their spread as an area.");
    // Returns None without touching any axes, so the legend left by `_plot` is not replaced.
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Keep the legend that `_plot` builds for both axes.", [](vorm::Args &) -> py::object { return py::none(); });
    z.method("_plot", {"self"}, "Draw the first two columns as lines and the spread as an area on a right axis.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 // `pair_plot` hands the lambda the right axis and the data; the lambda only adds
                 // the spread. `self` is captured by reference and outlives the call.
                 vorm::chart::pair_plot(self, [&self](py::handle ax2, py::handle data) {
                     py::object colour =
                         vorm::chart::with_alpha(vorm::getitem(self.attr("chart_color"), py::int_(2)), 0.3);
                     // The area runs between the spread and 0: above zero where the first series
                     // is higher than the second.
                     ax2.attr("fill_between")(data.attr("index"), vorm::chart::column(data, "spread"), 0,
                                              py::arg("color") = colour, py::arg("label") = "spread");
                 });
                 return py::none();
             });
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartPreset2PairGapfill", {M["ChartCurveMany"]},
                         "Template 2: two lines with their spread.");
    vorm::kind_attributes(c, "preset2_pair_gapfill", "模板2:双折线+右轴面积差值", "2", zmpl);
    c.method("prepare_data", {"self"},
             "Merge the series as the multi-line chart does (a repeated label gets a suffix) and add \"spread\", "
             "first minus second.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 // The parent's data step is called explicitly through the class, with self passed
                 // as its argument.
                 M["ChartCurveMany"].attr("prepare_data")(self);
                 // Labels are made unique before columns are picked by label: in pandas, a
                 // repeated label would select a frame rather than one column.
                 vorm::chart::unique_column_labels(self);
                 py::object data = self.attr("element").attr("data");
                 py::object columns = data.attr("columns");
                 // Column 0 minus column 1; for example 5.0 and 3.2 give 1.8. "spread" is set
                 // after the two are read, so it is never one of the first two columns. With fewer
                 // than two columns, indexing position 1 raises.
                 vorm::setitem(data, py::str("spread"),
                               vorm::sub(vorm::getitem(data, vorm::getitem(columns, py::int_(0))),
                                         vorm::getitem(data, vorm::getitem(columns, py::int_(1)))));
                 return py::none();
             });
    c.make();
}
