// The JSON web call of `vorm_data_api.util.http` and the data service's
// `http`, and the requests adapter through which it reads the reply: status
// line, headers and body come through one reader that never waits past the
// call's deadline.
#include <vorm/vorm.hpp>

#include <chrono>
#include <cmath>
#include <string>

namespace py = pybind11;

namespace {

vorm::Module M;

// The largest reply body taken, in bytes (after any content decoding).
constexpr Py_ssize_t REPLY_LIMIT = 64 * 1024 * 1024;
// At most this much is asked of the reply at a time.
constexpr Py_ssize_t READ_CHUNK = 64 * 1024;

[[noreturn]] void too_large() {
    vorm::raise_exception("reply larger than the limit of 64 MiB (" + std::to_string(REPLY_LIMIT) + " bytes)");
}

// The whole call's time budget: connect + read seconds from its start. The
// time-out is what requests takes: a (connect, read) pair or one number for
// both; a part that is None leaves the call without a bound, as in requests.
struct Deadline {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    double budget = INFINITY;  // connect + read
    std::string text;          // "70 seconds (connect 10 + read 60)"

    explicit Deadline(py::handle timeout) {
        py::object connect_part = py::reinterpret_borrow<py::object>(timeout), read_part = connect_part;
        if (PyTuple_Check(timeout.ptr())) {
            if (PyTuple_GET_SIZE(timeout.ptr()) != 2)
                vorm::raise_value_error("HTTP_TIMEOUT must be a (connect, read) pair or one number of seconds");
            connect_part = py::reinterpret_borrow<py::tuple>(timeout)[0];
            read_part = py::reinterpret_borrow<py::tuple>(timeout)[1];
        }
        if (connect_part.is_none() || read_part.is_none()) return;
        py::object total = vorm::add(connect_part, read_part);
        budget = py::cast<double>(vorm::checked(PyNumber_Float(total.ptr())));
        auto g = [](py::handle x) { return vorm::to_string(vorm::percent(py::str("%g"), py::make_tuple(x))); };
        text = g(total) + " seconds (connect " + g(connect_part) + " + read " + g(read_part) + ")";
    }

    bool bounded() const { return std::isfinite(budget); }
    double left() const { return budget - std::chrono::duration<double>(Clock::now() - start).count(); }
    std::string message() const { return "reply not complete within " + text; }
};

// The call in progress on this thread: the reader of its reply finds its
// deadline here, and notes when the deadline ended a read.
struct Call {
    const Deadline &deadline;
    bool expired = false;
};
thread_local Call *current_call = nullptr;

struct CallScope {
    Call call;
    Call *outer = current_call;
    explicit CallScope(const Deadline &deadline) : call{deadline} { current_call = &call; }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    ~CallScope() { current_call = outer; }
};

// DeadlineReader.readinto: a read from the socket that waits at most what the
// socket's time-out allows (requests' per-read one) and never past the
// deadline of the call in progress; a read asked for after the deadline, or
// cut short by it, raises TimeoutError.
py::object reader_readinto(py::handle self, py::handle buffer) {
    py::object raw = self.attr("raw");
    Call *call = current_call;
    if (!call || !call->deadline.bounded()) return raw.attr("readinto")(buffer);
    const double left = call->deadline.left();
    if (left <= 0) {
        call->expired = true;
        vorm::raise(PyExc_TimeoutError, call->deadline.message());
    }
    py::object sock = self.attr("sock");
    py::object wait = sock.attr("gettimeout")();
    const bool cut = wait.is_none() || left < py::cast<double>(wait);
    if (cut) sock.attr("settimeout")(left);
    try {
        return raw.attr("readinto")(buffer);
    } catch (py::error_already_set &e) {
        if (cut && vorm::matches(e, PyExc_TimeoutError)) call->expired = true;
        throw;
    }
}

void define_reader() {
    vorm::ClassBuilder c(M, "DeadlineReader", {M["io"].attr("RawIOBase")},
                         "The socket reader of a reply: each read waits no longer than the socket's time-out "
                         "and never past the deadline of the call in progress on this thread.");
    c.method("__init__", {"self", "raw", "sock"}, "Read through `raw` (the reply's socket file) from `sock`.",
             [](vorm::Args &a) {
                 py::setattr(a[0], "raw", a[1]);
                 py::setattr(a[0], "sock", a[2]);
                 return py::none();
             });
    c.method("readable", {"self"}, "True.", [](vorm::Args &) -> py::object { return py::bool_(true); });
    c.method("readinto", {"self", "b"},
             "Read into `b` what the socket has, waiting at most its time-out and never past the call's "
             "deadline.",
             [](vorm::Args &a) { return reader_readinto(a[0], a[1]); });
    c.method("fileno", {"self"}, "The socket's file descriptor.",
             [](vorm::Args &a) { return a[0].attr("raw").attr("fileno")(); });
    py::object base = M["io"].attr("RawIOBase");
    c.method("close", {"self"}, "Close the socket file.", [base](vorm::Args &a) {
        a[0].attr("raw").attr("close")();
        return base.attr("close")(a[0]);
    });
    c.make();
}

// The reply class of the connections: http.client's, reading status line,
// headers and body through a DeadlineReader.
void define_response() {
    py::object base = M["http"].attr("client").attr("HTTPResponse");
    vorm::ClassBuilder c(M, "DeadlineResponse", {base},
                         "http.client's reply, read through a DeadlineReader from its first byte.");
    c.method("__init__", {"self", "sock", "*args", "**kwargs"},
             "As http.client's reply; its socket file is read through a DeadlineReader.", [base](vorm::Args &a) {
                 py::handle self = a[0], sock = a[1];
                 base.attr("__init__")(self, sock, *a[2], **a[3]);
                 py::object raw = self.attr("fp").attr("detach")();
                 py::setattr(self, "fp", M["io"].attr("BufferedReader")(M["DeadlineReader"](raw, sock)));
                 return py::none();
             });
    c.make();
}

// Connections and pools of urllib3 whose replies are DeadlineResponse, for
// http and https, and the pool classes by scheme that use them.
void define_connections() {
    py::object connection = M["urllib3"].attr("connection"), pool = M["urllib3"].attr("connectionpool");
    py::dict pools;
    for (const char *scheme : {"http", "https"}) {
        const std::string name = scheme == std::string("http") ? "HTTP" : "HTTPS";
        py::object conn = vorm::ClassBuilder(M, "Deadline" + name + "Connection",
                                             {connection.attr((name + "Connection").c_str())},
                                             "urllib3's connection; its replies are DeadlineResponse.")
                              .attr("response_class", M["DeadlineResponse"])
                              .make();
        pools[scheme] = vorm::ClassBuilder(M, "Deadline" + name + "ConnectionPool",
                                           {pool.attr((name + "ConnectionPool").c_str())},
                                           "urllib3's pool of Deadline" + name + "Connection.")
                            .attr("ConnectionCls", conn)
                            .make();
    }
    M.set("pool_classes_by_scheme", pools);
}

// A pool manager on urllib3's own pools takes the deadline pools instead (a
// SOCKS proxy's manager keeps its own).
py::object on_deadline_pools(py::object manager) {
    py::object standard = M["urllib3"].attr("poolmanager").attr("pool_classes_by_scheme");
    if (py::object(manager.attr("pool_classes_by_scheme")).is(standard))
        py::setattr(manager, "pool_classes_by_scheme", M["pool_classes_by_scheme"]);
    return manager;
}

void define_adapter() {
    py::object base = M["requests"].attr("adapters").attr("HTTPAdapter");
    vorm::ClassBuilder c(M, "DeadlineAdapter", {base},
                         "requests' adapter, on pools whose replies are read through a DeadlineReader "
                         "(directly and through an HTTP proxy).");
    c.method("init_poolmanager", {"self", "*args", "**kwargs"}, "As requests' adapter, on the deadline pools.",
             [base](vorm::Args &a) {
                 base.attr("init_poolmanager")(a[0], *a[1], **a[2]);
                 on_deadline_pools(a[0].attr("poolmanager"));
                 return py::none();
             });
    c.method("proxy_manager_for", {"self", "*args", "**kwargs"}, "As requests' adapter, on the deadline pools.",
             [base](vorm::Args &a) {
                 return on_deadline_pools(base.attr("proxy_manager_for")(a[0], *a[1], **a[2]));
             });
    c.make();
}

// The body of a streamed reply, refused when its declared length or the bytes
// read pass REPLY_LIMIT.
py::object read_body(py::handle response) {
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
    py::object body = vorm::checked(PyByteArray_FromStringAndSize(nullptr, 0));
    Py_ssize_t size = 0;
    for (py::handle chunk : response.attr("iter_content")(READ_CHUNK)) {
        size += vorm::len(chunk);
        if (size > REPLY_LIMIT) too_large();
        body = vorm::checked(PySequence_InPlaceConcat(body.ptr(), chunk.ptr()));
    }
    return body;
}

// The charset that a reply's Content-Type names, as the standard library's
// MIME header parser reads its `charset` parameter; None when it names none.
py::object named_charset(py::handle content_type) {
    if (content_type.is_none()) return py::none();
    py::object header = M["email"].attr("message").attr("Message")();
    vorm::setitem(header, py::str("Content-Type"), content_type);
    py::object charset = header.attr("get_param")("charset");
    if (charset.is_none()) return charset;
    return M["email"].attr("utils").attr("collapse_rfc2231_value")(charset);
}

// The codec that reads a body in `charset`: the charset itself, but for
// UTF-16 and UTF-32 without a byte-order mark the codec of one byte order,
// the one that JSON's own detection finds in the first bytes (zero bytes
// beside the ASCII characters a JSON text opens with), else big-endian as the
// charsets' definitions say. Python's codecs would take the machine's order.
py::object codec_for(py::handle json, py::handle body, py::handle charset) {
    const std::string name = vorm::to_string(M["codecs"].attr("lookup")(charset).attr("name"));
    if (name != "utf-16" && name != "utf-32") return py::reinterpret_borrow<py::object>(charset);
    py::object codecs = M["codecs"];
    const bool wide = name == "utf-32";
    py::tuple marks = py::make_tuple(codecs.attr(wide ? "BOM_UTF32_LE" : "BOM_UTF16_LE"),
                                     codecs.attr(wide ? "BOM_UTF32_BE" : "BOM_UTF16_BE"));
    if (vorm::truthy(body.attr("startswith")(marks))) return py::reinterpret_borrow<py::object>(charset);
    const std::string detected = vorm::to_string(json.attr("detect_encoding")(body));
    return py::str(detected == name + "-le" ? detected : name + "-be");
}

// What `json.loads` reads of a reply body: the text in the charset its
// Content-Type names (`codec_for`), without a leading byte-order mark; where
// it names none, the bytes themselves, which `json.loads` reads as UTF-8
// (UTF-16 or UTF-32 by their first bytes). A body not decodable in its charset
// raises the codec's UnicodeDecodeError; a charset that is no known text
// encoding, Exception.
py::object reply_text(py::handle json, py::handle body, py::handle content_type) {
    py::object charset = named_charset(content_type);
    if (charset.is_none()) return py::reinterpret_borrow<py::object>(body);
    py::object text;
    try {
        text = body.attr("decode")(codec_for(json, body, charset));
    } catch (py::error_already_set &e) {
        if (!vorm::matches(e, PyExc_LookupError)) throw;
        vorm::handling(e, [&] {
            vorm::raise_exception("reply in unknown charset " + vorm::to_string(vorm::repr(charset)));
        });
        throw;
    }
    return text.attr("removeprefix")(py::str("\ufeff"));
}

py::object json_call(py::handle requests, py::handle json, py::handle timeout, py::handle url,
                     py::handle post_data, py::handle headers) {
    vorm::check_str(url, "url");
    vorm::check_dict(post_data, "post_data", true);
    vorm::check_dict(headers, "headers", true);
    const Deadline deadline(timeout);

    py::dict options;
    if (vorm::truthy(headers)) options["headers"] = headers;
    if (!post_data.is_none()) options["json"] = post_data;
    options["timeout"] = timeout;
    options["verify"] = true;
    options["allow_redirects"] = false;
    options["stream"] = true;

    CallScope scope(deadline);
    py::object body, content_type;
    try {
        py::object session = requests.attr("Session")();
        vorm::with(session, [&] {
            py::object adapter = M["DeadlineAdapter"]();
            session.attr("mount")("http://", adapter);
            session.attr("mount")("https://", adapter);
            py::object response = session.attr("request")(post_data.is_none() ? "GET" : "POST", url, **options);
            vorm::with(response, [&] {
                py::object status = response.attr("status_code");
                if (!vorm::eq(status, py::int_(200))) vorm::raise_exception(py::int_(status));
                body = read_body(response);
                content_type = response.attr("headers").attr("get")("Content-Type");
            });
        });
    } catch (py::error_already_set &e) {
        if (scope.call.expired)
            vorm::handling(e, [&] {
                vorm::raise(requests.attr("exceptions").attr("Timeout"), deadline.message());
            });
        throw;
    }
    py::object reply = json.attr("loads")(reply_text(json, body, content_type));
    if (PyDict_Check(reply.ptr()) && vorm::contains(reply, py::str("code")) &&
        vorm::eq(vorm::getitem(reply, py::str("code")), py::int_(0)))
        return vorm::getitem(reply, py::str("data"));
    vorm::raise_exception(reply);
}

}  // namespace

VORM_MODULE(_web, m) {
    M.bind(m);
    m.doc() = "The JSON web call of `vorm_data_api.util.http` and the data service's `http`, and the requests "
              "adapter through which it reads replies within the call's deadline.";

    M.import("codecs");
    M.import("io");
    M.import("http.client");
    M.import("urllib3.connection");
    M.import("urllib3.connectionpool");
    M.import("urllib3.poolmanager");
    M.import("requests.adapters");
    M.import("email.message");
    M.import("email.utils");
    M.import("netrc");   // requests reads ~/.netrc on a call, importing this module on its first

    define_reader();
    define_response();
    define_connections();
    define_adapter();

    M.def("json_call", {"requests", "json", "timeout", "url", "post_data", "headers"},
          "One call through `requests` and `json` (the calling module's): a GET when `post_data` is None, "
          "else a POST of it as JSON; `headers` when not empty; TLS certificates verified. `timeout` is "
          "(connect, read) seconds or one number for both: each wait for the server is bounded by the read "
          "(or connect) part, and the reply -- status line, headers and body -- must be complete within "
          "connect + read seconds of the call's start, else requests' Timeout(\"reply not complete within "
          "...\"). A body over 64 MiB is refused with Exception, by its declared length before it is read, "
          "else as soon as the bytes read pass the limit. Redirects are not followed: a 3xx is a status "
          "other than 200 like any other, so neither the headers nor the body reach the host its Location "
          "names. A status other than 200 raises Exception(status code); else the body is read as JSON "
          "in the charset its Content-Type names, a leading byte-order mark dropped (UTF-16 and UTF-32 "
          "without one in the byte order JSON's detection finds, else big-endian), and where it names "
          "none as JSON bytes: UTF-8 (UTF-16 or UTF-32 by its first bytes). A body not decodable in its "
          "charset raises the codec's UnicodeDecodeError; a charset that is no known text encoding raises "
          "Exception(\"reply in unknown charset 'name'\"). A reply whose `code` is not 0 raises "
          "Exception(reply); else the reply's `data`.",
          [](vorm::Args &a) { return json_call(a[0], a[1], a[2], a[3], a[4], a[5]); });
}
