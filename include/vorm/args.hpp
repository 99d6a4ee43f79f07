// Exact-type argument checks: refuse subclasses and other types with the
// interpreter's argument-type error naming the parameter.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "errors.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

enum class Kind { Str, Dict, List, Int, Float, Tuple };

inline const char *kind_name(Kind k) {
    switch (k) {
        case Kind::Str: return "str";
        case Kind::Dict: return "dict";
        case Kind::List: return "list";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Tuple: return "tuple";
    }
    return "object";
}

inline bool is_exact(py::handle v, Kind k) {
    PyObject *o = v.ptr();
    switch (k) {
        case Kind::Str: return PyUnicode_CheckExact(o);
        case Kind::Dict: return PyDict_CheckExact(o);
        case Kind::List: return PyList_CheckExact(o);
        case Kind::Int: return PyLong_CheckExact(o);
        case Kind::Float: return PyFloat_CheckExact(o);
        case Kind::Tuple: return PyTuple_CheckExact(o);
    }
    return false;
}

[[noreturn]] inline void refuse(py::handle v, const char *expected, const char *param) {
    raise_type_error(std::string("Argument '") + param + "' has incorrect type (expected " + expected +
                     ", got " + Py_TYPE(v.ptr())->tp_name + ")");
}

[[noreturn]] inline void refuse(py::handle v, Kind k, const char *param) { refuse(v, kind_name(k), param); }

// `param` must be exactly of kind `k`; with none_ok, None passes too.
inline void check(py::handle v, Kind k, const char *param, bool none_ok = false) {
    if (is_exact(v, k)) return;
    if (none_ok && v.is_none()) return;
    refuse(v, k, param);
}

inline void check_str(py::handle v, const char *param, bool none_ok = false) { check(v, Kind::Str, param, none_ok); }
inline void check_dict(py::handle v, const char *param, bool none_ok = false) { check(v, Kind::Dict, param, none_ok); }
inline void check_list(py::handle v, const char *param, bool none_ok = false) { check(v, Kind::List, param, none_ok); }
inline void check_int(py::handle v, const char *param, bool none_ok = false) { check(v, Kind::Int, param, none_ok); }

// A number of seconds and the like: exactly an int or a float (bool refused).
inline void check_number(py::handle v, const char *param) {
    if (!is_exact(v, Kind::Int) && !is_exact(v, Kind::Float)) refuse(v, "int or float", param);
}

// An option read as a whole number, as int() reads it (an int, text such as
// "3", " 3" or "+3"), from `low` to `high` (None: no bound); else
// Exception("<key> '<value>'<of> is not a whole number from <low> to <high>")
// (or "of <low> or more"), with int()'s error, if any, as its context.
inline py::object whole_number(py::handle value, const std::string &key, const std::string &of, py::handle low,
                               py::handle high) {
    const std::string range = high.is_none() ? "of " + to_string(low) + " or more"
                                             : "from " + to_string(low) + " to " + to_string(high);
    const std::string refused = key + " " + to_string(vorm::repr(value)) + of + " is not a whole number " + range;
    py::object n;
    try {
        n = checked(PyNumber_Long(value.ptr()));
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_Exception)) throw;
        handling(e, [&] { raise_exception(refused); });
    }
    if (compare(n, low, Py_LT) || (!high.is_none() && compare(n, high, Py_GT))) raise_exception(refused);
    return n;
}

}  // namespace vorm
