// Frame helpers (`Tool`) and the web helpers `urljoin` and `http`.
#include <pybind11/numpy.h>
#include <vorm/vorm.hpp>
#include <vorm/web.hpp>

#include <cstdint>
#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

// The cyclic collector paused for the life of the object (and left as it was
// found): building one list per row of a long table would otherwise run it
// over the whole heap many times, while none of the new lists can be part of
// a cycle yet.
struct CollectorPaused {
    int was_enabled = PyGC_Disable();
    CollectorPaused() = default;
    CollectorPaused(const CollectorPaused &) = delete;
    CollectorPaused &operator=(const CollectorPaused &) = delete;
    ~CollectorPaused() {
        if (was_enabled) PyGC_Enable();
    }
};

// The list form of a table: the column labels, then one list per row.
py::object df2list(py::handle frame) {
    py::list rows;
    rows.append(frame.attr("columns").attr("tolist")());
    py::object values = frame.attr("values");
    CollectorPaused paused;
    for (py::handle row : py::list(values.attr("tolist")())) rows.append(row);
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
        // The missing-value mask and the positions as arrays: no Python object per row.
        py::array_t<bool, py::array::c_style | py::array::forcecast> mask(isna(values).attr("to_numpy")());
        auto m = mask.unchecked<1>();
        std::vector<bool> missing(static_cast<size_t>(m.shape(0)));
        for (py::ssize_t i = 0; i < m.shape(0); ++i) missing[static_cast<size_t>(i)] = m(i);
        std::vector<long> take = fill_positions(missing);
        py::array_t<int64_t> rows(static_cast<py::ssize_t>(take.size()));
        auto r = rows.mutable_unchecked<1>();
        for (size_t i = 0; i < take.size(); ++i) r(static_cast<py::ssize_t>(i)) = take[i];
        result.attr("isetitem")(pos, values.attr("take")(rows).attr("array"));
    }
    return result;
}

py::object http(py::handle url, py::handle post_data, py::handle headers) {
    return vorm::json_call(M["requests"], M["json"], M["HTTP_TIMEOUT"], url, post_data, headers);
}

}  // namespace

VORM_MODULE(util, m) {
    M.bind(m);
    m.doc() = "Frame helpers (`Tool`) and the web helpers `urljoin` and `http`.";

    M.import("json");
    M.import("pandas", "pd");
    M.import("requests");
    // the web call of `http` and of the data service's `http` (whose module imports this one):
    // imported here, not by the first call
    M.import("vorm_data_api._web");

    // (connect, read) time-out of `http`, in seconds; the whole call gets their sum.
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
          "`data`. Redirects are not followed: a status other than 200 (a 3xx too) raises "
          "Exception(status code); a reply whose `code` is not 0 raises Exception(reply). The reply "
          "is read as JSON in the charset its Content-Type names (UTF-8 where it names none), must be "
          "complete within connect + read seconds of HTTP_TIMEOUT (else requests' Timeout) and at most "
          "64 MiB (else Exception).",
          [](vorm::Args &a) { return http(a[0], a[1], a[2]); });
}
