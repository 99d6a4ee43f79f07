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

// "has a one-digit year: ...", "has a two-digit year: ...": the year of
// `digits` digits, which the parser puts in a century or reads as written
// (024 is the year 24).
inline std::string short_year(const char *digits) {
    return std::string("has a ") + digits + "-digit year: write the year in four digits, as 2024-01-05";
}

// What is wrong with the text of a date that the parser read as `date`, or ""
// when nothing is. The text's numbers are its runs of digits (what the parser
// reads as numbers), its words its runs of letters.
inline std::string contradiction(py::handle text, py::handle date) {
    py::object re = py::module_::import("re");
    py::object info = py::module_::import("dateutil.parser").attr("parserinfo")();
    py::str s = vorm::str(text);
    const std::string read = "it reads as " + iso(date);

    if (truthy(s.attr("lstrip")().attr("startswith")("-")))
        return "starts with a minus sign: write the date alone, as 2024-01-31";
    if (vorm::len(re.attr("findall")(WRITTEN_DATE, s)) > 1) return "holds more than one date: write one, as 2024-01-31";

    bool month_named = false;
    long weekday_named = -1;
    const long weekday = date.attr("weekday")().cast<long>();
    for (py::handle word : re.attr("findall")(R"([^\W\d_]+)", s)) {
        py::object named = info.attr("weekday")(word);
        if (!named.is_none() && named.cast<long>() != weekday)
            return std::string("names ") + WEEKDAYS[named.cast<long>()] + ", but " + iso(date) + " is a " +
                   WEEKDAYS[weekday];
        if (!named.is_none()) weekday_named = weekday;
        if (!info.attr("month")(word).is_none()) month_named = true;
    }

    // The year: written in four digits or more (2024, 02024; or leading eight
    // digits or more, 20240131), or taken from a shorter number.
    const long year = date.attr("year").cast<long>();
    py::list numbers = re.attr("findall")(R"(\d+)", s);
    auto year_of = [&](py::handle digits) { return info.attr("convertyear")(number(digits)).cast<long>(); };
    bool full = false, one_digit = false, two_digits = false, three_digits = false, four_digits = false,
         six_digits = false;
    std::string shorter;
    for (py::handle n : numbers) {
        const Py_ssize_t size = vorm::len(n);
        full = full || (size >= 4 && eq(number(n), py::int_(year))) || (size >= 8 && small_number(n, 0, 4) == year);
        const bool one = size == 1 && year_of(n) == year, two = size == 2 && year_of(n) == year;
        if (shorter.empty() && (one || two)) shorter = to_string(n);
        one_digit = one_digit || one;
        two_digits = two_digits || two;
        three_digits = three_digits || (size == 3 && eq(number(n), py::int_(year)));
        four_digits = four_digits || size == 4;
        six_digits = six_digits || size == 6;
    }
    if (!full) {
        if (four_digits && !shorter.empty())
            return "has more numbers than a date has: " + read + ", its year from '" + shorter +
                   "'; write one date, as 2024-01-31";
        if (three_digits) return short_year("three");
        return short_year(one_digit && !two_digits && !six_digits ? "one" : "two");
    }

    // The year last, after two numbers that could each be the month (05/01/2024):
    // the parser takes the first for the month, a reader may mean the day.
    // The numbers of a time of day (those beside a colon) are not the date's.
    if (month_named) return "";
    py::list parts = re.attr("findall")(R"((?<![\d:])\d+(?![\d:]))", s);
    if (vorm::len(parts) < 3) return "";
    py::object first = parts[0], second = parts[1], third = parts[2];
    if (vorm::len(first) > 2 || vorm::len(second) > 2 || vorm::len(third) < 4 || !eq(number(third), py::int_(year)))
        return "";
    const long a = small_number(first, 0, 2), b = small_number(second, 0, 2);
    const long month = date.attr("month").cast<long>(), day = date.attr("day").cast<long>();
    if (a < 1 || a > 12 || b < 1 || b > 12 || a == b || !((a == month && b == day) || (a == day && b == month)))
        return "";
    py::object other = date.attr("replace")(py::arg("month") = day, py::arg("day") = month);
    if (weekday_named >= 0 && other.attr("weekday")().cast<long>() != weekday_named) return "";  // the weekday decides
    return "reads as " + iso(date) + " or " + iso(other) + ": write it as " + iso(date);
}

// Whether the blanks taken out of a text left its date with its separators:
// year, month and day apart (`2024-01-02`), not run together into one number
// (`122024`).
inline bool parts_apart(py::handle squeezed) {
    Py_ssize_t parts = 0;
    bool in_part = false;
    for (py::handle ch : py::iter(squeezed)) {
        const bool alnum = truthy(ch.attr("isalnum")());
        if (alnum && !in_part) ++parts;
        in_part = alnum;
    }
    return parts >= 3;
}

// Whether no word of a text (its parts between blanks) is a full date by
// itself: blanks inside a date (`2024-01- 02`), not a whole date followed by
// more (`2024-1-1 1`).
inline bool no_word_a_full_date(py::handle parse, py::handle text) {
    for (py::handle word : py::iter(text.attr("split")(" "))) {
        try {
            if (!date_named(parse, word).is_none()) return false;
        } catch (py::error_already_set &e) {
            if (!matches(e, PyExc_Exception)) throw;
        }
    }
    return true;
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

inline const char *const NOT_FULL = "is not a full date: write the year, month and day, as 2024-01-31";

// The reading of the text as written.
inline DateReading read_as_written(py::handle parse, py::handle text) {
    py::object date = date_named(parse, text);
    if (date.is_none()) return {date, NOT_FULL, true};
    std::string fault = date_text::contradiction(text, date);
    if (!fault.empty()) return {py::none(), fault};
    return {date, ""};
}

// `parse(text).date()` for text that names year, month and day and whose
// reading drops or contradicts no part of it; empty or blank text names none.
// Text the parser cannot read as written is read without its blanks where
// they stood inside the date and taking them out leaves it with its
// separators (`2024-12- 25`); else it fails as it does in the parser.
inline DateReading read_date(py::handle parse, py::handle text) {
    if (PyUnicode_Check(text.ptr()) && !truthy(text.attr("strip")())) return {py::none(), NOT_FULL, true};
    try {
        return read_as_written(parse, text);
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_Exception) || !PyUnicode_Check(text.ptr())) throw;
        py::object squeezed = text.attr("replace")(" ", "");
        if (eq(squeezed, text) || !date_text::parts_apart(squeezed) || !date_text::no_word_a_full_date(parse, text))
            throw;
        DateReading reading;
        try {
            reading = read_as_written(parse, squeezed);
        } catch (py::error_already_set &again) {
            if (!matches(again, PyExc_Exception)) throw;
            throw e;
        }
        if (reading.partial) throw e;
        return reading;
    }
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
