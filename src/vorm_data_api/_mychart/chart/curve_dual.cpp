// Chart kind `curve_dual`: lines over the merged dates, the last series on a
// right axis marked ":右轴" in the one legend.
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

#include <string>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

vorm::Module M;

// Series of calendar dates beside series of time stamps: the dates become
// time stamps (their midnight, in the zone of the first zone-aware stamps),
// so that the merged dates can be ordered; the time stamps are kept. A series
// without rows goes with the dates, whatever its index (an empty frame made
// from empty lists has a float one).
void stamps_beside_dates(py::list &tables) {
    // A table with no rows is counted as "empty" and does not decide the mix.
    bool dates = false, stamps = false;
    std::vector<bool> stamped;
    for (py::handle table : tables) {
        py::object index = table.attr("index");
        std::string kind = vorm::len(index) ? vorm::to_string(index.attr("inferred_type")) : "empty";
        if (kind == "date") dates = true;
        else if (kind == "datetime" || kind == "datetime64") stamps = true;
        else if (kind != "empty") return;
        stamped.push_back(kind == "datetime" || kind == "datetime64");
    }
    // Nothing changes unless both calendar dates and time stamps are present.
    if (!(dates && stamps)) return;
    py::list indexes;
    py::object zone = py::none();
    for (py::handle table : tables) {
        py::object index = M["pd"].attr("to_datetime")(table.attr("index"));
        // `zone` keeps being replaced while it is None, so it ends up as the zone of the first
        // zone-aware index, or None if there is none.
        if (zone.is_none()) zone = index.attr("tz");
        indexes.append(index);
    }
    for (size_t i = 0; i < stamped.size(); ++i) {
        py::object index = indexes[i];
        // Only the indexes that were not already time stamps get localised. Tables that were
        // stamped already keep their converted index as it is.
        if (!stamped[i] && !zone.is_none()) index = index.attr("tz_localize")(zone);
        tables[i].attr("index") = index;
    }
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object tool = M["Tool"];
    py::list tables;
    for (py::handle serie : self.attr("_data_series")) {
        py::object df = serie.attr("df");
        py::object info = serie.attr("get_info")();
        element.attr("info").attr("append")(info);
        py::object label = vorm::getitem(info, py::str("name"));
        // The unit is appended only when it is present and non-empty; for example name "GDP" and
        // unit "%" give "GDP (%)".
        if (vorm::contains(info, py::str("unit")) && vorm::truthy(vorm::getitem(info, py::str("unit"))))
            label = vorm::add(label, vorm::percent(py::str(" (%s)"), vorm::getitem(info, py::str("unit"))));
        // Each series' frame is relabelled as exactly two columns, the date and the series label.
        df.attr("columns") = py::make_tuple("date", label);
        tables.append(df.attr("set_index")("date"));
    }
    stamps_beside_dates(tables);
    py::object merged = vorm::merge_on_dates(M["pd"], tool, tables).attr("reset_index")();
    // The plain-list copy is taken while `date` is still a column, so it includes the dates.
    self.attr("data") = tool.attr("df2list")(merged);
    // The dates are kept aside as the x labels, because the drawn data is indexed by position.
    element.attr("index") = merged["date"].attr("tolist")();
    merged = merged.attr("set_index")("date");
    // The rows are renumbered 0 to n-1, so the lines are drawn at positions rather than at dates.
    merged.attr("index") = M["range"](vorm::len(merged));
    element.attr("data") = merged;
    return py::none();
}

py::object zmpl_init(vorm::Args &a) {
    M["ZMPL"].attr("__init__")(a[0], a[1]);
    // This runs after the base `__init__` has stored the element, because it writes into that
    // element's config.
    vorm::setitem(a[0].attr("element").attr("config"), py::str("right"), py::int_(1));
    return py::none();
}

// This does nothing, so the base's legend placement never replaces the combined legend built in
// `_plot`.
py::object zmpl_set_legend_position(vorm::Args &) { return py::none(); }

py::object zmpl_plot(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object data = element.attr("data");
    Py_ssize_t n = vorm::len(data.attr("columns"));
    // With fewer than two columns there would be no right-axis series.
    if (n < 2) vorm::raise_exception("curve_dual needs at least two series");
    py::object colors = self.attr("chart_color");
    py::object iloc = data.attr("iloc");
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    // Columns 0 to n-2 go on the left axes with the palette taken from its start.
    py::object left = iloc[py::make_tuple(all_rows, py::slice(py::int_(0), py::int_(n - 1), py::none()))];
    py::object ax1 = left.attr("plot")("color"_a = colors);
    py::object right = iloc[py::make_tuple(all_rows, py::int_(n - 1))];
    // Passing the remaining palette from index n-1 gives the right line the next colour after the
    // left lines. `mark_right` is False so that pandas adds no marker of its own, since ":右轴" is
    // added below.
    py::object ax2 = right.attr("plot")("ax"_a = ax1, "secondary_y"_a = true,
                                        "color"_a = vorm::getitem(colors, py::slice(py::int_(n - 1), py::none(), py::none())),
                                        "mark_right"_a = false);
    vorm::getitem(ax2.attr("spines"), py::str("top")).attr("set_visible")(false);
    py::tuple hl1 = ax1.attr("get_legend_handles_labels")();
    py::tuple hl2 = ax2.attr("get_legend_handles_labels")();
    py::list labels2;
    // Only the right axes' labels get the ":右轴" mark. The left entries come first in the merged
    // legend.
    for (py::handle label : hl2[1]) labels2.append(vorm::add(label, py::str(":右轴")));
    py::object handles = vorm::add(hl1[0], hl2[0]);
    py::object labels = vorm::add(hl1[1], labels2);
    py::object font_size = vorm::getitem(element.attr("config"), py::str("font_size_legend"));
    // Without a title the legend stands above the plot; with one, inside it.
    if (element.attr("title").is_none())
        vorm::fit_above_plot(ax1.attr("legend")(handles, labels, "frameon"_a = false, "fontsize"_a = font_size,
                                                "loc"_a = "upper center",
                                                "bbox_to_anchor"_a = py::make_tuple(0.5, 1.12)));
    else
        vorm::fit_to_plot(ax1.attr("legend")(handles, labels, "frameon"_a = false, "fontsize"_a = font_size,
                                             "loc"_a = "best", "bbox_to_anchor"_a = py::make_tuple(0.5, 1.05)));
    // Both axes are stored for the base's later drawing steps.
    self.attr("_current_ax1") = ax1;
    self.attr("_current_ax2") = ax2;
    return py::none();
}

}  // namespace

VORM_MODULE(curve_dual, m) {
    M.bind(m);
    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "mpl"});

    vorm::ClassBuilder zmpl(M, "ZmplCurveDual", {M["ZMPL"]});
    zmpl.method("__init__", {"self", "element: object"}, "Keep `element`; the right margin becomes 1.", zmpl_init);
    zmpl.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
                "Nothing: the legend of both axes is drawn by `_plot`.", zmpl_set_legend_position);
    zmpl.method("_plot", {"self"}, "Draw every series but the last on the left axes, the last on the right.",
                zmpl_plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartCurveDual", {M["Chart"]});
    vorm::kind_attributes(chart, "curve_dual", "双轴图（最后指标Y轴）", "N", zmpl_class);
    chart.method("prepare_data", {"self"},
                 "Merge the series on their dates, one column per series; of a date a series lists twice "
                 "its last row counts. Beside a series of time stamps, calendar dates count as their midnight "
                 "(in the stamps' zone where they have one).",
                 prepare_data);
    chart.make();
}
