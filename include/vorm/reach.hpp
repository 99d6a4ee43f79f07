// How far a value reaches. A value is carried forward onto later points of a
// line (the fills of the seasonal kinds), and serves as the earlier value of a
// change (the "on or before" lookups of the table kinds and the growth
// templates), only within a reach fixed by the series' own spacing: three
// times the median number of days between its successive dates with a value,
// and at least 12 days (a holiday week of daily data; one or two missing
// weeks of weekly data). Past it there is no value. Dates are measured as day
// numbers: a calendar date's `toordinal()`, a time of day as a fraction.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "frames.hpp"
#include "no_value.hpp"
#include "pyops.hpp"

namespace vorm {
namespace reach {
namespace py = pybind11;

inline constexpr double SPACINGS = 3, LEAST_DAYS = 12;

// datetime.date(year, month, day).toordinal(), for any year of the calendar.
inline double ordinal(long year, long month, long day) {
    const long y = year - 1;
    static const int BEFORE[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + BEFORE[month - 1] + (month > 2 && leap) + day);
}

// The days of a month.
inline long month_days(long year, long month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return DAYS[month - 1] + (month == 2 && leap);
}

// The day number of a date, a datetime or a Timestamp, or of the same day
// `years_back` calendar years before it (29 February to 28 February, as
// relativedelta goes back); NaN for anything else (None, NaT, a number).
inline double day_number(PyObject *e, PyObject *nat, long years_back = 0) {
    datetime_api();
    if (e == nat || !PyDate_Check(e)) return std::numeric_limits<double>::quiet_NaN();
    const long year = PyDateTime_GET_YEAR(e) - years_back, month = PyDateTime_GET_MONTH(e);
    double day = ordinal(year, month, std::min<long>(PyDateTime_GET_DAY(e), month_days(year, month)));
    if (PyDateTime_Check(e))
        day += (PyDateTime_DATE_GET_HOUR(e) * 3600.0 + PyDateTime_DATE_GET_MINUTE(e) * 60.0 +
                PyDateTime_DATE_GET_SECOND(e) + PyDateTime_DATE_GET_MICROSECOND(e) / 1e6) /
               86400.0;
    return day;
}

// The day numbers of the entries of a column, an index or a list (of the
// same days `years_back` years before).
inline std::vector<double> day_list(py::handle pd, py::handle dates, long years_back = 0) {
    py::list items = py::isinstance<py::list>(dates) ? py::reinterpret_borrow<py::list>(dates)
                                                     : py::list(dates.attr("tolist")());
    PyObject *nat = pd.attr("NaT").ptr();
    std::vector<double> days;
    days.reserve(items.size());
    for (py::handle e : items) days.push_back(day_number(e.ptr(), nat, years_back));
    return days;
}

// The day numbers of `dates` (of the same days `years_back` years before) as
// a float Series on `index`. Time stamps without a time zone (a datetime64
// column or index) are read as numbers, not one Timestamp per row.
inline py::object day_numbers(py::handle pd, py::handle dates, py::handle index, long years_back = 0) {
    py::object types = pd.attr("api").attr("types");
    if (years_back == 0 && !py::isinstance<py::list>(dates) &&
        truthy(types.attr("is_datetime64_dtype")(dates.attr("dtype")))) {
        // microseconds since 1970-01-01, whose day number is 719163
        py::object stamps = dates.attr("to_numpy")().attr("astype")("datetime64[us]");
        py::object micro = stamps.attr("view")("int64").attr("astype")("float64");
        py::object days = add(truediv(micro, py::float_(86400e6)), py::float_(719163.0));
        py::object nat = py::module_::import("numpy").attr("isnat")(stamps);
        return pd.attr("Series")(days, py::arg("index") = index).attr("mask")(nat);
    }
    std::vector<double> days = day_list(pd, dates, years_back);
    py::array_t<double> array(static_cast<py::ssize_t>(days.size()), days.data());
    return pd.attr("Series")(array, py::arg("index") = index, py::arg("dtype") = "float64");
}

// The reach in days of a series: its `dates` whose `values` are a value (not
// null, not ±inf), positions matching; three times the median of the steps
// between its successive distinct dates with a value, at least LEAST_DAYS.
inline double days(py::handle pd, py::handle dates, py::handle values) {
    std::vector<double> all = day_list(pd, dates);
    py::array_t<bool> valued(no_value::infinities_missing(values).attr("notna")().attr("to_numpy")("bool"));
    auto v = valued.unchecked<1>();
    std::vector<double> seen;
    for (size_t i = 0; i < all.size() && static_cast<py::ssize_t>(i) < v.shape(0); ++i)
        if (v(static_cast<py::ssize_t>(i)) && !std::isnan(all[i])) seen.push_back(all[i]);
    std::sort(seen.begin(), seen.end());
    std::vector<double> steps;
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i] > seen[i - 1]) steps.push_back(seen[i] - seen[i - 1]);
    if (steps.empty()) return LEAST_DAYS;
    std::sort(steps.begin(), steps.end());
    const size_t n = steps.size();
    const double median = n % 2 ? steps[n / 2] : (steps[n / 2 - 1] + steps[n / 2]) / 2;
    return std::max(SPACINGS * median, LEAST_DAYS);
}

// An earlier value found on `earlier` for the day `target` serves only within
// the reach: no more than `reach` days before it.
inline bool within(double earlier, double target, double reach) { return target - earlier <= reach; }

// `filled` (a column or table after a fill that takes the value above, a
// forward fill or `Tool.df_fill_to_end`) with every cell made empty whose
// value comes from more than `reach` days before the cell's own day. `seen`:
// the day of each cell's value before the fill (NaN where it had none); `at`:
// the day each cell stands for; both of `filled`'s shape, positions matching.
inline py::object within_reach(py::object filled, py::handle seen, py::handle at, double reach) {
    py::object source = seen.attr("ffill")().attr("to_numpy")("float64");
    py::object keep = sub(at.attr("to_numpy")("float64"), source).attr("__le__")(reach);
    if (truthy(keep.attr("all")())) return filled;
    return filled.attr("where")(keep);
}

// The days of the values after such a fill: the day of the value each cell
// holds, NaN where it holds none.
inline py::object sources(py::handle filled, py::handle seen) {
    return seen.attr("ffill")().attr("where")(filled.attr("notna")().attr("to_numpy")());
}

// The reach of a series table `df` of `date` and `value`.
inline double of(py::handle pd, py::handle df) {
    return days(pd, getitem(df, py::str("date")), getitem(df, py::str("value")));
}

// The day numbers of a series table's observations with a value (NaN on the
// rows without one), on the table's index.
inline py::object observed(py::handle pd, py::handle df) {
    py::object dates = getitem(df, py::str("date"));
    py::object valued = getitem(df, py::str("value")).attr("notna")().attr("to_numpy")();
    return day_numbers(pd, dates, df.attr("index")).attr("where")(valued);
}

// The year-ago values of a table indexed by its dates: the column `label`
// (observations moved one calendar year on, merged with the series' rows)
// carried down to the rows after it (a forward fill), each value only where
// the observation it comes from lies within the reach of the series `df`
// before the day one year before the row. `observed_label`: the column that
// holds, on the rows of `label`'s values, the day numbers of
// those observations (before they were moved).
inline py::object year_ago(py::handle pd, py::handle table, const char *label, const char *observed_label,
                           py::handle df) {
    py::object at = day_numbers(pd, table.attr("index"), table.attr("index"), 1);
    return within_reach(getitem(table, py::str(label)).attr("ffill")(), getitem(table, py::str(observed_label)), at,
                        of(pd, df));
}

// The column `label` of a table indexed by dates, each row given the value of
// the row before it, where that row lies within the reach of the series `df`
// before it (no value otherwise).
inline py::object previous(py::handle pd, py::handle table, const char *label, py::handle df) {
    py::object at = day_numbers(pd, table.attr("index"), table.attr("index"));
    py::object near = sub(at, at.attr("shift")(1)).attr("le")(of(pd, df));
    return getitem(table, py::str(label)).attr("shift")(1).attr("where")(near.attr("to_numpy")());
}

}  // namespace reach
}  // namespace vorm
