// pandas steps that several modules share.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.hpp"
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

// What a date column holds that names no day and is no text: a number
// (20240102, as pd.read_csv reads such dates), a period (pd.period_range), or
// a time stamp with a time of day in a column that holds calendar dates
// (datetime.date or YYYY-MM-DD text) too.
enum class OddDate { None, Number, Period, TimeAmongDays };

// A date column read as the package reads the dates of a table (a MySQL
// row's, a caller's frame's), entry by entry:
// - a calendar date (exactly datetime.date) is that date;
// - text of exactly YYYY-MM-DD naming a day is that day;
// - a time stamp (a datetime64 column, a datetime or Timestamp entry) at
//   midnight is its day;
// - any other text is refused: `row` and `text` name the first such entry;
// - a null (None, NaT, NaN) names no day: `missing` is the first such row;
// - a number, a period, and a time stamp with a time of day in a column that
//   holds calendar dates too are refused: `odd` says which, `odd_row` and
//   `entry` name the first such entry (for a time of day, the first stamp
//   with one);
// - time stamps with a time of day (and none of the above) leave the column
//   as it is: a column of stamps is read as a whole, as days where all fall
//   at midnight, else as the stamps they are; so does anything else.
// The first row at fault counts. `dates` is the column of calendar dates
// (object dtype, the column's index and name) where an entry was read into a
// date, None where the column stays as it is: a column of calendar dates is
// its own answer.
struct ReadDates {
    py::object dates = py::none();
    Py_ssize_t row = -1;
    py::object text;
    Py_ssize_t missing = -1;
    OddDate odd = OddDate::None;
    Py_ssize_t odd_row = -1;
    py::object entry;
};

inline ReadDates read_dates(py::handle pd, py::handle column) {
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
    py::object period = pd.attr("Period"), number = py::module_::import("numbers").attr("Number");
    py::list entries = column.attr("tolist")();
    py::list dates(n);
    bool all_days = true, all_plain = true;
    Py_ssize_t first_day = -1, first_time = -1;  // a calendar date; a stamp with a time of day
    auto odd = [&](OddDate what, Py_ssize_t i) {
        read.odd = what;
        read.odd_row = i;
        read.entry = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(entries.ptr(), i));
        return read;
    };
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
            if (first_day < 0) first_day = i;
        } else if (PyUnicode_Check(e)) {
            if (!iso_day(e, year, month, day)) {
                read.row = i;
                read.text = py::reinterpret_borrow<py::object>(e);
                read.dates = py::none();
                return read;
            }
            if (first_day < 0) first_day = i;
            if (first_time >= 0) return odd(OddDate::TimeAmongDays, first_time);
            all_plain = false;
            e = calendar_date(year, month, day).release().ptr();
            PyList_SET_ITEM(dates.ptr(), i, e);
            continue;
        } else if (PyDateTime_Check(e)) {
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
            if (first_time < 0) first_time = i;
        } else if (PyObject_IsInstance(e, period.ptr()) == 1) {
            return odd(OddDate::Period, i);
        } else if (PyObject_IsInstance(e, number.ptr()) == 1) {
            return odd(OddDate::Number, i);
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        if (first_day >= 0 && first_time >= 0) return odd(OddDate::TimeAmongDays, first_time);
        if (!is_day) all_days = false;
        Py_INCREF(e);
        PyList_SET_ITEM(dates.ptr(), i, e);
    }
    if (all_days && !all_plain)
        read.dates = pd.attr("Series")(dates, py::arg("index") = column.attr("index"),
                                       py::arg("name") = column.attr("name"), py::arg("dtype") = "object");
    return read;
}

// "the date 20240102 in row 1, a number, not a day": an odd date of the
// reading (`read.odd` set), for the messages that refuse it.
inline std::string odd_date(const ReadDates &read) {
    const std::string entry = vorm::to_string(read.entry), row = " in row " + std::to_string(read.odd_row + 1);
    switch (read.odd) {
    case OddDate::Number: return "the date " + entry + row + ", a number, not a day";
    case OddDate::Period: return "the date " + entry + row + ", a period, not a day";
    default: return "the time stamp " + entry + row + " among calendar dates";
    }
}

// A value column read as the package reads values wherever they come from (a
// data API reply, a MySQL row, a caller's frame): as floats, entry by entry
// as Python's float() reads it (numbers of any type, Decimal, numeric text),
// a null (None, NaN, NaT, pd.NA) a gap; a boolean, and anything float()
// refuses (other text, a list, a mapping, a time stamp), is no number: `row`
// and `value` name the first such entry. `values` is the column of floats
// (float64, the column's index and name), None where the column is one of
// float64 already or empty (kept as it is).
struct ReadValues {
    py::object values = py::none();
    Py_ssize_t row = -1;
    py::object value;
};

inline ReadValues read_values(py::handle pd, py::handle column) {
    ReadValues read;
    const Py_ssize_t n = vorm::len(column);
    if (n == 0) return read;
    const char kind = numpy_kind(column);
    py::object dtype = column.attr("dtype"), types = pd.attr("api").attr("types");
    if (kind == 'f' && vorm::eq(dtype, py::str("float64"))) return read;
    if (kind == 'f' || kind == 'i' || kind == 'u') {
        read.values = column.attr("astype")("float64");
        return read;
    }
    if (kind == 0 && truthy(types.attr("is_numeric_dtype")(dtype)) && !truthy(types.attr("is_bool_dtype")(dtype))) {
        // pandas' nullable Int64, Float64, ...: pd.NA a gap
        py::object floats = column.attr("to_numpy")(py::arg("dtype") = "float64",
                                                    py::arg("na_value") = py::float_(NAN));
        read.values = pd.attr("Series")(floats, py::arg("index") = column.attr("index"),
                                        py::arg("name") = column.attr("name"));
        return read;
    }
    PyObject *nat = pd.attr("NaT").ptr(), *na = pd.attr("NA").ptr();
    py::object numpy_bool = py::module_::import("numpy").attr("bool_");
    py::list entries = column.attr("tolist")();
    py::array_t<double> floats(n);
    double *out = floats.mutable_data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyList_GET_ITEM(entries.ptr(), i);
        if (v == Py_None || v == nat || v == na) {
            out[i] = NAN;
        } else if (PyFloat_CheckExact(v)) {
            out[i] = PyFloat_AS_DOUBLE(v);
        } else {
            PyObject *f = PyBool_Check(v) || PyObject_IsInstance(v, numpy_bool.ptr()) == 1 ? nullptr
                                                                                           : PyNumber_Float(v);
            if (!f) {
                if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError) &&
                    !PyErr_ExceptionMatches(PyExc_ValueError))
                    throw py::error_already_set();
                PyErr_Clear();
                read.row = i;
                read.value = py::reinterpret_borrow<py::object>(v);
                return read;
            }
            out[i] = PyFloat_AS_DOUBLE(f);
            Py_DECREF(f);
        }
    }
    read.values = pd.attr("Series")(floats, py::arg("index") = column.attr("index"),
                                    py::arg("name") = column.attr("name"));
    return read;
}

// "a value that is no number in row 3: 'abc'": the value the reading
// refused (`read.row` set), for the messages that refuse it.
inline std::string no_number(const ReadValues &read) {
    return "a value that is no number in row " + std::to_string(read.row + 1) + ": " +
           vorm::to_string(vorm::repr(read.value));
}

// ------------------------------------------------------------ a caller's own table
// What a caller hands over as a series' table is read as the kinds read it,
// each fault refused naming the series (`who`: "series 2 (乙)") and the row.

// "a tuple", "an int": what a Python object is, by its type's name.
inline std::string a_kind_of(py::handle v) {
    const std::string name = Py_TYPE(v.ptr())->tp_name;
    return (std::string("aeiouAEIOU").find(name[0]) == std::string::npos ? "a " : "an ") + name;
}

// The table is a pandas frame with the columns `date` and `value`, else
// Exception naming the series and what the table is or has.
inline void check_own_table(py::handle pd, py::handle df, const std::string &who) {
    if (!vorm::isinstance(df, pd.attr("DataFrame"))) {
        const bool series = vorm::isinstance(df, pd.attr("Series"));
        raise_exception("the table of " + who + " is " + (series ? "a pandas Series" : a_kind_of(df)) +
                        ", not a pandas DataFrame with the columns 'date' and 'value'" +
                        (series ? ": make it one with df.rename_axis(\"date\").reset_index(name=\"value\")" : ""));
    }
    py::object columns = df.attr("columns");
    const bool dates = vorm::contains(columns, py::str("date"));
    if (dates && vorm::contains(columns, py::str("value"))) return;
    std::string has;
    py::list others;
    for (py::handle column : columns) {
        has += (has.empty() ? "" : ", ") + vorm::to_string(column);
        if (!vorm::eq(column, py::str("date"))) others.append(column);
    }
    if (has.empty()) has = "no columns";
    if (!dates) {
        py::object index = df.attr("index");
        const bool dated_index = vorm::eq(index.attr("name"), py::str("date")) ||
                                 truthy(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(index));
        raise_exception("the frame of " + who + " has no column 'date': it has " + has +
                        (dated_index ? "; its dates are its index: make them a column with "
                                       "df.rename_axis(\"date\").reset_index()"
                                     : ""));
    }
    py::dict rename;
    if (vorm::len(others) == 1) rename[others[0]] = py::str("value");
    raise_exception("the frame of " + who + " has no column 'value': it has " + has +
                    (vorm::len(others) == 1 ? ": name the values 'value', df.rename(columns=" +
                                                  vorm::to_string(vorm::repr(rename)) + ")"
                                            : ""));
}

// The dates of a caller's table read (`read_dates`): the calendar dates
// read, None where the column stays as it is; a fault refused naming the
// series, the row (or the text) and how to read such dates.
inline py::object own_dates(py::handle pd, py::handle column, const std::string &who) {
    ReadDates read = read_dates(pd, column);
    if (read.row >= 0)
        raise_exception(who + " has the date " + vorm::to_string(vorm::repr(read.text)) +
                        ", not a day written YYYY-MM-DD: read the dates with pd.to_datetime(df[\"date\"]).dt.date");
    if (read.missing >= 0)
        raise_exception(who + " has no date in row " + std::to_string(read.missing + 1) +
                        ": leave such rows out, df.dropna(subset=[\"date\"])");
    const char *fix = nullptr;
    switch (read.odd) {
    case OddDate::None: return read.dates;
    case OddDate::Number: fix = "read the dates with pd.to_datetime(df[\"date\"].astype(str)).dt.date"; break;
    case OddDate::Period:
        fix = "read the dates as the periods' last days with df[\"date\"].dt.to_timestamp(how=\"end\").dt.date";
        break;
    case OddDate::TimeAmongDays:
        fix = "read the dates all as days, pd.to_datetime(df[\"date\"]).dt.date, or all as time stamps, "
              "pd.to_datetime(df[\"date\"])";
        break;
    }
    raise_exception(who + " has " + odd_date(read) + ": " + fix);
}

// The values of a caller's table read (`read_values`): the floats, None
// where the column is of floats already; a value that is no number refused
// naming the series and the row.
inline py::object own_values(py::handle pd, py::handle column, const std::string &who) {
    ReadValues read = read_values(pd, column);
    if (read.row >= 0) raise_exception(who + " has " + no_number(read));
    return read.values;
}

// A caller's table as the kinds read it (`check_own_table`, `own_dates`,
// `own_values`): the table itself where it holds `date` and `value` and
// nothing else and both read as they are; else a new table of the two
// columns read, on the table's index. The caller's table is not written.
inline py::object read_own_table(py::handle pd, py::handle df, const std::string &who) {
    check_own_table(pd, df, who);
    py::object dates = getitem(df, py::str("date")), values = getitem(df, py::str("value"));
    py::object series = pd.attr("Series");
    if (!vorm::isinstance(dates, series) || !vorm::isinstance(values, series))
        return py::reinterpret_borrow<py::object>(df);  // a column name held twice: left to the kinds
    py::object read_dates = own_dates(pd, dates, who), read_values = own_values(pd, values, who);
    if (read_dates.is_none() && read_values.is_none() && vorm::len(df.attr("columns")) == 2 &&
        vorm::eq(getitem(df.attr("columns"), py::int_(0)), py::str("date")))
        return py::reinterpret_borrow<py::object>(df);
    py::dict columns;
    columns["date"] = read_dates.is_none() ? dates : read_dates;
    columns["value"] = read_values.is_none() ? values : read_values;
    return pd.attr("DataFrame")(columns);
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
