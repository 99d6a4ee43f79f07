// Series data service: identifier and date rules, the request models, the
// MySQL repositories of research series and futures quotations, and the
// client of the HTTP data API.
#include <vorm/dates.hpp>
#include <vorm/in_progress.hpp>
#include <vorm/sql.hpp>
#include <vorm/vorm.hpp>
#include <vorm/web.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

// The quotation fields an identifier may name; each is a column of the
// futures day-quotation table.
const char *const QUO_FIELDS[] = {"close",     "open",     "high", "low", "settle",
                                  "presettle", "preclose", "vol",  "oi",  "amount"};

const char *const FUTURE_TABLE = "quarry_china_day_quotation.china_future_day_quotation";

// The quotation field's column name, or nullptr when `field` is none of them.
const char *quo_column(py::handle field) {
    for (const char *name : QUO_FIELDS)
        if (vorm::eq(field, py::str(name))) return name;
    return nullptr;
}

py::str concat(const char *prefix, py::handle text) { return vorm::add(py::str(prefix), text); }

// `a, b = v`, with Python's unpacking errors.
std::pair<py::object, py::object> unpack2(py::handle v) {
    PyObject *it = PyObject_GetIter(v.ptr());
    if (!it) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        vorm::raise_type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(v.ptr())->tp_name + " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object items[2];
    for (int i = 0; i < 3; ++i) {
        PyObject *item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            if (i < 2)
                vorm::raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
            break;
        }
        if (i == 2) {
            Py_DECREF(item);
            vorm::raise_value_error("too many values to unpack (expected 2)");
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    return {items[0], items[1]};
}

// `with mgr as value: return body(value)`, following the with statement: the
// exit hook sees the error in flight and may suppress it (then None results).
template <class F>
py::object with_context(py::object mgr, F &&body) {
    py::object type = py::type::of(mgr);
    py::object exit = type.attr("__exit__");
    py::object value = type.attr("__enter__")(mgr);
    auto leave_on_error = [&](py::error_already_set &e) {
        return vorm::handling(e, [&] {
            py::object tb = e.trace() ? e.trace() : py::none();
            return vorm::truthy(exit(mgr, e.type(), e.value(), tb));
        });
    };
    py::object result;
    try {
        result = body(value);
    } catch (py::error_already_set &e) {
        if (!leave_on_error(e)) throw;
        return py::none();
    } catch (py::builtin_exception &ex) {
        ex.set_error();
        py::error_already_set e;
        if (!leave_on_error(e)) throw e;
        return py::none();
    }
    exit(mgr, py::none(), py::none(), py::none());
    return result;
}

// A database or table name taken from the catalogue is written into the SQL
// text only as a plain identifier: ASCII letters, digits, "_" and "$", 1 to 64
// characters.
bool plain_identifier(py::handle v) {
    if (!PyUnicode_CheckExact(v.ptr())) return false;
    Py_ssize_t n = PyUnicode_GET_LENGTH(v.ptr());
    if (n < 1 || n > 64) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(v.ptr(), i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        if (!ok) return false;
    }
    return true;
}

std::string quoted_identifier(py::handle v, const char *what) {
    if (!plain_identifier(v)) vorm::raise_exception(concat(what, vorm::str(v)));
    return "`" + v.cast<std::string>() + "`";
}

using vorm::returns;

// The values of a MySQL table's rows read as every value is
// (`vorm::read_values`): as floats, a NULL a gap; a value that is no number
// is refused, naming the series, the table and the row.
void read_row_values(py::handle df, py::handle kovant_id, const std::string &table) {
    vorm::ReadValues read = vorm::read_values(M["pd"], vorm::getitem(df, py::str("value")));
    if (read.row >= 0)
        vorm::raise_exception(vorm::to_string(kovant_id) + " in " + table + " has " + vorm::no_number(read));
    if (!read.values.is_none()) vorm::setitem(df, py::str("value"), read.values);
}

// The dates of a MySQL table's rows read as every date is
// (`vorm::read_dates`): a DATE column as the driver gives it, a DATETIME
// column at midnight and text of YYYY-MM-DD as the days they name, time
// stamps with a time of day as they are. Other text, the zero date that the
// driver hands over as text, a NULL date and a number (an INT column) are
// refused, naming the series and the table.
void read_row_dates(py::handle df, py::handle kovant_id, const std::string &table) {
    vorm::ReadDates read = vorm::read_dates(M["pd"], vorm::getitem(df, py::str("date")));
    if (read.row >= 0) {
        const std::string text = vorm::to_string(vorm::repr(read.text));
        const bool zero = vorm::truthy(read.text.attr("startswith")("0000-00-00"));
        vorm::raise_exception(vorm::to_string(kovant_id) + " in " + table + " has " +
                              (zero ? "MySQL's zero date " + text + ", which names no day"
                                    : "the date " + text + ", not a day written YYYY-MM-DD"));
    }
    if (read.missing >= 0)
        vorm::raise_exception(vorm::to_string(kovant_id) + " in " + table +
                              " has a date that is NULL, which names no day");
    if (read.odd != vorm::OddDate::None)
        vorm::raise_exception(vorm::to_string(kovant_id) + " in " + table + " has " + vorm::odd_date(read));
    if (!read.dates.is_none()) vorm::setitem(df, py::str("date"), read.dates);
}

py::dict range_params(py::handle param) {
    py::dict params;
    params["kovant_id"] = param.attr("kovant_id");
    params["start_date"] = param.attr("start_date");
    params["end_date"] = param.attr("end_date");
    return params;
}

// ------------------------------------------------------------------ rules and models

py::object validator_kovant_id(py::object v) {
    v = v.attr("strip")();
    v = v.attr("replace")("\uFF1A", ":");
    v = v.attr("replace")("\uFF0C", ",");
    v = v.attr("replace")(" ", "");
    if (vorm::len(v.attr("split")(",")) > 1) vorm::raise_exception(concat("not support kovant_id ", v));
    py::object parts = v.attr("split")(":");
    if (vorm::len(parts) == 2) {
        py::object field = vorm::getitem(parts, py::int_(1));
        if (!quo_column(field)) vorm::raise_exception(concat("quo not supprt field ", field));
        // the contract: ASCII letters, digits, "_", "." and "-" (a collation may
        // match other spellings of them: full-width letters, zero-width or
        // combining characters)
        if (vorm::truthy(M["re"].attr("fullmatch")("[A-Za-z0-9_.-]+", vorm::getitem(parts, py::int_(0))))) return v;
        vorm::raise_exception(concat("not support kovantid ", v));
    }
    py::object pattern = M["re"].attr("compile")("^ID[0-9]{6}$");
    if (vorm::truthy(pattern.attr("match")(v))) return v;
    vorm::raise_exception(concat("not support kovantid ", v));
}

py::object validator_date(py::object v) {
    if (!vorm::truthy(v)) return v;
    return vorm::full_date(M["parse"], vorm::str(v), "date");
}

void define_models() {
    py::object pydantic = py::module_::import("pydantic");
    py::object field_validator = pydantic.attr("field_validator");
    py::object classmethod = vorm::builtin("classmethod");
    auto optional_date = [&] { return pydantic.attr("Field")(py::arg("default") = py::none(),
                                                            py::arg("validate_default") = true); };

    // validator(field, pre=True, always=True) of pydantic 1: runs on the raw
    // input and on the default.
    auto add_validator = [&](vorm::ClassBuilder &c, const char *name, const char *field, vorm::Impl impl) {
        py::object fn = c.function(name, {"cls", "v"}, "", std::move(impl));
        c.attr(name, field_validator(field, py::arg("mode") = "before")(classmethod(fn)));
    };
    vorm::Impl set_kovant_id = [](vorm::Args &a) -> py::object { return M["validator_kovant_id"](a[1]); };
    vorm::Impl set_date = [](vorm::Args &a) -> py::object { return M["validator_date"](a[1]); };

    {
        vorm::ClassBuilder c(M, "ParamKovantid", {M["BaseModel"]}, "One series: the argument of `get_info`.");
        py::dict annotations;
        annotations["kovant_id"] = "str";
        c.attr("__annotations__", annotations);
        add_validator(c, "set_kovant_id", "kovant_id", set_kovant_id);
        c.make();
    }
    {
        vorm::ClassBuilder c(M, "ParamDepotdata", {M["BaseModel"]},
                             "One series and a date range: the argument of `get_data` and `get_data_detail`.");
        py::dict annotations;
        annotations["kovant_id"] = "str";
        annotations["start_date"] = "Optional[datetime.date]";
        annotations["end_date"] = "Optional[datetime.date]";
        c.attr("__annotations__", annotations);
        c.attr("start_date", optional_date());
        c.attr("end_date", optional_date());
        add_validator(c, "set_kovant_id", "kovant_id", set_kovant_id);
        add_validator(c, "set_start_date", "start_date", set_date);
        add_validator(c, "set_end_date", "end_date", set_date);
        c.make();
    }
}

// Validations of the request models in progress, those the grammar makes
// through `_validated`. pydantic-core readies parts of a validator on their
// first use, each behind a native once-lock that the readying thread holds
// while other threads run; a child forked meanwhile inherits the lock held by
// a thread it does not have, and its own first validation waits for good.
// So a fork waits, letting the GIL go, until the other threads' validations
// have ended, for at most VALIDATIONS_WAIT seconds: a validation that does not
// end (one waiting on the forking thread) never holds the fork back longer.
struct Validation {};
using Validations = vorm::InProgress<Validation>;
constexpr double VALIDATIONS_WAIT = 1.0;

py::object validations_before_fork(vorm::Args &) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(VALIDATIONS_WAIT);
    while (Validations::in_other_threads() && std::chrono::steady_clock::now() < deadline) {
        py::gil_scoped_release others_go_on;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return py::none();
}

py::object validations_after_fork_in_child(vorm::Args &) {
    Validations::after_fork_in_child();
    return py::none();
}

// The three operations of a repository or service, each raising a bare
// Exception on the interface class itself.
void define_interface(const char *name, const char *doc) {
    vorm::ClassBuilder c(M, name, {}, doc);
    vorm::Impl abstract = [](vorm::Args &) -> py::object { vorm::raise_bare(PyExc_Exception); };
    c.method("get_data", {"self", "param: ParamDepotdata"}, "The series table: columns `date` and `value`.", abstract);
    returns(c.ns()["get_data"], "pd.DataFrame");
    c.method("get_data_detail", {"self", "param: ParamDepotdata"},
             "The detail table: columns `date`, `value`, `serial` and `create_dt`.", abstract);
    returns(c.ns()["get_data_detail"], "pd.DataFrame");
    c.method("get_info", {"self", "param: ParamKovantid"},
             "The series metadata: `kovant_id`, `name`, `unit`, `freq`, `data_source`.", abstract);
    returns(c.ns()["get_info"], "dict");
    c.make();
}

// ------------------------------------------------------------------ MySQL repositories

// __init__(self, database) of both repositories.
py::object keep_database(vorm::Args &a) {
    a[0].attr("_database") = a[1];
    return py::none();
}

const char *const SQL_FIND_TABLE = "select data_dbname,data_tbname from depot_info where kovant_id=%(kovant_id)s;";
const char *const SQL_INFO =
    "select kovant_id, name, unit, freq, data_source from depot_info where kovant_id=%(kovant_id)s;";

// Both bounds inclusive, of whole days: a row at any time of the end date
// (a DATETIME or TIMESTAMP at 15:00) lies within the range.
py::object se_condition(py::handle start_date, py::handle end_date) {
    std::string cond;
    if (vorm::truthy(start_date)) cond += " and date>=%(start_date)s";
    if (vorm::truthy(end_date)) cond += " and date<=TIMESTAMP(%(end_date)s, '23:59:59.999999')";
    return py::str(cond);
}

// Rows of a research series from the observation table the catalogue names.
py::object depot_rows(py::object self, py::object param, const char *columns, const char *order) {
    py::object database = self.attr("_database");
    return with_context(database.attr("with_conn")(), [&](py::object conn) -> py::object {
        auto [dbname, tbname] = unpack2(self.attr("_find_kovantid_db_tb_info")(param.attr("kovant_id")));
        std::string table = quoted_identifier(dbname, "not support data_dbname ") + "." +
                            quoted_identifier(tbname, "not support data_tbname ");
        py::str cond = M["_se_condition"](param.attr("start_date"), param.attr("end_date"));
        py::str sql = vorm::add(py::str(std::string("select ") + columns + " from " + table +
                                        " where kovant_id=%(kovant_id)s and serial=0"),
                                cond);
        sql = vorm::add(sql, py::str(std::string(" order by date ") + order + ";"));
        py::object df = database.attr("safe_read_sql")(sql, range_params(param), conn);
        const std::string where = vorm::to_string(dbname) + "." + vorm::to_string(tbname);
        read_row_values(df, param.attr("kovant_id"), where);
        read_row_dates(df, param.attr("kovant_id"), where);
        return df;
    });
}

void define_repo_depot_mysql() {
    vorm::ClassBuilder c(M, "RepoDepotMysql", {M["RepoDepot"]},
                         "Research series: the catalogue `depot_info` names each series' observation table.");
    c.method("__init__", {"self", "database"}, "Keep the caller's database object.", keep_database);
    c.method("_find_kovantid_db_tb_info", {"self", "kovant_id: str"},
             "The database and table names of the identifier's observation table.", [](vorm::Args &a) -> py::object {
                 vorm::check_str(a[1], "kovant_id");
                 py::object kovant_id = a[1];
                 py::object database = a[0].attr("_database");
                 return with_context(database.attr("with_conn")(), [&](py::object conn) -> py::object {
                     py::dict params;
                     params["kovant_id"] = kovant_id;
                     py::object df = database.attr("safe_read_sql")(py::str(SQL_FIND_TABLE), params, conn);
                     if (vorm::len(df) != 1) vorm::raise_exception(concat("can not find kovantid=", kovant_id));
                     py::object row = df.attr("iloc")[py::int_(0)];
                     return py::make_tuple(vorm::getitem(row, py::str("data_dbname")),
                                           vorm::getitem(row, py::str("data_tbname")));
                 });
             });
    c.method("get_data", {"self", "param: ParamDepotdata"},
             "The series table, oldest first: `date` and `value` of the rows with serial 0 in the range.",
             [](vorm::Args &a) -> py::object { return depot_rows(a[0], a[1], "date,value", "asc"); });
    returns(c.ns()["get_data"], "pd.DataFrame");
    c.method("get_data_detail", {"self", "param: ParamDepotdata"},
             "The detail table, newest first: `date`, `value`, `serial`, `create_dt` of the rows with serial 0.",
             [](vorm::Args &a) -> py::object {
                 return depot_rows(a[0], a[1], "date,value,serial,create_dt", "desc");
             });
    returns(c.ns()["get_data_detail"], "pd.DataFrame");
    c.method("get_info", {"self", "param: ParamKovantid"}, "The series metadata from the catalogue's first row.",
             [](vorm::Args &a) -> py::object {
                 py::object param = a[1];
                 py::object database = a[0].attr("_database");
                 return with_context(database.attr("with_conn")(), [&](py::object conn) -> py::object {
                     py::dict params;
                     params["kovant_id"] = param.attr("kovant_id");
                     py::object df = database.attr("safe_read_sql")(py::str(SQL_INFO), params, conn);
                     return df.attr("iloc")[py::int_(0)].attr("to_dict")();
                 });
             });
    returns(c.ns()["get_info"], "dict");
    c.make();
}

// Rows of one quotation field of a futures contract.
py::object quo_rows(py::object self, py::object param, bool detail) {
    return with_context(self.attr("_database").attr("with_conn")(), [&](py::object conn) -> py::object {
        auto [contract, field] = unpack2(param.attr("kovant_id").attr("split")(":"));
        const char *column = quo_column(field);
        if (!column) vorm::raise_exception(concat("quo not supprt field ", field));
        py::str cond = M["_se_condition"](param.attr("start_date"), param.attr("end_date"));
        std::string select = std::string("select date,") + column + " as value" +
                             (detail ? ",0 as serial,create_dt" : "") + " from " + FUTURE_TABLE +
                             " where contract=%(contract)s";
        py::str sql = vorm::add(vorm::add(py::str(select), cond), py::str(" order by date asc;"));
        py::dict params;
        params["contract"] = contract;
        params["start_date"] = param.attr("start_date");
        params["end_date"] = param.attr("end_date");
        py::object df = vorm::read_query(M["pd"], sql, params, conn);
        read_row_values(df, param.attr("kovant_id"), FUTURE_TABLE);
        read_row_dates(df, param.attr("kovant_id"), FUTURE_TABLE);
        return df;
    });
}

void define_repo_depot_quo_mysql() {
    vorm::ClassBuilder c(M, "RepoDepotQuoMysql", {M["RepoDepot"]},
                         "Futures quotations: one field of a contract's day quotations.");
    c.method("__init__", {"self", "database"}, "Keep the caller's database object.", keep_database);
    c.method("get_data", {"self", "param: ParamDepotdata"},
             "The series table, oldest first: `date` and the field's quotation as `value`.",
             [](vorm::Args &a) -> py::object { return quo_rows(a[0], a[1], false); });
    returns(c.ns()["get_data"], "pd.DataFrame");
    c.method("get_data_detail", {"self", "param: ParamDepotdata"},
             "The detail table, oldest first: `date`, `value`, `serial` (always 0), `create_dt`.",
             [](vorm::Args &a) -> py::object { return quo_rows(a[0], a[1], true); });
    returns(c.ns()["get_data_detail"], "pd.DataFrame");
    c.method("get_info", {"self", "param: ParamKovantid"}, "The fixed metadata of a quotation series.",
             [](vorm::Args &a) -> py::object {
                 py::dict info;
                 info["kovant_id"] = a[1].attr("kovant_id");
                 info["name"] = a[1].attr("kovant_id");
                 info["unit"] = py::str("");
                 info["freq"] = py::str("");
                 info["data_source"] = py::str("Velmora期货");
                 return info;
             });
    returns(c.ns()["get_info"], "dict");
    c.make();
}

// ------------------------------------------------------------------ MySQL service

// The repository for the identifier's form: a contract and a field (exactly
// one colon) go to the quotation repository, anything else to the research one.
py::object choose_repo(py::handle self, py::handle param) {
    py::object text = param.attr("kovant_id").attr("replace")("\uFF1A", ":").attr("replace")(" ", "");
    bool quo = vorm::len(text.attr("split")(":")) == 2;
    return self.attr(quo ? "_repo_depot_quo" : "_repo_depot");
}

void define_service_depot_mysql() {
    vorm::ClassBuilder c(M, "ServiceDepotMysql", {M["ServiceDepot"]},
                         "Series from MySQL: research series and futures quotations, each from its repository.");
    c.method("__init__", {"self", "database", "repo_depot: RepoDepot = None", "repo_depot_quo: RepoDepot = None"},
             "Use the given repositories, or the MySQL ones over `database`.", [](vorm::Args &a) -> py::object {
                 a[0].attr("_repo_depot") = vorm::truthy(a[2]) ? a[2] : M["RepoDepotMysql"](a[1]);
                 a[0].attr("_repo_depot_quo") = vorm::truthy(a[3]) ? a[3] : M["RepoDepotQuoMysql"](a[1]);
                 return py::none();
             });
    c.method("get_data", {"self", "param: ParamDepotdata"}, "The series table of the identifier's repository.",
             [](vorm::Args &a) -> py::object { return choose_repo(a[0], a[1]).attr("get_data")(a[1]); });
    returns(c.ns()["get_data"], "pd.DataFrame");
    c.method("get_data_detail", {"self", "param: ParamDepotdata"},
             "The detail table of the identifier's repository.",
             [](vorm::Args &a) -> py::object { return choose_repo(a[0], a[1]).attr("get_data_detail")(a[1]); });
    returns(c.ns()["get_data_detail"], "pd.DataFrame");
    c.method("get_info", {"self", "param: ParamKovantid"}, "The series metadata of the identifier's repository.",
             [](vorm::Args &a) -> py::object {
                 py::object info = choose_repo(a[0], a[1]).attr("get_info")(a[1]);
                 if (!info.is_none() && !PyDict_CheckExact(info.ptr()))
                     vorm::raise_type_error(std::string("Expected dict, got ") + Py_TYPE(info.ptr())->tp_name);
                 return info;
             });
    returns(c.ns()["get_info"], "dict");
    c.make();
}

// ------------------------------------------------------------------ HTTP service

py::object http(py::object url, py::object post_data, py::object headers) {
    return vorm::json_call(M["requests"], M["json"], M["HTTP_TIMEOUT"], url, post_data, headers);
}

py::object endpoint(py::handle self, const char *path) {
    return M["urljoin"](self.attr("_url_prefix"), py::str(path));
}

// kovant_id, then start_date and end_date as YYYY-MM-DD when set.
py::dict range_body(py::handle param) {
    py::dict body;
    body["kovant_id"] = param.attr("kovant_id");
    for (const char *key : {"start_date", "end_date"}) {
        py::object date = param.attr(key);
        if (vorm::truthy(date)) body[key] = vorm::str(date);
    }
    return body;
}

using vorm::json_kind;

// A reply whose data the series cannot be made of: the endpoint, the
// identifier and what the reply gave instead.
std::string reply_subject(const char *path, py::handle kovant_id) {
    return std::string(path) + " for " + vorm::to_string(kovant_id);
}

[[noreturn]] void refuse_reply(const char *path, py::handle kovant_id, const std::string &what) {
    vorm::refuse_reply(reply_subject(path, kovant_id), what);
}

// The `data` of the data API's reply to a POST of `body` to `path`; a reply
// of code 0 without `data` is refused, naming the endpoint and the identifier.
py::object reply_data(py::handle self, const char *path, py::handle body, py::handle kovant_id) {
    return vorm::reply_data(reply_subject(path, kovant_id),
                            [&] { return M["http"](endpoint(self, path), body, self.attr("_headers")); });
}

// The series' words that a series takes: the first two it needs.
const char *const SERIES_WORDS[] = {"kovant_id", "name", "unit", "freq", "data_source"};

// The depotinfo data: a mapping with `kovant_id` and `name`, and no key other
// than the series' words (the grammar passes them to the series by keyword);
// `kovant_id` and `name` text, `unit`, `freq` and `data_source` text or null
// (the kinds of several series join the name with the unit, the note shows
// the data source); `kovant_id` the one asked, but for its case (a data API
// may write a contract in capitals).
void check_series_words(py::handle info, py::handle kovant_id) {
    const char *path = "/dataapi/depotinfo";
    if (!PyDict_Check(info.ptr()))
        refuse_reply(path, kovant_id, json_kind(info) + ", not a mapping of the series' words");
    for (const char *key : {SERIES_WORDS[0], SERIES_WORDS[1]})
        if (!vorm::contains(info, py::str(key))) refuse_reply(path, kovant_id, std::string("no '") + key + "'");
    for (py::handle key : info) {
        bool taken = false;
        for (const char *word : SERIES_WORDS) taken = taken || vorm::eq(key, py::str(word));
        if (!taken)
            refuse_reply(path, kovant_id,
                         "the key " + vorm::to_string(vorm::repr(key)) +
                             ", which a series does not take (kovant_id, name, unit, freq, data_source)");
    }
    for (const char *word : SERIES_WORDS) {
        py::str key(word);
        if (!vorm::contains(info, key)) continue;
        py::object value = vorm::getitem(info, key);
        const bool needed = word == SERIES_WORDS[0] || word == SERIES_WORDS[1];
        if (!PyUnicode_Check(value.ptr()) && (needed || !value.is_none()))
            refuse_reply(path, kovant_id, std::string("a ") + word + " that is no text");
    }
    py::object answered = vorm::getitem(info, py::str("kovant_id"));
    const bool same = PyUnicode_Check(kovant_id.ptr())
                          ? vorm::eq(answered.attr("casefold")(), kovant_id.attr("casefold")())
                          : vorm::eq(answered, kovant_id);
    if (!same)
        refuse_reply(path, kovant_id,
                     "the kovant_id " + vorm::to_string(vorm::repr(answered)) + ", not the series asked");
}

// What a row of a futures quotation holds, for the messages: "of 'date' and
// 'close'" for a mapping, nothing for a list.
std::string row_names(py::handle row) {
    if (!PyDict_Check(row.ptr())) return "";
    std::string names;
    for (py::handle key : row) names += (names.empty() ? "" : " and ") + vorm::to_string(vorm::repr(key));
    return "of " + names;
}

// The rows of `path`: a list. For a research series (and every row of
// depotdetail) every row a mapping that holds `date` and `value` (further
// keys pass through); for a futures quotation every row two entries, the date
// and the value, all rows lists or all mappings under the names of the first.
void check_rows(const char *path, py::handle rows, py::handle kovant_id, bool quotation) {
    if (!PyList_Check(rows.ptr())) refuse_reply(path, kovant_id, json_kind(rows) + ", not a list of rows");
    const py::str keys[] = {py::str("date"), py::str("value")};
    py::handle first;
    for (py::handle row : rows) {
        const bool mapping = PyDict_Check(row.ptr());
        if (!quotation) {
            if (!mapping)
                refuse_reply(path, kovant_id,
                             "a row that is " + json_kind(row) + ", not a mapping of 'date' and 'value'");
            for (const py::str &key : keys)
                if (!vorm::contains(row, key))
                    refuse_reply(path, kovant_id, "a row without " + vorm::to_string(vorm::repr(key)));
            continue;
        }
        if (!mapping && !PyList_Check(row.ptr()))
            refuse_reply(path, kovant_id,
                         "a row that is " + json_kind(row) + ", not two entries (the date and the value)");
        const Py_ssize_t n = vorm::len(row);
        if (n != 2)
            refuse_reply(path, kovant_id,
                         "a row of " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                             ", not two (the date and the value)");
        if (!first) {
            first = row;
            continue;
        }
        const bool first_mapping = PyDict_Check(first.ptr());
        if (mapping != first_mapping || (mapping && !vorm::eq(row.attr("keys")(), first.attr("keys")())))
            refuse_reply(path, kovant_id,
                         (mapping ? "a row " + row_names(row) : std::string("a row that is a list")) +
                             " after rows " + (first_mapping ? row_names(first) : std::string("that are lists")));
    }
}

// A reply's row `row` (counted from 0) as the messages show it: as the
// reply holds it where the reply is a list of rows, else the table's entry
// in `column`.
py::object reply_row(py::handle rows, py::handle df, const char *column, Py_ssize_t row) {
    if (PyList_Check(rows.ptr()) && row < vorm::len(rows)) return vorm::getitem(rows, py::int_(row));
    return vorm::getitem(vorm::getitem(df, py::str(column)).attr("iloc"), py::int_(row));
}

// df["value"] as floats, read as every value is (`vorm::read_values`): a
// null a gap; a value that is no number (text float() cannot read, true or
// false, a list, a mapping) is refused, naming the endpoint, the identifier
// and the row.
void reply_values(py::handle df, const char *path, py::handle kovant_id, py::handle rows) {
    vorm::ReadValues read = vorm::read_values(M["pd"], vorm::getitem(df, py::str("value")));
    if (read.row >= 0) {
        read.value = reply_row(rows, df, "value", read.row);
        refuse_reply(path, kovant_id, vorm::no_number(read));
    }
    if (!read.values.is_none()) vorm::setitem(df, py::str("value"), read.values);
}

// A reply's row whose date no day can be read from: the endpoint, the
// identifier, what the date is and the row (counted from 1, shown as the
// reply holds it where the reply is a list of rows).
[[noreturn]] void refuse_reply_date(const char *path, py::handle kovant_id, py::handle rows, py::handle df,
                                    Py_ssize_t row, const std::string &what) {
    py::object shown = reply_row(rows, df, "date", row);
    refuse_reply(path, kovant_id,
                 "a date that " + what + " in row " + std::to_string(row + 1) + ": " +
                     vorm::to_string(vorm::repr(shown)));
}

// The days of pandas' Timestamp range, 1677-09-22 to 2262-04-11 (its first
// and last stamps fall within the days before and after): the dates a
// reply's series may hold, as `date_key` numbers.
constexpr int32_t FIRST_PANDAS_DAY = 16770922, LAST_PANDAS_DAY = 22620411;
const char *const PANDAS_DAYS = "1677-09-22 to 2262-04-11";

// The day of text that writes a date year first in ASCII digits: four
// digits, then the month and the day of one or two digits each, all parted
// by one "-", "/" or "."; or eight digits. A time of day after a blank or
// "T" (hh:mm, hh:mm:ss, hh:mm:ss.fraction) is left out. The parser reads
// such text as this day; false for other text, and where no day is named.
bool year_first_day(PyObject *text, int &year, int &month, int &day) {
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return false;
    const Py_UCS1 *c = PyUnicode_1BYTE_DATA(text);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    Py_ssize_t i = 0;
    // up to `most` digits (at least one) at i as a number, else -1
    auto number = [&](int most) {
        int v = 0, k = 0;
        for (; k < most && i < n && c[i] >= '0' && c[i] <= '9'; ++k, ++i) v = v * 10 + (c[i] - '0');
        return k == 0 ? -1 : v;
    };
    auto digits_at = [&](Py_ssize_t from, Py_ssize_t count) {
        for (Py_ssize_t k = from; k < from + count; ++k)
            if (k >= n || c[k] < '0' || c[k] > '9') return false;
        return true;
    };
    if (!digits_at(0, 4)) return false;
    if (digits_at(4, 4)) {
        year = number(4), month = number(2), day = number(2);
    } else {
        year = number(4);
        const Py_UCS1 sep = i < n ? c[i] : 0;
        if (sep != '-' && sep != '/' && sep != '.') return false;
        ++i;
        month = number(2);
        if (month < 0 || i >= n || c[i] != sep) return false;
        ++i;
        day = number(2);
        if (day < 0) return false;
    }
    if (i < n) {  // a time of day: hh:mm[:ss[.fraction]]
        if (c[i] != ' ' && c[i] != 'T') return false;
        ++i;
        if (!digits_at(i, 2) || number(2) > 23 || i >= n || c[i] != ':' || !digits_at(i + 1, 2)) return false;
        ++i;
        if (number(2) > 59) return false;
        if (i < n) {
            if (c[i] != ':' || !digits_at(i + 1, 2)) return false;
            ++i;
            if (number(2) > 59) return false;
            if (i < n && c[i] == '.' && digits_at(i + 1, 1))
                do ++i;
                while (i < n && c[i] >= '0' && c[i] <= '9');
        }
        if (i < n) return false;
    }
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DAYS[month - 1] + (month == 2 && leap);
}

// The date of each row as the reply holds it: a research series' `date`
// (every row of depotdetail too); a futures quotation's first entry, of
// mappings the one under the first row's first name (the table's `date`).
py::list reply_date_entries(py::handle rows, bool quotation) {
    py::list entries;
    py::object first_name;
    for (py::handle row : rows) {
        if (!quotation) {
            entries.append(vorm::getitem(row, py::str("date")));
        } else if (PyDict_Check(row.ptr())) {
            if (!first_name) first_name = py::reinterpret_borrow<py::object>(*py::iter(row));
            entries.append(vorm::getitem(row, first_name));
        } else {
            entries.append(vorm::getitem(row, py::int_(0)));
        }
    }
    return entries;
}

// df["date"]: each row's date read by itself, as the calendar date of text
// that names a full date (a time of day left out), the typed dates' reading
// (`vorm::read_date`), with text written year first in digits (YYYY-MM-DD,
// 2024/1/2, 20240102) read directly. A row whose date is no text (a number,
// which pandas would read as nanoseconds from 1970, null, true, a list), is
// empty text, text the parser cannot read (its error the refusal's context),
// text of a date the reading refuses (no full date: "2024-01", "today"; a
// two-digit year ...) or a day beyond pandas' Timestamp range is refused,
// naming the endpoint, the identifier and the row.
void reply_dates(py::handle df, const char *path, py::handle kovant_id, py::handle rows, bool quotation) {
    py::list entries = reply_date_entries(rows, quotation);
    const Py_ssize_t n = vorm::len(entries);
    py::list dates(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *e = PyList_GET_ITEM(entries.ptr(), i);
        auto refuse = [&](const std::string &what) { refuse_reply_date(path, kovant_id, rows, df, i, what); };
        if (!PyUnicode_Check(e)) refuse("is " + json_kind(e));
        int year = 0, month = 0, day = 0;
        py::object date;
        if (year_first_day(e, year, month, day)) {
            date = vorm::calendar_date(year, month, day);
        } else {
            if (PyUnicode_GET_LENGTH(e) == 0) refuse("is empty text");
            vorm::DateReading reading;
            try {
                reading = vorm::read_date(M["parse"], e);
            } catch (py::error_already_set &err) {
                if (!vorm::matches(err, PyExc_ValueError) && !vorm::matches(err, PyExc_OverflowError)) throw;
                vorm::handling(err, [&] { refuse("names no day"); });
            }
            // the reading's fault up to its advice: "is not a full date", "has a two-digit year"
            if (!reading.fault.empty()) refuse(reading.fault.substr(0, reading.fault.find(':')));
            date = reading.date;
            year = date.attr("year").cast<int>(), month = date.attr("month").cast<int>();
            day = date.attr("day").cast<int>();
        }
        const int32_t key = vorm::date_key(year, month, day);
        if (key < FIRST_PANDAS_DAY || key > LAST_PANDAS_DAY)
            refuse(std::string("lies beyond the days pandas holds (") + PANDAS_DAYS + ")");
        PyList_SET_ITEM(dates.ptr(), i, date.release().ptr());
    }
    vorm::setitem(df, py::str("date"),
                  M["pd"].attr("Series")(dates, py::arg("index") = df.attr("index"), py::arg("name") = "date",
                                         py::arg("dtype") = "object"));
}

py::object empty_table(std::initializer_list<const char *> columns) {
    py::list names;
    for (const char *c : columns) names.append(py::str(c));
    return M["pd"].attr("DataFrame")(py::arg("columns") = names);
}

void define_service_depot_http() {
    vorm::ClassBuilder c(M, "ServiceDepotHttp", {M["ServiceDepot"]}, "Series from the HTTP data API.");
    c.method("__init__", {"self", "url_prefix: str", "headers: dict"},
             "Keep the data API's base address and the headers sent with every request.",
             [](vorm::Args &a) -> py::object {
                 vorm::check_str(a[1], "url_prefix");
                 vorm::check_dict(a[2], "headers");
                 a[0].attr("_url_prefix") = a[1];
                 a[0].attr("_headers") = a[2];
                 return py::none();
             });
    c.method("get_info", {"self", "param: ParamKovantid"},
             "The series metadata from \"/dataapi/depotinfo\": a mapping with `kovant_id` and `name` (text), and "
             "no key other than `kovant_id`, `name`, `unit`, `freq` and `data_source` (else Exception).",
             [](vorm::Args &a) -> py::object {
                 py::object body = vorm::builtin("dict")(a[1]);
                 py::object kovant_id = body.attr("get")("kovant_id");
                 py::object info = reply_data(a[0], "/dataapi/depotinfo", body, kovant_id);
                 check_series_words(info, kovant_id);
                 return info;
             });
    returns(c.ns()["get_info"], "dict");
    c.method("get_data", {"self", "param: ParamDepotdata"},
             "The series table from \"/dataapi/depot\", in the order the data API sends the rows; data that "
             "is no list of rows raises Exception, and so does a row that is no mapping holding `date` and "
             "`value` (for a futures quotation: no two entries, the date and the value, in the form of the "
             "first row), a row whose date names no full day (a number, null, empty text, \"today\", "
             "\"2024-01\", a day beyond pandas' Timestamp range), and a row whose value is no number (text "
             "float() cannot read, true or false, a list, a mapping); each row's date is read by itself.",
             [](vorm::Args &a) -> py::object {
                 py::object kovant_id = a[1].attr("kovant_id");
                 py::object payload = reply_data(a[0], "/dataapi/depot", range_body(a[1]), kovant_id);
                 const bool quotation = vorm::len(kovant_id.attr("split")(":")) == 2;
                 check_rows("/dataapi/depot", payload, kovant_id, quotation);
                 if (vorm::len(payload) == 0) return empty_table({"date", "value"});
                 py::object df = M["pd"].attr("DataFrame")(payload);
                 if (quotation) {
                     py::list names;
                     names.append(py::str("date"));
                     names.append(py::str("value"));
                     df.attr("columns") = names;
                 }
                 reply_values(df, "/dataapi/depot", kovant_id, payload);
                 reply_dates(df, "/dataapi/depot", kovant_id, payload, quotation);
                 return df;
             });
    returns(c.ns()["get_data"], "pd.DataFrame");
    c.method("get_data_detail", {"self", "param: ParamDepotdata"},
             "The detail table from \"/dataapi/depotdetail\", oldest first; its rows are checked as those of "
             "`get_data`, each a mapping holding `date` and `value`, and a value that is no number refused as there.",
             [](vorm::Args &a) -> py::object {
                 const char *path = "/dataapi/depotdetail";
                 py::object kovant_id = a[1].attr("kovant_id");
                 py::object payload = reply_data(a[0], path, range_body(a[1]), kovant_id);
                 check_rows(path, payload, kovant_id, false);
                 if (vorm::len(payload) == 0) return empty_table({"date", "value", "serial", "create_dt"});
                 py::object df = M["pd"].attr("DataFrame")(payload);
                 reply_values(df, path, kovant_id, payload);
                 reply_dates(df, path, kovant_id, payload, false);
                 df = df.attr("sort_values")(py::str("date"));
                 df.attr("index") = vorm::builtin("range")(vorm::len(df));
                 return df;
             });
    returns(c.ns()["get_data_detail"], "pd.DataFrame");
    c.method("get_depot_menu", {"self"}, "The series menu from \"/dataapi/depotmenu\".",
             [](vorm::Args &a) -> py::object {
                 py::object payload = M["http"](endpoint(a[0], "/dataapi/depotmenu"),
                                                py::arg("headers") = a[0].attr("_headers"));
                 return M["pd"].attr("DataFrame")(payload);
             });
    returns(c.ns()["get_depot_menu"], "pd.DataFrame");
    c.make();
}

}  // namespace

VORM_MODULE(depot, m) {
    M.bind(m);
    m.doc() = "Series data service: request models, MySQL repositories and the HTTP data API client.";

    M.import("re");
    M.import("datetime");
    M.import("pandas", "pd");
    M.from_import("typing", {"Optional"});
    M.from_import("dateutil.parser", {"parse"});
    M.from_import("pydantic", {"BaseModel", "validator"});
    M.from_import("vorm_data_api.util", {"urljoin"});

    M.def("validator_kovant_id", {"v"},
          "Normalise a series identifier (\"ID\" and six digits, or contract:field) or refuse it.",
          [](vorm::Args &a) -> py::object { return validator_kovant_id(a[0]); });
    M.def("validator_date", {"v"},
          "A falsy value unchanged, anything else read as a calendar date; text that names no year, month "
          "or day raises ValueError.",
          [](vorm::Args &a) -> py::object { return validator_date(a[0]); });

    define_models();
    M.def("_validated", {"model", "**fields"},
          "model(**fields), counted as in progress while it runs: a fork waits (at most a second) for the "
          "validations of other threads.",
          [](vorm::Args &a) -> py::object { return Validations::call(a[0], py::tuple(), a[1]); });
    M.def("_validations_before_fork", {}, "Wait, at most a second, for the other threads' validations to end.",
          validations_before_fork);
    M.def("_validations_after_fork_in_child", {}, "Count the forking thread's validations only.",
          validations_after_fork_in_child);
    py::object os = py::module_::import("os");
    if (py::hasattr(os, "register_at_fork"))
        os.attr("register_at_fork")(py::arg("before") = M["_validations_before_fork"],
                                    py::arg("after_in_child") = M["_validations_after_fork_in_child"]);

    M.def("_se_condition", {"start_date", "end_date"},
          "The inclusive date-range conditions of a row query, bound as %(start_date)s and %(end_date)s; the end "
          "date's rows of any time of day included.",
          [](vorm::Args &a) -> py::object { return se_condition(a[0], a[1]); });

    define_interface("RepoDepot", "A series repository.");
    define_repo_depot_mysql();
    define_repo_depot_quo_mysql();
    define_interface("ServiceDepot", "A series service.");
    define_service_depot_mysql();

    M.import("requests");
    M.import("json");

    // (connect, read) time-out of `http`, in seconds: a data API that stops
    // answering ends the call with requests' Timeout instead of blocking it,
    // and so does one whose reply is not complete within their sum.
    M.set("HTTP_TIMEOUT", py::make_tuple(10, 60));

    M.def("http", {"url: str", "post_data: dict = None", "headers: dict = None"},
          "GET (no `post_data`) or JSON POST to the data API; the reply's `data` when its `code` is 0. "
          "Redirects are not followed: a status other than 200 (a 3xx too) raises Exception(status code). "
          "The reply is read as JSON in the charset its Content-Type names (UTF-8 where it names none), "
          "must be complete within connect + read seconds of HTTP_TIMEOUT (else requests' Timeout) and "
          "at most 64 MiB (else Exception).",
          [](vorm::Args &a) -> py::object { return http(a[0], a[1], a[2]); });
    define_service_depot_http();
}
