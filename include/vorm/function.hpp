// Python functions written in C++: a callable type that binds like a Python
// function (a method when put in a class), carries __name__, __qualname__,
// __module__, __doc__, __text_signature__ and __annotations__ (evaluated in
// the module's globals, as a def statement evaluates them) and gives
// inspect.signature the parameters with their defaults and annotations; it
// binds positional and keyword arguments to declared parameters with Python's
// defaults and Python's argument errors.
#pragma once
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <structmember.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "errors.hpp"

namespace vorm {
namespace py = pybind11;

// One declared parameter, written as in a def statement:
// "x", "x=None", "ax: mpl.axes.Axes = None", "*args", "**kwargs", "*".
struct Param {
    std::string name;
    std::string annotation;    // source text, empty when none
    std::string default_text;  // source text of the default, empty when none
    py::object default_value;  // evaluated default (null when none)
    enum Kind { Plain, KwOnly, VarArgs, VarKw } kind = Plain;
};

namespace detail {

// Strips only spaces and tabs from both ends, so "  x=1 " gives "x=1"; a string that is all blanks
// gives an empty string.
inline std::string strip(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Turns each def-style spec into a Param, in order. A bare "*" makes no Param; it only marks the
// ones after it keyword-only. Defaults go through ast.literal_eval, so only literals are accepted,
// and a non-literal raises. For example, "ax: mpl.axes.Axes = None" becomes default_text "None",
// default_value None, annotation "mpl.axes.Axes" and name "ax".
inline std::vector<Param> parse_params(std::initializer_list<const char *> specs) {
    std::vector<Param> out;
    bool kw_only = false;
    py::object literal_eval;
    for (const char *raw : specs) {
        std::string s = strip(raw);
        // Once "*" or "*args" has been seen, every later plain name is KwOnly.
        if (s == "*") { kw_only = true; continue; }
        Param p;
        // "**" is tested before "*" because "**kw" also starts with "*".
        if (s.rfind("**", 0) == 0) { p.kind = Param::VarKw; s = s.substr(2); }
        else if (s.rfind("*", 0) == 0) { p.kind = Param::VarArgs; s = s.substr(1); kw_only = true; }
        else if (kw_only) p.kind = Param::KwOnly;
        // The default is split off before the annotation so that a ':' inside a default, as in a
        // dict literal, is not read as an annotation.
        size_t eq = s.find('=');
        if (eq != std::string::npos) {
            p.default_text = strip(s.substr(eq + 1));
            s = strip(s.substr(0, eq));
            // ast is imported once per call of parse_params, and only when some parameter has a
            // default.
            if (!literal_eval) literal_eval = py::module_::import("ast").attr("literal_eval");
            p.default_value = literal_eval(p.default_text);
        }
        size_t colon = s.find(':');
        if (colon != std::string::npos) {
            p.annotation = strip(s.substr(colon + 1));
            s = strip(s.substr(0, colon));
        }
        p.name = s;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace detail

// The bound arguments, one slot per declared parameter in declaration order
// (*args as a tuple, **kwargs as a dict).
class Args {
  public:
    // Every slot starts null, and bind_arguments takes a null slot to mean the parameter is not
    // yet bound.
    explicit Args(size_t n) : values_(n) {}
    const py::object &operator[](size_t i) const { return values_[i]; }
    py::object &operator[](size_t i) { return values_[i]; }
    size_t size() const { return values_.size(); }

  private:
    std::vector<py::object> values_;
};

using Impl = std::function<py::object(Args &)>;

namespace detail {

// A heap-type instance. params and impl are C++ objects it owns; function_dealloc deletes them.
// globals may be null. dict stays null until __dict__ is first used.
struct FunctionObject {
    PyObject_HEAD
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;        // the text after the signature line
    PyObject *signature;  // "(a, b=None)"
    PyObject *globals;    // the module dict annotations are evaluated in, or null
    PyObject *dict;
    std::vector<Param> *params;
    Impl *impl;
};

// For example, plural(2, "required positional argument") gives "2 required positional arguments".
inline std::string plural(size_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Fills out in this order: positional arguments into plain parameters, the surplus into *args,
// then keywords, then defaults. It raises Python's TypeError wording for too many positionals,
// duplicate or unknown keywords, and missing arguments.
inline void bind_arguments(FunctionObject *f, PyObject *args, PyObject *kwargs, Args &out) {
    const std::vector<Param> &ps = *f->params;
    // The qualname gives messages like "Chart.plot() missing ...".
    std::string fname = std::string(PyUnicode_AsUTF8(f->qualname)) + "()";
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    size_t n_positional = 0;
    ptrdiff_t var_args = -1, var_kw = -1;
    for (size_t i = 0; i < ps.size(); ++i) {
        if (ps[i].kind == Param::Plain) ++n_positional;
        if (ps[i].kind == Param::VarArgs) var_args = (ptrdiff_t)i;
        if (ps[i].kind == Param::VarKw) var_kw = (ptrdiff_t)i;
    }
    // This check applies only without *args. For example, with "self", "a" and "b=1" given 4
    // positionals, n_required is 2 and n_positional is 3, so the message reads "takes from 2 to 3
    // positional arguments but 4 were given".
    if ((size_t)nargs > n_positional && var_args < 0) {
        size_t n_required = 0;
        for (auto &p : ps) if (p.kind == Param::Plain && !p.default_value) ++n_required;
        std::string takes = n_required == n_positional
                                ? std::to_string(n_positional)
                                : "from " + std::to_string(n_required) + " to " + std::to_string(n_positional);
        raise_type_error(fname + " takes " + takes + " positional argument" + (n_positional == 1 ? "" : "s") +
                         " but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given");
    }
    size_t pi = 0;
    // Stops at the first non-plain parameter, so positionals never reach keyword-only slots.
    for (Py_ssize_t i = 0; i < nargs && pi < ps.size() && ps[pi].kind == Param::Plain; ++i, ++pi)
        out[pi] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));
    // The min keeps the slice empty when fewer positionals than plain parameters were passed. For
    // example, with 2 plain parameters and 5 arguments, *args is args[2:5].
    if (var_args >= 0)
        out[(size_t)var_args] = py::reinterpret_steal<py::object>(
            PyTuple_GetSlice(args, (Py_ssize_t)std::min<size_t>(n_positional, (size_t)nargs), nargs));
    // **kwargs always gets a fresh dict, even when no keywords are passed.
    if (var_kw >= 0) out[(size_t)var_kw] = py::dict();
    if (kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            const char *k = PyUnicode_AsUTF8(key);
            if (!k) throw py::error_already_set();
            bool found = false;
            for (size_t i = 0; i < ps.size(); ++i) {
                // Only plain and keyword-only names match. A keyword spelled like the *args or
                // **kwargs parameter is treated as unknown.
                if ((ps[i].kind == Param::Plain || ps[i].kind == Param::KwOnly) && ps[i].name == k) {
                    // The slot is already bound, either by a positional argument or by an earlier
                    // keyword.
                    if (out[i]) raise_type_error(fname + " got multiple values for argument '" + k + "'");
                    out[i] = py::reinterpret_borrow<py::object>(value);
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (var_kw < 0) raise_type_error(fname + " got an unexpected keyword argument '" + k + "'");
                PyDict_SetItem(out[(size_t)var_kw].ptr(), key, value);
            }
        }
    }
    std::vector<std::string> missing;
    bool missing_kwonly = false;
    // A default is stored as the same object on every call, as a def statement's defaults are.
    for (size_t i = 0; i < ps.size(); ++i) {
        if (out[i] || ps[i].kind == Param::VarArgs || ps[i].kind == Param::VarKw) continue;
        if (ps[i].default_value) out[i] = ps[i].default_value;
        else { missing.push_back(ps[i].name); missing_kwonly = ps[i].kind == Param::KwOnly; }
    }
    // Names read "'a'", "'a' and 'b'", or "'a', 'b', and 'c'". The noun follows the kind of the
    // last missing parameter.
    if (!missing.empty()) {
        std::string names;
        for (size_t i = 0; i < missing.size(); ++i) {
            if (i) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
            names += "'" + missing[i] + "'";
        }
        raise_type_error(fname + " missing " +
                         plural(missing.size(), missing_kwonly ? "required keyword-only argument"
                                                               : "required positional argument") +
                         ": " + names);
    }
}

// The tp_call slot. It binds the arguments, runs impl, and turns a null result into None. C++
// exceptions are converted into the matching Python error, and the slot returns null.
inline PyObject *function_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    try {
        Args bound(f->params->size());
        bind_arguments(f, args, kwargs, bound);
        py::object result = (*f->impl)(bound);
        return result ? result.release().ptr() : py::none().release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return nullptr;
}

// Accessed on the class (obj null or None), the function comes back itself. Accessed on an
// instance, it becomes a bound method, so the instance fills the first parameter.
inline PyObject *function_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Instances of a type made by PyType_FromSpec hold a reference to their type, so the type is
// visited too.
inline int function_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    return 0;
}

inline int function_clear(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    Py_CLEAR(f->dict);
    return 0;
}

// The object is untracked first so the collector never sees it half torn down.
inline void function_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->dict);
    {
        py::gil_scoped_acquire gil;  // captured objects release their references
        delete f->impl;
        delete f->params;
    }
    // tp_free still needs the type, so the type's reference is dropped only after it.
    tp->tp_free(self);
    Py_DECREF(tp);
}

// For example, "<function Chart.plot at 0x...>".
inline PyObject *function_repr(PyObject *self) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

inline PyObject *function_get_doc(PyObject *self, void *) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    return Py_NewRef(f->doc);
}

inline int function_set_doc(PyObject *self, PyObject *value, void *) {
    auto *f = reinterpret_cast<FunctionObject *>(self);
    // Deleting __doc__ (value null) leaves None in its place.
    Py_XSETREF(f->doc, Py_NewRef(value ? value : Py_None));
    return 0;
}

inline PyObject *function_get_text_signature(PyObject *self, void *) {
    return Py_NewRef(reinterpret_cast<FunctionObject *>(self)->signature);
}

// The inspect.Signature that a def statement with these parameters would
// give: defaults, and annotations read from __annotations__ at call time.
inline PyObject *function_get_signature(PyObject *self, void *) {
    // Reads __annotations__ on every access, so a return annotation added later by returns() shows
    // up.
    auto *f = reinterpret_cast<FunctionObject *>(self);
    try {
        py::object inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::object empty = parameter.attr("empty");
        py::object annotations = py::getattr(self, "__annotations__", py::none());
        // A missing or None __annotations__ counts as empty.
        if (annotations.is_none()) annotations = py::dict();
        // Indexed by Param::Kind, so this array must stay in the enum's order: Plain, KwOnly,
        // VarArgs, VarKw.
        const char *kinds[] = {"POSITIONAL_OR_KEYWORD", "KEYWORD_ONLY", "VAR_POSITIONAL", "VAR_KEYWORD"};
        py::list parameters;
        for (const Param &p : *f->params) {
            py::str name(p.name);
            py::object annotation = annotations.contains(name) ? py::object(annotations[name]) : empty;
            py::object default_value = p.default_value ? p.default_value : empty;
            parameters.append(parameter(name, parameter.attr(kinds[p.kind]), py::arg("default") = default_value,
                                        py::arg("annotation") = annotation));
        }
        // The "return" key becomes the signature's return_annotation.
        py::str result("return");
        py::object returns = annotations.contains(result) ? py::object(annotations[result]) : empty;
        return inspect.attr("Signature")(parameters, py::arg("return_annotation") = returns).release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    }
    return nullptr;
}

// An annotation's value: the source text evaluated with the module's globals
// (a name resolves there first, then among the builtins); the text itself
// when there are no globals.
inline py::object evaluate_annotation(const std::string &text, py::handle globals) {
    // Without globals, the annotation stays its source text.
    if (!globals) return py::str(text);
    py::dict scope;
    // scope serves as the globals and the module dict as the locals. A name is therefore found in
    // the module dict first, and builtins come through scope's __builtins__.
    scope["__builtins__"] = py::module_::import("builtins");
    return py::eval(py::str(text), scope, py::reinterpret_borrow<py::object>(globals));
}

// The type is made once, on first use, and never freed. It carries no base-type flag, so it cannot
// be subclassed.
inline PyTypeObject *function_type() {
    static PyTypeObject *type = [] {
        // The __dictoffset__ member tells a type made from a spec where its instance dict lives,
        // which the generic __dict__ getter and setter rely on.
        static PyMemberDef members[] = {
            {"__name__", T_OBJECT, offsetof(FunctionObject, name), 0, nullptr},
            {"__qualname__", T_OBJECT, offsetof(FunctionObject, qualname), 0, nullptr},
            {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
            {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
            {nullptr, 0, 0, 0, nullptr}};
        static PyGetSetDef getset[] = {
            {"__doc__", function_get_doc, function_set_doc, nullptr, nullptr},
            {"__text_signature__", function_get_text_signature, nullptr, nullptr, nullptr},
            {"__signature__", function_get_signature, nullptr, nullptr, nullptr},
            {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        static PyType_Slot slots[] = {
            {Py_tp_call, reinterpret_cast<void *>(function_call)},
            {Py_tp_descr_get, reinterpret_cast<void *>(function_get)},
            {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
            {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
            {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
            {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
            {Py_tp_members, members},
            {Py_tp_getset, getset},
            {0, nullptr}};
        // HAVE_GC requires the traverse and clear slots. METHOD_DESCRIPTOR lets obj.method() calls
        // skip building a bound method.
        static PyType_Spec spec = {"function", sizeof(FunctionObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR,
                                   slots};
        PyObject *t = PyType_FromSpec(&spec);
        if (!t) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject *>(t);
    }();
    return type;
}

// Annotations are left out. For example, "self", "x=None", "*", "key" gives "(self, x=None, *,
// key)". With "*args" before "key", no extra "*, " is written, because star_written is already
// set.
inline std::string text_signature(const std::vector<Param> &ps) {
    std::string s = "(";
    bool star_written = false;
    for (size_t i = 0; i < ps.size(); ++i) {
        if (i) s += ", ";
        if (ps[i].kind == Param::KwOnly && !star_written) { s += "*, "; star_written = true; }
        if (ps[i].kind == Param::VarArgs) { s += "*"; star_written = true; }
        if (ps[i].kind == Param::VarKw) s += "**";
        s += ps[i].name;
        if (!ps[i].default_text.empty()) s += "=" + ps[i].default_text;
    }
    return s + ")";
}

}  // namespace detail

// Makes a function object. `qualname` is "f" or "Class.method"; `doc` is the
// system's own docstring (the text signature is prepended by the layer);
// `globals`, the module dict, is where the annotations are evaluated.
inline py::object make_function(const std::string &module, const std::string &qualname,
                                std::initializer_list<const char *> params, const std::string &doc, Impl impl,
                                py::handle globals = py::handle()) {
    using namespace detail;
    // Held in a unique_ptr so the params are freed if allocating the object fails.
    auto ps = std::make_unique<std::vector<Param>>(parse_params(params));
    PyTypeObject *tp = function_type();
    // The fields are uninitialised until they are set below, and the object stays untracked until
    // every one is.
    auto *f = PyObject_GC_New(FunctionObject, tp);
    if (!f) throw py::error_already_set();
    // The part after the last dot, so "Chart.plot" gives "plot".
    std::string name = qualname.substr(qualname.rfind('.') == std::string::npos ? 0 : qualname.rfind('.') + 1);
    f->name = py::str(name).release().ptr();
    f->qualname = py::str(qualname).release().ptr();
    f->module = py::str(module).release().ptr();
    // An empty docstring becomes None.
    f->doc = doc.empty() ? Py_NewRef(Py_None) : py::str(doc).release().ptr();
    f->signature = py::str(text_signature(*ps)).release().ptr();
    f->globals = globals ? globals.inc_ref().ptr() : nullptr;
    f->dict = nullptr;
    f->params = ps.release();
    f->impl = new Impl(std::move(impl));
    // result owns the reference from here on, so an error thrown below frees the object through
    // function_dealloc.
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
    PyObject_GC_Track(f);
    py::dict annotations;
    // Annotations are evaluated now, at creation, so each name they use must already be in the
    // module dict; otherwise the evaluation error propagates.
    for (auto &p : *f->params)
        if (!p.annotation.empty()) annotations[py::str(p.name)] = evaluate_annotation(p.annotation, globals);
    // Set through attribute assignment, so it lands in the instance dict.
    result.attr("__annotations__") = annotations;
    return result;
}

// The declared result type of a function made here (`-> list`): evaluated
// like its parameter annotations and stored last in __annotations__.
inline void returns(py::handle function, const char *annotation) {
    // Accepts only objects of this exact type.
    if (Py_TYPE(function.ptr()) != detail::function_type()) raise_type_error("returns: not a vorm function");
    auto *f = reinterpret_cast<detail::FunctionObject *>(function.ptr());
    // Added after the parameter annotations, so "return" comes last in the dict's order.
    function.attr("__annotations__")["return"] = detail::evaluate_annotation(annotation, f->globals);
}

}  // namespace vorm

namespace vorm {
// The type of the functions made here, e.g. for pydantic's
// model_config["ignored_types"] so that methods are not taken for fields.
inline py::object function_class() {
    // A borrowed type object, made into a new owned reference.
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(detail::function_type()));
}
}  // namespace vorm
