// Chart kind curve_many_ordinate: series over one x axis, each against a y
// axis of its own; chosen series on a reversed scale.
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

// Option `inverty` ("2" or "1, 3"): 0-based positions of the reversed
// columns. Any malformed piece cancels the whole option, silently.
py::list reversed_columns(py::handle param) {
    py::str key("inverty");
    if (!vorm::truthy(param) || !vorm::contains(param, key)) return py::list();
    try {
        py::list out;
        py::object to_int = vorm::builtin("int");
        for (py::handle piece : vorm::getitem(param, key).attr("split")(","))
            out.append(vorm::sub(to_int(piece.attr("strip")()), py::int_(1)));
        return out;
    } catch (py::error_already_set &e) {
        // Only subclasses of Exception are swallowed, and anything else propagates unchanged.
        if (!vorm::matches(e, PyExc_Exception)) throw;
        return py::list();
    }
}

void draw(py::handle self) {
    py::object element = self.attr("element");
    py::object plt = M["plt"];
    py::object data = element.attr("data");
    py::object main_ax = plt.attr("subplots")()[py::int_(1)];
    self.attr("_current_ax1") = main_ax;
    py::list inverted = reversed_columns(element.attr("param"));

    py::list handles;
    Py_ssize_t n = vorm::len(data.attr("columns"));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::int_ pos(i);
        // A position beyond the last column matches no column and is simply ignored.
        bool inverse = vorm::contains(inverted, pos);
        // Column 0 takes the left axis of the main axes, and every later column gets a twinx
        // sharing the x axis, with its y axis on the right.
        py::object ax = i == 0 ? main_ax : main_ax.attr("twinx")();
        py::object label = vorm::getitem(data.attr("columns"), pos);
        if (inverse) label = vorm::add(label, py::str("(倒序)"));
        // iloc[:, i] picks the column by position, so columns with repeated labels are still drawn
        // one at a time.
        py::object column = vorm::getitem(data.attr("iloc"), py::make_tuple(py::slice(py::none(), py::none(), py::none()), pos));
        py::object line = vorm::unpack_one(ax.attr("plot")(column, py::arg("color") = vorm::getitem(self.attr("chart_color"), pos),
                                                             py::arg("label") = label));
        handles.append(line);
        py::object color = line.attr("get_color")();
        // The ticks and tick labels take the line's own colour, so each y axis can be matched to
        // its line.
        ax.attr("tick_params")(py::arg("axis") = "y", py::arg("color") = color, py::arg("labelcolor") = color);
        ax.attr("spines")["top"].attr("set_visible")(false);
        // Column 1 keeps the right edge, at 1; from column 2 on, the right spine moves out by 0.1
        // per column, so column 2 sits at 1.1 and column 3 at 1.2.
        if (i > 1) {
            const double spine = 1 + 0.1 * static_cast<double>(i - 1);
            ax.attr("spines")["right"].attr("set_position")(py::make_tuple("axes", spine));
            // The scale factor (offset text) stands over its own spine, reaching
            // outwards as the tick labels do; matplotlib keeps it at x = 1, over
            // the second axis' factor.
            py::object factor = ax.attr("yaxis").attr("get_offset_text")();
            factor.attr("set_x")(spine);
            factor.attr("set_horizontalalignment")("left");
        }
        // Only this column's axes is flipped, after its line is drawn, so the other scales stay
        // upright.
        if (inverse) ax.attr("invert_yaxis")();
    }
    // Lone points are marked on the main axes only.
    self.attr("_mark_lone_points")(main_ax);

    // plt.legend attaches to the current axes, the last twin; its anchor (0.5, 1.12) is centred
    // above the top edge.
    vorm::fit_above_plot(plt.attr("legend")(py::arg("handles") = handles, py::arg("loc") = "upper center",
                                         py::arg("frameon") = false,
                                         py::arg("bbox_to_anchor") = py::make_tuple(0.5, 1.12),
                                         py::arg("fontsize") = 9));
    vorm::subplots_adjust_from(plt, element.attr("config"));
    self.attr("_set_datasource")(main_ax);
    self.attr("_set_xtick")(main_ax);
    self.attr("_set_hline_area")(main_ax);
    // The picture is saved last, so it includes the legend, the source note, the ticks and the
    // reference lines.
    self.attr("_save_base64")();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    // pyplot keeps a current figure shared by all callers, so the whole drawing, from subplots to
    // saving, is done while holding the lock.
    vorm::with(self.attr("_lock"), [&] { draw(self); });
    return py::none();
}

}  // namespace

VORM_MODULE(curve_many_ordinate, m) {
    M.bind(m);
    m.doc() = "多Y轴折线图: series over one x axis, each against a y axis of its own.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "plt"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplCurveManyOrdinate", {M["ZMPL"]}, "Drawing of the multi-y-axis chart.");
    z.method("plot", {"self"},
             "Draw column i against y axis i (the first at the left, the others at the right, pushed out "
             "from the third on, each scale factor over its own spine), reverse the columns named by the "
             "option inverty, mark lone points, put one legend above the plot, and finish with the base's data source, x ticks, "
             "reference lines and picture; all under the lock.",
             plot);
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartCurveManyOrdinate", {M["ChartCurveMany"]}, "多Y轴折线图");
    vorm::kind_attributes(c, "curve_many_ordinate", "多Y轴折线图", "N", zmpl);
    c.make();
}
