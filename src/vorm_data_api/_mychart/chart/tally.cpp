// Chart kind tally: the frequency distribution of one series, with its
// latest value marked and that value's quantile in the legend.
#include <vorm/chartkind.hpp>
#include <vorm/no_value.hpp>
#include <vorm/vorm.hpp>

#include <algorithm>
#include <cmath>

namespace py = pybind11;

namespace {

vorm::Module M;

py::str ymd(py::handle date) { return date.attr("strftime")("%Y%m%d"); }

// Most bins a frequency chart draws: 1000, and never more than one per pixel
// of its figure's width in the saved picture (300 dpi; 1920 pixels for the
// default 6.4-inch figure). Each bin is a bar to draw.
constexpr Py_ssize_t MAX_BINS = 1000;
constexpr double PICTURE_DPI = 300;

// The legend's font size once adjusted by an option: at least this and at
// most that (a larger font costs memory and time without bound).
constexpr int LEGEND_FONT_MIN = 6, LEGEND_FONT_MAX = 72;

double real(py::handle number) { return py::cast<double>(vorm::builtin("float")(number)); }

// The `bins` of the frequency bars: "fd" (the Freedman-Diaconis count, as
// numpy computes it) while that count stays within `cap`, else `cap` equal
// bins: one outlier on a narrow series asks the rule for millions of bins.
// Series the rule refuses (no values, not numbers) keep "fd" and its error.

py::object bins(py::handle values, Py_ssize_t cap) {
    py::object np = M["np"];
    py::object x = values.attr("dropna")().attr("to_numpy")();
    Py_ssize_t n = vorm::len(x);
    if (n == 0 || !vorm::truthy(np.attr("issubdtype")(x.attr("dtype"), np.attr("number"))) ||
        !vorm::truthy(np.attr("isfinite")(x).attr("all")()))
        return py::str("fd");
    double first = real(x.attr("min")()), last = real(x.attr("max")());
    py::object quartiles = np.attr("percentile")(x, py::make_tuple(75, 25));
    double iqr = real(quartiles[py::int_(0)]) - real(quartiles[py::int_(1)]);
    double width = 2.0 * iqr * std::pow(static_cast<double>(n), -1.0 / 3.0);
    if (!(width > 0) || first == last) return py::str("fd");  // one bin
    if (vorm::truthy(np.attr("issubdtype")(x.attr("dtype"), np.attr("integer"))) && width < 1) width = 1;
    if (std::ceil((last - first) / width) <= static_cast<double>(cap)) return py::str("fd");
    return py::int_(cap);
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    // ±inf is no value: looked past as a missing value is, in the bars and
    // for the latest value.
    py::object values = vorm::no_value::infinities_missing(vorm::getitem(
        element.attr("data").attr("iloc"), py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)));
    py::object index = element.attr("index");
    py::str range_label = py::str("时间区间:{}-{}").format(ymd(vorm::builtin("min")(index)), ymd(vorm::builtin("max")(index)));
    // A series plot reuses pyplot's current axes when a figure is open; the
    // bars belong on a figure of their own.
    py::object figure = M["plt"].attr("figure")();
    double pixels = real(figure.attr("get_figwidth")()) * PICTURE_DPI;
    Py_ssize_t cap = std::max<Py_ssize_t>(1, std::min(MAX_BINS, static_cast<Py_ssize_t>(pixels)));
    py::object ax = values.attr("plot")(py::arg("kind") = "hist", py::arg("bins") = bins(values, cap),
                                        py::arg("color") = self.attr("chart_color"), py::arg("label") = range_label);

    // Latest value and its quantile, over the values that are present.
    py::object present = values.attr("dropna")();
    py::object latest = vorm::builtin("float")(present.attr("iloc")[py::int_(-1)]);
    double at_or_below = py::float_(present.attr("le")(latest).attr("sum")());
    double share = at_or_below / static_cast<double>(vorm::len(present)) * 100;
    py::object round = vorm::builtin("round");
    py::str line_label = py::str("最新值:{},分位数:{}%").format(round(latest, 2), round(py::float_(share), 1));
    ax.attr("axvline")(latest, py::arg("c") = "r", py::arg("alpha") = 0.6, py::arg("label") = line_label);
    self.attr("_current_ax1") = ax;
    return py::none();
}

// The option legend_font_size_adjust as int() reads it; int()'s error passes.
py::object font_size_adjust(py::handle param) {
    return vorm::builtin("int")(vorm::getitem(param, py::str("legend_font_size_adjust")));
}

// The options this kind cannot draw, refused before any series is fetched: a
// legend_font_size_adjust that int() cannot read.
py::object check_param(vorm::Args &a) {
    if (vorm::truthy(a[0]) && vorm::contains(a[0], py::str("legend_font_size_adjust"))) font_size_adjust(a[0]);
    return py::none();
}

py::object set_legend_position(vorm::Args &a) {
    py::object self = a[0];
    py::object ax = vorm::axes_or_current(self, a[1]);
    py::object element = self.attr("element");
    py::object param = element.attr("param");
    py::object size = vorm::getitem(element.attr("config"), py::str("font_size_legend"));
    // A chart made without options keeps no mapping: no adjustment then.
    if (!param.is_none() && vorm::contains(param, py::str("legend_font_size_adjust"))) {
        size = vorm::add(size, font_size_adjust(param));
        if (vorm::compare(size, py::int_(LEGEND_FONT_MIN), Py_LT)) size = py::int_(LEGEND_FONT_MIN);
        if (vorm::compare(size, py::int_(LEGEND_FONT_MAX), Py_GT)) size = py::int_(LEGEND_FONT_MAX);
    }
    ax.attr("legend")(py::arg("loc") = "best", py::arg("frameon") = false, py::arg("fontsize") = size);
    return py::none();
}

py::object set_xtick(vorm::Args &a) {
    vorm::check_int(a[2], "rotation", true);
    return py::none();
}

}  // namespace

VORM_MODULE(tally, m) {
    M.bind(m);
    m.doc() = "直方图: the frequency distribution of one series and the quantile of its latest value.";
    M.import("numpy", "np");
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl", "plt"});
    M.from_import("vorm_data_api._mychart.chart.curve_solo", {"ChartCurveSolo"});

    vorm::ClassBuilder z(M, "ZmplTally", {M["ZMPL"]}, "Drawing of the frequency chart.");
    z.method("_set_xtick", {"self", "ax: mpl.axes.Axes = None", "rotation: int = None"},
             "Keep the value ticks of the frequency bars.", set_xtick);
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Legend at the best place; its font size is font_size_legend plus the option "
             "legend_font_size_adjust (from 6 to 72 when adjusted).",
             set_legend_position);
    z.method("_plot", {"self"},
             "Draw the frequency bars of the values and a red line at the latest value. The bins follow "
             "Freedman-Diaconis up to 1000 bins and one bin per pixel of the figure's width at 300 dpi; "
             "a series that asks for more (an outlier) gets that many equal bins.",
             plot);
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartTally", {M["ChartCurveSolo"]}, "直方图");
    vorm::kind_attributes(c, "tally", "直方图", "1", zmpl);
    c.staticmethod("_check_param", {"param: dict"},
                   "Refuse the options the kind cannot draw: a legend_font_size_adjust that is no whole number.",
                   check_param);
    c.make();
}
