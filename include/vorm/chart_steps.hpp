// Steps shared by the bar and template chart kinds: the multi-series data
// step with unique column labels, the year-on-year data step with the drawing
// constructor and legend hook of the two growth templates, and the
// two-lines-on-the-left, spread-on-the-right drawing of the two spread
// templates with the two-axis legend. Each kind module includes
// this header and passes its own module, whose globals (pd, Tool,
// relativedelta, plt, ZMPL) are read at call time.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "chartkind.hpp"
#include "no_value.hpp"
#include "reach.hpp"
#include "vorm.hpp"

namespace vorm {
namespace chart {
namespace py = pybind11;

// obj[start:stop] with either end open (None).
inline py::object slice(py::handle obj, py::handle start, py::handle stop) {
    py::object s = checked(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    return getitem(obj, s);
}

// `_, ax = plt.subplots()`: a new figure, its one axes handed back.
inline py::object subplots_axes(const Module &M) {
    py::object pair = M["plt"].attr("subplots")();
    py::list items = py::list(pair);
    if (items.size() != 2) {
        if (items.size() > 2) raise_value_error("too many values to unpack (expected 2)");
        raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
    }
    return items[1];
}

// The right axes drawn without the top frame line.
inline void hide_top_spine(py::handle ax) { getitem(ax.attr("spines"), py::str("top")).attr("set_visible")(false); }

// A copy of a palette entry with an alpha appended: colour + [alpha].
inline py::object with_alpha(py::handle colour, double alpha) {
    py::list a;
    a.append(py::float_(alpha));
    return add(colour, a);
}

// One legend on ax1 for both axes: ax1's entries, then ax2's with ":右轴"
// appended to each label; `options` are the keywords of ax1.legend. Its
// entries are kept within the plot's width (vorm::fit_to_plot).
inline void twin_legend(py::handle ax1, py::handle ax2, const py::dict &options) {
    py::tuple left = ax1.attr("get_legend_handles_labels")();
    py::tuple right = ax2.attr("get_legend_handles_labels")();
    py::list labels2;
    for (py::handle label : right[1]) labels2.append(add(label, py::str(":右轴")));
    fit_to_plot(ax1.attr("legend")(add(left[0], right[0]), add(left[1], labels2), **options));
}

// [label, ...] as a list of texts
inline py::list labels(std::initializer_list<const char *> texts) {
    py::list l;
    for (const char *text : texts) l.append(py::str(text));
    return l;
}

// frame[label] and frame[[label, ...]]
inline py::object column(py::handle frame, const char *label) { return getitem(frame, py::str(label)); }
inline py::object columns(py::handle frame, std::initializer_list<const char *> texts) {
    return getitem(frame, labels(texts));
}

// a <op> b as a Python object (element-wise on pandas objects).
inline py::object rich_compare(py::handle a, py::handle b, int op) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// A series for the year-on-year step: its first observation with a value
// has one a calendar year or more after it. Else "<kind> needs observations
// at least one year apart: <series> has values from <first> to <last> only"
// (or "has no value"), naming the series the values come from.
inline void check_year_of_values(const Module &M, py::handle self, py::handle serie, py::handle data) {
    py::object valued = getitem(data, column(data, "value").attr("notna")());
    std::string said;
    if (vorm::len(valued) == 0) {
        said += " no value";
    } else {
        py::object first = column(valued, "date").attr("min")();
        py::object last = column(valued, "date").attr("max")();
        if (compare(add(first, M["relativedelta"](py::arg("years") = 1)), last, Py_LE)) return;
        said += eq(first, last) ? " a value on " + to_string(first) + " only"
                                : " values from " + to_string(first) + " to " + to_string(last) + " only";
    }
    raise_exception(to_string(self.attr("name")) + " needs observations at least one year apart: " +
                    no_value::sources_said(serie, 0) + said);
}

// The year-on-year data step: the first series' values from one calendar
// year after its first value on, with `yoy`, the change in per cent against
// the latest observation on or before the same date one year earlier, within
// the reach (reach::year_ago). Only observations with a value count for
// the year (check_year_of_values).
inline void growth_prepare_data(const Module &M, py::handle self) {
    py::object serie = getitem(self.attr("_data_series"), py::int_(0));
    py::object data = serie.attr("df");
    py::object element = self.attr("element");
    element.attr("info").attr("append")(serie.attr("get_info")());
    check_year_of_values(M, self, serie, data);

    // The observations moved one calendar year on (29 February to 28 February).
    py::object last_year = data.attr("copy")();
    py::object next_year = make_function(M.name(), "prepare_data.<locals>.<lambda>", {"x"}, "",
                                         [&M](Args &a) -> py::object {
                                             return add(a[0], M["relativedelta"](py::arg("years") = 1));
                                         });
    setitem(last_year, py::str("ndate"), column(last_year, "date").attr("map")(next_year));
    py::object newest = column(data, "date").attr("max")();
    last_year = getitem(last_year, rich_compare(column(last_year, "ndate"), newest, Py_LE));
    setitem(last_year, py::str("observed"), reach::observed(M["pd"], last_year));
    last_year = columns(last_year, {"ndate", "value", "observed"});
    last_year.attr("columns") = labels({"date", "last_year", "observed"});
    // 28 and 29 February of a leap year both land on 28 February: the later
    // value counts, so that every date occurs once.
    last_year = last_value_per_date(last_year);

    // From one year after the first observation with a value on: rows without
    // a value before it move nothing.
    py::object valued_a_year_on = getitem(last_year, column(last_year, "last_year").attr("notna")());
    data = getitem(data, rich_compare(column(data, "date"), column(valued_a_year_on, "date").attr("min")(), Py_GE));
    data = data.attr("set_index")("date");
    last_year = last_year.attr("set_index")("date");
    py::object result = M["pd"].attr("merge")(data, last_year, py::arg("how") = "outer",
                                               py::arg("left_index") = true, py::arg("right_index") = true)
                            .attr("sort_index")();
    setitem(result, py::str("last_year"), reach::year_ago(M["pd"], result, "last_year", "observed", serie.attr("df")));
    result = getitem(result, column(result, "value").attr("notnull")());
    py::object yoy = mul(sub(truediv(column(result, "value"), column(result, "last_year")), py::int_(1)),
                         py::int_(100));
    result = result.attr("assign")(py::arg("yoy") = yoy);

    py::object table = columns(result, {"value", "yoy"}).attr("rename_axis")("date").attr("reset_index")();
    self.attr("data") = M["Tool"].attr("df2list")(table);
    element.attr("index") = builtin("list")(column(table, "date"));
    py::object drawn = table.attr("set_index")("date");
    drawn.attr("index") = builtin("range")(vorm::len(drawn));
    element.attr("data") = drawn;
}

// The data class's `prepare_data` of a growth template.
inline void growth_prepare_data_method(ClassBuilder &c, const Module &M) {
    c.method("prepare_data", {"self"}, "Prepare the first series with its year-on-year change.",
             [&M](Args &a) -> py::object {
                 growth_prepare_data(M, a[0]);
                 return py::none();
             });
}

// Repeated column labels of `element.data` (two series of one name and unit)
// made unique as the grammar makes repeated series names unique, the second
// "x" becoming "x_0", there and in the header row of the chart's `data`, so
// that every series is drawn. A table without repeats is left alone.
inline void unique_column_labels(py::handle self) {
    py::object data = self.attr("element").attr("data");
    py::set taken;
    py::list unique;
    bool repeated = false;
    for (py::handle label : py::list(data.attr("columns").attr("tolist")())) {
        py::object u = unique_name(taken, label);
        repeated = repeated || u.ptr() != label.ptr();
        unique.append(u);
    }
    if (!repeated) return;
    data.attr("columns") = unique;
    py::list header;
    header.append(getitem(getitem(self.attr("data"), py::int_(0)), py::int_(0)));
    for (py::handle label : unique) header.append(label);
    setitem(self.attr("data"), py::int_(0), header);
}

// The data class's `prepare_data` of the multi-series bar kinds and the
// lines-with-bars template: the multi-line kind's step, then unique labels.
inline void many_prepare_data_method(ClassBuilder &c, const Module &M) {
    c.method("prepare_data", {"self"},
             "Merge the series as the multi-line chart does; a repeated label gets a suffix (\"_0\", ...).",
             [&M](Args &a) -> py::object {
                 M["ChartCurveMany"].attr("prepare_data")(a[0]);
                 unique_column_labels(a[0]);
                 return py::none();
             });
}

// The drawing constructor of the growth templates: the base's, then a right
// margin of 0.9 that leaves room for the right axis.
inline void growth_init(const Module &M, py::handle self, py::handle element) {
    M["ZMPL"].attr("__init__")(self, element);
    setitem(self.attr("element").attr("config"), py::str("right"), py::float_(0.9));
}

// The legend hook of the growth templates: the base's legend, on the right axes
// unless told otherwise.
inline void growth_legend(const Module &M, py::handle self, py::object ax) {
    if (!truthy(ax)) ax = self.attr("_current_ax2");
    M["ZMPL"].attr("_set_legend_position")(self, ax);
}

// The drawing class of a growth template: constructor, legend hook and the
// kind's own `_plot`.
inline py::object growth_zmpl_class(const Module &M, const char *name, const std::string &doc, Impl plot) {
    ClassBuilder c(M, name, {M["ZMPL"]}, doc);
    c.method("__init__", {"self", "element: object"}, "Keep the element and widen the right margin for the right axis.",
             [&M](Args &a) -> py::object {
                 growth_init(M, a[0], a[1]);
                 return py::none();
             });
    c.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Show the legend of `ax`, by default of the right axes.", [&M](Args &a) -> py::object {
                 growth_legend(M, a[0], a[1]);
                 return py::none();
             });
    c.method("_plot", {"self"}, "Draw the series on the left axis and its year-on-year change on the right.",
             std::move(plot));
    return c.make();
}

// The drawing of the spread templates: the first two columns as lines on the
// main axes, the spread by `draw_spread(ax2, data)` on a right axis, one
// legend for both.
template <class F>
void pair_plot(py::handle self, F &&draw_spread) {
    py::object data = self.attr("element").attr("data");
    py::object pair = getitem(data, slice(data.attr("columns"), py::none(), py::int_(2)));
    py::object ax1 = pair.attr("plot")(py::arg("color") = self.attr("chart_color"));
    py::object ax2 = ax1.attr("twinx")();
    draw_spread(ax2, data);
    hide_top_spine(ax2);
    py::dict options;
    options["loc"] = "best";
    options["frameon"] = false;
    options["fontsize"] = getitem(self.attr("element").attr("config"), py::str("font_size_legend"));
    twin_legend(ax1, ax2, options);
    self.attr("_current_ax1") = ax1;
}

}  // namespace chart
}  // namespace vorm
