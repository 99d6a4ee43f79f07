// Helpers of the drawing side: thinning of long x-label lists.
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

// About this many labels are kept of a long list.
constexpr Py_ssize_t XTICK_LABEL_NUM = 10;

}  // namespace

VORM_MODULE(util, m) {
    M.bind(m);
    m.doc() = "Helpers of the chart drawing.";

    M.set("XTICK_LABEL_NUM", py::int_(XTICK_LABEL_NUM));

    M.def("strategy_xtick_label_cut", {"labels", "info=None"},
          "Thin a long x-label list: return (positions, labels) of about ten evenly spaced labels, "
          "the last label always kept; a short list is returned whole.",
          [](vorm::Args &a) -> py::object {
              // Any sequence of labels; `info` (the first series' metadata) does not change the choice.
              py::list labels = vorm::checked(PySequence_List(a[0].ptr()));
              Py_ssize_t n = PyList_GET_SIZE(labels.ptr());
              Py_ssize_t step = (n + XTICK_LABEL_NUM - 1) / XTICK_LABEL_NUM;
              if (step < 1) step = 1;
              // Count back from the last label so that it always stays.
              Py_ssize_t first = n > 0 ? (n - 1) % step : 0;
              py::list positions, kept;
              for (Py_ssize_t i = first; i < n; i += step) {
                  positions.append(py::int_(i));
                  kept.append(labels[static_cast<size_t>(i)]);
              }
              return py::make_tuple(positions, kept);
          });
}
