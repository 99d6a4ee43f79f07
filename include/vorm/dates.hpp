// Dates read from text by dateutil's `parse`, which fills a part the text
// does not name (year, month or day) from today: such text is refused, so a
// chart does not change from one day to the next. So is text whose reading
// drops or contradicts a part of it (a second date, a weekday the date does
// not fall on, a year read from the wrong number).
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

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

// `parse(text).date()` for text that names year, month and day, else None,
// whatever else the text holds. What the parser cannot read fails as it does
// in the parser.
inline py::object date_named(py::handle parse, py::handle text) {
    auto dates = dates_on_two_defaults(parse, text);
    return eq(dates.first, dates.second) ? dates.first : py::none();
}

namespace date_text {

inline const char *const WEEKDAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A date written out: the numbers joined by one separator, one of them of
// four digits (2024-01-31, 01/31/2024), or eight digits in a row (20240131).
inline const char *const WRITTEN_DATE =
    R"((?<!\d)(?:\d{4}([-/.])\d{1,2}\1\d{1,2}|\d{1,2}([-/.])\d{1,2}\2\d{4}|\d{8})(?!\d))";

// int(digits), and int(digits[start:stop]) as a C++ number (of a few digits).
inline py::object number(py::handle digits) { return builtin("int")(digits); }
inline long small_number(py::handle digits, Py_ssize_t start, Py_ssize_t stop) {
    return number(getitem(digits, py::slice(start, stop, 1))).cast<long>();
}

inline std::string iso(py::handle date) { return to_string(date.attr("isoformat")()); }

// What is wrong with the text of a date that the parser read as `date`, or ""
// when nothing is. The text's numbers are its runs of digits (what the parser
// reads as numbers), its words its runs of letters.
inline std::string contradiction(py::handle parse, py::handle text, py::handle date) {
    py::object re = py::module_::import("re");
    py::object info = py::module_::import("dateutil.parser").attr("parserinfo")();
    py::str s = vorm::str(text);
    const std::string read = "it reads as " + iso(date);

    if (truthy(s.attr("lstrip")().attr("startswith")("-")))
        return "starts with a minus sign: write the date alone, as 2024-01-31";
    if (vorm::len(re.attr("findall")(WRITTEN_DATE, s)) > 1) return "holds more than one date: write one, as 2024-01-31";

    bool month_named = false;
    const long weekday = date.attr("weekday")().cast<long>();
    for (py::handle word : re.attr("findall")(R"([^\W\d_]+)", s)) {
        py::object named = info.attr("weekday")(word);
        if (!named.is_none() && named.cast<long>() != weekday)
            return std::string("names ") + WEEKDAYS[named.cast<long>()] + ", but " + iso(date) + " is a " +
                   WEEKDAYS[weekday];
        if (!info.attr("month")(word).is_none()) month_named = true;
    }

    // The year: written in full (2024, or leading eight digits or more), or
    // taken from a shorter number, which the parser puts in a century.
    const long year = date.attr("year").cast<long>();
    py::list numbers = re.attr("findall")(R"(\d+)", s);
    auto year_of = [&](py::handle digits) { return info.attr("convertyear")(number(digits)).cast<long>(); };
    std::string one_digit, two_digits;
    bool four_digits = false, six_digits = false;
    for (py::handle n : numbers) {
        const Py_ssize_t size = vorm::len(n);
        if ((size >= 3 && eq(number(n), py::int_(year))) || (size >= 8 && small_number(n, 0, 4) == year)) return "";
        if (size == 1 && one_digit.empty() && year_of(n) == year) one_digit = to_string(n);
        if (size == 2 && two_digits.empty() && year_of(n) == year) two_digits = to_string(n);
        four_digits = four_digits || size == 4;
        six_digits = six_digits || size == 6;
    }
    if (four_digits && !(one_digit.empty() && two_digits.empty()))
        return "has more numbers than a date has: " + read + ", its year from '" +
               (two_digits.empty() ? one_digit : two_digits) + "'; write one date, as 2024-01-31";
    if (!one_digit.empty() && two_digits.empty() && !six_digits)
        return "has a one-digit year: " + read + "; write the year in four digits";

    // Two-digit numbers written year first, the first read as the day though
    // it could be the year (24-01-31, 240131: the parser gives 2031-01-24).
    // The three numbers are the first three joined by dashes, or the pairs of
    // a first of six digits. With slashes, dots or blanks two-digit numbers
    // are commonly day first (31/01/24, 25.12.24) and keep the parser's reading.
    if (month_named || vorm::len(numbers) == 0) return "";
    py::object first = numbers[0];
    long a, b, c;
    if (vorm::len(first) == 6) {
        a = small_number(first, 0, 2);
        b = small_number(first, 2, 4);
        c = small_number(first, 4, 6);
    } else {
        if (vorm::len(numbers) < 3 || vorm::len(first) != 2) return "";
        if (!truthy(re.attr("match")(R"(\D*\d{2}-\d{1,2}-\d{1,2}(?!\d))", s))) return "";
        py::object second = numbers[1], third = numbers[2];
        if (vorm::len(second) > 2 || vorm::len(third) > 2) return "";
        a = small_number(first, 0, 2);
        b = small_number(second, 0, 2);
        c = small_number(third, 0, 2);
    }
    if (a <= 12 || date.attr("day").cast<long>() != a || date.attr("month").cast<long>() != b ||
        info.attr("convertyear")(c).cast<long>() != year)
        return "";
    py::object datetime = py::module_::import("datetime").attr("datetime");
    py::object year_first;
    try {
        year_first = parse(text, py::arg("default") = datetime(2000, 1, 1), py::arg("yearfirst") = true).attr("date")();
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_Exception)) throw;
        return "";
    }
    if (eq(year_first, date)) return "";
    return "has a two-digit year: " + read + ", or as " + iso(year_first) +
           " with the year first; write the year in four digits";
}

}  // namespace date_text

// A date text's reading: its calendar date, or None and what is wrong with the
// text ("is not a full date: ...", "holds more than one date: ..."); `partial`
// when the text does not name its year, month and day.
struct DateReading {
    py::object date;
    std::string fault;
    bool partial = false;
};

// `parse(text).date()` for text that names year, month and day and whose
// reading drops or contradicts no part of it. What the parser cannot read
// fails as it does in the parser.
inline DateReading read_date(py::handle parse, py::handle text) {
    py::object date = date_named(parse, text);
    if (date.is_none()) return {date, "is not a full date: write the year, month and day, as 2024-01-31", true};
    std::string fault = date_text::contradiction(parse, text, date);
    if (!fault.empty()) return {py::none(), fault};
    return {date, ""};
}

// ValueError("<what> '<text>' <fault>")
[[noreturn]] inline void refuse_date(const std::string &what, py::handle text, const std::string &fault) {
    raise_value_error(what + " " + to_string(vorm::repr(text)) + " " + fault);
}

// The date of `read_date`, else ValueError("<what> '<text>' <fault>").
inline py::object full_date(py::handle parse, py::handle text, const std::string &what) {
    DateReading reading = read_date(parse, text);
    if (!reading.fault.empty()) refuse_date(what, text, reading.fault);
    return reading.date;
}

}  // namespace vorm
