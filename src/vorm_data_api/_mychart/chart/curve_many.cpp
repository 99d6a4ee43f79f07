// Chart kind curve_many: any number of series as lines over one shared date
// axis. Its data step (align on dates, label, fill) is the multi-series step
// that several other kinds inherit.
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// M holds every name that VORM_MODULE imports (pd, Tool, Chart, ZMPL and the rest), and the
// methods look them up as M["..."], so the methods work only after the module has been
// initialised.
vorm::Module M;

// These labels replace a frame's columns, so the frame must have exactly two columns (the date and
// one value), or pandas refuses the assignment.
py::list labels(py::handle first, py::handle second) {
    py::list out;
    out.append(first);
    out.append(second);
    return out;
}

// The column label of a series: its name, then " (unit)" when the unit is set.
py::object column_label(py::handle info) {
    py::object label = vorm::getitem(info, py::str("name"));
    py::str unit_key("unit");
    // A missing unit key and an empty or None unit both leave the bare name; for example, name
    // "Output" with unit "t" gives "Output (t)".
    if (vorm::contains(info, unit_key)) {
        py::object unit = vorm::getitem(info, unit_key);
        if (vorm::truthy(unit)) label = vorm::add(label, vorm::percent(py::str(" (%s)"), unit));
    }
    return label;
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object pd = M["pd"];

    py::list frames;
    // Each series' info is appended in loop order, so element.info lines up with the value columns
    // of the merged table.
    for (py::handle serie : self.attr("_data_series")) {
        py::object df = serie.attr("df");
        py::object info = serie.attr("get_info")();
        element.attr("info").attr("append")(info);
        py::str date("date");
        // The strings are parsed to datetimes before being cut to calendar dates, so
        // vorm::calendar_dates always receives datetimes.
        vorm::setitem(df, date, pd.attr("to_datetime")(vorm::getitem(df, date)));
        vorm::setitem(df, date, vorm::calendar_dates(pd, vorm::getitem(df, date)));
        df.attr("columns") = labels(py::str("date"), column_label(info));
        // Once date is the index, each frame keeps a single value column named by column_label,
        // which becomes one column of the merged table.
        frames.append(df.attr("set_index")("date"));
    }

    py::object tool = M["Tool"];
    // reset_index turns the merged dates back into the date column, which both df2list and
    // element.index read.
    py::object df = vorm::merge_on_dates(pd, tool, frames).attr("reset_index")();
    self.attr("data") = tool.attr("df2list")(df);
    element.attr("index") = df["date"].attr("tolist")();

    df = df.attr("set_index")("date");
    // The dates now live only in element.index, and the rows are numbered by position, so three
    // dates become rows 0, 1 and 2 and the x axis plots positions.
    df.attr("index") = vorm::builtin("range")(vorm::len(df));
    element.attr("data") = df;
    return py::none();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object data = self.attr("element").attr("data");
    self.attr("_current_ax1") = data.attr("plot")(py::arg("color") = self.attr("chart_color"));
    return py::none();
}

}  // namespace

VORM_MODULE(curve_many, m) {
    M.bind(m);
    m.doc() = "多折现图: several series as lines over one shared date axis.";
    M.import("json");
    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "ZECHART", "mpl", "plt"});

    // The drawing class is built first because kind_attributes ties the chart class to it.
    vorm::ClassBuilder z(M, "ZmplCurveMany", {M["ZMPL"]}, "Drawing of the multi-line chart.");
    z.method("_plot", {"self"}, "Draw every column of element.data as a line, series i in palette entry i.", plot);
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartCurveMany", {M["Chart"]}, "多折现图");
    vorm::kind_attributes(c, "curve_many", "多折现图", "N", zmpl);
    c.method("prepare_data", {"self"},
             "Align all series on their dates (ascending union; of a date a series lists twice its last "
             "row counts), label each column with name and unit, fill each column up to its series' last "
             "value, and put the table in element.data.",
             prepare_data);
    c.make();
}
