// The grammar dry run: `SexpMock` evaluates a grammar text as `Sexp` does, on
// dummy series (`CalculateMock`), and lists the series identifiers it uses.
#include <vorm/sexp.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle; `serie` looks up `datetime`, `pd`, `Serie` and the mock class through it at call
// time.
vorm::Module M;
// One name both builds the class and lets `serie` and the evaluator find it in M by name.
constexpr const char *CALC = "CalculateMock";

// SERIE: the same two-row dummy series whatever the identifier.
py::object serie(py::handle kovant_id, py::handle option) {
    // The lambda never reads `kovant_id`, so every identifier gets the same data; `serie_op`
    // receives the identifier along with the lambda.
    return vorm::sexp::serie_op(kovant_id, option, [&]() -> py::object {
        // Its return value is discarded.
        vorm::sexp::option_dates(M, option);
        py::object date = M["datetime"].attr("date");
        py::list rows;
        py::dict first, second;
        // Two fixed rows on different dates: 2022-07-01 with 1.1 and 2023-02-01 with 1.2.
        first["date"] = date(2022, 7, 1);
        first["value"] = py::float_(1.1);
        second["date"] = date(2023, 2, 1);
        second["value"] = py::float_(1.2);
        rows.append(first);
        rows.append(second);
        py::object df = M["pd"].attr("DataFrame")(rows);
        // The series is labelled "mock" rather than with the requested identifier.
        py::object result = M["Serie"](df, py::arg("kovant_id") = "mock", py::arg("name") = "mock");
        // The options are applied through the mock class, which is looked up in M by name when
        // `serie` runs.
        return M[CALC].attr("adjust_with_option")(result, option);
    });
}

// MA: the one operand itself.
py::object ma(py::handle data_list, py::handle option) {
    vorm::sexp::check_op_args(data_list, option);
    // Exactly one operand is accepted; zero or two fail the assertion. No average is computed.
    vorm::py_assert(vorm::len(data_list) == 1);
    return vorm::sexp::at(data_list, 0);
}

}  // namespace

VORM_MODULE(dryrun, m) {
    M.bind(m);
    m.doc() = "Dry run of the chart grammar: the series identifiers a grammar uses, without fetching data.";

    M.import("abc");
    M.import("datetime");
    M.import("dateutil");
    M.import("pandas", "pd");
    M.from_import("typing", {"Union", "List"});
    M.from_import("vorm_data_api", {"_get_global_var"});
    M.from_import("vorm_data_api.base", {"Serie"});
    M.from_import("vorm_data_api._service", {"get_service_depot"});
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.h_grammar_to_list", {"grammar_to_list"});
    M.from_import("vorm_data_api._service.depot", {"ParamKovantid", "ParamDepotdata"});

    vorm::ClassBuilder calc(M, CALC, {},
                            "The grammar's operators on dummy data: SERIE and MA fetch and compute nothing.");
    calc.staticmethod("serie", {"kovant_id: str", "option: dict"}, "A two-row dummy series with the options applied.",
                      [](vorm::Args &a) -> py::object { return serie(a[0], a[1]); });
    // The operators shared with the real evaluator are defined between `serie` and `ma`.
    vorm::sexp::define_shared_ops(calc, M, CALC);
    calc.staticmethod("ma", {"data_list: list", "option: dict = None"}, "The one operand, unchanged.",
                      [](vorm::Args &a) -> py::object { return ma(a[0], a[1]); });
    py::object CalculateMock = calc.make();

    vorm::ClassBuilder sexp(M, "SexpMock", {}, "Dry-run evaluator of a chart-grammar text.");
    // Eight operator names, including SERIE and MA as defined above.
    sexp.attr("_SUPPORT_OP",
              vorm::sexp::support_op(CalculateMock, {"SERIE", "RESAMPLE", "SHIFT", "+", "-", "*", "/", "MA"}));
    vorm::sexp::Evaluator{M, CALC, true, false}.define_methods(sexp);
    // Returns the attribute itself rather than a copy.
    sexp.method("get_used_id_lst", {"self"}, "The identifiers of the SERIE forms evaluated, in order.",
                [](vorm::Args &a) -> py::object { return a[0].attr("_used_id_lst"); });
    // The return type is annotated as list.
    vorm::returns(sexp.ns()["get_used_id_lst"], "list");
    sexp.make();
}
