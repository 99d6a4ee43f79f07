// The database object over PyMySQL: a new connection per `with_conn()` block
// and reads with every parameter bound by name.
#include <vorm/sql.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

// Opens a connection with the settings of `db`; the password is read here only.
// A server that stops answering ends the call with PyMySQL's OperationalError
// after the time-out, and PyMySQL closes that connection's socket itself.
py::object connect(py::handle db) {
    py::dict options;
    options["host"] = db.attr("host");
    options["port"] = db.attr("port");
    options["user"] = db.attr("user");
    options["password"] = db.attr("_password");
    options["database"] = db.attr("database");
    options["unix_socket"] = db.attr("unix_socket");
    options["charset"] = "utf8mb4";
    for (const char *timeout : {"connect_timeout", "read_timeout", "write_timeout"})
        options[timeout] = db.attr(timeout);
    return M["pymysql"].attr("connect")(**options);
}

// The longest time-out taken, in seconds (a year; PyMySQL's own ceiling for
// the connect time-out, and far inside what a socket accepts).
constexpr long MAX_TIMEOUT = 31536000;

// A time-out must be an int or float greater than 0 and at most MAX_TIMEOUT
// (so not NaN or infinite): anything else could only fail at the first connection.
void check_timeout(py::handle v, const char *param) {
    vorm::check_number(v, param);
    py::int_ zero(0), most(MAX_TIMEOUT);
    if (!vorm::compare(v, zero, Py_GT) || !vorm::compare(v, most, Py_LE))
        vorm::raise_value_error(std::string("Argument '") + param + "' must be a number of seconds greater than 0 "
                                "and at most " + std::to_string(MAX_TIMEOUT) + " (got " +
                                vorm::to_string(vorm::repr(v)) + ")");
}

}  // namespace

VORM_MODULE(db, m) {
    M.bind(m);
    m.doc() = "The MySQL database object of the series service.";

    M.import("pandas", "pd");
    M.import("pymysql");

    // The context of one `with_conn()` call: each entry opens its own connection.
    vorm::ClassBuilder ctx(M, "_Connection", {}, "A new database connection for each `with` block.");
    ctx.method("__init__", {"self", "database"}, "", [](vorm::Args &a) -> py::object {
        a[0].attr("_database") = a[1];
        a[0].attr("_open") = py::list();
        return py::none();
    });
    ctx.method("__enter__", {"self"}, "", [](vorm::Args &a) -> py::object {
        py::object conn = connect(a[0].attr("_database"));
        a[0].attr("_open").attr("append")(conn);
        return conn;
    });
    ctx.method("__exit__", {"self", "exc_type", "exc", "tb"}, "", [](vorm::Args &a) -> py::object {
        py::object conn = a[0].attr("_open").attr("pop")();
        if (vorm::truthy(conn.attr("open"))) conn.attr("close")();
        return py::bool_(false);
    });
    ctx.make();

    vorm::ClassBuilder c(M, "Database", {},
                         "Connection settings of a MySQL database; `with_conn()` connects, `safe_read_sql` reads.");
    c.method("__init__",
             {"self", "host", "port", "user", "password", "database", "unix_socket=None", "connect_timeout=10",
              "read_timeout=60", "write_timeout=60"},
             "Keep the settings; nothing connects yet. With `unix_socket` the server is reached through it. "
             "The time-outs (seconds) bound the connection's set-up (`connect_timeout`; the server's greeting "
             "is awaited for `read_timeout`), each wait for the server's answer and each send; each is an int "
             "or float greater than 0 and at most 31536000 (a year), else ValueError.",
             [](vorm::Args &a) -> py::object {
                 vorm::check_str(a[1], "host");
                 vorm::check_int(a[2], "port");
                 vorm::check_str(a[3], "user");
                 vorm::check_str(a[4], "password");
                 vorm::check_str(a[5], "database");
                 vorm::check_str(a[6], "unix_socket", true);
                 check_timeout(a[7], "connect_timeout");
                 check_timeout(a[8], "read_timeout");
                 check_timeout(a[9], "write_timeout");
                 py::object self = a[0];
                 self.attr("host") = a[1];
                 self.attr("port") = a[2];
                 self.attr("user") = a[3];
                 self.attr("_password") = a[4];
                 self.attr("database") = a[5];
                 self.attr("unix_socket") = a[6];
                 self.attr("connect_timeout") = a[7];
                 self.attr("read_timeout") = a[8];
                 self.attr("write_timeout") = a[9];
                 return py::none();
             });
    c.method("__repr__", {"self"}, "The settings without the password.", [](vorm::Args &a) -> py::object {
        py::object self = a[0];
        return vorm::percent(py::str("Database(host=%r, port=%r, user=%r, database=%r, unix_socket=%r)"),
                             py::make_tuple(self.attr("host"), self.attr("port"), self.attr("user"),
                                            self.attr("database"), self.attr("unix_socket")));
    });
    c.method("with_conn", {"self"},
             "A context manager whose every entry opens a new connection and whose exit closes it; "
             "errors inside the block pass unchanged.",
             [](vorm::Args &a) -> py::object { return M["_Connection"](a[0]); });
    c.method("safe_read_sql", {"self", "sql", "params", "conn"},
             "Run `sql` on `conn` with every entry of `params` bound to its `%(name)s` placeholder; "
             "a pandas frame of the selected columns in their order.",
             [](vorm::Args &a) -> py::object {
                 vorm::check_str(a[1], "sql");
                 vorm::check_dict(a[2], "params");
                 return vorm::read_query(M["pd"], a[1], a[2], a[3]);
             });
    c.make();
}
