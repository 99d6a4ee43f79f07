// Chart kind column_many_pile: the series as stacked bars, one bar per date,
// on the multi-line kind's data step.
#include <vorm/chart_steps.hpp>
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

vorm::Module M;

}  // namespace

VORM_MODULE(column_many_pile, m) {
    M.bind(m);
    m.doc() = "Stacked bar chart: one bar per date, one segment per series.";
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "plt"});
    M.from_import("vorm_data_api._mychart.chart.curve_many", {"ChartCurveMany"});

    vorm::ClassBuilder z(M, "ZmplColumnManyPile", {M["ZMPL"]}, "Drawing of the stacked bar chart.");
    z.method("_plot", {"self"},
             "Draw one bar per row, each column a segment on the row sum of the columns before it.",
             [](vorm::Args &a) -> py::object {
                 // Runs once per call on the element's data, after the base has prepared it; it
                 // leaves the axes it drew on in `_current_ax1`.
                 py::object self = a[0];
                 // ±inf is no segment, as a missing value is: a bar on it would stand at infinity.
                 py::object data = vorm::no_value::infinities_missing(self.attr("element").attr("data"));
                 py::object ax = vorm::chart::subplots_axes(M);
                 py::object columns = data.attr("columns");
                 py::object palette = self.attr("chart_color");
                 py::object iloc = data.attr("iloc");
                 Py_ssize_t i = 0;
                 for (py::handle col : columns) {
                     // Bars stand at the row positions 0 to n-1, not at the row labels, so every
                     // column's bars line up on the same x values.
                     py::object positions = vorm::builtin("range")(data.attr("shape")[py::int_(0)]);
                     py::dict options;
                     // Column 0 stands on the axis; column i stands on the row-wise sum of columns
                     // 0 to i-1. For example, a row of 2, 3 and 4 puts the third segment's bottom
                     // at 5.
                     if (i != 0) {
                         py::object before = vorm::getitem(
                             iloc, py::make_tuple(vorm::checked(PySlice_New(nullptr, nullptr, nullptr)),
                                                  vorm::checked(PySlice_New(nullptr, py::int_(i).ptr(), nullptr))));
                         // pandas `sum` skips missing values by default, so a missing earlier
                         // segment adds 0 to the bottom rather than making it missing.
                         options["bottom"] = before.attr("sum")(py::arg("axis") = 1);
                     }
                     // The palette is indexed by column position, so it needs at least as many
                     // colours as there are columns.
                     options["color"] = vorm::getitem(palette, py::int_(i));
                     // The legend text is the column's own label, taken by position to match the
                     // colour.
                     options["label"] = vorm::getitem(columns, py::int_(i));
                     ax.attr("bar")(positions, vorm::getitem(data, col), **options);
                     ++i;
                 }
                 // The later drawing steps of the base read the axes from here.
                 self.attr("_current_ax1") = ax;
                 return py::none();
             });
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartColumnManyPile", {M["ChartCurveMany"]}, "Stacked bar chart.");
    vorm::kind_attributes(c, "column_many_pile", "柱状堆积图", "N", zmpl, "bar");
    vorm::chart::many_prepare_data_method(c, M);
    c.make();
}
