// The JSON web call that the web helpers of several modules share, and the
// configured address of the web services.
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

// The address of a web service, `url` of the configuration mapping `config`;
// where none is set (None), Exception("no address of <service> is set: call
// vorm_data_api.set_global_var(url=...) first"), before any request.
inline py::object configured_url(py::handle config, const char *service) {
    py::object url = getitem(config, py::str("url"));
    if (url.is_none())
        raise_exception(std::string("no address of ") + service +
                        " is set: call vorm_data_api.set_global_var(url=...) first");
    return url;
}

}  // namespace vorm
