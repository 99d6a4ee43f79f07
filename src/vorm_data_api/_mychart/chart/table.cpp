// Chart kind `table`: the five newest observations of one series with their
// change from the previous observation and from one calendar year earlier.
#include <vorm/chartkind.hpp>
#include <vorm/reach.hpp>
#include <vorm/no_value.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

vorm::Module M;

// Positive changes become texts with a plus sign; others stay numbers. A
// change that is not a finite number (from a value of ±inf) has no value: it
// is missing, as a change without a previous value is.
py::object change_format(py::handle x) {
    if (vorm::no_value::non_finite_number(x)) return M["float"]("nan");
    py::object rounded = vorm::builtin("round")(x, 2);
    if (vorm::compare(x, py::int_(0), Py_GT)) return py::str("{:+}").attr("format")(rounded);
    return rounded;
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object pd = M["pd"];
    py::object element = self.attr("element");
    py::object serie = vorm::getitem(self.attr("_data_series"), py::int_(0));
    py::object df = serie.attr("df");
    element.attr("info").attr("append")(serie.attr("get_info")());

    py::object data = df.attr("sort_values")("date");
    py::object last_year = data.attr("copy")();
    py::object one_year = M["relativedelta"]("years"_a = 1);
    vorm::setitem(last_year, py::str("ndate"),
                  last_year["date"].attr("apply")(
                      py::cpp_function([one_year](py::object d) { return vorm::add(d, one_year); })));
    last_year = last_year[last_year["ndate"].attr("__le__")(data["date"].attr("max")())];
    py::object observed;
    {
        py::object moved = last_year;
        last_year = last_year[py::list(py::make_tuple("ndate", "value"))];
        observed = vorm::reach::observed(pd, moved);
    }
    vorm::setitem(last_year, py::str("observed"), observed);
    py::dict names;
    names["ndate"] = "date";
    names["value"] = "last_year";
    last_year = last_year.attr("rename")("columns"_a = names);
    // Two year-ago observations on one date (29 February): the later value counts.
    last_year = vorm::last_value_per_date(last_year);

    py::object merged;
    bool short_history = vorm::len(last_year) == 0;
    if (!short_history) {
        py::object year_on = data[data["date"].attr("__ge__")(last_year["date"].attr("min")())];
        merged = pd.attr("merge")(year_on.attr("set_index")("date"), last_year.attr("set_index")("date"),
                                  "how"_a = "outer", "left_index"_a = true, "right_index"_a = true);
        merged = merged.attr("sort_index")();
        vorm::setitem(merged, py::str("last_year"), vorm::reach::year_ago(pd, merged, "last_year", "observed", df));
        merged = merged[merged["value"].attr("notnull")()];
        // Only rows without a value a year on: shown as a shorter history.
        short_history = vorm::len(merged) == 0;
    }
    if (short_history) {
        // Less than a year of values: the newest rows with a value,
        // year-on-year left empty.
        merged = data.attr("set_index")("date");
        merged = merged[py::list(py::make_tuple("value"))];
        merged = merged[merged["value"].attr("notnull")()];
        vorm::setitem(merged, py::str("last_year"), M["float"]("nan"));
    }
    merged = merged.attr("copy")();
    vorm::setitem(merged, py::str("yoy"), vorm::sub(merged["value"], merged["last_year"]));
    vorm::setitem(merged, py::str("mom"), vorm::sub(merged["value"], vorm::reach::previous(pd, merged, "value", df)));
    py::object fmt = py::cpp_function(change_format);
    vorm::setitem(merged, py::str("yoy"), merged["yoy"].attr("apply")(fmt));
    vorm::setitem(merged, py::str("mom"), merged["mom"].attr("apply")(fmt));
    if (short_history) merged["yoy"] = py::str("");
    merged = merged[py::list(py::make_tuple("value", "mom", "yoy"))];
    merged.attr("columns") = py::make_tuple("原始数据", "环比变动", "同比变动");
    merged = merged.attr("sort_index")("ascending"_a = false);
    merged = merged.attr("iloc")[py::slice(py::none(), py::int_(5), py::none())];
    merged = merged.attr("reset_index")();
    element.attr("index") = merged["date"].attr("tolist")();
    merged = merged.attr("set_index")("date");
    merged.attr("index") = M["range"](vorm::len(merged));
    element.attr("data") = merged;
    return py::none();
}

py::object zmpl_set_title(vorm::Args &a) {
    py::object y = M["float"](a[2]);
    M["ZMPL"].attr("_set_title")(a[0], a[1], y);
    return py::none();
}

py::object zmpl_set_general(vorm::Args &a) {
    vorm::margins_and_datasource(M["plt"], a[0], a[1]);
    return py::none();
}

// A cell without a value, a missing change or a value that is not a finite
// number, is drawn empty, as the year-on-year cells of a short history are.
void blank_cells_without_value(py::handle table, py::handle data) {
    py::object cells = table.attr("get_celld")();
    py::list rows = data.attr("values").attr("tolist")();
    for (size_t r = 0; r < rows.size(); ++r) {
        py::list row = rows[r];
        for (size_t c = 0; c < row.size(); ++c)
            if (vorm::no_value::non_finite_number(row[c]))
                vorm::getitem(cells, py::make_tuple(r + 1, c)).attr("get_text")().attr("set_text")("");
    }
}

py::object zmpl_plot(vorm::Args &a) {
    py::object self = a[0];
    py::object plt = M["plt"];
    py::object ax = vorm::getitem(plt.attr("subplots")(), py::int_(1));
    py::object element = self.attr("element");
    blank_cells_without_value(vorm::draw_frame_table(plt, element), element.attr("data"));
    plt.attr("axis")("off");
    self.attr("_current_ax1") = ax;
    return py::none();
}

}  // namespace

VORM_MODULE(table, m) {
    M.bind(m);
    M.import("pandas", "pd");
    M.from_import("dateutil.relativedelta", {"relativedelta"});
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "plt", "mpl"});
    M.from_import("vorm_data_api._mychart.chart.curve_solo", {"ChartCurveSolo"});

    vorm::ClassBuilder zmpl(M, "ZmplTable", {M["ZMPL"]});
    zmpl.method("_set_title", {"self", "ax: mpl.axes.Axes = None", "y: float = 0.9"},
                "Draw the title at the height `y` (0.9 unless given).", zmpl_set_title);
    zmpl.method("_set_general", {"self", "ax: mpl.axes.Axes = None"},
                "Apply the margins of the layout and write the data-source note.", zmpl_set_general);
    zmpl.method("_plot", {"self"}, "Draw the table on a new figure.", zmpl_plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartTable", {M["ChartCurveSolo"]});
    vorm::kind_attributes(chart, "table", "数据表格", "1", zmpl_class);
    chart.method("prepare_data", {"self"},
                 "The five newest observations of the first series, newest first, with their changes.",
                 prepare_data);
    chart.make();
}
