// Series with nothing to draw. A series whose table holds no value (no rows,
// or rows whose values are all null or not finite) counts as a series without
// rows; a chart left with nothing to draw raises one Exception, before its
// data step and before any figure, naming each such series and the range
// asked for it.
//
// The grammar keeps on every series it makes the series it fetched for it:
// identifier, name, the start_date and end_date asked (None where not given)
// and whether the fetched table held a value. Operators pass them on, so that
// the error names the fetched series whatever the operators made of them. A
// series built by the caller is named by its own identifier and name.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "errors.hpp"
#include "frames.hpp"
#include "pyops.hpp"

namespace vorm {
namespace no_value {
namespace py = pybind11;

// Attribute of a grammar's series: a tuple of (kovant_id, name, start, end,
// had_value) records, one per fetched series, in the order first met.
inline constexpr const char *FETCHED = "_fetched_series";

// A number that is no value although pandas counts it as one: a float
// (Python's or numpy's) or a Decimal that is not finite, ±inf or nan.
inline bool non_finite_number(py::handle x) {
    if (PyFloat_Check(x.ptr()) || vorm::isinstance(x, py::module_::import("numpy").attr("floating"))) {
        double v = PyFloat_AsDouble(x.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return !std::isfinite(v);
    }
    if (vorm::isinstance(x, py::module_::import("decimal").attr("Decimal"))) return !truthy(x.attr("is_finite")());
    return false;
}

// A cell of the column is a value: not null (pandas' `notna`) and not a
// number that is not finite. A float column (numpy's or pandas' own) is
// looked at as an array of numbers, whatever pandas counts as null; in any
// other column each cell that pandas does not count as null is looked at.
inline bool column_has_value(py::handle column) {
    char kind = numpy_kind(column);
    py::object is_float_dtype = py::module_::import("pandas").attr("api").attr("types").attr("is_float_dtype");
    if (kind == 'f' || (kind == 0 && truthy(is_float_dtype(column.attr("dtype"))))) {
        py::module_ np = py::module_::import("numpy");
        py::array values = kind == 'f' ? column.attr("to_numpy")()
                                       : column.attr("to_numpy")("float64", py::arg("na_value") = np.attr("nan"));
        if (py::isinstance<py::array_t<double>>(values)) {
            auto v = values.unchecked<double, 1>();
            for (py::ssize_t i = 0; i < v.shape(0); ++i)
                if (std::isfinite(v(i))) return true;
            return false;
        }
        return truthy(np.attr("isfinite")(values).attr("any")());
    }
    py::object present = column.attr("notna")();
    if (kind != 'O') return truthy(present.attr("any")());
    py::list cells = column.attr("tolist")();
    py::list shown = present.attr("tolist")();
    for (size_t i = 0; i < cells.size(); ++i)
        if (truthy(shown[i]) && !non_finite_number(cells[i])) return true;
    return false;
}

// The frame or column with each ±inf made a missing value (pandas' `mask`),
// for the drawing steps that look past missing values; the rest unchanged.
inline py::object infinities_missing(py::handle values) {
    py::object inf = py::module_::import("numpy").attr("inf");
    py::object infinities = values.attr("isin")(py::make_tuple(inf, neg(inf)));
    return values.attr("mask")(infinities);
}

// The table holds a value: a cell that is a value (`column_has_value`)
// outside its `date` column(s), looked for column by column. What is not a
// pandas frame is left to the chart kind (true).
inline bool table_has_value(py::handle df) {
    py::object frame = py::module_::import("pandas").attr("DataFrame");
    if (!vorm::isinstance(df, frame)) return true;
    py::object values_only = checked(PyObject_RichCompare(df.attr("columns").ptr(), py::str("date").ptr(), Py_NE));
    py::list take = values_only.attr("tolist")();
    py::object by_position = df.attr("iloc");
    for (size_t i = 0; i < take.size(); ++i) {
        if (!truthy(take[i])) continue;
        if (column_has_value(by_position[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))]))
            return true;
    }
    return false;
}

inline bool serie_has_value(py::handle serie) {
    py::object df = py::getattr(serie, "df", py::none());
    return df.is_none() || table_has_value(df);
}

// The grammar's SERIE: the series just fetched, with its options applied,
// records itself with the range asked.
inline void keep_fetched(py::handle serie, py::handle start, py::handle end) {
    py::tuple record = py::make_tuple(serie.attr("kovant_id"), serie.attr("name"), start, end,
                                      py::bool_(serie_has_value(serie)));
    py::setattr(serie, FETCHED, py::make_tuple(record));
}

// An operator's result: the fetched series of its operands, each once, in order.
inline void inherit_fetched(py::handle result, std::initializer_list<py::handle> operands) {
    py::list records;
    for (py::handle operand : operands)
        for (py::handle record : py::getattr(operand, FETCHED, py::tuple()))
            if (!contains(records, record)) records.append(record);
    if (vorm::len(records) != 0) py::setattr(result, FETCHED, py::tuple(records));
}

// "ID000006 (线材现货价格（停更）)": the identifier and the name, either alone
// where the other is empty or the same; "" where both are.
inline std::string who(py::handle kovant_id, py::handle name) {
    std::string id = truthy(kovant_id) ? to_string(kovant_id) : "";
    std::string text = truthy(name) ? to_string(name) : "";
    if (id.empty() || text == id) return text;
    if (text.empty()) return id;
    return id + " (" + text + ")";
}

// The range asked: " between S and E" (" on S" for one day), " from S on",
// " up to E", or "" for the whole series.
inline std::string range_asked(py::handle start, py::handle end) {
    bool from = truthy(start), to = truthy(end);
    if (from && to && eq(start, end)) return " on " + to_string(start);
    if (from && to) return " between " + to_string(start) + " and " + to_string(end);
    if (from) return " from " + to_string(start) + " on";
    if (to) return " up to " + to_string(end);
    return "";
}

// "a", "a and b", "a, b and c"
inline std::string listed(const std::vector<std::string> &items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

inline py::tuple fetched(py::handle serie) {
    py::object records = py::getattr(serie, FETCHED, py::tuple());
    return py::reinterpret_borrow<py::tuple>(records);
}

// The series' own identifier and name, else its place in the chart's list
// ("series 2"), counted from 1.
inline std::string own_name(py::handle serie, size_t position) {
    std::string name = who(py::getattr(serie, "kovant_id", py::none()), py::getattr(serie, "name", py::none()));
    return name.empty() ? "series " + std::to_string(position + 1) : name;
}

// What is said of a series without a value, a sentence per fetched series
// without one; where every fetched series has values, the operators left
// none: one sentence naming them all.
inline void sentences_of_empty(py::handle serie, size_t position, std::vector<std::string> &out) {
    py::tuple records = fetched(serie);
    std::vector<std::string> said;
    std::vector<std::string> asked;
    for (py::handle r : records) {
        std::string name = who(r[py::int_(0)], r[py::int_(1)]);
        std::string range = range_asked(r[py::int_(2)], r[py::int_(3)]);
        if (!truthy(r[py::int_(4)])) said.push_back(name + " has no value" + range);
        asked.push_back(name + range);
    }
    if (records.size() == 0) said.push_back(own_name(serie, position) + " has no value");
    else if (said.empty())
        said.push_back(listed(asked) + (asked.size() == 1 ? " leaves" : " leave") +
                       " no value after the grammar's operators");
    for (const std::string &s : said) {
        bool seen = false;
        for (const std::string &o : out) seen = seen || o == s;
        if (!seen) out.push_back(s);
    }
}

// The series a chart of `num` series draws and how many of them need a
// value: "1" the first, "2" each of the first two, "N" at least one of all;
// the kinds of no series ("0") and others are not checked.
inline void check_something_to_draw(py::handle chart) {
    py::object num = chart.attr("num");
    py::list series = chart.attr("_data_series");
    size_t drawn = series.size();
    bool each = true;
    if (eq(num, py::str("1"))) drawn = std::min<size_t>(drawn, 1);
    else if (eq(num, py::str("2"))) drawn = std::min<size_t>(drawn, 2);
    else if (eq(num, py::str("N"))) each = false;
    else return;
    std::vector<size_t> empty;
    for (size_t i = 0; i < drawn; ++i)
        if (!serie_has_value(series[i])) empty.push_back(i);
    if (empty.empty() || (!each && empty.size() < drawn)) return;
    std::vector<std::string> said;
    for (size_t i : empty) sentences_of_empty(series[i], i, said);
    std::string message;
    for (const std::string &s : said) message += (message.empty() ? "" : "; ") + s;
    raise_exception(message);
}

// The series the values come from: the fetched series, else the series
// itself by its identifier and name.
inline std::vector<std::string> source_names(py::handle serie, size_t position) {
    std::vector<std::string> names;
    for (py::handle r : fetched(serie)) names.push_back(who(r[py::int_(0)], r[py::int_(1)]));
    if (names.empty()) names.push_back(own_name(serie, position));
    return names;
}

// The series the values come from as the subject of a sentence: "A has",
// "A and B have".
inline std::string sources_said(py::handle serie, size_t position) {
    std::vector<std::string> names = source_names(serie, position);
    return listed(names) + (names.size() > 1 ? " have" : " has");
}

}  // namespace no_value
}  // namespace vorm
