// Chart kind `digest`: one table row per series with its latest value and its
// change against one week, one month and one year before.
#include <vorm/chartkind.hpp>
#include <vorm/no_value.hpp>
#include <vorm/reach.hpp>
#include <vorm/vorm.hpp>

#include <cmath>
#include <string>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

vorm::Module M;

// The value of the last row on or before `date`, where that row lies within
// `reach` days of it (vorm/reach.hpp), or None.
py::object item_by_date(py::handle df, py::handle date, double reach) {
    py::object rows = vorm::getitem(df, df["date"].attr("__le__")(date));
    if (vorm::len(rows) == 0) return py::none();
    PyObject *nat = M["pd"].attr("NaT").ptr();
    py::object found = vorm::getitem(rows["date"].attr("iloc"), py::int_(-1));
    if (!vorm::reach::within(vorm::reach::day_number(found.ptr(), nat), vorm::reach::day_number(date.ptr(), nat),
                             reach))
        return py::none();
    return vorm::getitem(rows["value"].attr("iloc"), py::int_(-1));
}

// A real number that numpy arithmetic takes as such: a numpy integer or
// floating scalar, or a Python float or int.
bool real_operand(py::handle x, py::handle np) {
    return PyFloat_Check(x.ptr()) || (PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr())) ||
           py::isinstance(x, np.attr("integer")) || py::isinstance(x, np.attr("floating"));
}

// (latest / earlier - 1) * 100. Where numpy scalars divide by zero (or the
// result overflows), numpy gives +-inf or nan and warns; that same value is
// computed here in doubles, without the warning. Everything else is Python's
// (and numpy's) own arithmetic.
py::object change_of(py::handle latest, py::handle earlier) {
    py::object np = M["np"];
    py::object scalar = np.attr("generic");
    if ((py::isinstance(latest, scalar) || py::isinstance(earlier, scalar)) && real_operand(latest, np) &&
        real_operand(earlier, np)) {
        double l = PyFloat_AsDouble(latest.ptr()), e = PyFloat_AsDouble(earlier.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();  // out of a double's range: numpy's own arithmetic below
        } else {
            double change = (l / e - 1) * 100;
            if (!std::isfinite(change)) return py::float_(change);
        }
    }
    return vorm::mul(vorm::sub(vorm::truediv(latest, earlier), py::int_(1)), py::int_(100));
}

// The change as text: "-" where it has no value, that is without an earlier
// value, against an earlier 0 (whatever the latest), where the latest or the
// earlier value is not a finite number (±inf, nan) and where the change is
// not a finite number (out of a double's range).
py::object change_text(py::handle latest, py::handle earlier, const char *fmt) {
    if (earlier.is_none() || vorm::no_value::non_finite_number(latest) ||
        vorm::no_value::non_finite_number(earlier) || vorm::eq(earlier, py::int_(0)))
        return py::str("-");
    py::object change = change_of(latest, earlier);
    if (vorm::no_value::non_finite_number(change)) return py::str("-");
    return vorm::percent(py::str(fmt), change);
}

// The date one week, month or year before `latest`. A month end compares
// with the end of the month one month or one year before (30 November with
// 31 October, 28 February 2025 with 29 February 2024); other dates go back by
// the calendar, the day kept where the month has it.
py::object date_before(py::handle latest, const char *unit) {
    py::object relativedelta = M["relativedelta"];
    py::dict back;
    back[unit] = 1;
    py::object when = vorm::sub(latest, relativedelta(**back));
    if (std::string(unit) == "weeks") return when;
    py::object month_end = relativedelta("day"_a = 31);
    if (vorm::eq(vorm::add(latest, month_end), latest)) return vorm::add(when, month_end);
    return when;
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object pd = M["pd"];
    py::object element = self.attr("element");
    py::list rows;
    for (py::handle serie : self.attr("_data_series")) {
        py::object df = serie.attr("df");
        py::object info = serie.attr("get_info")();
        element.attr("info").attr("append")(info);
        vorm::setitem(df, py::str("date"), pd.attr("to_datetime")(df["date"]));
        vorm::setitem(df, py::str("date"), vorm::calendar_dates(pd, df["date"]));
        // Rows without a value (today's not yet filled in, a holiday) are looked past.
        py::object sorted = df.attr("sort_values")("date");
        sorted = vorm::getitem(sorted, sorted["value"].attr("notna")());
        py::object latest_date = sorted["date"].attr("max")();
        const double reach = vorm::reach::of(pd, sorted);
        py::object latest = vorm::len(sorted) ? item_by_date(sorted, latest_date, reach) : py::none();
        py::dict row;
        row["name"] = vorm::getitem(info, py::str("name"));
        // A latest value that is not a finite number (±inf) has no value to show.
        row["最新值"] = latest.is_none() || vorm::no_value::non_finite_number(latest)
                           ? py::str("-")
                           : vorm::percent(py::str("%.1f"), latest);
        const char *keys[] = {"周同比", "月同比", "年同比"};
        const char *units[] = {"weeks", "months", "years"};
        const char *fmts[] = {"%.f%%", "%.1f%%", "%.f%%"};
        for (int i = 0; i < 3; ++i) {
            py::object earlier =
                latest.is_none() ? py::none() : item_by_date(sorted, date_before(latest_date, units[i]), reach);
            row[keys[i]] = change_text(latest, earlier, fmts[i]);
        }
        rows.append(row);
    }
    py::object frame = pd.attr("DataFrame")(rows);
    py::print(frame);
    frame = frame.attr("set_index")("name");
    element.attr("index") = frame.attr("index").attr("tolist")();
    element.attr("data") = frame;
    return py::none();
}

// The name column takes at most this share of the picture's width within
// the layout's pads: the value columns keep the rest.
constexpr double NAME_COLUMN_SHARE = 0.28;

// Row names wider than their share are broken into lines, and the cells of
// such a row grow by half their height for each line past the first: a row
// of twice a line's height holds one line with a line's height to spare.
void fit_row_names(py::handle table, py::handle fig) {
    py::object renderer = vorm::renderer_of(fig);
    const double column = NAME_COLUMN_SHARE * vorm::width_within_pads(fig);
    py::dict cells = table.attr("get_celld")();
    for (auto item : cells) {
        py::tuple key = py::reinterpret_borrow<py::tuple>(item.first);
        if (py::cast<long>(key[1]) != -1) continue;
        py::object text = item.second.attr("get_text")();
        const double room = column / (1 + 2 * py::cast<double>(item.second.attr("PAD")));
        if (!vorm::fit_text_width(text, text.attr("get_text")(), room, renderer)) continue;
        const double lines = static_cast<double>(vorm::len(text.attr("get_text")().attr("split")("\n")));
        for (auto cell : cells) {
            if (!vorm::eq(py::reinterpret_borrow<py::tuple>(cell.first)[0], key[0])) continue;
            cell.second.attr("set_height")(py::cast<double>(cell.second.attr("get_height")()) * (lines + 1) / 2);
        }
    }
}

py::object zmpl_set_general(vorm::Args &a) {
    vorm::margins_and_datasource(M["plt"], a[0], a[1]);
    return py::none();
}

py::object zmpl_plot_table(vorm::Args &a) {
    py::object self = a[0];
    py::object plt = M["plt"];
    py::object element = self.attr("element");
    py::object ax = vorm::getitem(plt.attr("subplots")(), py::int_(1));
    py::object fig = ax.attr("figure");
    fit_row_names(vorm::draw_frame_table(plt, element), fig);
    vorm::fit_title(fig, plt.attr("suptitle")(element.attr("title"), "y"_a = 0.9));
    plt.attr("axis")("off");
    self.attr("_current_ax1") = ax;
    return py::none();
}

py::object zmpl_plot(vorm::Args &a) {
    py::object self = a[0];
    vorm::with(self.attr("_lock"), [&] {
        try {
            self.attr("_plot")();
            self.attr("_set_general")();
            self.attr("_save_base64")();
        } catch (...) {
            M["plt"].attr("close")("all");
            throw;
        }
        M["plt"].attr("close")("all");
    });
    return py::none();
}

}  // namespace

VORM_MODULE(digest, m) {
    M.bind(m);
    M.import("numpy", "np");
    M.import("pandas", "pd");
    M.from_import("dateutil.relativedelta", {"relativedelta"});
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "plt", "mpl"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder zmpl(M, "ZmplDigest", {M["ZMPL"]});
    zmpl.method("_set_general", {"self", "ax: mpl.axes.Axes = None"},
                "Apply the margins of the layout and write the data-source note.", zmpl_set_general);
    zmpl.method("_plot", {"self"},
                "Draw the summary table under the title on a new figure; a name or title too wide for the "
                "picture is broken into lines.",
                zmpl_plot_table);
    zmpl.method("plot", {"self"},
                "Draw and keep the picture under the lock, then close every figure, also when a step fails.",
                zmpl_plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartDigest", {M["ChartCurveMany"]});
    vorm::kind_attributes(chart, "digest", "多数据表格", "N", zmpl_class);
    chart.method("prepare_data", {"self"},
                 "One row per series: latest value and its change against a week, a month and a year before.",
                 prepare_data);
    chart.make();
}
