// The JSON web call that the web helpers of several modules share, the
// configured address of the web services, and the refusal of a reply that a
// caller cannot use, naming its endpoint.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "errors.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// `json_call` of vorm_data_api._web with the calling module's `requests`,
// `json` and time-out: a GET, or a JSON POST of `post_data`, whose reply
// (status line, headers and body) must be complete within connect + read
// seconds and at most 64 MiB, read as JSON in the charset its Content-Type
// names (UTF-8 where it names none); the reply's `data` when its `code` is 0.
inline py::object json_call(py::handle requests, py::handle json, py::handle timeout, py::handle url,
                            py::handle post_data, py::handle headers) {
    return py::module_::import("vorm_data_api._web")
        .attr("json_call")(requests, json, timeout, url, post_data, headers);
}

// The address of a web service, `url` of the configuration mapping `config`,
// read before any request, without the white space at its ends (a pasted
// address often ends in a blank or a newline): where none is set (None, or
// text that is empty or blank), Exception("no address of <service> is set:
// call vorm_data_api.set_global_var(url=...) first"); text that does not
// start with http:// or https:// (in any case) is refused, since requests has
// no connection for it; the message does not show the address, which may
// hold a user and password.
inline py::object configured_url(py::handle config, const char *service) {
    py::object url = getitem(config, py::str("url"));
    const bool text = PyUnicode_Check(url.ptr());
    if (text) url = url.attr("strip")();
    if (url.is_none() || (text && !truthy(url)))
        raise_exception(std::string("no address of ") + service +
                        " is set: call vorm_data_api.set_global_var(url=...) first");
    if (text && !truthy(url.attr("lower")().attr("startswith")(py::make_tuple("http://", "https://"))))
        raise_exception(std::string("the address of ") + service + " needs http:// or https:// in front");
    return url;
}

// What a JSON value of a reply is, in the messages' words.
inline std::string json_kind(py::handle v) {
    if (v.is_none()) return "null";
    if (PyDict_Check(v.ptr())) return "a mapping";
    if (PyList_Check(v.ptr())) return "a list";
    if (PyUnicode_Check(v.ptr())) return "text";
    if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? "true" : "false";
    if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) return "a number";
    return std::string("a ") + Py_TYPE(v.ptr())->tp_name;
}

// A reply its caller cannot use: Exception("<subject> answered <what>"), the
// subject being the endpoint's path ("/graphcenter2/query"), for the data API
// followed by " for <identifier>".
[[noreturn]] inline void refuse_reply(const std::string &subject, const std::string &what) {
    raise_exception(subject + " answered " + what);
}

// A reply that is not what the caller reads: the other kind `got` names
// (`json_kind`) and what the caller wanted, "<subject> answered a number,
// not a list of graph records".
[[noreturn]] inline void refuse_reply_kind(const std::string &subject, py::handle got, const std::string &wanted) {
    refuse_reply(subject, json_kind(got) + ", not " + wanted);
}

// The `data` that `call()`, a web call through `json_call`, gives; its reply
// refused naming `subject` (refuse_reply) where it has code 0 and no `data`
// (the KeyError of the reply's subscript) or a body that is no JSON (json's
// JSONDecodeError). The error caught is the refusal's __context__.
template <class F>
py::object reply_data(const std::string &subject, F &&call) {
    try {
        return call();
    } catch (py::error_already_set &e) {
        std::string what;
        if (matches(e, PyExc_KeyError) && eq(e.value().attr("args"), py::make_tuple("data")))
            what = "no 'data'";
        else if (matches(e, py::module_::import("json").attr("JSONDecodeError")))
            what = "a body that is no JSON";
        else
            throw;
        handling(e, [&] { refuse_reply(subject, what); });
        throw;
    }
}

}  // namespace vorm
