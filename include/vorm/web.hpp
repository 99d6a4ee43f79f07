// The JSON web call that the web helpers of several modules share.
#pragma once
#include <pybind11/pybind11.h>

#include "args.hpp"
#include "errors.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// One call through `requests` and `json` (the calling module's globals): a GET
// when `post_data` is None, else a POST of it as JSON; `headers` when not
// empty; the (connect, read) `timeout`; TLS certificates verified.
// Redirects are not followed: a 3xx answer is a status other than 200 like
// any other, so neither the headers (keys) nor the body reach the host that
// its `Location` names. A status other than 200 raises Exception(status code);
// a reply whose `code` is not 0 raises Exception(reply); else the reply's
// `data`.
inline py::object json_call(py::handle requests, py::handle json, py::handle timeout, py::handle url,
                            py::handle post_data, py::handle headers) {
    check_str(url, "url");
    check_dict(post_data, "post_data", true);
    check_dict(headers, "headers", true);

    py::dict options;
    if (truthy(headers)) options["headers"] = headers;
    options["timeout"] = timeout;
    options["verify"] = true;
    options["allow_redirects"] = false;
    py::object response;
    if (post_data.is_none()) {
        response = requests.attr("get")(url, **options);
    } else {
        options["json"] = post_data;
        response = requests.attr("post")(url, **options);
    }

    py::object status = response.attr("status_code");
    if (!eq(status, py::int_(200))) raise_exception(py::int_(status));
    py::object reply = json.attr("loads")(response.attr("text"));
    if (PyDict_Check(reply.ptr()) && contains(reply, py::str("code")) && eq(getitem(reply, py::str("code")), py::int_(0)))
        return getitem(reply, py::str("data"));
    raise_exception(reply);
}

}  // namespace vorm
