// Steps shared by the seasonal chart kinds (one line per year or season):
// option tests, the choice of years, the fill rule and storing the prepared
// table into `element`.
#pragma once
#include <string>
#include <vector>

#include "no_value.hpp"
#include "reach.hpp"
#include "vorm.hpp"

namespace vorm {
namespace seasonal {
namespace py = pybind11;

// `[:]` as a Python slice object.
inline py::object all() { return checked(PySlice_New(nullptr, nullptr, nullptr)); }

// seq[start:stop:step], None for an open end.
inline py::object slice(py::handle seq, py::handle start, py::handle stop, py::handle step = py::none()) {
    py::object s = checked(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
    return getitem(seq, s);
}

// [a, b]
inline py::list list2(py::handle a, py::handle b) {
    py::list out;
    out.append(a);
    out.append(b);
    return out;
}

// An option counts when the options are a non-empty mapping holding the key.
inline bool has_option(py::handle param, const char *key) {
    return truthy(param) && contains(param, py::str(key));
}

// The `season_start_date` option, read after a year and a dash as the season
// layout reads it, must give a day that every year has: refused otherwise,
// with the reader's error as the context (29 February, `13-01`, `0701`). It
// names a month and a day and nothing more: two numbers (`07-01`, `7/1`), or
// a month's name and a number (`Jul 1`), the numbers of a time of day
// (`10:00`) aside; not `7`, `07-01-2024` nor `-07-01`, which the reader would
// take for 07-01.
inline void check_season_start(py::handle pd, py::handle text) {
    const std::string named = "season_start_date " + to_string(vorm::repr(text));
    const std::string not_a_day = named + " is not a month and day: write them joined by a dash, as 07-01";
    py::str fmt("{}-{}");
    py::object leap;
    try {
        leap = pd.attr("to_datetime")(fmt.format(2000, text));
        pd.attr("to_datetime")(fmt.format(2001, text));
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_Exception)) throw;
        handling(e, [&] {
            if (leap && eq(leap.attr("month"), py::int_(2)) && eq(leap.attr("day"), py::int_(29)))
                raise_exception(named + " is 29 February, which most years lack: a season that starts every "
                                        "year cannot start on it; start it on 02-28 or 03-01");
            raise_exception(not_a_day);
        });
    }
    if (PyUnicode_Check(text.ptr())) {
        py::object re = py::module_::import("re");
        py::object info = py::module_::import("dateutil.parser").attr("parserinfo")();
        Py_ssize_t parts = vorm::len(re.attr("findall")(R"((?<![\d:])\d+(?![\d:]))", text));
        for (py::handle word : re.attr("findall")(R"([^\W\d_]+)", text))
            if (!info.attr("month")(word).is_none()) ++parts;
        if (parts != 2 || truthy(text.attr("lstrip")().attr("startswith")("-"))) raise_exception(not_a_day);
    }
}

// The column names of the `season_year` option: blanks removed, split at ",",
// each read as an integer when `as_int`.
inline py::list year_names(py::handle param, bool as_int) {
    py::object value = getitem(param, py::str("season_year"));
    py::object names = value.attr("replace")(" ", "").attr("split")(",");
    py::list keys;
    for (auto n : names) keys.append(as_int ? builtin("int")(n) : py::reinterpret_borrow<py::object>(n));
    return keys;
}

// The `season_year` option read before any series is fetched: what the text
// alone decides (a value that is no text, a name that is no integer when
// `as_int`) fails as `select_years` fails.
inline void check_years(py::handle param, bool as_int) {
    if (!has_option(param, "season_year")) return;
    failing_as("invalid year input %s", [&] { return year_names(param, as_int); });
}

// The `season_year` option: keeps only the columns it names, in its order.
// Any failure becomes "invalid year input %s".
inline py::object select_years(py::object table, py::handle param, bool as_int) {
    if (!has_option(param, "season_year")) return table;
    return failing_as("invalid year input %s", [&] { return getitem(table, year_names(param, as_int)); });
}

// The `season_line_num` option: how many of the latest seasons are drawn as
// lines, a whole number of 1 or more (`fallback` without the option).
inline py::object line_num(py::handle param, long fallback) {
    if (!has_option(param, "season_line_num")) return py::int_(fallback);
    return whole_number(getitem(param, py::str("season_line_num")), "season_line_num", "", py::int_(1), py::none());
}

// `season_year` named only years (or seasons) without any value: "<series>
// has no value in 2023" (or "in 2022 and 2023"), naming the series the values
// come from. A year without rows is no column and was refused by name before.
inline void check_years_named_have_value(py::handle table, py::handle param, py::handle serie) {
    if (!has_option(param, "season_year") || no_value::table_has_value(table)) return;
    std::vector<std::string> years;
    for (py::handle label : table.attr("columns")) {
        std::string year = to_string(label);
        bool seen = false;
        for (const std::string &y : years) seen = seen || y == year;
        if (!seen) years.push_back(year);
    }
    raise_exception(no_value::sources_said(serie, 0) + " no value in " + no_value::listed(years));
}

// Older columns run on to the last row (forward fill); the latest one, the
// greatest label, is filled only up to its last value (`Tool.df_fill_to_end`).
inline py::object fill_seasons(py::object table, py::handle tool) {
    py::list labels = table.attr("columns").attr("tolist")();
    py::object latest = builtin("max")(labels);
    for (auto label : labels) {
        if (eq(label, latest))
            table = tool.attr("df_fill_to_end")(table, label);
        else
            setitem(table, label, getitem(table, label).attr("ffill")());
    }
    return table;
}

// A table of `frame`'s shape (index and columns) each of whose columns is
// `column`, a Series on the frame's index.
inline py::object each_column(py::handle pd, py::handle column, py::handle frame) {
    py::list copies;
    for (Py_ssize_t i = 0; i < vorm::len(frame.attr("columns")); ++i) copies.append(column);
    if (vorm::len(copies) == 0) return frame.attr("copy")();
    py::object out = pd.attr("concat")(copies, py::arg("axis") = 1);
    out.attr("columns") = frame.attr("columns");
    return out;
}

// The reach (vorm/reach.hpp) of a series table of `date` and one value
// column (the first other column).
inline double reach_of(py::handle pd, py::handle frame) {
    py::list labels = frame.attr("columns").attr("tolist")();
    for (size_t i = 0; i < labels.size(); ++i)
        if (!eq(labels[i], py::str("date")))
            return reach::days(pd, getitem(frame, py::str("date")),
                               getitem(frame.attr("iloc"), py::make_tuple(all(), py::int_(i))));
    return reach::LEAST_DAYS;
}

// The gaps of the table's columns filled as `fill_to_end` fills them, each
// value carried only within the reach (vorm/reach.hpp): `seen` the day
// numbers of the table's values, `at` those of its rows, both of its shape.
inline py::object fill_within_reach(py::handle tool, py::object table, py::handle seen, py::handle at,
                                    double days) {
    return reach::within_reach(fill_to_end(tool, table), seen, at, days);
}

// The lines of a seasonal kind while they are prepared, tables of one column
// per year (or season) and one row per point: `values`, as the kind fills
// them; `own`, the values observed in the column's own year (or season),
// before any fill; for each cell the day number of its point (`at`) and of
// the observation its value comes from (`seen`, NaN where it has none).
struct Lines {
    py::object values, own, seen, at;

    // The `season_year` option: only the columns it names, in its order
    // ("invalid year input %s" as `select_years` fails).
    void select_years(py::handle param, bool as_int) {
        if (!has_option(param, "season_year")) return;
        values = seasonal::select_years(values, param, as_int);
        py::list names = year_names(param, as_int);
        own = getitem(own, names);
        seen = getitem(seen, names);
        at = getitem(at, names);
    }

    // `season_year` named only years without a value of their own.
    void check_named_have_value(py::handle param, py::handle serie) const {
        check_years_named_have_value(own, param, serie);
    }

    // Without the years (columns) that hold no value of their own, ±inf being
    // none: a year whose points would all be carried from another year draws
    // no line. Then without the rows that hold no value in any year.
    void drop_years_without_value() {
        py::object valued = no_value::infinities_missing(own).attr("notna")().attr("any")().attr("to_numpy")("bool");
        keep(py::make_tuple(all(), valued));
        py::object rows = no_value::infinities_missing(values).attr("notna")().attr("any")(py::arg("axis") = 1);
        keep(py::make_tuple(rows.attr("to_numpy")("bool"), all()));
    }

    // Older years run on to the last row, the latest up to its last value
    // (`fill_seasons`), each value within the reach only.
    void fill(py::handle tool, double days) {
        values = reach::within_reach(fill_seasons(values, tool), seen, at, days);
    }

  private:
    void keep(py::handle where) {
        for (py::object *table : {&values, &own, &seen, &at}) *table = getitem(table->attr("iloc"), where);
    }
};

// Stores a prepared table (row labels as its index): the chart's `data` with
// the labels as first column `date`, the labels as `element.index`, and the
// table as `element.data`, indexed 0..n-1 unless `keep_labels`.
inline void store_table(py::handle chart, py::handle element, py::object table, py::handle tool,
                        bool keep_labels) {
    table.attr("index").attr("name") = py::str("date");
    table = table.attr("reset_index")();
    chart.attr("data") = tool.attr("df2list")(table);
    element.attr("index") = getitem(table, py::str("date")).attr("tolist")();
    table = table.attr("set_index")("date");
    if (!keep_labels) table = table.attr("reset_index")(py::arg("drop") = true);
    element.attr("data") = table;
}

}  // namespace seasonal
}  // namespace vorm
