// Chart kind preset3_pair_gapcolumn: the first two series as lines, their
// spread as bars on a right axis; the data step is template 2's.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle; the chart class takes its base class from it.
vorm::Module M;

}  // namespace

VORM_MODULE(preset3_pair_gapcolumn, m) {
    M.bind(m);
    m.doc() = "Template 3: two lines with their spread as bars on a right axis.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl"});
    // Template 2 is imported as the base class, so its data step with the "spread" column is
    // inherited here.
    M.from_import("vorm_data_api._mychart.chart.preset2_pair_gapfill", {"ChartPreset2PairGapfill"});

    vorm::ClassBuilder z(M, "ZmplPreset3PairGapcolumn", {M["ZMPL"]}, "Drawing of two lines with their spread as bars.");
    // Returns None without touching any axes, so the legend left by `_plot` stays.
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Keep the legend that `_plot` builds for both axes.", [](vorm::Args &) -> py::object { return py::none(); });
    z.method("_plot", {"self"}, "Draw the first two columns as lines and the spread as bars on a right axis.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 vorm::chart::pair_plot(self, [&self](py::handle ax2, py::handle data) {
                     // The x values come from `element.data`'s index, and the spread from the data
                     // `pair_plot` hands over. Alpha 0.5 lets the lines show through the bars.
                     ax2.attr("bar")(self.attr("element").attr("data").attr("index"),
                                     vorm::chart::column(data, "spread"),
                                     py::arg("color") = vorm::getitem(self.attr("chart_color"), py::int_(2)),
                                     py::arg("label") = "spread", py::arg("align") = "center", py::arg("alpha") = 0.5);
                 });
                 return py::none();
             });
    py::object zmpl = z.make();

    // Only the drawing differs from template 2; `prepare_data` is inherited unchanged.
    vorm::ClassBuilder c(M, "ChartPreset3PairGapcolumn", {M["ChartPreset2PairGapfill"]},
                         "Template 3: two lines with their spread as bars.");
    // The fourth argument is "2", the same value template 2 passes.
    vorm::kind_attributes(c, "preset3_pair_gapcolumn", "模板3:折线图+右轴柱状差值", "2", zmpl);
    c.make();
}
