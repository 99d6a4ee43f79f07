// The chart grammar: `Sexp` evaluates a grammar text into the chart kind, the
// options, the SETVAR variables and up to 15 series; `Calculate` holds the
// operators (SERIE, + - * /, RESAMPLE, SHIFT, MA).
#include <vorm/no_value.hpp>
#include <vorm/sexp.hpp>
#include <vorm/vorm.hpp>
#include <vorm/web.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;
constexpr const char *CALC = "Calculate";

// SERIE: fetch one series through the configured series service.
py::object serie(py::handle kovant_id, py::handle option) {
    // The lambda does the whole fetch: it builds the service, validates the two request models,
    // reads the table and the metadata, then builds and adjusts the Serie.
    return vorm::sexp::serie_op(kovant_id, option, [&]() -> py::object {
        auto dates = vorm::sexp::serie_dates(M, option);
        py::object depot = M["get_service_depot"]();
        py::object name = vorm::getitem(depot, py::str("name"));
        py::object service = py::none();
        // Only the names "http" and "mysql" build a service. Any other name leaves None, which is
        // refused just below, after both request models have been validated, so a bad kovant_id or
        // date is reported before an unknown depot.
        if (vorm::eq(name, py::str("http"))) {
            py::object config = M["_get_global_var"]();
            py::object url = vorm::configured_url(config, "the data API");
            // The HTTP client gets the configured data-API address and the headers of the same
            // global config.
            service = vorm::getitem(depot, py::str("class_obj"))(
                py::arg("url_prefix") = url,
                py::arg("headers") = vorm::getitem(config, py::str("headers")));
        } else if (vorm::eq(name, py::str("mysql"))) {
            py::object option_of_depot = vorm::getitem(depot, py::str("option"));
            service = vorm::getitem(depot, py::str("class_obj"))(vorm::getitem(option_of_depot, py::str("database")));
        }
        // built through the data service's counted validation (a fork waits for it)
        py::object validated = py::module_::import("vorm_data_api._service.depot").attr("_validated");
        // The date pair from serie_dates bounds the table; kovant_id is normalised and checked by
        // the model's validators.
        py::object param_data = validated(M["ParamDepotdata"], py::arg("kovant_id") = kovant_id,
                                          py::arg("start_date") = dates.first, py::arg("end_date") = dates.second);
        py::object param_id = validated(M["ParamKovantid"], py::arg("kovant_id") = kovant_id);
        if (service.is_none()) vorm::raise_exception(vorm::add(py::str("unknown service depot "), vorm::repr(name)));
        py::object df = service.attr("get_data")(param_data);
        py::object info = service.attr("get_info")(param_id);
        // Any object with a keys attribute passes, as with Python's ** unpacking; anything else
        // raises the same TypeError wording Python would give.
        if (!PyDict_Check(info.ptr()) && !PyObject_HasAttrString(info.ptr(), "keys"))
            vorm::raise_type_error(std::string("Serie() argument after ** must be a mapping, not ") +
                                   Py_TYPE(info.ptr())->tp_name);
        py::dict kwargs;
        // The metadata is copied into a fresh dict so that Serie receives it as keyword arguments,
        // the equivalent of Serie(df, **info).
        if (PyDict_Update(kwargs.ptr(), info.ptr()) < 0) throw py::error_already_set();
        py::object result = vorm::checked(PyObject_Call(M["Serie"].ptr(), py::make_tuple(df).ptr(), kwargs.ptr()));
        // A name or unit given in the grammar's option replaces the one from the series metadata.
        for (const char *key : {"name", "unit"})
            if (vorm::contains(option, py::str(key))) py::setattr(result, key, vorm::getitem(option, py::str(key)));
        // adjust_with_option is looked up on the Calculate class at call time, so this needs
        // Calculate to be built and bound in M.
        result = M[CALC].attr("adjust_with_option")(result, option);
        vorm::no_value::keep_fetched(result, dates.first, dates.second);
        return result;
    });
}

}  // namespace

VORM_MODULE(grammar, m) {
    M.bind(m);
    m.doc() = "The chart grammar: its evaluator `Sexp` and its operators `Calculate`.";

    M.import("abc");
    M.import("dateutil");
    M.import("pandas", "pd");
    M.from_import("typing", {"Union", "List"});
    M.from_import("vorm_data_api", {"_get_global_var"});
    M.from_import("vorm_data_api.base", {"Serie"});
    M.from_import("vorm_data_api._service", {"get_service_depot"});
    M.from_import("vorm_data_api._service.depot", {"ParamKovantid", "ParamDepotdata"});
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.h_grammar_to_list", {"grammar_to_list"});

    vorm::ClassBuilder calc(M, CALC, {}, "The operators of the chart grammar, looked up by their word.");
    calc.staticmethod("serie", {"kovant_id: str", "option: dict"},
                      "Fetch one series by its identifier and apply its options.",
                      [](vorm::Args &a) -> py::object { return serie(a[0], a[1]); });
    // parse is a placeholder body returning None, wrapped in abc.abstractmethod below and
    // annotated as returning List.
    py::object parse = calc.function("parse", {"self"}, "", [](vorm::Args &) -> py::object { return py::none(); });
    vorm::returns(parse, "List");
    calc.attr("parse", M["abc"].attr("abstractmethod")(parse));
    vorm::sexp::define_shared_ops(calc, M, CALC);
    calc.staticmethod("ma", {"data_list: list", "option: dict = None"},
                      "Moving average over a number of observations (option window).",
                      [](vorm::Args &a) -> py::object { return vorm::sexp::ma(M, a[0], a[1]); });
    // Calculate must be made before Sexp, because _SUPPORT_OP is built from the finished class
    // object.
    py::object Calculate = calc.make();

    vorm::ClassBuilder sexp(M, "Sexp", {}, "Evaluator of a chart-grammar text.");
    sexp.attr("_SUPPORT_OP",
              vorm::sexp::support_op(Calculate, {"SERIE", "RESAMPLE", "SHIFT", "MA", "+", "-", "*", "/"}));
    vorm::sexp::Evaluator{M, CALC, false}.define_methods(sexp);
    sexp.make();
}
