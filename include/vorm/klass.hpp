// Classes made the way a class statement makes them: the namespace is filled
// in declaration order and the metaclass of the bases is called with
// (name, bases, namespace), so C++ classes can derive from Python classes
// (pydantic models, the chart bases) and be subclassed from Python.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "function.hpp"
#include "module.hpp"

namespace vorm {
namespace py = pybind11;

class ClassBuilder {
  public:
    ClassBuilder(const Module &module, std::string name, std::vector<py::object> bases = {},
                 const std::string &doc = std::string())
        : module_(module), name_(std::move(name)), bases_(bases.size()) {
        for (size_t i = 0; i < bases.size(); ++i) bases_[i] = bases[i];
        meta_ = metaclass();
        py::object prepare = py::getattr(meta_, "__prepare__", py::none());
        ns_ = prepare.is_none() ? py::dict() : prepare(name_, bases_);
        ns_["__module__"] = py::str(module_.name());
        ns_["__qualname__"] = py::str(name_);
        if (!doc.empty()) ns_["__doc__"] = py::str(doc);
    }

    const std::string &name() const { return name_; }
    std::string qualname(const char *member) const { return name_ + "." + member; }

    // A plain class attribute.
    ClassBuilder &attr(const char *key, py::handle value) {
        ns_[key] = value;
        return *this;
    }

    // An instance method: `self` is the first declared parameter.
    ClassBuilder &method(const char *key, std::initializer_list<const char *> params, const std::string &doc,
                         Impl impl) {
        ns_[key] = make_function(module_.name(), qualname(key), params, doc, std::move(impl), module_.dict());
        return *this;
    }

    ClassBuilder &staticmethod(const char *key, std::initializer_list<const char *> params,
                               const std::string &doc, Impl impl) {
        py::object f = make_function(module_.name(), qualname(key), params, doc, std::move(impl), module_.dict());
        ns_[key] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyStaticMethod_Type))(f);
        return *this;
    }

    ClassBuilder &classmethod(const char *key, std::initializer_list<const char *> params, const std::string &doc,
                              Impl impl) {
        py::object f = make_function(module_.name(), qualname(key), params, doc, std::move(impl), module_.dict());
        ns_[key] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyClassMethod_Type))(f);
        return *this;
    }

    // A read-only or read-write property from getter (and setter) functions.
    ClassBuilder &property(const char *key, Impl getter, Impl setter = nullptr, const std::string &doc = "") {
        py::object fget =
            make_function(module_.name(), qualname(key), {"self"}, doc, std::move(getter), module_.dict());
        py::object fset = py::none();
        if (setter)
            fset = make_function(module_.name(), qualname(key), {"self", "value"}, "", std::move(setter),
                                 module_.dict());
        ns_[key] = py::module_::import("builtins").attr("property")(fget, fset);
        return *this;
    }

    // A function for use by decorators (pydantic's field_validator etc.),
    // with this class's qualname.
    py::object function(const char *key, std::initializer_list<const char *> params, const std::string &doc,
                        Impl impl) const {
        return make_function(module_.name(), qualname(key), params, doc, std::move(impl), module_.dict());
    }

    py::dict ns() const { return ns_; }

    // Calls the metaclass and binds the class in the module dict.
    py::object make() {
        py::object cls = meta_(name_, bases_, ns_);
        module_.set(name_.c_str(), cls);
        return cls;
    }

  private:
    py::object metaclass() const {
        py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
        if (bases_.size() > 0) meta = py::type::of(bases_[0]);
        for (auto b : bases_) {
            py::object t = py::type::of(b);
            if (PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(t.ptr()),
                                 reinterpret_cast<PyTypeObject *>(meta.ptr())))
                meta = t;
        }
        return meta;
    }

    const Module &module_;
    std::string name_;
    py::tuple bases_;
    py::object meta_;
    py::object ns_;
};

}  // namespace vorm
