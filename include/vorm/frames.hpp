// pandas steps that several modules share.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <datetime.h>

#include <cmath>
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

// The day that text of exactly the form YYYY-MM-DD (ASCII digits) names,
// when the calendar has it (years 1 to 9999); false for any other text and
// for what is not text.
inline bool iso_day(PyObject *text, int &year, int &month, int &day) {
    if (!PyUnicode_Check(text) || PyUnicode_READY(text) < 0) {
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_GET_LENGTH(text) != 10 || PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return false;
    const Py_UCS1 *c = PyUnicode_1BYTE_DATA(text);
    int n[8], k = 0;
    for (int i = 0; i < 10; ++i) {
        if (i == 4 || i == 7) {
            if (c[i] != '-') return false;
        } else {
            if (c[i] < '0' || c[i] > '9') return false;
            n[k++] = c[i] - '0';
        }
    }
    year = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3];
    month = n[4] * 10 + n[5];
    day = n[6] * 10 + n[7];
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DAYS[month - 1] + (month == 2 && leap);
}

// A date column read as the package reads dates wherever they come from (a
// data API reply, a MySQL row, a caller's frame), entry by entry:
// - a calendar date (exactly datetime.date) is that date;
// - text of exactly YYYY-MM-DD naming a day is that day (with
//   `plain_only`, only a day of the range of plain dates, which pandas'
//   Timestamp holds);
// - a time stamp (a datetime64 column, a datetime or Timestamp entry) at
//   midnight is its day;
// - any other text is refused: `row` and `text` name the first such entry;
// - a null (None, NaT, NaN) names no day: `missing` is the first such row;
// - anything else (a time stamp with a time of day, a number) leaves the
//   column as it is.
// `dates` is the column of calendar dates (object dtype, the column's index
// and name) where an entry was read into a date, None where the column stays
// as it is: a column of calendar dates is its own answer.
struct ReadDates {
    py::object dates = py::none();
    Py_ssize_t row = -1;
    py::object text;
    Py_ssize_t missing = -1;
};

inline ReadDates read_dates(py::handle pd, py::handle column, bool plain_only = false) {
    ReadDates read;
    const Py_ssize_t n = vorm::len(column);
    if (n == 0) return read;
    if (truthy(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(column))) {
        py::object nulls = column.attr("isna")();
        if (truthy(nulls.attr("any")())) {
            read.missing = py::cast<Py_ssize_t>(nulls.attr("to_numpy")().attr("argmax")());
            return read;
        }
        py::object days = column.attr("dt").attr("normalize")();
        if (truthy(days.attr("eq")(column).attr("all")())) read.dates = column.attr("dt").attr("date");
        return read;
    }
    PyTypeObject *date = date_type();
    PyObject *nat = pd.attr("NaT").ptr(), *na = pd.attr("NA").ptr();
    py::list entries = column.attr("tolist")();
    py::list dates(n);
    bool all_days = true, all_plain = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *e = PyList_GET_ITEM(entries.ptr(), i);
        int year = 0, month = 0, day = 0;
        bool is_day = false;
        if (e == Py_None || e == nat || e == na || (PyFloat_Check(e) && std::isnan(PyFloat_AS_DOUBLE(e)))) {
            read.missing = i;
            return read;
        }
        if (Py_TYPE(e) == date) {
            is_day = true;
        } else if (PyUnicode_Check(e)) {
            if (!iso_day(e, year, month, day) ||
                (plain_only &&
                 (date_key(year, month, day) < FIRST_PLAIN_DATE || date_key(year, month, day) > LAST_PLAIN_DATE))) {
                read.row = i;
                read.text = py::reinterpret_borrow<py::object>(e);
                read.dates = py::none();
                return read;
            }
            is_day = true;
            all_plain = false;
            e = calendar_date(year, month, day).release().ptr();
            PyList_SET_ITEM(dates.ptr(), i, e);
            continue;
        } else if (PyDateTime_Check(e) && e != nat) {
            py::handle stamp(e);
            is_day = PyDateTime_DATE_GET_HOUR(e) == 0 && PyDateTime_DATE_GET_MINUTE(e) == 0 &&
                     PyDateTime_DATE_GET_SECOND(e) == 0 && PyDateTime_DATE_GET_MICROSECOND(e) == 0 &&
                     (Py_TYPE(e) == PyDateTimeAPI->DateTimeType || !py::hasattr(stamp, "nanosecond") ||
                      !truthy(stamp.attr("nanosecond")));
            if (is_day) {
                all_plain = false;
                PyList_SET_ITEM(dates.ptr(), i, stamp.attr("date")().release().ptr());
                continue;
            }
        }
        if (!is_day) all_days = false;
        Py_INCREF(e);
        PyList_SET_ITEM(dates.ptr(), i, e);
    }
    if (all_days && !all_plain)
        read.dates = pd.attr("Series")(dates, py::arg("index") = column.attr("index"),
                                       py::arg("name") = column.attr("name"), py::arg("dtype") = "object");
    return read;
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
