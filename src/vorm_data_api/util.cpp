// Frame helpers (`Tool`) and the web helpers `urljoin` and `http`.
#include <vorm/vorm.hpp>

#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

// The list form of a table: the column labels, then one list per row.
py::object df2list(py::handle frame) {
    py::list rows;
    rows.append(frame.attr("columns").attr("tolist")());
    for (py::handle row : py::list(frame.attr("values").attr("tolist")())) rows.append(row);
    return rows;
}

// Row positions to take so that each gap between the first and the last real
// value repeats the nearest real value above it; other rows take themselves.
std::vector<long> fill_positions(const std::vector<bool> &missing) {
    const long n = static_cast<long>(missing.size());
    std::vector<long> take(static_cast<size_t>(n));
    long first = -1, last = -1;
    for (long i = 0; i < n; ++i) {
        take[static_cast<size_t>(i)] = i;
        if (!missing[static_cast<size_t>(i)]) {
            if (first < 0) first = i;
            last = i;
        }
    }
    for (long i = first + 1, seen = first; first >= 0 && i < last; ++i) {
        if (missing[static_cast<size_t>(i)]) take[static_cast<size_t>(i)] = seen;
        else seen = i;
    }
    return take;
}

// Fills every column labelled `column` (by position: a label may name several).
py::object df_fill_to_end(py::handle frame, py::handle column) {
    py::list labels = frame.attr("columns").attr("tolist")();
    std::vector<size_t> positions;
    for (size_t i = 0; i < labels.size(); ++i)
        if (vorm::eq(labels[i], column)) positions.push_back(i);
    if (positions.empty()) vorm::raise(PyExc_KeyError, column);

    py::object result = frame.attr("copy")();
    py::object isna = M["pd"].attr("isna");
    for (size_t pos : positions) {
        py::object values = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), pos)];
        std::vector<bool> missing;
        for (py::handle m : py::list(isna(values).attr("tolist")())) missing.push_back(vorm::truthy(m));
        py::list take;
        for (long p : fill_positions(missing)) take.append(p);
        result.attr("isetitem")(pos, values.attr("take")(take).attr("array"));
    }
    return result;
}

py::object http(py::handle url, py::handle post_data, py::handle headers) {
    vorm::check_str(url, "url");
    vorm::check_dict(post_data, "post_data", true);
    vorm::check_dict(headers, "headers", true);

    py::object requests = M["requests"];
    py::dict options;
    options["headers"] = vorm::truthy(headers) ? py::reinterpret_borrow<py::object>(headers) : py::none();
    options["timeout"] = M["HTTP_TIMEOUT"];
    options["verify"] = true;
    py::object response;
    if (post_data.is_none()) {
        response = requests.attr("get")(url, **options);
    } else {
        options["json"] = post_data;
        response = requests.attr("post")(url, **options);
    }

    py::object status = response.attr("status_code");
    if (!vorm::eq(status, py::int_(200))) vorm::raise_exception(py::int_(status));
    py::object reply = M["json"].attr("loads")(response.attr("text"));
    if (PyDict_Check(reply.ptr()) && vorm::contains(reply, py::str("code")) &&
        vorm::eq(reply["code"], py::int_(0)))
        return vorm::getitem(reply, py::str("data"));
    vorm::raise_exception(reply);
}

}  // namespace

VORM_MODULE(util, m) {
    M.bind(m);
    m.doc() = "Frame helpers (`Tool`) and the web helpers `urljoin` and `http`.";

    M.import("json");
    M.import("pandas", "pd");
    M.import("requests");

    // (connect, read) time-out of `http`, in seconds.
    M.set("HTTP_TIMEOUT", py::make_tuple(10, 60));

    vorm::ClassBuilder tool(M, "Tool", {}, "Frame helpers, used on the class.");
    tool.staticmethod("df2list", {"frame"},
                      "The list form of a table: the list of column labels, then one list per row.",
                      [](vorm::Args &a) { return df2list(a[0]); });
    tool.staticmethod("df_fill_to_end", {"frame", "column"},
                      "A copy of the table in which every empty cell of the column that lies between its first "
                      "and last real value takes the nearest real value above it; cells before the first and "
                      "after the last real value stay empty. Every column with that label is filled.",
                      [](vorm::Args &a) { return df_fill_to_end(a[0], a[1]); });
    tool.make();

    M.def("urljoin", {"base", "path"}, "The base address without trailing \"/\", followed by the path.",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "base");
              vorm::check_str(a[1], "path");
              return vorm::add(a[0].attr("rstrip")("/"), a[1]);
          });

    M.def("http", {"url", "post_data=None", "headers=None"},
          "Send `post_data` as JSON (a GET when it is None) with the headers and return the reply's "
          "`data`. A status other than 200 raises Exception(status code); a reply whose `code` is not 0 "
          "raises Exception(reply).",
          [](vorm::Args &a) { return http(a[0], a[1], a[2]); });
}
