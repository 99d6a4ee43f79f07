// A query read into a pandas frame on a DB-API connection (PyMySQL).
#pragma once
#include <pybind11/pybind11.h>

namespace vorm {
namespace py = pybind11;

// Runs `sql` with `params` on a cursor of `conn` and returns the frame of the
// selected columns in their order, built from the rows as pandas' read_sql
// builds it (`from_records` with float coercion; an empty result keeps the
// columns). A statement without a result set gives an empty frame. Errors of
// the driver pass unchanged; the cursor is closed either way.
inline py::object read_query(py::handle pd, py::handle sql, py::handle params, py::handle conn) {
    py::object cursor = conn.attr("cursor")();
    py::object columns, rows;
    try {
        cursor.attr("execute")(sql, params);
        py::object description = cursor.attr("description");
        if (!description.is_none()) {
            py::list names;
            for (py::handle column : description) names.append(column[py::int_(0)]);
            columns = names;
            rows = py::list(cursor.attr("fetchall")());
        }
    } catch (py::error_already_set &) {
        try {
            cursor.attr("close")();
        } catch (py::error_already_set &) {
            // the first error is the one to report
        }
        throw;
    }
    cursor.attr("close")();
    py::object frame = pd.attr("DataFrame");
    if (!columns) return frame();
    return frame.attr("from_records")(rows, py::arg("columns") = columns, py::arg("coerce_float") = true);
}

}  // namespace vorm
