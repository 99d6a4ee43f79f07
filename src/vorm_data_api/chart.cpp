// The chart front: the registry of chart kinds, filled at import from the
// chart-kind directory, and the entry points that make charts and pictures.
#include <vorm/sexp.hpp>
#include <vorm/vorm.hpp>
#include <vorm/web.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

const char *const KIND_SUFFIXES[] = {".py", ".pyd", ".so"};

// "curve_cycle_7day" -> "CurveCycle7day": each "_"-separated part capitalised.
py::str camel(py::handle stem) {
    py::list parts;
    for (py::handle part : stem.attr("split")("_")) parts.append(part.attr("capitalize")());
    return py::str("").attr("join")(parts);
}

py::object require_attr(py::handle module, py::handle name) {
    if (!py::hasattr(module, name)) vorm::raise_exception(name);
    return module.attr(name);
}

// The data class's `desc` as the registry reads it: the chart base's own
// `desc` (None) does not count, so a kind whose classes define none fails with
// the interpreter's attribute error. A class attribute is read the way the
// interpreter reads it (a descriptor's __get__ with no instance).
py::object kind_desc(py::handle chart) {
    py::object base = M["Chart"];
    py::str key("desc");
    for (py::handle cls : chart.attr("__mro__")) {
        if (cls.is(base)) continue;
        PyObject *value = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_dict, key.ptr());
        if (!value) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        descrgetfunc get = Py_TYPE(value)->tp_descr_get;
        if (!get) return py::reinterpret_borrow<py::object>(value);
        return vorm::checked(get(value, nullptr, chart.ptr()));
    }
    vorm::raise(PyExc_AttributeError, "type object '" + py::str(chart.attr("__name__")).cast<std::string>() +
                                          "' has no attribute 'desc'");
}

// Imports every kind module of the chart-kind directory and records its classes.
void scan_kinds() {
    py::object os = M["os"];
    py::object path = os.attr("path");
    py::object directory = path.attr("join")(path.attr("dirname")(M["__file__"]), "_mychart", "chart");
    py::object entries = M["glob"].attr("glob")(path.attr("join")(directory, "*"));
    py::dict registry = M["CHART_DICT"];
    for (py::handle entry : entries) {
        py::str name = path.attr("split")(entry)[py::int_(-1)];
        bool kind_file = false;
        for (const char *suffix : KIND_SUFFIXES)
            if (vorm::truthy(name.attr("endswith")(suffix))) { kind_file = true; break; }
        if (!kind_file) continue;
        if (vorm::truthy(name.attr("startswith")(py::make_tuple("_", ".")))) continue;

        py::object stem = name.attr("split")(".")[py::int_(0)];
        py::object module = M["importlib"].attr("import_module")(
            vorm::percent(py::str("vorm_data_api._mychart.chart.%s"), stem));
        py::str cls_camel = camel(stem);
        py::object chart = require_attr(module, vorm::add(py::str("Chart"), cls_camel));
        vorm::py_assert(vorm::eq(chart.attr("name"), stem));
        py::object zmpl = require_attr(module, vorm::add(py::str("Zmpl"), cls_camel));

        py::dict record;
        record["chart"] = chart;
        record["zmpl"] = zmpl;
        record["desc"] = kind_desc(chart);
        registry[stem.attr("upper")()] = record;
    }
}

py::object chart_get_type_lst(vorm::Args &) {
    py::dict registry = M["CHART_DICT"];
    py::list keys(registry.attr("keys")());
    keys.attr("sort")();
    py::list result;
    for (py::handle key : keys) {
        py::list pair;
        pair.append(key);
        pair.append(vorm::getitem(vorm::getitem(registry, key), py::str("desc")));
        result.append(pair);
    }
    return result;
}

// The kind's own check of its options (`_check_param`, where it has one) on
// the grammar's options with the caller's `param` over them, before `Sexp`
// fetches any series.
void check_options(py::handle grammar, py::handle param) {
    py::object top = vorm::sexp::at(M["grammar_to_list"](grammar), 0);
    py::object kind = vorm::sexp::at(top, 0);
    py::object registry = M["CHART_DICT"];
    if (!vorm::sexp::is_text(kind) || !vorm::contains(registry, kind)) return;
    py::object cls = vorm::getitem(vorm::getitem(registry, kind), py::str("chart"));
    if (!py::hasattr(cls, "_check_param")) return;
    py::dict options = vorm::sexp::read_items(top).first;
    if (vorm::truthy(param))
        for (auto item : py::reinterpret_borrow<py::dict>(param)) vorm::setitem(options, item.first, item.second);
    cls.attr("_check_param")(options);
}

py::object chart_with_grammar(vorm::Args &a) {
    vorm::check_str(a[0], "grammar");
    vorm::check_dict(a[1], "param", true);
    py::object param = a[1];
    check_options(a[0], param);
    py::dict result = M["Sexp"](a[0]).attr("get_result")();
    py::object type_name = vorm::getitem(result, py::str("type_name"));
    py::object registry = M["CHART_DICT"];
    if (!vorm::contains(registry, type_name))
        vorm::raise_exception(vorm::to_string(type_name) + " chart type error");
    py::object cls = vorm::getitem(vorm::getitem(registry, type_name), py::str("chart"));
    if (vorm::truthy(param)) {
        py::object options = vorm::getitem(result, py::str("param"));
        for (auto item : py::reinterpret_borrow<py::dict>(param)) vorm::setitem(options, item.first, item.second);
    }
    return cls(**result);
}

// "series 2 (甲)": a caller's series by its place in the list and its name
// (its identifier where it has no name).
std::string own_series(py::handle serie, size_t position) {
    std::string label = "series " + std::to_string(position + 1);
    py::object name = py::getattr(serie, "name", py::none());
    if (!vorm::truthy(name)) name = py::getattr(serie, "kovant_id", py::none());
    return vorm::truthy(name) ? label + " (" + vorm::to_string(name) + ")" : label;
}

// The caller's series as the kind `cls` reads them: those it draws (by its
// `num`: "1" the first, "2" the first two, "N" all, "0" none), each a series
// object whose table is read as the kinds read it (`vorm::read_own_table`:
// a pandas frame whose dates and values are read as every date and value
// is, any fault refused naming the series and the row). A series whose table
// reads otherwise than it stands (text or midnight stamps as calendar dates,
// Decimal or text values as floats, further columns left out) is handed on
// as a copy holding the table read: the caller's series and table stay as
// they are. `serie_lst` itself where no series is read.
py::object read_own_series(py::handle cls, py::handle serie_lst) {
    py::list series;
    const bool listed = py::isinstance<py::list>(serie_lst);
    if (listed)
        series = vorm::checked(PySequence_List(serie_lst.ptr()));
    else if (!serie_lst.is_none())
        series.append(serie_lst);
    py::object num = py::getattr(cls, "num", py::none());
    size_t drawn = 0;
    if (vorm::eq(num, py::str("1"))) drawn = 1;
    else if (vorm::eq(num, py::str("2"))) drawn = 2;
    else if (vorm::eq(num, py::str("N"))) drawn = series.size();
    drawn = std::min(drawn, series.size());
    if (drawn == 0) return py::reinterpret_borrow<py::object>(serie_lst);
    for (size_t i = 0; i < drawn; ++i) {
        py::object serie = series[i];
        if (!py::hasattr(serie, "df"))
            vorm::raise_type_error("series " + std::to_string(i + 1) + " is " + vorm::a_kind_of(serie) +
                                   ", not a Serie: give one Serie or a list of them");
        py::object df = serie.attr("df");
        py::object table = vorm::read_own_table(M["pd"], df, own_series(serie, i));
        if (table.is(df)) continue;
        py::object copy = py::module_::import("copy").attr("copy")(serie);
        copy.attr("df") = table;
        series[i] = copy;
    }
    return listed ? py::object(series) : series[0];
}

py::object chart_with_data(vorm::Args &a) {
    vorm::check_str(a[0], "type_name");
    vorm::check_dict(a[2], "param", true);
    py::object cls = vorm::getitem(vorm::getitem(M["CHART_DICT"], a[0]), py::str("chart"));
    py::object series = read_own_series(cls, a[1]);
    return cls(py::arg("grammar") = py::str(""), py::arg("type_name") = a[0], py::arg("serie_lst") = series,
               py::arg("param") = a[2]);
}

py::object chart_with_graphid(vorm::Args &a) {
    vorm::check_str(a[0], "bussiness_id");
    vorm::check_dict(a[1], "param", true);
    const char *path = "/graphcenter2/query";
    py::object url = vorm::configured_url(M["_get_global_var"](), "the graph centre");
    py::object endpoint = M["urljoin"](url, path);
    py::dict body;
    body["bussiness_id"] = a[0];
    py::object headers = vorm::getitem(M["_get_global_var"](), py::str("headers"));
    py::object payload = vorm::reply_data(path, [&] {
        return M["http"](endpoint, py::arg("post_data") = body, py::arg("headers") = headers);
    });
    if (!PyDict_Check(payload.ptr()))
        vorm::refuse_reply_kind(path, payload, "the graph's record (a mapping holding 'content')");
    py::object grammar = vorm::getitem(payload, py::str("content"));
    if (!PyUnicode_Check(grammar.ptr()))
        vorm::refuse_reply(path, "a content that is " + vorm::json_kind(grammar) + ", not the graph's grammar (text)");
    return M["chart_with_grammar"](grammar, a[1]);
}

// The chart base lays out and encodes the current figure, afresh on every call.
py::object chart_save_current_plt_to_base64_str(vorm::Args &) { return M["_current_figure_base64"](); }

}  // namespace

VORM_MODULE(chart, m) {
    M.bind(m);
    m.doc() = "Velmora期货自定义绘图接口";

    M.import("os");
    M.import("glob");
    M.import("importlib");
    M.import("matplotlib.pyplot", "plt");
    M.import("pandas", "pd");
    M.from_import("typing", {"Union", "List"});
    M.from_import("vorm_data_api.api", {"_get_global_var"});
    M.from_import("vorm_data_api.base", {"Serie", "Chart"});
    M.from_import("vorm_data_api._mychart.grammar", {"Sexp"});
    M.from_import("vorm_data_api._mychart.h_grammar_to_list", {"grammar_to_list"});
    M.from_import("vorm_data_api.util", {"http", "urljoin"});
    M.from_import("vorm_data_api._mychart.base", {"_current_figure_base64"});

    M.set("CHART_DICT", py::dict());
    scan_kinds();

    vorm::returns(M.def("chart_get_type_lst", {},
                  "获取绘图类型的介绍\n\n"
                  ":return: list，每项为 [绘图类型, desc]，按绘图类型排序",
                  chart_get_type_lst),
            "list");

    vorm::returns(M.def("chart_with_grammar", {"grammar: str", "param: dict = None"},
                  "根据自定义的语法绘图\n\n"
                  ":param grammar: 绘图语法\n"
                  ":param param: 绘图参数，覆盖语法中的同名参数\n"
                  ":return: Chart",
                  chart_with_grammar),
            "Chart");

    vorm::returns(M.def("chart_with_data", {"type_name: str", "serie_lst: Union[Serie, List[Serie]]", "param: dict = None"},
                  "使用数据绘图\n\n"
                  ":param type_name: 绘图类型，见 chart_get_type_lst\n"
                  ":param serie_lst: Serie 或 Serie 列表\n"
                  ":param param: 绘图参数\n"
                  ":return: Chart",
                  chart_with_data),
            "Chart");

    vorm::returns(M.def("chart_with_graphid", {"bussiness_id: str", "param: dict = None"},
                  "通过图表中心的bussiness_id直接获得图表对象\n\n"
                  ":param bussiness_id: 图表中心的图表id\n"
                  ":param param: 绘图参数，覆盖语法中的同名参数\n"
                  ":return: Chart",
                  chart_with_graphid),
            "Chart");

    vorm::returns(M.def("chart_save_current_plt_to_base64_str", {},
                  "保存当前的plt对象至base64字符串，用户自定义图表的上传，参考auto.graph_upload_user_define\n\n"
                  ":return: str，300 dpi 的 PNG 图片",
                  chart_save_current_plt_to_base64_str),
            "str");
}
