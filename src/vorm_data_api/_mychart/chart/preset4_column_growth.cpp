// Chart kind preset4_column_growth: one series as bars, its year-on-year
// change in per cent as a line on a right axis.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle; the drawing lambda passes it to `subplots_axes`.
vorm::Module M;

}  // namespace

VORM_MODULE(preset4_column_growth, m) {
    M.bind(m);
    m.doc() = "Template 4: bars with the year-on-year change as a line on a right axis.";
    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("dateutil.relativedelta", {"relativedelta"});
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl", "plt"});
    // `ChartCurveSolo` is imported as the base of the chart class; template 1 uses `Chart` as its
    // base instead.
    M.from_import("vorm_data_api._mychart.chart.curve_solo", {"ChartCurveSolo"});

    // The drawing has the same shape as template 1, with the roles swapped: the value is drawn as
    // bars and the change as a line.
    py::object zmpl = vorm::chart::growth_zmpl_class(
        M, "ZmplPreset4ColumnGrowth", "Drawing of bars with their year-on-year change.", [](vorm::Args &a) -> py::object {
            py::object self = a[0];
            py::object data = self.attr("element").attr("data");
            py::object ax1 = vorm::chart::subplots_axes(M);
            py::object palette = self.attr("chart_color");
            // The bars take palette entry 0.
            ax1.attr("bar")(data.attr("index"), vorm::chart::column(data, "value"),
                            py::arg("color") = vorm::getitem(palette, py::int_(0)));
            py::object ax2 = ax1.attr("twinx")();
            // Palette entry 1 gives the change line a different colour from the bars, whereas
            // template 1 reuses entry 0.
            ax2.attr("plot")(data.attr("index"), vorm::chart::column(data, "yoy"),
                             py::arg("color") = vorm::getitem(palette, py::int_(1)), py::arg("label") = "yoy %:右轴");
            vorm::chart::hide_top_spine(ax2);
            self.attr("_current_ax1") = ax1;
            self.attr("_current_ax2") = ax2;
            return py::none();
        });

    vorm::ClassBuilder c(M, "ChartPreset4ColumnGrowth", {M["ChartCurveSolo"]},
                         "Template 4: bars with their year-on-year change.");
    // The extra "bar" argument is not passed by template 1.
    vorm::kind_attributes(c, "preset4_column_growth", "模板4:柱状图+右轴同比", "1", zmpl, "bar");
    // This is the same data step template 1 attaches, so the columns "value" and "yoy" are built
    // the same way.
    vorm::chart::growth_prepare_data_method(c, M);
    c.make();
}
