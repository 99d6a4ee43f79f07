// Module globals: what a module imports or defines lives in its module dict,
// and C++ code reads it from there at call time, as Python reads globals.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "errors.hpp"
#include "function.hpp"

namespace vorm {
namespace py = pybind11;

class Module {
  public:
    // Binds to the module being initialised; the dict lives as long as the process.
    void bind(py::module_ m) {
        module_ = m.inc_ref();
        dict_ = py::handle(PyModule_GetDict(m.ptr())).inc_ref();
        name_ = m.attr("__name__").cast<std::string>();
    }

    const std::string &name() const { return name_; }
    py::module_ module() const { return py::reinterpret_borrow<py::module_>(module_); }
    py::dict dict() const { return py::reinterpret_borrow<py::dict>(dict_); }

    // A global by name, looked up at call time; builtins as fallback, then NameError.
    py::object operator[](const char *name) const {
        PyObject *v = PyDict_GetItemString(dict_.ptr(), name);
        if (v) return py::reinterpret_borrow<py::object>(v);
        PyObject *b = PyEval_GetBuiltins();
        v = b ? PyDict_GetItemString(b, name) : nullptr;
        if (v) return py::reinterpret_borrow<py::object>(v);
        raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    }

    void set(const char *name, py::handle value) const {
        if (PyDict_SetItemString(dict_.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
    }

    // import dotted [as alias]
    py::object import(const char *dotted, const char *alias = nullptr) const {
        py::object mod = py::module_::import(dotted);
        if (alias) {
            set(alias, mod);
        } else {
            std::string top(dotted);
            top = top.substr(0, top.find('.'));
            set(top.c_str(), py::module_::import(top.c_str()));
        }
        return mod;
    }

    // from dotted import a, b, ...
    void from_import(const char *dotted, std::initializer_list<const char *> names) const {
        py::tuple fromlist(names.size());
        size_t i = 0;
        for (const char *n : names) fromlist[i++] = py::str(n);
        py::object mod = py::reinterpret_steal<py::object>(
            PyImport_ImportModuleLevel(dotted, dict_.ptr(), dict_.ptr(), fromlist.ptr(), 0));
        if (!mod) throw py::error_already_set();
        for (const char *n : names) {
            PyObject *v = PyObject_GetAttrString(mod.ptr(), n);
            if (!v) {
                PyErr_Clear();
                // a submodule named in the fromlist
                std::string sub = std::string(dotted) + "." + n;
                v = PyImport_ImportModule(sub.c_str());
                if (!v) {
                    PyErr_Clear();
                    raise(PyExc_ImportError, std::string("cannot import name '") + n + "' from '" + dotted + "'");
                }
            }
            set(n, py::reinterpret_steal<py::object>(v));
        }
    }

    // def name(params): doc — bound in the module dict.
    py::object def(const char *name, std::initializer_list<const char *> params, const std::string &doc,
                   Impl impl) const {
        py::object f = make_function(name_, name, params, doc, std::move(impl), dict_);
        set(name, f);
        return f;
    }

  private:
    py::handle module_;
    py::handle dict_;
    std::string name_;
};

}  // namespace vorm

// The module entry point. Like PYBIND11_MODULE, but an error raised by the
// module body fails the import with that same error, as a failing statement
// of a Python module body does (pybind11 would wrap it in ImportError).
#define VORM_MODULE(name, variable)                                                              \
    static void vorm_module_body_##name(::pybind11::module_ &);                                  \
    static int vorm_module_exec_##name(PyObject *pm) {                                           \
        try {                                                                                    \
            ::pybind11::detail::ensure_internals();                                              \
            auto m = ::pybind11::reinterpret_borrow<::pybind11::module_>(pm);                    \
            vorm_module_body_##name(m);                                                          \
            return 0;                                                                            \
        } catch (::pybind11::error_already_set & e) {                                            \
            e.restore();                                                                         \
        } catch (const ::pybind11::builtin_exception &e) {                                       \
            e.set_error();                                                                       \
        } catch (const std::exception &e) {                                                      \
            PyErr_SetString(PyExc_ImportError, e.what());                                        \
        }                                                                                        \
        return -1;                                                                               \
    }                                                                                            \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                                       \
        PYBIND11_CHECK_PYTHON_VERSION                                                            \
        static PyModuleDef_Slot slots[] = {                                                      \
            {Py_mod_exec, reinterpret_cast<void *>(vorm_module_exec_##name)}, {0, nullptr}};     \
        static PyModuleDef def = {PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr, slots,      \
                                  nullptr, nullptr, nullptr};                                    \
        return PyModuleDef_Init(&def);                                                           \
    }                                                                                            \
    void vorm_module_body_##name(::pybind11::module_ &variable)
