// The JSON web call that the web helpers of several modules share.
#pragma once
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <string>

#include "args.hpp"
#include "errors.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

namespace web {

// The largest reply body taken, in bytes (after any content decoding).
constexpr Py_ssize_t REPLY_LIMIT = 64 * 1024 * 1024;
// At most this much is asked of the connection at a time.
constexpr Py_ssize_t READ_CHUNK = 64 * 1024;

[[noreturn]] inline void too_large() {
    raise_exception("reply larger than the limit of 64 MiB (" + std::to_string(REPLY_LIMIT) + " bytes)");
}

// The whole call's time budget: connect + read seconds from its start. The
// time-out is what requests takes: a (connect, read) pair or one number for
// both; a part that is None leaves the call without a bound, as in requests.
struct Deadline {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    double read = INFINITY;    // the per-read time-out
    double budget = INFINITY;  // connect + read
    std::string text;          // "70 seconds (connect 10 + read 60)"

    explicit Deadline(py::handle timeout) {
        py::object connect_part = py::reinterpret_borrow<py::object>(timeout), read_part = connect_part;
        if (PyTuple_Check(timeout.ptr())) {
            if (PyTuple_GET_SIZE(timeout.ptr()) != 2)
                raise_value_error("HTTP_TIMEOUT must be a (connect, read) pair or one number of seconds");
            connect_part = py::reinterpret_borrow<py::tuple>(timeout)[0];
            read_part = py::reinterpret_borrow<py::tuple>(timeout)[1];
        }
        if (connect_part.is_none() || read_part.is_none()) return;
        py::object total = add(connect_part, read_part);
        read = py::cast<double>(checked(PyNumber_Float(read_part.ptr())));
        budget = py::cast<double>(checked(PyNumber_Float(total.ptr())));
        auto g = [](py::handle x) { return to_string(percent(py::str("%g"), py::make_tuple(x))); };
        text = g(total) + " seconds (connect " + g(connect_part) + " + read " + g(read_part) + ")";
    }

    double left() const { return budget - std::chrono::duration<double>(Clock::now() - start).count(); }

    // requests' Timeout, with this call's figures.
    [[noreturn]] void expired(py::handle requests) const {
        raise(requests.attr("exceptions").attr("Timeout"), "reply not complete within " + text);
    }
};

// requests' own error for a failure of the connection while its body is read
// (as `Response.iter_content` translates the errors of urllib3).
[[noreturn]] inline void reraise_read_error(py::handle requests, py::error_already_set &e) {
    py::object urllib3 = py::module_::import("urllib3.exceptions");
    py::object exceptions = requests.attr("exceptions");
    static const std::pair<const char *, const char *> table[] = {{"ProtocolError", "ChunkedEncodingError"},
                                                                  {"DecodeError", "ContentDecodingError"},
                                                                  {"ReadTimeoutError", "ConnectionError"},
                                                                  {"SSLError", "SSLError"}};
    for (auto &t : table)
        if (matches(e, urllib3.attr(t.first))) handling(e, [&] { raise(exceptions.attr(t.second), e.value()); });
    throw e;
}

// The body of a streamed reply, read as it arrives: refused when its declared
// length or the bytes read pass REPLY_LIMIT, and ended with requests' Timeout
// when it is not complete by the deadline. Each read waits for the
// connection at most the per-read time-out and never past the deadline.
inline py::object read_body(py::handle requests, py::handle response, const Deadline &deadline) {
    py::object declared = response.attr("headers").attr("get")("Content-Length");
    if (!declared.is_none()) {
        PyObject *n = PyNumber_Long(declared.ptr());
        if (n) {
            bool over = PyLong_AsSsize_t(n) > REPLY_LIMIT || PyErr_Occurred();
            Py_DECREF(n);
            PyErr_Clear();
            if (over) too_large();
        } else {
            PyErr_Clear();  // an unreadable length: the bytes read count
        }
    }

    py::object raw = response.attr("raw");
    py::object connection = py::getattr(raw, "connection", py::none());
    py::object sock = connection.is_none() ? py::none() : py::getattr(connection, "sock", py::none());
    py::object body = checked(PyByteArray_FromStringAndSize(nullptr, 0));
    Py_ssize_t size = 0;
    for (;;) {
        const double left = deadline.left();
        if (left <= 0) deadline.expired(requests);
        // requests left the socket's time-out at the per-read one; near the
        // deadline each wait gets only the time left
        const bool last_wait = left < deadline.read;
        if (last_wait && !sock.is_none()) sock.attr("settimeout")(left);
        py::object chunk;
        try {
            chunk = raw.attr("read1")(READ_CHUNK, py::arg("decode_content") = true);
        } catch (py::error_already_set &e) {
            if (last_wait && matches(e, py::module_::import("urllib3.exceptions").attr("ReadTimeoutError")))
                handling(e, [&] { deadline.expired(requests); });
            reraise_read_error(requests, e);
        }
        if (chunk.is_none() || vorm::len(chunk) == 0) break;
        size += vorm::len(chunk);
        if (size > REPLY_LIMIT) too_large();
        body = checked(PySequence_InPlaceConcat(body.ptr(), chunk.ptr()));
    }
    return body;
}

}  // namespace web

// One call through `requests` and `json` (the calling module's globals): a GET
// when `post_data` is None, else a POST of it as JSON; `headers` when not
// empty; TLS certificates verified.
// `timeout` is (connect, read) seconds: each wait for the server is bounded
// by them, and the reply must be complete within their sum from the call's
// start, else requests' Timeout. (Status line and headers are read by
// requests before it hands the reply over, so for them only each wait is
// bounded; the deadline is checked as soon as they are in, and the body is
// read only until it.) A body over 64 MiB is refused with Exception, by its
// declared length before it is read, else as soon as the bytes read pass the
// limit.
// Redirects are not followed: a 3xx answer is a status other than 200 like
// any other, so neither the headers (keys) nor the body reach the host that
// its `Location` names. A status other than 200 raises Exception(status code);
// else the body's bytes are read as JSON (UTF-8, whatever charset the reply
// names); a reply whose `code` is not 0 raises Exception(reply); else the
// reply's `data`.
inline py::object json_call(py::handle requests, py::handle json, py::handle timeout, py::handle url,
                            py::handle post_data, py::handle headers) {
    check_str(url, "url");
    check_dict(post_data, "post_data", true);
    check_dict(headers, "headers", true);
    const web::Deadline deadline(timeout);

    py::dict options;
    if (truthy(headers)) options["headers"] = headers;
    options["timeout"] = timeout;
    options["verify"] = true;
    options["allow_redirects"] = false;
    options["stream"] = true;
    py::object response;
    if (post_data.is_none()) {
        response = requests.attr("get")(url, **options);
    } else {
        options["json"] = post_data;
        response = requests.attr("post")(url, **options);
    }

    py::object body;
    with(response, [&] {
        py::object status = response.attr("status_code");
        if (!eq(status, py::int_(200))) raise_exception(py::int_(status));
        body = web::read_body(requests, response, deadline);
    });
    py::object reply = json.attr("loads")(body);
    if (PyDict_Check(reply.ptr()) && contains(reply, py::str("code")) && eq(getitem(reply, py::str("code")), py::int_(0)))
        return getitem(reply, py::str("data"));
    raise_exception(reply);
}

}  // namespace vorm
