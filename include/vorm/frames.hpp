// pandas steps that several modules share.
#pragma once
#include <pybind11/pybind11.h>

#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// `stamps.apply(lambda x: x.date())` for a column that pandas' to_datetime
// made: a non-empty datetime column takes its `dt.date`, the same dates (NaT
// stays NaT) without one Timestamp object per row; any other column is
// applied to.
inline py::object calendar_dates(py::handle pd, py::handle stamps) {
    if (vorm::len(stamps) > 0 && truthy(pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(stamps)))
        return stamps.attr("dt").attr("date");
    return stamps.attr("apply")(py::module_::import("operator").attr("methodcaller")("date"));
}

}  // namespace vorm
