// pandas steps that several modules share.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <datetime.h>

#include <cstdint>
#include <vector>

#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// `stamps.apply(lambda x: x.date())` for a column that pandas' to_datetime
// made: a non-empty datetime column takes its `dt.date`, the same dates (NaT
// stays NaT) without one Timestamp object per row; any other column is
// applied to.
inline py::object calendar_dates(py::handle pd, py::handle stamps) {
    if (vorm::len(stamps) > 0 && truthy(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(stamps)))
        return stamps.attr("dt").attr("date");
    return stamps.attr("apply")(py::module_::import("operator").attr("methodcaller")("date"));
}

// The datetime C API, imported on first use. Each module's source has a
// pointer of its own to it: the functions here import it and use it in one.
inline void datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw py::error_already_set();
    }
}

// The type datetime.date.
inline PyTypeObject *date_type() {
    datetime_api();
    return PyDateTimeAPI->DateType;
}

// datetime.date(year, month, day).
inline py::object calendar_date(int year, int month, int day) {
    datetime_api();
    return checked(PyDate_FromDate(year, month, day));
}

// The number of a calendar date, year * 10000 + month * 100 + day, and those
// of the first and last dates of the whole years pandas' Timestamp range
// holds: a plain date lies between them.
inline int32_t date_key(int year, int month, int day) { return year * 10000 + month * 100 + day; }
inline constexpr int32_t FIRST_PLAIN_DATE = 16780101, LAST_PLAIN_DATE = 22611231;

// The kind of a column's numpy dtype ('b', 'i', 'u', 'f', 'O', ...); 0 for a
// pandas extension dtype.
inline char numpy_kind(py::handle column) {
    py::object dtype = column.attr("dtype");
    return py::isinstance<py::dtype>(dtype) ? py::reinterpret_borrow<py::dtype>(dtype).kind() : 0;
}

// The dates of a column as numbers (`date_key`), in
// order, when every entry is a calendar date (exactly datetime.date, not a
// date-time) that pandas' Timestamp range holds, 1678-01-01 to 2261-12-31;
// false (and no numbers) for any other column and for an empty one.
inline bool plain_date_keys(py::handle column, std::vector<int32_t> &keys) {
    PyTypeObject *date = date_type();
    py::list items = column.attr("tolist")();
    keys.clear();
    keys.reserve(items.size());
    for (py::handle item : items) {
        PyObject *d = item.ptr();
        int32_t key = 0;  // not a calendar date
        if (Py_TYPE(d) == date) key = date_key(PyDateTime_GET_YEAR(d), PyDateTime_GET_MONTH(d), PyDateTime_GET_DAY(d));
        if (key < FIRST_PLAIN_DATE || key > LAST_PLAIN_DATE) {
            keys.clear();
            return false;
        }
        keys.push_back(key);
    }
    return !keys.empty();
}

// `pd.to_datetime(column).dt.date`; a column of calendar dates
// (`plain_date_keys`), for which that gives the same dates back, is its own
// answer (no Timestamp per row and back), and `keys` its dates' numbers (none
// where the column is converted).
inline py::object to_calendar_dates(py::handle pd, py::handle column, std::vector<int32_t> &keys) {
    if (plain_date_keys(column, keys)) return py::reinterpret_borrow<py::object>(column);
    return pd.attr("to_datetime")(column).attr("dt").attr("date");
}

inline py::object to_calendar_dates(py::handle pd, py::handle column) {
    std::vector<int32_t> keys;
    return to_calendar_dates(pd, column, keys);
}

// The year-ago values of a frame of `date` and one value column, one row per
// date: of the rows on one date (28 and 29 February moved one year on) the
// last with a value counts, rows without a value do not compete; a date
// without any value keeps a missing one. Dates in the order they first occur.
inline py::object last_value_per_date(py::handle frame) {
    return frame.attr("groupby")("date", py::arg("as_index") = false, py::arg("sort") = false,
                                 py::arg("dropna") = false)
        .attr("last")();
}

// One row per calendar day of a frame of `date` and one value column: time
// stamps reduced to their day, of a day's rows the last with a value counts
// (a day without any value keeps a missing one). Indexed by the calendar
// dates, ascending.
inline py::object last_value_per_day(py::handle pd, py::object frame) {
    setitem(frame, py::str("date"), to_calendar_dates(pd, frame["date"]));
    return frame.attr("groupby")("date").attr("last")();
}

// A series table indexed by its dates, one row per date: of rows on one date
// the last as the table lists them counts. A table without repeats is handed
// back as it is.
inline py::object last_row_per_date(py::object table) {
    py::object index = table.attr("index");
    // Asked first, pandas' monotonic check finds a strictly ascending index
    // (the usual series) unique on the way, for a quarter of the cost of
    // hashing every date.
    py::object ascending = index.attr("is_monotonic_increasing");
    if (truthy(index.attr("is_unique"))) return table;
    py::object repeated = index.attr("duplicated")(py::arg("keep") = "last");
    return getitem(table, checked(PyNumber_Invert(repeated.ptr())));
}

// Every column of the table filled by `Tool.df_fill_to_end`: an empty cell
// between two values takes the value above it; cells before a column's
// first value and after its last stay empty (a line ends at its last value).
inline py::object fill_to_end(py::handle tool, py::object table) {
    for (py::handle column : py::list(table.attr("columns"))) table = tool.attr("df_fill_to_end")(table, column);
    return table;
}

// The tables of several series, each indexed by its dates, side by side on
// the union of their dates (ascending, index named `date`), one row per date
// of each series (`last_row_per_date`), each column then filled by
// `fill_to_end`.
inline py::object merge_on_dates(py::handle pd, py::handle tool, const py::list &tables) {
    py::list unique;
    for (py::handle table : tables) unique.append(last_row_per_date(py::reinterpret_borrow<py::object>(table)));
    py::object merged = pd.attr("concat")(unique, py::arg("axis") = 1).attr("sort_index")();
    merged.attr("index").attr("name") = py::str("date");
    return fill_to_end(tool, merged);
}

}  // namespace vorm
