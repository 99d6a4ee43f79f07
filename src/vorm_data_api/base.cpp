// The series object: one time series (a frame of `date` and `value`) with its
// metadata, and the arithmetic between series aligned on their common dates.
// The module also re-exports the chart base class `Chart`.
#include <vorm/vorm.hpp>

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

// The operand's table reduced to calendar dates and values.
py::object dated_values(py::handle df) {
    py::object pd = M["pd"];
    py::dict columns;
    columns["date"] = vorm::to_calendar_dates(pd, df["date"]);
    columns["value"] = df["value"];
    return pd.attr("DataFrame")(columns);
}

// The two date columns hold the same dates in the same order; the index of
// the tables (a filtered table keeps its row labels) does not count.
bool same_dates(py::handle a, py::handle b) {
    if (vorm::len(a) != vorm::len(b)) return false;
    py::object left = a.attr("reset_index")(py::arg("drop") = true);
    return vorm::truthy(left.attr("equals")(b.attr("reset_index")(py::arg("drop") = true)));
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
    py::object left = dated_values(a.attr("df"));
    py::object right = dated_values(b.attr("df"));
    py::dict columns;
    py::object dates = left["date"];
    bool unique_ascending =
        vorm::truthy(dates.attr("is_unique")) && vorm::truthy(dates.attr("is_monotonic_increasing"));
    if ((unique_ascending || stands_for_number(a) || stands_for_number(b)) && same_dates(dates, right["date"])) {
        // Row by row; for unique ascending dates the inner join would give
        // these rows in this order.
        py::object values_a = left["value"].attr("reset_index")(py::arg("drop") = true);
        py::object values_b = right["value"].attr("reset_index")(py::arg("drop") = true);
        columns["date"] = dates.attr("reset_index")(py::arg("drop") = true);
        columns["value"] = op(values_a, values_b);
    } else {
        py::object merged = left.attr("merge")(right, py::arg("on") = "date", py::arg("how") = "inner",
                                               py::arg("suffixes") = py::make_tuple("_a", "_b"));
        columns["date"] = merged["date"];
        columns["value"] = op(merged["value_a"], merged["value_b"]);
    }
    py::object df = M["pd"].attr("DataFrame")(columns);
    if (!vorm::truthy(df["date"].attr("is_monotonic_increasing")))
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
                      py::list dates = serie.attr("df")["date"].attr("tolist")();
                      py::list values;
                      py::float_ value(number);
                      for (size_t i = 0; i < dates.size(); ++i) values.append(value);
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
