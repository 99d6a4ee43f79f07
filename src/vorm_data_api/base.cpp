// The series object: one time series (a frame of `date` and `value`) with its
// metadata, and the arithmetic between series aligned on their common dates.
// The module also re-exports the chart base class `Chart`.
#include <vorm/no_value.hpp>
#include <vorm/vorm.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

const char *const INFO_KEYS[] = {"kovant_id", "name", "unit", "freq", "data_source"};

py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// The metadata mapping, read from the attributes as they stand now.
py::dict info_of(py::handle self) {
    py::dict info;
    for (const char *key : INFO_KEYS) info[key] = self.attr(key);
    return info;
}

// Metadata of a result: what both operands share, otherwise empty text.
py::object shared(py::handle a, py::handle b, const char *key) {
    py::object va = a.attr(key), vb = b.attr(key);
    return vorm::eq(va, vb) ? va : py::str("");
}

// An operand's table reduced to calendar dates and values, read as a
// caller's table is (`vorm::check_own_table`, `vorm::own_dates`,
// `vorm::own_values`: a fault refused naming the operand `who` and the row);
// dates that stay as they stand (time stamps with a time of day) are reduced
// to their days, as `to_calendar_dates` reduces them. Dates that are plain
// (`plain_date_keys`) in a numpy object column are `keyed`: their numbers
// answer the questions of order and equality that pandas would answer for
// them.
struct Dated {
    py::object dates, values;
    std::vector<int32_t> keys;
    bool keyed = false;

    Dated(py::handle df, const std::string &who) {
        py::object pd = M["pd"], series = pd.attr("Series");
        vorm::check_own_table(pd, df, who);
        py::object column = df["date"];
        bool plain = vorm::plain_date_keys(column, keys);
        if (!plain && vorm::isinstance(column, series)) {
            py::object read = vorm::own_dates(pd, column, who);
            if (!read.is_none()) {
                column = read;
                plain = vorm::plain_date_keys(column, keys);
            }
        }
        dates = plain ? column : vorm::to_calendar_dates(pd, column, keys);
        keyed = !keys.empty() && vorm::numpy_kind(column) == 'O';
        values = df["value"];
        if (vorm::isinstance(values, series)) {
            py::object read = vorm::own_values(pd, values, who);
            if (!read.is_none()) values = read;
        } else {
            // what a table of the two columns makes of them
            py::object table = this->table();
            dates = table["date"];
            values = table["value"];
            keyed = false;
        }
    }

    py::object table() const {
        py::dict columns;
        columns["date"] = dates;
        columns["value"] = values;
        return M["pd"].attr("DataFrame")(columns);
    }

    // The dates unique and ascending.
    bool unique_ascending() const {
        if (keyed) return std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<int32_t>()) == keys.end();
        return vorm::truthy(dates.attr("is_unique")) && vorm::truthy(dates.attr("is_monotonic_increasing"));
    }
};

// The two date columns hold the same dates in the same order; the index of
// the tables (a filtered table keeps its row labels) does not count.
bool same_dates(const Dated &a, const Dated &b) {
    if (a.keyed && b.keyed) return a.keys == b.keys;
    if (vorm::len(a.dates) != vorm::len(b.dates)) return false;
    py::object left = a.dates.attr("reset_index")(py::arg("drop") = true);
    return vorm::truthy(left.attr("equals")(b.dates.attr("reset_index")(py::arg("drop") = true)));
}

// `column.reset_index(drop=True)`; a column already on the rows 0, 1, ...
// (an unnamed RangeIndex from 0 by 1) as it is.
py::object on_row_numbers(py::handle column) {
    py::object index = column.attr("index");
    if (Py_TYPE(index.ptr()) == reinterpret_cast<PyTypeObject *>(M["pd"].attr("RangeIndex").ptr()) &&
        index.attr("name").is_none() && vorm::eq(index.attr("start"), py::int_(0)) &&
        vorm::eq(index.attr("step"), py::int_(1)))
        return py::reinterpret_borrow<py::object>(column);
    return column.attr("reset_index")(py::arg("drop") = true);
}

// An operand in the messages: "my-1 (甲)" by its identifier and name, else
// "the series on the left of -".
std::string operand(py::handle s, const char *side, const char *symbol) {
    std::string who = vorm::no_value::who(py::getattr(s, "kovant_id", py::none()), py::getattr(s, "name", py::none()));
    return who.empty() ? std::string("the series on the ") + side + " of " + symbol : who;
}

using Op = py::object (*)(py::handle, py::handle);

// The mark of a series made by `create_from_num`: it stands for a number.
const char *const NUMBER_MARK = "_stands_for_number";

bool stands_for_number(py::handle s) { return py::hasattr(s, NUMBER_MARK); }

// a <op> b on the dates both series have, ascending by date. A number's
// series on the other operand's dates applies the number to every row: the
// rows stay as they are, a date held twice included.
py::object combine(py::handle a, py::handle b, const char *symbol, Op op) {
    if (!vorm::isinstance(b, M["Serie"])) return not_implemented();
    const Dated left(a.attr("df"), operand(a, "left", symbol)), right(b.attr("df"), operand(b, "right", symbol));
    py::dict columns;
    const bool unique_ascending = left.unique_ascending();
    bool ascending = false;  // the result's dates known ascending
    if ((unique_ascending || stands_for_number(a) || stands_for_number(b)) && same_dates(left, right)) {
        // Row by row; for unique ascending dates the inner join would give
        // these rows in this order.
        columns["date"] = on_row_numbers(left.dates);
        columns["value"] = op(on_row_numbers(left.values), on_row_numbers(right.values));
        ascending = unique_ascending;
    } else {
        py::object merged = left.table().attr("merge")(right.table(), py::arg("on") = "date", py::arg("how") = "inner",
                                                       py::arg("suffixes") = py::make_tuple("_a", "_b"));
        columns["date"] = merged["date"];
        columns["value"] = op(merged["value_a"], merged["value_b"]);
    }
    py::object df = M["pd"].attr("DataFrame")(columns);
    if (!ascending && !vorm::truthy(df["date"].attr("is_monotonic_increasing")))
        df = df.attr("sort_values")("date", py::arg("kind") = "mergesort")
                 .attr("reset_index")(py::arg("drop") = true);

    py::object name = vorm::percent(py::str("%s %s %s"),
                                    py::make_tuple(a.attr("name"), py::str(symbol), b.attr("name")));
    return py::type::of(a)(df, shared(a, b, "kovant_id"), name, shared(a, b, "data_source"),
                           shared(a, b, "unit"), shared(a, b, "freq"));
}

}  // namespace

VORM_MODULE(base, m) {
    M.bind(m);
    m.doc() = "The series object `Serie` and the chart base class `Chart`.";

    M.import("pandas", "pd");

    vorm::ClassBuilder c(M, "Serie", {},
                         "One time series: the table `df` (columns `date` and `value`) and its metadata "
                         "`kovant_id`, `name`, `unit`, `freq`, `data_source`.");

    c.method("__init__", {"self", "df", "kovant_id", "name", "data_source=''", "unit=''", "freq=''"},
             "Keep the table as given (the same object is handed out by `df`) and the metadata.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 self.attr("df") = a[1];
                 self.attr("kovant_id") = a[2];
                 self.attr("name") = a[3];
                 self.attr("data_source") = a[4];
                 self.attr("unit") = a[5];
                 self.attr("freq") = a[6];
                 return py::none();
             });

    c.classmethod("create_from_num", {"cls", "number", "serie"},
                  "A series holding `number` on every date of `serie`; arithmetic with it acts as "
                  "arithmetic with the number.",
                  [](vorm::Args &a) -> py::object {
                      py::object cls = a[0], number = a[1], serie = a[2];
                      vorm::py_assert(vorm::isinstance(serie, M["Serie"]));
                      py::object pd = M["pd"];
                      // the entries of the dates, as `tolist()` gives them, in an object column of their own
                      py::object column = serie.attr("df")["date"];
                      py::object dates = vorm::numpy_kind(column) == 'O'
                                             ? column.attr("to_numpy")(py::arg("dtype") = "object",
                                                                       py::arg("copy") = true)
                                             : py::list(column.attr("tolist")());
                      const double value = py::float_(number);
                      py::array_t<double> values(static_cast<py::ssize_t>(vorm::len(dates)));
                      std::fill_n(values.mutable_data(), values.size(), value);
                      py::dict columns;
                      columns["date"] = pd.attr("Series")(dates, py::arg("dtype") = "object");
                      columns["value"] = pd.attr("Series")(values, py::arg("dtype") = "float64");
                      py::object df = pd.attr("DataFrame")(columns);
                      py::object result = cls(df, py::str(""), vorm::str(number), serie.attr("data_source"),
                                              serie.attr("unit"), serie.attr("freq"));
                      py::setattr(result, NUMBER_MARK, py::bool_(true));
                      return result;
                  });

    c.method("__add__", {"self", "other"}, "", [](vorm::Args &a) { return combine(a[0], a[1], "+", vorm::add); });
    c.method("__sub__", {"self", "other"}, "", [](vorm::Args &a) { return combine(a[0], a[1], "-", vorm::sub); });
    c.method("__mul__", {"self", "other"}, "", [](vorm::Args &a) { return combine(a[0], a[1], "*", vorm::mul); });
    c.method("__truediv__", {"self", "other"}, "",
             [](vorm::Args &a) { return combine(a[0], a[1], "/", vorm::truediv); });

    c.method("get_info", {"self"},
             "The current metadata: a new mapping of `kovant_id`, `name`, `unit`, `freq`, `data_source`.",
             [](vorm::Args &a) -> py::object { return info_of(a[0]); });

    c.method("info_2_dict", {"self"}, "A new mapping describing the series: its metadata.",
             [](vorm::Args &a) -> py::object { return info_of(a[0]); });

    c.make();

    // The chart base does not import this module at load, so there is no cycle.
    M.from_import("vorm_data_api._mychart.base", {"Chart"});
}
