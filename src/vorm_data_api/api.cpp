// Package configuration: the global mapping of the web services (url, headers)
// and the choice of the series service.
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Bound first in the module body, before any entry is set; global_var and every function here
// reach the module's own dict through it.
vorm::Module M;

// sys.modules-wide state lives in the module dict, so a reload or a test
// sees the one mapping.
py::dict global_var() { return M["_GLOBAL_VAR"]; }

}  // namespace

VORM_MODULE(api, m) {
    M.bind(m);
    m.doc() = "Configuration of the package: web-service address and headers, series service.";

    // The functions below change this mapping in place and never replace it, so _get_global_var
    // returns one dict object whose entries track every later set_global_var.
    py::dict config;
    config["url"] = py::none();
    config["headers"] = py::dict();
    M.set("_GLOBAL_VAR", config);

    // The depot starts on the http service with no database; set_service_depot overwrites these
    // two entries of the same dict.
    py::dict depot;
    depot["name"] = py::str("http");
    depot["database"] = py::none();
    M.set("_SERVICE_DEPOT", depot);

    M.def("_get_global_var", {},
          "Return the global configuration mapping (`url`, `headers`), the same object at every call.",
          [](vorm::Args &) -> py::object { return global_var(); });

    M.def("set_global_var", {"url=None", "headers=None"},
          "Set the base address and the HTTP headers of the web services; None leaves an entry as it is.",
          [](vorm::Args &a) -> py::object {
              // Both arguments may be None, which keeps the current entry rather than clearing it;
              // for example, set_global_var(headers=h) leaves an url set earlier untouched.
              vorm::check_str(a[0], "url", true);
              vorm::check_dict(a[1], "headers", true);
              py::dict config = global_var();
              if (!a[0].is_none()) config["url"] = a[0];
              if (!a[1].is_none()) config["headers"] = a[1];
              return py::none();
          });

    M.def("set_service_depot", {"name='http'", "database=None"},
          "Choose the series service: \"http\" (the data API) or \"mysql\" with the caller's database object.",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "name");
              std::string name = a[0].cast<std::string>();
              // Both checks run before either write, so a refused name, or mysql without a
              // database, leaves the depot as it was.
              if (name != "http" && name != "mysql")
                  vorm::raise_exception("unknown service depot " + vorm::to_string(vorm::repr(a[0])));
              if (name == "mysql" && a[1].is_none()) vorm::raise_exception("mysql service depot needs a database");
              py::dict depot = M["_SERVICE_DEPOT"];
              depot["name"] = a[0];
              // Choosing http drops any database kept from an earlier mysql choice.
              depot["database"] = name == "mysql" ? a[1] : py::none();
              return py::none();
          });

    M.def("get_service_depot", {},
          "Return the chosen series service: a mapping of `name`, `class_obj` and `option`.",
          [](vorm::Args &) -> py::object {
              py::dict depot = M["_SERVICE_DEPOT"];
              // The service module is imported here at call time, not when this module loads.
              py::object services = py::module_::import("vorm_data_api._service.depot");
              py::dict result;
              result["name"] = depot["name"];
              py::dict option;
              // Only the mysql choice fills option; for http, option is an empty dict.
              if (py::str(depot["name"]).cast<std::string>() == "mysql") {
                  result["class_obj"] = services.attr("ServiceDepotMysql");
                  option["database"] = depot["database"];
              } else {
                  result["class_obj"] = services.attr("ServiceDepotHttp");
              }
              result["option"] = option;
              return result;
          });
}
