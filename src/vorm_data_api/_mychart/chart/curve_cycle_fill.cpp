// Band seasonal chart kind: the earlier seasons as a min-max band, the most
// recent seasons as lines over it.
#include <vorm/chartkind.hpp>
#include <vorm/seasonal.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;
namespace ss = vorm::seasonal;

namespace {

vorm::Module M;

// Seasons drawn as lines unless the option season_line_num says otherwise.
constexpr long DEFAULT_LINE_NUM = 5;

// The options this kind cannot draw, refused before any series is fetched:
// those of the seasonal chart and a season_line_num that is no whole number
// of 1 or more.
py::object check_param(vorm::Args &a) {
    M["ChartCurveCycle"].attr("_check_param")(a[0]);
    ss::line_num(a[0], DEFAULT_LINE_NUM);
    return py::none();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object param = element.attr("param");
    py::object k = ss::line_num(param, DEFAULT_LINE_NUM);

    py::object data = element.attr("data");
    py::object labels = data.attr("columns");
    Py_ssize_t n = vorm::len(labels);
    py::object ax = vorm::getitem(M["plt"].attr("subplots")(), py::int_(1));
    py::object palette = self.attr("chart_color");

    // Band over all columns but the last.
    py::object band = vorm::getitem(data.attr("iloc"), py::make_tuple(ss::all(), py::slice(0, n - 1, 1)));
    py::dict axis;
    axis["axis"] = py::int_(1);
    py::dict kw;
    kw["y1"] = band.attr("max")(**axis);
    kw["y2"] = band.attr("min")(**axis);
    kw["facecolor"] = vorm::getitem(palette, py::int_(1));
    kw["alpha"] = py::float_(0.2);
    // With one column the band is empty and stays out of the legend.
    kw["label"] = n >= 2 ? py::str(vorm::to_string(vorm::getitem(labels, py::int_(0))) + "-" +
                                   vorm::to_string(vorm::getitem(labels, py::int_(n - 2))))
                         : py::str("_nolegend_");
    py::object rows = data.attr("index");
    ax.attr("fill_between")(rows, **kw);
    vorm::set_xlim_span(ax, vorm::getitem(rows, py::int_(0)), vorm::getitem(rows, py::int_(-1)));

    // The last m seasons as lines; m of 0 or less selects none.
    py::object m = vorm::builtin("min")(k, py::int_(n));
    Py_ssize_t lines_from = vorm::compare(m, py::int_(0), Py_GT) ? n - m.cast<Py_ssize_t>() : n;
    py::object lines =
        vorm::getitem(data.attr("iloc"), py::make_tuple(ss::all(), py::slice(lines_from, n, 1)));
    py::dict line_kw;
    line_kw["color"] = ss::slice(ss::slice(palette, py::none(), m), py::none(), py::none(), py::int_(-1));
    line_kw["ax"] = ax;
    lines.attr("plot")(**line_kw);

    self.attr("_current_ax1") = ax;
    return py::none();
}

}  // namespace

VORM_MODULE(curve_cycle_fill, m) {
    M.bind(m);
    m.doc() = "Band seasonal chart: earlier seasons as a min-max band, recent seasons as lines.";

    M.import("matplotlib.pyplot", "plt");
    M.from_import("vorm_data_api._mychart.chart.curve_cycle", {"ChartCurveCycle", "ZmplCurveCycle"});

    vorm::ClassBuilder zmpl(M, "ZmplCurveCycleFill", {M["ZmplCurveCycle"]}, "Drawing of the band seasonal chart.");
    zmpl.method("_plot", {"self"},
                "Shade the band between the row-wise maximum and minimum of all seasons but the last, "
                "then draw the last season_line_num seasons (5 by default) as lines.",
                plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartCurveCycleFill", {M["ChartCurveCycle"]},
                             "Band seasonal chart: the seasonal data step, drawn as a band with recent lines.");
    chart.attr("num", py::str("1"));
    chart.attr("desc", py::str("季节性图（面积）"));
    chart.attr("name", py::str("curve_cycle_fill"));
    chart.attr("is_season", py::bool_(true));
    chart.attr("zmpl_class", zmpl_class);
    chart.staticmethod("_check_param", {"param: dict"},
                       "Refuse the options the kind cannot draw: those of the seasonal chart and a season_line_num "
                       "that is no whole number of 1 or more.",
                       check_param);
    chart.make();
}
