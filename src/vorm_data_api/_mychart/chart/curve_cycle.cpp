// Seasonal chart kind: one series as one line per calendar year, or per
// season of twelve months from a chosen start day, over a month-day axis.
#include <vorm/chartkind.hpp>
#include <vorm/seasonal.hpp>
#include <vorm/vorm.hpp>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

namespace py = pybind11;
namespace ss = vorm::seasonal;

namespace {

vorm::Module M;

// a, b = value: the two items of an iterable, with Python's unpacking errors.
std::pair<py::object, py::object> unpack2(py::handle value) {
    // If the value is not iterable, Python's error is cleared and replaced by the message that
    // tuple unpacking would give.
    PyObject *it = PyObject_GetIter(value.ptr());
    if (!it) {
        PyErr_Clear();
        vorm::raise_type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name +
                               " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object items[2];
    // If there are fewer than two items, this raises a ValueError with the count actually read,
    // and an error raised by the iterator itself propagates as it is.
    for (int i = 0; i < 2; ++i) {
        PyObject *item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            vorm::raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    // A third item means too many values. A null return with an error set is an iterator failure,
    // not plain exhaustion, so it propagates.
    PyObject *extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        vorm::raise_value_error("too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {items[0], items[1]};
}

// Zero-padded "MM-DD" text, for example (3, 5) gives "03-05". This matches the "%m-%d" labels that
// `prepare_data` builds.
std::string month_day(long month, long day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld-%02ld", month, day);
    return buf;
}

// The 372 month-day labels of a season starting on month m, day d: every
// month with 31 days, from (m, d) up to the day before (m, d) a year later.
py::list season_labels(long m, long d) {
    py::list labels;
    // Thirteen month slots: the start month from day d, eleven full months, then the start month
    // again up to d-1. For m=7, d=15 that gives 17 + 11·31 + 14 = 372 labels.
    for (long i = 0; i < 13; ++i) {
        // The month wraps around the year; for example m=11 with i=3 gives (10+3)%12+1 = 2.
        long month = (m - 1 + i) % 12 + 1;
        long first = i == 0 ? d : 1, last = i == 12 ? d - 1 : 31;
        for (long day = first; day <= last; ++day) labels.append(py::str(month_day(month, day)));
    }
    return labels;
}

// One season or year column: the rows indexed by their month-day label,
// the one value column labelled `label`.
py::object season_column(py::object rows, py::handle label) {
    py::dict drop;
    drop["columns"] = ss::list2(py::str("year"), py::str("date"));
    // Only the value column is left once year and date are dropped, and `day` becomes the row
    // index, so the single-label rename fits.
    py::object part = rows.attr("drop")(**drop).attr("set_index")("day");
    part.attr("columns") = py::make_tuple(label);
    return part;
}

// `groupby` gives the years in ascending order. `years` is pushed in the same order, so it stays
// parallel to the columns of the result.
py::object calendar_layout(py::object df, std::vector<long> &years) {
    py::list parts;
    for (auto group : df.attr("groupby")("year")) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(group);
        parts.append(season_column(pair[1], pair[0]));
        years.push_back(py::cast<long>(pair[0]));
    }
    py::dict kw;
    kw["axis"] = py::int_(1);
    // The concat aligns the years on their month-day labels, taking the union of them. Sorting
    // "MM-DD" text puts the rows in calendar order.
    return M["pd"].attr("concat")(parts, **kw).attr("sort_index")();
}

// The seasons start with the one beginning in ymin-1, so that the days of ymin before the start
// date have a season. The loop runs at least twice, which means `start` is always set when the
// loop ends.
py::object season_layout(py::object df, py::object dates, py::handle start_text, std::vector<long> &years,
                         long &m, long &d) {
    py::object pd = M["pd"];
    long ymin = py::int_(df["year"].attr("min")()).cast<long>();
    long ymax = py::int_(df["year"].attr("max")()).cast<long>();
    py::str fmt("{}-{}");
    auto start_of = [&](long year) {
        // The option's text is joined to the year with a dash and then parsed. `.date()` drops any
        // time of day, so each start is a midnight.
        return pd.attr("Timestamp")(pd.attr("to_datetime")(fmt.format(year, start_text)).attr("date")());
    };
    py::list parts;
    py::object start;
    for (long year = ymin - 1; year <= ymax; ++year) {
        start = start_of(year);
        py::object end = start_of(year + 1);
        // Each season is the half-open range from its start up to the next start, so every day
        // falls in exactly one season.
        py::object rows = df[dates.attr("ge")(start) & dates.attr("lt")(end)];
        std::string next = std::to_string(year + 1);
        // The label is the year and the next year's last two digits; 2023 gives "2023/24".
        std::string label = std::to_string(year) + "/" + (next.size() > 2 ? next.substr(next.size() - 2) : next);
        parts.append(season_column(rows, py::str(label)));
        years.push_back(year);
    }
    py::dict kw;
    kw["axis"] = py::int_(1);
    py::object table = pd.attr("concat")(parts, **kw);
    // The start month and day come from the last season's start. The axis begins at these values,
    // and `point_days` uses them to tell which days belong to the later year.
    m = start.attr("month").cast<long>();
    d = start.attr("day").cast<long>();
    // Reindexing puts the rows into season order and adds every month-day that no season has as a
    // missing row.
    return table.attr("reindex")(season_labels(m, d));
}

// The day number of each cell's point: the row's month-day in the column's
// year, or in the year after for a season's days before its start (m, d).
// A day some years lack (29 February, 31 April of the season labels) counts
// as the month's last day.
py::object point_days(py::handle table, const std::vector<long> &years, long m, long d) {
    py::list labels = table.attr("index").attr("tolist")();
    const size_t rows = labels.size(), columns = years.size();
    // A rows × years table of day numbers, filled cell by cell below.
    py::array_t<double> days({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    auto out = days.mutable_unchecked<2>();
    for (size_t r = 0; r < rows; ++r) {
        const std::string label = py::str(labels[r]).cast<std::string>();
        // The labels are fixed-width "MM-DD", so the month is read at offset 0 and the day at
        // offset 3.
        const long month = std::stol(label.substr(0, 2)), day = std::stol(label.substr(3, 2));
        // With the calendar layout's m=d=1 every label counts as after the start. With m=7, d=1,
        // "03-10" falls in the column's year plus one.
        const bool after_start = month > m || (month == m && day >= d);
        for (size_t c = 0; c < columns; ++c) {
            const long year = after_start ? years[c] : years[c] + 1;
            out(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c)) =
                vorm::reach::ordinal(year, month, std::min(day, vorm::reach::month_days(year, month)));
        }
    }
    // The result gets the same index and columns as the table, so `where` and the `Lines` steps
    // line up cell for cell.
    return M["pd"].attr("DataFrame")(days, py::arg("index") = table.attr("index"),
                                     py::arg("columns") = table.attr("columns"));
}

// The options this kind cannot draw, refused before any series is fetched.
py::object check_param(vorm::Args &a) {
    if (ss::has_option(a[0], "season_start_date"))
        ss::check_season_start(M["pd"], vorm::getitem(a[0], py::str("season_start_date")));
    ss::check_years(a[0], false);
    return py::none();
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object param = element.attr("param");
    // The options are checked again on the element's own `param` before any data is used.
    self.attr("_check_param")(param);
    py::object series = self.attr("_data_series");
    vorm::py_assert(vorm::len(series) == 1);
    py::object serie = vorm::getitem(series, py::int_(0));
    element.attr("info").attr("append")(serie.attr("get_info")());

    // One row per calendar day: of a day's time stamps the last value counts.
    py::object df = vorm::last_value_per_day(M["pd"], serie.attr("df").attr("copy")()).attr("reset_index")();
    py::object dates = M["pd"].attr("to_datetime")(df["date"]);
    vorm::setitem(df, py::str("year"), dates.attr("dt").attr("year"));
    vorm::setitem(df, py::str("day"), dates.attr("dt").attr("strftime")("%m-%d"));

    std::vector<long> years;
    // The defaults 1 and 1 make every row count as after the start for the calendar layout.
    long m = 1, d = 1;
    py::object table = ss::has_option(param, "season_start_date")
                           ? season_layout(df, dates, vorm::getitem(param, py::str("season_start_date")), years, m, d)
                           : calendar_layout(df, years);

    py::list text;
    // Column labels become text (calendar years are integers), while `years` keeps the numbers in
    // the same column order.
    for (auto label : table.attr("columns")) text.append(vorm::str(label));
    table.attr("columns") = text;
    py::object at = point_days(table, years, m, d);
    // The day numbers are kept only where the table has a value; the other cells of that copy
    // become missing.
    ss::Lines lines{table, table, at.attr("where")(table.attr("notna")()), at};
    lines.select_years(param, false);
    lines.check_named_have_value(param, serie);

    // A year without any value has no line.
    lines.drop_years_without_value();

    py::object tool = M["Tool"];
    // Filling comes after years without values are dropped, so a dropped year adds no filled
    // points.
    lines.fill(tool, ss::reach_of(M["pd"], df));
    ss::store_table(self, element, lines.values, tool, ss::has_option(param, "skip_set_xtick"));
    return py::none();
}

py::object set_xtick(vorm::Args &a) {
    // `rotation` must be an integer or None; nothing else here reads it.
    vorm::check_int(a[2], "rotation", true);
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object ax = vorm::axes_or_current(self, a[1]);
    py::object rows = element.attr("data").attr("index");
    // The x axis runs from the first to the last row label of the drawn data.
    vorm::set_xlim_span(ax, vorm::getitem(rows, py::int_(0)), vorm::getitem(rows, py::int_(-1)));
    py::object index = element.attr("index");
    py::object ticks, labels;
    Py_ssize_t n = vorm::len(index);
    // With fewer than 10 labels there is one tick per position and every label is shown. From 10
    // on, the cut strategy must return a (ticks, labels) pair, which `unpack2` enforces.
    if (n < 10) {
        ticks = vorm::builtin("list")(vorm::builtin("range")(n));
        labels = index;
    } else {
        py::object info = vorm::getitem(element.attr("info"), py::int_(0));
        std::tie(ticks, labels) = unpack2(M["strategy_xtick_label_cut"](index, info));
    }
    ax.attr("set_xticks")(ticks);
    ax.attr("set_xticklabels")(labels);
    return py::none();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object data = self.attr("element").attr("data");
    py::dict kw;
    // pandas colours the columns in order, so the reversed palette gives the last (most recent)
    // column the palette's first colour.
    kw["color"] = ss::slice(self.attr("chart_color"), py::none(), py::none(), py::int_(-1));
    py::object ax = data.attr("plot")(**kw);
    self.attr("_current_ax1") = ax;
    return py::none();
}

}  // namespace

VORM_MODULE(curve_cycle, m) {
    M.bind(m);
    m.doc() = "Seasonal chart: one line per year or season on a month-day axis.";

    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "mpl"});
    M.from_import("vorm_data_api._mychart.util", {"strategy_xtick_label_cut"});

    vorm::ClassBuilder zmpl(M, "ZmplCurveCycle", {M["ZMPL"]}, "Drawing of the seasonal chart.");
    zmpl.method("_set_xtick", {"self", "ax: mpl.axes.Axes = None", "rotation: int = None"},
                "Limit the x axis to the rows and label it with the day labels, thinned from 10 labels on.",
                set_xtick);
    zmpl.method("_plot", {"self"}, "Draw one line per season, the palette reversed.", plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartCurveCycle", {M["Chart"]}, "Seasonal chart: one line per year or season.");
    chart.attr("num", py::str("1"));
    chart.attr("desc", py::str("季节性图"));
    chart.attr("name", py::str("curve_cycle"));
    chart.attr("is_season", py::bool_(true));
    chart.attr("zmpl_class", zmpl_class);
    chart.staticmethod("_check_param", {"param: dict"},
                       "Refuse the options the kind cannot draw: a season_start_date that is no day of every "
                       "year, a season_year that is no text.",
                       check_param);
    chart.method("prepare_data", {"self"},
                 "Lay the one series out as one column per calendar year (or per season from the option "
                 "season_start_date) over month-day labels, each day's last value.",
                 prepare_data);
    chart.make();
}
