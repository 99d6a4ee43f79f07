// Raising and handling Python exceptions from C++ the way Python code does.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace vorm {
namespace py = pybind11;

// raise exc_type(arg): the object (text or any other) becomes the one argument.
[[noreturn]] inline void raise(py::handle exc_type, py::handle arg) {
    py::object exc = py::reinterpret_borrow<py::object>(exc_type)(arg);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

[[noreturn]] inline void raise(py::handle exc_type, const std::string &text) {
    raise(exc_type, py::str(text));
}

// The plain failure of the package: the built-in Exception with one argument.
[[noreturn]] inline void raise_exception(py::handle arg) { raise(PyExc_Exception, arg); }
[[noreturn]] inline void raise_exception(const std::string &text) { raise(PyExc_Exception, text); }
[[noreturn]] inline void raise_exception(const char *text) { raise(PyExc_Exception, std::string(text)); }

[[noreturn]] inline void raise_type_error(const std::string &text) { raise(PyExc_TypeError, text); }
[[noreturn]] inline void raise_value_error(const std::string &text) { raise(PyExc_ValueError, text); }

// A bare `raise SomeError` (no arguments).
[[noreturn]] inline void raise_bare(py::handle exc_type) {
    PyErr_SetNone(exc_type.ptr());
    throw py::error_already_set();
}

// True unless the interpreter runs with -O.
inline bool assertions_enabled() { return Py_OptimizeFlag == 0; }

// `assert cond`: a bare AssertionError, skipped under -O like Python's assert.
inline void py_assert(bool cond) {
    if (!cond && assertions_enabled()) raise_bare(PyExc_AssertionError);
}

// Does the caught error match `except exc_type:`?
inline bool matches(const py::error_already_set &e, py::handle exc_type) {
    return PyErr_GivenExceptionMatches(e.type().ptr(), exc_type.ptr()) != 0;
}

// Runs `body` as the body of an `except` clause that caught `e`: inside it,
// sys.exc_info() and traceback.print_exc() see `e`, and an exception raised
// there gets `e` as its __context__, as in Python. The previously handled
// exception is restored afterwards, also when `body` raises.
template <class F>
decltype(auto) handling(const py::error_already_set &e, F &&body) {
    PyObject *old_type, *old_value, *old_tb;
    PyErr_GetExcInfo(&old_type, &old_value, &old_tb);
    py::object value = e.value();
    py::object tb = e.trace();
    if (tb && !tb.is_none()) PyException_SetTraceback(value.ptr(), tb.ptr());
    PyErr_SetExcInfo(e.type().inc_ref().ptr(), value.inc_ref().ptr(),
                     tb ? tb.inc_ref().ptr() : nullptr);
    struct Restore {
        PyObject *t, *v, *b;
        ~Restore() { PyErr_SetExcInfo(t, v, b); }
    } restore{old_type, old_value, old_tb};
    return std::forward<F>(body)();
}

}  // namespace vorm
