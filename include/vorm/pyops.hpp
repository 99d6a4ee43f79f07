// Python operations through the C API, where results must match Python.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "errors.hpp"

namespace vorm {
namespace py = pybind11;

inline py::object checked(PyObject *o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// fmt % args
inline py::str percent(py::handle fmt, py::handle args) { return checked(PyNumber_Remainder(fmt.ptr(), args.ptr())); }

// bool(v)
inline bool truthy(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// str(v), repr(v)
inline py::str str(py::handle v) { return checked(PyObject_Str(v.ptr())); }
inline py::str repr(py::handle v) { return checked(PyObject_Repr(v.ptr())); }
inline std::string to_string(py::handle v) { return py::cast<std::string>(str(v)); }

// a == b, a < b, ...
inline bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline bool eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

// isinstance(v, cls)
inline bool isinstance(py::handle v, py::handle cls) {
    int r = PyObject_IsInstance(v.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// key in container
inline bool contains(py::handle container, py::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// len(v)
inline Py_ssize_t len(py::handle v) {
    Py_ssize_t n = PyObject_Length(v.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// builtins by name: vorm::builtin("round")(x, 2)
inline py::object builtin(const char *name) { return py::module_::import("builtins").attr(name); }

// Arithmetic as Python does it.
inline py::object add(py::handle a, py::handle b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return checked(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return checked(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object truediv(py::handle a, py::handle b) { return checked(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object neg(py::handle a) { return checked(PyNumber_Negative(a.ptr())); }

// obj[key]
inline py::object getitem(py::handle obj, py::handle key) { return checked(PyObject_GetItem(obj.ptr(), key.ptr())); }
// obj[key] = value. Holds one more reference to `obj` during the call, as the
// Python stack does: pandas reads a low reference count in __setitem__ as
// chained assignment and warns.
inline void setitem(py::handle obj, py::handle key, py::handle value) {
    py::object held = py::reinterpret_borrow<py::object>(obj);
    if (PyObject_SetItem(held.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// `x, = values`: the one element of a sequence, with Python's unpacking errors.
inline py::object unpack_one(py::handle values) {
    py::object items = checked(PySequence_Tuple(values.ptr()));
    Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    if (n > 1) raise_value_error("too many values to unpack (expected 1)");
    if (n < 1) raise_value_error("not enough values to unpack (expected 1, got 0)");
    return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 0));
}

// `body()`, any ordinary error of which becomes Exception(format % (error,)),
// with the error as its context.
template <class Body>
py::object failing_as(const char *format, Body &&body) {
    try {
        return body();
    } catch (py::error_already_set &e) {
        if (!PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception)) throw;
        handling(e, [&] { raise_exception(percent(py::str(format), py::make_tuple(e.value()))); });
    }
    return py::none();  // not reached
}

// `with cm: body()` -- an exception in body goes to cm.__exit__, which may
// swallow it by returning a true value.
template <class F>
void with(py::handle cm, F &&body) {
    py::object type = py::type::of(cm);
    py::object exit = type.attr("__exit__");
    type.attr("__enter__")(cm);
    try {
        body();
    } catch (py::error_already_set &e) {
        py::object tb = e.trace() ? e.trace() : py::none();
        bool swallowed = handling(e, [&] { return truthy(exit(cm, e.type(), e.value(), tb)); });
        if (!swallowed) throw;
        return;
    }
    exit(cm, py::none(), py::none(), py::none());
}

}  // namespace vorm
