// Chart kind curve_solo: one series drawn as one line. Its data step is the
// single-series step that several other kinds inherit.
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object series = self.attr("_data_series");
    // Exactly one series is required.
    vorm::py_assert(vorm::len(series) == 1);
    py::object element = self.attr("element");
    py::object param = element.attr("param");
    py::object serie = vorm::getitem(series, py::int_(0));
    py::object df = serie.attr("df");

    py::list info;
    info.append(serie.attr("get_info")());
    // element.info is replaced rather than appended to, so it holds this series alone.
    element.attr("info") = info;
    element.attr("index") = df["date"].attr("tolist")();

    py::object name = vorm::getitem(vorm::getitem(self.attr("info"), py::int_(0)), py::str("name"));
    py::list labels;
    labels.append(py::str("date"));
    labels.append(name);
    // The frame must have exactly two columns, the date and the value, for this relabelling to
    // succeed.
    df.attr("columns") = labels;
    // self.data is built while date is still a column, so the dates are carried along with the
    // values.
    self.attr("data") = M["Tool"].attr("df2list")(df);

    py::object frame = df.attr("set_index")("date");
    // When the option skip_set_xtick is present, whatever its value, the dates remain the index;
    // otherwise the rows are renumbered 0 to n-1.
    bool skip = vorm::truthy(param) && vorm::contains(param, py::str("skip_set_xtick"));
    if (!skip) frame.attr("index") = vorm::builtin("range")(vorm::len(frame));
    py::list value_label;
    value_label.append(py::str("value"));
    // The single value column is renamed "value", whatever the series is called.
    frame.attr("columns") = value_label;
    element.attr("data") = frame;
    return py::none();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object data = self.attr("element").attr("data");
    py::object ax = data.attr("plot")(py::arg("color") = self.attr("chart_color"));
    py::object index = data.attr("index");
    // With positional rows 0 to n-1, the limits are 0 and n-1.
    vorm::set_xlim_span(ax, vorm::getitem(index, py::int_(0)), vorm::getitem(index, py::int_(-1)));
    self.attr("_current_ax1") = ax;
    return py::none();
}

py::object set_legend_position(vorm::Args &a) {
    py::object self = a[0];
    py::object ax = vorm::axes_or_current(self, a[1]);
    py::object legend = ax.attr("legend_");
    // legend_ is None when the axes has no legend, and the check skips removal in that case.
    if (vorm::truthy(legend)) legend.attr("remove")();
    return py::none();
}

}  // namespace

VORM_MODULE(curve_solo, m) {
    M.bind(m);
    m.doc() = "单折线图: one series as one line.";
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "Chart", "mpl"});

    vorm::ClassBuilder z(M, "ZmplCurveSolo", {M["ZMPL"]}, "Drawing of the single-line chart.");
    z.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Remove the legend that the frame plot made (of `ax`, or of the main axes).", set_legend_position);
    z.method("_plot", {"self"}, "Draw element.data as one line spanning the full width of the axes.", plot);
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartCurveSolo", {M["Chart"]}, "单折线图");
    vorm::kind_attributes(c, "curve_solo", "单折线图", "1", zmpl);
    c.method("prepare_data", {"self"},
             "Relabel the one series' table to `date` and its name, and put its values in element.data.",
             prepare_data);
    c.make();
}
