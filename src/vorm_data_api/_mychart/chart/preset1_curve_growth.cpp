// Chart kind preset1_curve_growth: one series as a line, its year-on-year
// change in per cent as an area against zero on a right axis.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle; the drawing lambda passes it to `subplots_axes`, so the imports below must be
// done before the first drawing.
vorm::Module M;

}  // namespace

VORM_MODULE(preset1_curve_growth, m) {
    M.bind(m);
    m.doc() = "Template 1: a line with its year-on-year change as an area on a right axis.";
    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("dateutil.relativedelta", {"relativedelta"});
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "mpl", "plt"});

    py::object zmpl = vorm::chart::growth_zmpl_class(
        M, "ZmplPreset1CurveGrowth", "Drawing of a line with its year-on-year change.", [](vorm::Args &a) -> py::object {
            py::object self = a[0];
            py::object ax1 = vorm::chart::subplots_axes(M);
            py::object data = self.attr("element").attr("data");
            py::object x = data.attr("index");
            py::object palette = self.attr("chart_color");
            // The columns "value" and "yoy" must be in `element.data` when drawing runs; the chart
            // class gets its data step from `growth_prepare_data_method` below.
            ax1.attr("plot")(x, vorm::chart::column(data, "value"),
                             py::arg("color") = vorm::getitem(palette, py::int_(0)));
            // `twinx` shares the x axis but gives the per-cent change its own y scale, so it is
            // not flattened against the level of the series.
            py::object ax2 = ax1.attr("twinx")();
            // Palette entry 0 at alpha 0.3 ties the area to the line of the same series; filling
            // down to 0 shows a rise above zero and a fall below it.
            ax2.attr("fill_between")(x, vorm::chart::column(data, "yoy"), 0,
                                     py::arg("color") =
                                         vorm::chart::with_alpha(vorm::getitem(palette, py::int_(0)), 0.3),
                                     py::arg("label") = "yoy %:右轴");
            vorm::chart::hide_top_spine(ax2);
            // Both axes are stored on self so that other methods of the drawing class can reach
            // them after this lambda returns.
            self.attr("_current_ax1") = ax1;
            self.attr("_current_ax2") = ax2;
            return py::none();
        });

    vorm::ClassBuilder c(M, "ChartPreset1CurveGrowth", {M["Chart"]}, "Template 1: a line with its year-on-year change.");
    vorm::kind_attributes(c, "preset1_curve_growth", "模板1:折线图+右轴同比", "1", zmpl);
    vorm::chart::growth_prepare_data_method(c, M);
    c.make();
}
