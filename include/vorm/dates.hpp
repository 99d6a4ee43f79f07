// Dates read from text by dateutil's `parse`, which fills a part the text
// does not name (year, month or day) from today: such text is refused, so a
// chart does not change from one day to the next.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "errors.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// The text read twice against defaults that differ in year, month and day
// (leap years and 31-day months, so that a day the text names fits both): the
// two calendar dates, equal exactly when the text names all three parts. The
// default days lie more than a week apart: a weekday without a day (`Friday
// Jan 2024`) moves the parser to that weekday on or after the default's day,
// which must then land on different days.
inline std::pair<py::object, py::object> dates_on_two_defaults(py::handle parse, py::handle text) {
    py::object datetime = py::module_::import("datetime").attr("datetime");
    py::object first = parse(text, py::arg("default") = datetime(2000, 1, 1)).attr("date")();
    py::object second = parse(text, py::arg("default") = datetime(2004, 3, 16)).attr("date")();
    return {first, second};
}

[[noreturn]] inline void refuse_partial_date(const std::string &what, py::handle text) {
    raise_value_error(what + " " + to_string(vorm::repr(text)) +
                      " is not a full date: write the year, month and day, as 2024-01-31");
}

// `parse(text).date()` for text that names year, month and day, else None.
// What the parser cannot read fails as it does in the parser.
inline py::object date_if_full(py::handle parse, py::handle text) {
    auto dates = dates_on_two_defaults(parse, text);
    return eq(dates.first, dates.second) ? dates.first : py::none();
}

// `parse(text).date()` for text that names year, month and day; else
// ValueError("<what> '<text>' is not a full date: ..."). What the parser
// cannot read fails as it does in the parser.
inline py::object full_date(py::handle parse, py::handle text, const std::string &what) {
    py::object date = date_if_full(parse, text);
    if (date.is_none()) refuse_partial_date(what, text);
    return date;
}

}  // namespace vorm
