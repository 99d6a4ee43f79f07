// Chart kind curve_many_abscissa: series share one y axis, each with an x
// axis of its own (the first at the bottom, the others on top, pushed out).
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object plt = M["plt"];
    py::object serie_lst = element.attr("serie_lst");
    // subplots() returns (figure, axes), and item 1 is the axes that every series shares for its
    // y.
    py::object main_ax = plt.attr("subplots")()[py::int_(1)];
    self.attr("_current_ax1") = main_ax;

    py::list handles;
    long i = 0;
    py::object ax = main_ax;
    for (py::handle serie : serie_lst) {
        // Each series is drawn from its own frame, indexed by its own dates, not from the aligned
        // element.data.
        py::object df = vorm::last_row_per_date(serie.attr("df").attr("set_index")("date"));
        // The first series uses the main axes, and each later one gets a new twin sharing the y
        // axis, so after the loop ax is the last axes created.
        if (i > 0) ax = main_ax.attr("twiny")();
        py::object color = vorm::getitem(self.attr("chart_color"), py::int_(i));
        // After set_index, the series' value column is the frame's only column, so column 0 is its
        // label.
        py::object label = vorm::getitem(df.attr("columns"), py::int_(0));
        // The single line of each call is kept as a legend handle, so one legend covers every
        // axes.
        handles.append(vorm::unpack_one(ax.attr("plot")(df.attr("index"), df, py::arg("color") = color, py::arg("label") = label)));
        ax.attr("tick_params")(py::arg("axis") = "x", py::arg("colors") = color);
        // The second x axis keeps the top spine in its default place; from the third on, each
        // moves up by 0.1 of the axes height, so i=2 goes to 1.1 and i=3 to 1.2.
        if (i > 1)
            ax.attr("spines")["top"].attr("set_position")(py::make_tuple("axes", 1 + 0.1 * static_cast<double>(i - 1)));
        ++i;
    }

    // A chart made without options keeps no mapping: no options, default place.
    py::object param = element.attr("param");
    py::object loc = param.is_none() ? py::none() : param.attr("get")("legend_loc");
    // A missing or empty legend_loc also falls back to "best".
    if (!vorm::truthy(loc)) loc = py::str("best");
    // On the last axes, drawn after every line of every axes, so that the
    // ground of its texts (vorm::fit_to_plot) lies over every line.
    vorm::fit_to_plot(
        ax.attr("legend")(py::arg("handles") = handles, py::arg("loc") = loc, py::arg("frameon") = false,
                          py::arg("fontsize") = vorm::getitem(element.attr("config"), py::str("font_size_legend"))));
    return py::none();
}

py::object set_general(vorm::Args &a) {
    py::object self = a[0];
    py::object ax = vorm::axes_or_current(self, a[1]);
    vorm::subplots_adjust_from(M["plt"], self.attr("element").attr("config"));
    // The x label is cleared because the several x axes each show their own dates.
    ax.attr("set_xlabel")(py::none());
    self.attr("_set_datasource")(ax);
    return py::none();
}

py::object set_legend_position(vorm::Args &) { return py::none(); }

py::object set_xtick(vorm::Args &a) {
    // The rotation is still checked as an int even though no tick is changed.
    vorm::check_int(a[2], "rotation", true);
    return py::none();
}

}  // namespace

VORM_MODULE(curve_many_abscissa, m) {
    M.bind(m);
    m.doc() = "多X轴折线图: series on one y axis, each against an x axis of its own.";
    M.import("pandas", "pd");
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "ZECHART", "mpl", "plt"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplCurveManyAbscissa", {M["ZMPL"]}, "Drawing of the multi-x-axis chart.");
    z.method("_set_general", {"self", "ax: mpl.axes.Axes = None"},
             "Set the margins from element.config, clear the x label and add the data source.", set_general);
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Keep the legend where _plot put it.", set_legend_position);
    z.method("_set_xtick", {"self", "ax: mpl.axes.Axes = None", "rotation: int = None"},
             "Keep the date ticks matplotlib chose for each x axis.", set_xtick);
    z.method("_plot", {"self"},
             "Draw each series against its own dates (of a date listed twice its last row); the first on "
             "the main axes, every further one on a twin sharing the y axis, its x axis coloured like its "
             "line; the legend over every line, its texts on the plot's colour.",
             plot);
    py::object zmpl = z.make();

    // The data step is inherited from ChartCurveMany, and only the drawing is replaced.
    vorm::ClassBuilder c(M, "ChartCurveManyAbscissa", {M["ChartCurveMany"]}, "多X轴折线图");
    vorm::kind_attributes(c, "curve_many_abscissa", "多X轴折线图", "N", zmpl);
    c.make();
}
