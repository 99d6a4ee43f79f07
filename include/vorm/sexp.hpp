// The chart-grammar evaluator and the operators it shares with its dry-run
// twin. Each module passes its own Module (for its globals: Serie, Tool, pd,
// grammar_to_list, ...) and the name of its operator class, through which the
// operators call one another at call time (Calculate.op_mul, ...).
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "dates.hpp"
#include "errors.hpp"
#include "frames.hpp"
#include "klass.hpp"
#include "module.hpp"
#include "names.hpp"
#include "no_value.hpp"
#include "pyops.hpp"

namespace vorm {
namespace sexp {
namespace py = pybind11;

// ---------------------------------------------------------------- words

// The operator words of the grammar and the operator-class methods behind them.
inline constexpr std::pair<const char *, const char *> OPERATORS[] = {
    {"SERIE", "serie"}, {"RESAMPLE", "resample"}, {"SHIFT", "shift"}, {"MA", "ma"},
    {"+", "op_add"},    {"-", "op_sub"},          {"*", "op_mul"},    {"/", "op_div"}};

// The word of the items that name variables.
inline constexpr const char *SETVAR = "SETVAR";

// ---------------------------------------------------------------- helpers

inline py::object at(py::handle o, Py_ssize_t i) { return getitem(o, py::int_(i)); }

// o[i:]
inline py::object from(py::handle o, Py_ssize_t i) {
    py::object s = checked(PySlice_New(py::int_(i).ptr(), nullptr, nullptr));
    return getitem(o, s);
}

// o[i:j]
inline py::object between(py::handle o, Py_ssize_t i, Py_ssize_t j) {
    py::object s = checked(PySlice_New(py::int_(i).ptr(), py::int_(j).ptr(), nullptr));
    return getitem(o, s);
}

inline bool is_text(py::handle v) { return PyUnicode_Check(v.ptr()); }
inline bool is_list(py::handle v) { return PyList_Check(v.ptr()); }

inline py::object to_float(py::handle v) { return checked(PyNumber_Float(v.ptr())); }

// `a, b = pair`
inline std::pair<py::object, py::object> unpack2(py::handle pair) {
    py::tuple t = checked(PySequence_Tuple(pair.ptr()));
    if (t.size() > 2) raise_value_error("too many values to unpack (expected 2)");
    if (t.size() < 2)
        raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(t.size()) + ")");
    return {t[0], t[1]};
}

// `serie.key = value` for the metadata keys of an option mapping, in its order.
inline void set_meta_options(py::handle serie, py::handle option) {
    static const char *const keys[] = {"name", "unit", "freq", "data_source"};
    for (py::handle key : py::iter(option)) {
        for (const char *k : keys) {
            if (eq(key, py::str(k))) {
                py::setattr(serie, k, getitem(option, key));
                break;
            }
        }
    }
}

// A form's option items: item[0] -> item[1], later words overwrite earlier ones.
inline py::dict read_options(py::handle items) {
    py::dict option;
    for (py::handle item : py::iter(items)) setitem(option, at(item, 0), at(item, 1));
    return option;
}

// ---------------------------------------------------------------- operators

// The operator class named `cls` in the module, looked up at call time.
inline py::object ops(const Module &M, const char *cls) { return M[cls]; }

// The guard of SERIE: an ordinary error is printed (text to stdout, traceback
// to stderr) and replaced by "数据错误", with the caught error as context.
inline py::object fetch_guard(const std::function<py::object()> &body) {
    try {
        return body();
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_Exception)) throw;
        handling(e, [&] {
            py::print(e.value());
            py::module_::import("traceback").attr("print_exc")();
            raise_exception("数据错误");
        });
    }
    return py::none();  // not reached
}

// SERIE: exact argument types, then the body under the fetch guard.
inline py::object serie_op(py::handle kovant_id, py::handle option, const std::function<py::object()> &body) {
    check_str(kovant_id, "kovant_id");
    check_dict(option, "option");
    return fetch_guard(body);
}

// start_date / end_date of a SERIE option mapping, parsed to calendar dates
// when text or truthy (empty text names no day and is refused); each must name
// its year, month and day, and the start may not lie after the end.
inline std::pair<py::object, py::object> option_dates(const Module &M, py::handle option) {
    py::object parse = M["dateutil"].attr("parser").attr("parse");
    py::object start = option.attr("get")("start_date");
    py::object end = option.attr("get")("end_date");
    if (is_text(start) || truthy(start)) start = full_date(parse, start, "start_date");
    if (is_text(end) || truthy(end)) end = full_date(parse, end, "end_date");
    if (truthy(start) && truthy(end) && compare(start, end, Py_GT))
        raise_value_error("start_date " + date_text::iso(start) + " is after end_date " + date_text::iso(end) +
                          ": the range holds no date");
    return {start, end};
}

inline py::object handle_num_op(const Module &M, py::handle d1, py::handle d2, py::handle op) {
    check_str(op, "op");
    py::object serie = M["Serie"];
    if (vorm::isinstance(d1, serie) || vorm::isinstance(d2, serie)) return py::none();
    if (eq(op, py::str("+"))) return add(d1, d2);
    if (eq(op, py::str("*"))) return mul(d1, d2);
    if (eq(op, py::str("-"))) return sub(d1, d2);
    if (eq(op, py::str("/"))) return truediv(d1, d2);
    return py::none();
}

inline py::object init_data(const Module &M, py::object d1, py::object d2) {
    py::object serie = M["Serie"];
    if (!vorm::isinstance(d1, serie) && !vorm::isinstance(d2, serie))
        raise_exception("d1 d2 must has one ZSeries object");
    if (!vorm::isinstance(d1, serie)) d1 = serie.attr("create_from_num")(d1, d2);
    if (!vorm::isinstance(d2, serie)) d2 = serie.attr("create_from_num")(d2, d1);
    return py::make_tuple(d1, d2);
}

// The dates of a `remove_date` text, split at its commas; an empty piece (a
// trailing comma) names none. Each piece, without the blanks around it, is
// read as `start_date` reads it (`read_date`), and its failure is the one
// reported. A piece that names no day, or whose reading drops or contradicts
// part of it, is left in `refused` with what is wrong in `fault`, and nothing
// is returned.
inline py::object listed_dates(const Module &M, py::handle text, py::object &refused, std::string &fault) {
    py::object parse = M["dateutil"].attr("parser").attr("parse");
    py::list dates;
    for (py::handle raw : py::iter(text.attr("split")(","))) {
        py::object piece = raw.attr("strip")();
        if (!truthy(piece)) continue;
        DateReading reading = read_date(parse, piece);
        if (!reading.fault.empty()) {
            refused = piece;
            fault = reading.fault;
            return py::none();
        }
        dates.append(reading.date);
    }
    return dates;
}

// The dates of a `remove_date` option: "invalid remove date input %s" for
// what cannot be read, ValueError("remove_date '<piece>' ...") for a piece that
// names no day or whose reading drops or contradicts part of it.
inline py::object removed_dates(const Module &M, py::handle value) {
    py::object refused;
    std::string fault;
    py::object dates =
        failing_as("invalid remove date input %s", [&] { return listed_dates(M, value, refused, fault); });
    if (refused) refuse_date("remove_date", refused, fault);
    return dates;
}

// The dates of a SERIE's options, each read and checked before anything is
// fetched: start_date and end_date (option_dates) and the dates of remove_date.
inline std::pair<py::object, py::object> serie_dates(const Module &M, py::handle option) {
    auto dates = option_dates(M, option);
    if (contains(option, py::str("remove_date"))) removed_dates(M, getitem(option, py::str("remove_date")));
    return dates;
}

// The day of each entry of a date column, for `remove_date`: time stamps (a
// datetime64 column, datetime or Timestamp entries) reduced to their calendar
// day, any other entry as it is.
inline py::object days_of(py::handle pd, py::handle column) {
    if (truthy(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(column)))
        return column.attr("dt").attr("date");
    if (numpy_kind(column) != 'O') return py::reinterpret_borrow<py::object>(column);
    datetime_api();
    py::list days;
    for (py::handle entry : column.attr("tolist")())
        days.append(PyDateTime_Check(entry.ptr()) ? entry.attr("date")() : py::reinterpret_borrow<py::object>(entry));
    return pd.attr("Series")(days, py::arg("index") = column.attr("index"), py::arg("dtype") = "object");
}

inline py::object adjust_with_option(const Module &M, py::handle serie, py::handle option) {
    check_dict(option, "option", true);
    if (option.is_none() || vorm::len(option) == 0) return py::reinterpret_borrow<py::object>(serie);
    set_meta_options(serie, option);
    if (contains(option, py::str("remove_date"))) {
        py::object dates = removed_dates(M, getitem(option, py::str("remove_date")));
        failing_as("invalid remove date input %s", [&] {
            py::object df = serie.attr("df");
            py::object days = days_of(M["pd"], getitem(df, py::str("date")));
            py::object keep = checked(PyNumber_Invert(days.attr("isin")(dates).ptr()));
            py::object rest = getitem(df, keep).attr("reset_index")(py::arg("drop") = true);
            py::setattr(serie, "df", rest);
            return py::none();
        });
    }
    return py::reinterpret_borrow<py::object>(serie);
}

using BinOp = py::object (*)(py::handle, py::handle);

// The left fold of + - * /: numbers with numbers by the host's arithmetic,
// anything with a series by the series arithmetic (the result keeps the
// operands' fetched series); then the options.
inline py::object fold(const Module &M, const char *cls, py::handle data_list, py::handle option, const char *word,
                       BinOp op) {
    py::object C = ops(M, cls);
    py::object result = at(data_list, 0);
    py::str w(word);
    for (py::handle d : py::iter(from(data_list, 1))) {
        py::object r = C.attr("handle_num_op")(result, d, w);
        if (!r.is_none()) {
            result = r;
        } else {
            auto pair = unpack2(C.attr("init_data")(result, d));
            result = op(pair.first, pair.second);
            no_value::inherit_fetched(result, {pair.first, pair.second});
        }
    }
    return C.attr("adjust_with_option")(result, option);
}

inline void check_op_args(py::handle data_list, py::handle option) {
    check_list(data_list, "data_list");
    check_dict(option, "option", true);
}

inline py::object op_sub(const Module &M, const char *cls, py::handle data_list, py::handle option) {
    check_op_args(data_list, option);
    if (vorm::len(data_list) == 1) {
        // negation: the operand times -1, with this form's options on the result
        py::list operands;
        operands.append(at(data_list, 0));
        operands.append(py::int_(-1));
        return ops(M, cls).attr("op_mul")(operands, option);
    }
    return fold(M, cls, data_list, option, "-", sub);
}

// Result of RESAMPLE, SHIFT and MA: a new Serie on `df` with the operand's metadata
// and fetched series.
inline py::object derived_serie(const Module &M, py::handle df, py::handle d, py::handle option) {
    py::object result = M["Serie"](df, d.attr("kovant_id"), d.attr("name"), d.attr("data_source"), d.attr("unit"),
                                   d.attr("freq"));
    set_meta_options(result, option);
    no_value::inherit_fetched(result, {d});
    return result;
}

// The pandas alias of a grammar frequency (month and year ends have their own
// spelling in current pandas).
inline py::object pandas_freq(const Module &M, py::handle freq) {
    const char *alias = nullptr;
    if (eq(freq, py::str("M"))) alias = "ME";
    else if (eq(freq, py::str("Y"))) alias = "YE";
    if (!alias) return py::reinterpret_borrow<py::object>(freq);
    try {
        M["pd"].attr("tseries").attr("frequencies").attr("to_offset")(alias);
        return py::str(alias);
    } catch (py::error_already_set &e) {
        if (!matches(e, PyExc_ValueError)) throw;
        return py::reinterpret_borrow<py::object>(freq);
    }
}

inline py::object resample(const Module &M, py::handle data_list, py::handle option) {
    check_op_args(data_list, option);
    py::object freq = getitem(option, py::str("freq")).attr("upper")();
    py_assert(eq(freq, py::str("W")) || eq(freq, py::str("M")) || eq(freq, py::str("Y")));
    py_assert(vorm::len(data_list) == 1);
    py::object d = at(data_list, 0);
    py::object pd = M["pd"];
    py::object df = d.attr("df").attr("copy")();
    setitem(df, py::str("date"), pd.attr("to_datetime")(getitem(df, py::str("date"))));
    df = df.attr("set_index")("date");
    py::object last = getitem(df, py::str("value")).attr("resample")(pandas_freq(M, freq)).attr("last")();
    df = last.attr("reset_index")();
    setitem(df, py::str("date"), getitem(df, py::str("date")).attr("apply")(pd.attr("Timestamp").attr("date")));
    df = M["Tool"].attr("df_fill_to_end")(df, "value");
    return derived_serie(M, df, d, option);
}

// The number option of SHIFT (period: a whole number pandas can shift by) or
// MA (window: 1 or more observations), read from `option` (a KeyError without
// it).
inline py::object observation_count(py::handle option, const std::string &word) {
    const bool ma = word == "MA";
    const char *key = ma ? "window" : "period";
    py::int_ low = ma ? py::int_(1) : py::int_(std::numeric_limits<long long>::min());
    return whole_number(getitem(option, py::str(key)), key, " of " + word, low,
                        py::int_(std::numeric_limits<long long>::max()));
}

// SHIFT and MA: one operand, an integer option, a step over the rows of the
// table indexed by date; the rows left without a value go.
template <class Step>
inline py::object by_observation(const Module &M, py::handle data_list, py::handle option, const char *word,
                                 Step step) {
    check_op_args(data_list, option);
    py_assert(vorm::len(data_list) == 1);
    py::object d = at(data_list, 0);
    py::object count = observation_count(option, word);
    py::object df = d.attr("df").attr("copy")().attr("set_index")("date");
    df = step(df, count).attr("dropna")().attr("reset_index")();
    return derived_serie(M, df, d, option);
}

inline py::object shift(const Module &M, py::handle data_list, py::handle option) {
    return by_observation(M, data_list, option, "SHIFT",
                          [](py::object df, py::object period) { return df.attr("shift")(period); });
}

inline py::object ma(const Module &M, py::handle data_list, py::handle option) {
    return by_observation(M, data_list, option, "MA", [](py::object df, py::object window) {
        return df.attr("rolling")(py::arg("window") = window).attr("mean")();
    });
}

// The operators both classes share, in their class-body order:
// handle_num_op, init_data, adjust_with_option, op_add, op_mul, op_sub, op_div,
// resample, shift.
inline void define_shared_ops(ClassBuilder &c, const Module &M, const char *cls) {
    c.staticmethod("handle_num_op", {"d1", "d2", "op: str"},
                   "Combine two numbers by the operator word; None when either is a series.",
                   [&M](Args &a) -> py::object { return handle_num_op(M, a[0], a[1], a[2]); });
    c.staticmethod("init_data", {"d1", "d2"},
                   "Turn the number among two operands into a constant series on the other's dates.",
                   [&M](Args &a) -> py::object { return init_data(M, a[0], a[1]); });
    c.staticmethod("adjust_with_option", {"serie", "option: dict"},
                   "Apply the options name, unit, freq, data_source and remove_date to a series.",
                   [&M](Args &a) -> py::object { return adjust_with_option(M, a[0], a[1]); });
    auto folding = [&M, cls](const char *word, BinOp op) {
        return [&M, cls, word, op](Args &a) -> py::object {
            check_op_args(a[0], a[1]);
            py_assert(vorm::len(a[0]) >= 2);
            return fold(M, cls, a[0], a[1], word, op);
        };
    };
    c.staticmethod("op_add", {"data_list: list", "option: dict = None"}, "Add the operands from left to right.",
                   folding("+", add));
    c.staticmethod("op_mul", {"data_list: list", "option: dict = None"},
                   "Multiply the operands from left to right.", folding("*", mul));
    c.staticmethod("op_sub", {"data_list: list", "option: dict = None"},
                   "Subtract the operands from left to right; one operand is negated.",
                   [&M, cls](Args &a) -> py::object { return op_sub(M, cls, a[0], a[1]); });
    c.staticmethod("op_div", {"data_list: list", "option: dict = None"},
                   "Divide the operands from left to right (true division).", folding("/", truediv));
    c.staticmethod("resample", {"data_list: list", "option: dict = None"},
                   "Last value of each week, month or year (option freq: W, M or Y).",
                   [&M](Args &a) -> py::object { return resample(M, a[0], a[1]); });
    c.staticmethod("shift", {"data_list: list", "option: dict = None"},
                   "Move the values by a number of observations (option period).",
                   [&M](Args &a) -> py::object { return shift(M, a[0], a[1]); });
}

// ---------------------------------------------------------------- evaluator

// How many of a form's items after its word are operands: the leading run of
// forms with an operator word and of numbers (or texts beginning with an
// operator character); the items after them are options.
inline Py_ssize_t operand_count(py::handle table, py::handle rest) {
    auto is_serie = [&](py::handle x) { return contains(table, at(x, 0)); };
    auto is_num = [&](py::handle x) {
        PyObject *f = PyNumber_Float(x.ptr());
        if (f) {
            Py_DECREF(f);
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    };
    Py_ssize_t n = vorm::len(rest);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object x = at(rest, i);
        if (!is_serie(x) && !is_num(x)) return i;
    }
    return n;
}

inline void check_setvar(bool ok, py::handle item) {
    if (!ok) raise_exception(add(py::str("please check "), str(item)));
}

// The items after the series of a grammar's top form: the chart options
// (word -> value, a later word over an earlier one) and the SETVAR variables,
// `(SETVAR NAME VALUE)` or `(SETVAR (NAME VALUE) ...)`; a SETVAR of another
// shape raises "please check [...]".
inline std::pair<py::dict, py::dict> read_items(py::handle top) {
    py::dict param, var;
    py::str setvar(SETVAR);
    for (py::handle item : py::iter(from(top, 2))) {
        if (eq(at(item, 0), setvar)) {
            py::object name = at(item, 1);
            if (is_text(name)) {
                check_setvar(vorm::len(item) == 3, item);
                setitem(var, name, at(item, 2));
            } else {
                for (py::handle p : py::iter(from(item, 1))) {
                    check_setvar(vorm::len(p) == 2, item);
                    setitem(var, at(p, 0), at(p, 1));
                }
            }
        } else {
            setitem(param, at(item, 0), at(item, 1));
        }
    }
    return {param, var};
}

struct Evaluator {
    const Module &M;
    const char *cls;           // the module's operator class
    bool record_ids;           // dry run: list every SERIE identifier met
    bool reads_window = true;  // MA reads its window (the dry run's MA does not)

    void init(py::handle self, py::handle grammar) const {
        check_str(grammar, "grammar");
        py::setattr(self, "_grammar", grammar);
        for (const char *k : {"_grammar_list", "_info", "_type_name", "_data_series", "_param"})
            py::setattr(self, k, py::none());
        py::setattr(self, "_grammar_list", M["grammar_to_list"](grammar));
        if (record_ids) py::setattr(self, "_used_id_lst", py::list());
        self.attr("_handle")();
    }

    void handle(py::handle self) const {
        py::object top = at(self.attr("_grammar_list"), 0);
        py::object type_name = at(top, 0);
        py::object series_part = at(top, 1);
        py::dict param, var;
        std::tie(param, var) = read_items(top);
        py::setattr(self, "_type_name", type_name);
        py::setattr(self, "_param", param);
        py::setattr(self, "_var", var);

        const Py_ssize_t MAX_ALLOW_DATA_LEN = 15;
        py::list series, info;
        auto add_data_serie = [&](py::handle ds) {
            if (vorm::len(series) == MAX_ALLOW_DATA_LEN)
                raise_exception("max allow data len = " + std::to_string(MAX_ALLOW_DATA_LEN));
            series.append(ds);
        };
        if (vorm::len(series_part) != 0) {
            py::object exprs = series_part;
            if (!is_list(at(series_part, 0))) {
                py::list one;
                one.append(series_part);
                exprs = one;
            }
            py::object table = self.attr("_SUPPORT_OP");
            for (py::handle expr : py::iter(exprs)) check_options(table, var, expr);
            for (py::handle expr : py::iter(exprs)) {
                py::object ds = self.attr("_handle_data_series")(expr);
                add_data_serie(ds);
                info.append(ds.attr("info_2_dict")());
            }
        }
        unique_names(series);
        py::setattr(self, "_data_series", series);
        py::setattr(self, "_info", info);
    }

    // Whether the operator table gives `word` the module's own operator.
    bool own_operator(py::handle table, py::handle word) const {
        for (auto &m : OPERATORS)
            if (eq(word, py::str(m.first)))
                return getitem(table, word).is(ops(M, cls).attr(m.second));
        return false;
    }

    // The identifier (read as the evaluation reads it, through the variables)
    // of a SERIE: the request model the fetch builds, where it is text. The dry
    // run, which lists identifiers as written, reads none.
    void check_identifier(py::handle var, py::handle expr) const {
        if (record_ids || vorm::len(expr) < 2) return;
        py::object kovant_id = at(expr, 1);
        if (!is_text(kovant_id)) return;
        if (truthy(kovant_id.attr("upper")().attr("startswith")("VAR")) && contains(var, kovant_id))
            kovant_id = getitem(var, kovant_id);
        if (!is_text(kovant_id)) return;
        py::object validated = py::module_::import("vorm_data_api._service.depot").attr("_validated");
        validated(M["ParamKovantid"], py::arg("kovant_id") = kovant_id);
    }

    // The options of an expression's forms that the text alone decides, read
    // before any series is fetched, as the module's operators read them: a
    // SERIE's dates and identifier (under the fetch guard, as its fetch reads
    // them), the remove_date of + - * /, SHIFT's period and MA's window where
    // given. Anything else is left to the evaluation.
    void check_options(py::handle table, py::handle var, py::handle expr) const {
        if (!is_list(expr) || vorm::len(expr) == 0) return;
        if (Py_EnterRecursiveCall(" while checking a grammar expression")) throw py::error_already_set();
        struct Leave {
            ~Leave() { Py_LeaveRecursiveCall(); }
        } leave;
        py::object word = at(expr, 0);
        if (!is_text(word) || !contains(table, word)) return;
        const bool own = own_operator(table, word);
        if (eq(word, py::str("SERIE"))) {
            if (!own) return;
            py::dict option = read_options(from(expr, 2));
            fetch_guard([&] {
                serie_dates(M, option);
                check_identifier(var, expr);
                return py::none();
            });
            return;
        }
        py::object rest = from(expr, 1);
        Py_ssize_t stop = operand_count(table, rest);
        for (py::handle x : py::iter(between(rest, 0, stop))) check_options(table, var, x);
        if (!own) return;
        py::dict option = read_options(from(rest, stop));
        const std::string w = to_string(word);
        if (w == "+" || w == "-" || w == "*" || w == "/") {
            if (contains(option, py::str("remove_date"))) removed_dates(M, getitem(option, py::str("remove_date")));
        } else if ((w == "SHIFT" && contains(option, py::str("period"))) ||
                   (w == "MA" && reads_window && contains(option, py::str("window")))) {
            observation_count(option, w);
        }
    }

    // A repeated name gets "_0", "_1", ... (the first free one of 30).
    static void unique_names(py::handle series) {
        py::set taken;
        for (py::handle s : py::iter(series)) {
            py::object name = s.attr("name");
            py::object unique = unique_name(taken, name);
            if (unique.ptr() != name.ptr()) py::setattr(s, "name", unique);
        }
    }

    py::object handle_data_series(py::handle self, py::handle data) const {
        if (Py_EnterRecursiveCall(" while evaluating a grammar expression")) throw py::error_already_set();
        struct Leave {
            ~Leave() { Py_LeaveRecursiveCall(); }
        } leave;
        py::object serie = M["Serie"];
        if (is_list(data)) return handle_form(self, data);
        if (vorm::isinstance(data, serie)) return py::reinterpret_borrow<py::object>(data);
        if (is_text(data)) return to_float(data);
        return py::none();
    }

    py::object handle_form(py::handle self, py::handle data) const {
        py::object table = self.attr("_SUPPORT_OP");
        py::object word = at(data, 0);
        if (eq(word, py::str("SERIE"))) {
            py::object kovant_id = at(data, 1);
            py::object var = self.attr("_var");
            if (truthy(kovant_id.attr("upper")().attr("startswith")("VAR")) && contains(var, kovant_id))
                kovant_id = getitem(var, kovant_id);
            if (record_ids) self.attr("_used_id_lst").attr("append")(kovant_id);
            py::dict option = read_options(from(data, 2));
            return getitem(table, py::str("SERIE"))(kovant_id, option);
        }
        py::object rest = from(data, 1);
        at(data, 1);  // a form with nothing after its word is malformed
        Py_ssize_t stop = operand_count(table, rest);
        py::list operands;
        for (py::handle x : py::iter(between(rest, 0, stop)))
            operands.append(self.attr("_handle_data_series")(x));
        py::dict option = read_options(from(rest, stop));
        return getitem(table, word)(operands, option);
    }

    static py::object result(py::handle self) {
        py::dict r;
        r["grammar"] = self.attr("_grammar");
        r["type_name"] = self.attr("_type_name");
        r["serie_lst"] = self.attr("_data_series");
        r["param"] = self.attr("_param");
        r["var"] = self.attr("_var");
        return r;
    }

    // __init__, _handle_data_series, _handle, get_result
    void define_methods(ClassBuilder &c) const {
        Evaluator ev = *this;
        c.method("__init__", {"self", "grammar: str"}, "Evaluate the grammar text.",
                 [ev](Args &a) -> py::object {
                     ev.init(a[0], a[1]);
                     return py::none();
                 });
        c.method("_handle_data_series", {"self", "data"},
                 "Evaluate one expression: a series, a number, or None.",
                 [ev](Args &a) -> py::object { return ev.handle_data_series(a[0], a[1]); });
        c.method("_handle", {"self"}, "Read the chart kind, the options and variables, and evaluate the series.",
                 [ev](Args &a) -> py::object {
                     ev.handle(a[0]);
                     return py::none();
                 });
        c.method("get_result", {"self"}, "The result mapping: grammar, type_name, serie_lst, param, var.",
                 [](Args &a) -> py::object { return result(a[0]); });
        returns(c.ns()["get_result"], "dict");
    }
};

// The operator table of an evaluator class, in the given word order, from the
// operator class.
inline py::dict support_op(py::handle calc, std::initializer_list<const char *> words) {
    py::dict table;
    for (const char *word : words)
        for (auto &m : OPERATORS)
            if (std::string(word) == m.first) table[word] = calc.attr(m.second);
    return table;
}

}  // namespace sexp
}  // namespace vorm
