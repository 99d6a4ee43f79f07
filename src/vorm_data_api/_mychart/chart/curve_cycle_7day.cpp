// Weekly seasonal chart kind: one series as one line per calendar year over
// the week numbers 第1周 to 第53周, each week's last observation.
#include <vorm/seasonal.hpp>
#include <vorm/vorm.hpp>

#include <string>

namespace py = pybind11;
namespace ss = vorm::seasonal;

namespace {

vorm::Module M;

std::string week_label(long number) { return "第" + std::to_string(number) + "周"; }

// 第1周 to 第53周: no Sunday has a higher week number.
py::list week_labels() {
    py::list labels;
    for (long w = 1; w <= 53; ++w) labels.append(py::str(week_label(w)));
    return labels;
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object serie = vorm::getitem(self.attr("_data_series"), py::int_(0));
    py::object df = serie.attr("df");
    element.attr("info").attr("append")(serie.attr("get_info")());
    py::object pd = M["pd"];
    // The series keeps timestamps in its own table from here on.
    vorm::setitem(df, py::str("date"), pd.attr("to_datetime")(df["date"]));

    // Each week's last value; a week without one takes the week before's,
    // up to the last week with a value (the line ends there), within the year
    // of its Sunday and across one turn of the year only.
    py::object weeks =
        df.attr("copy")().attr("set_index")("date").attr("resample")("W").attr("last")().attr("sort_index")();
    py::object years = weeks.attr("index").attr("to_series")().attr("dt").attr("year");
    weeks = ss::fill_within_years(M["Tool"], weeks, years).attr("reset_index")();
    py::object sundays = weeks["date"];
    vorm::setitem(weeks, py::str("year"), sundays.attr("dt").attr("year"));
    // Week number of a Sunday: its "%W" number plus 1.
    py::list numbers;
    for (auto w : sundays.attr("dt").attr("strftime")("%W"))
        numbers.append(py::str(week_label(std::stol(py::str(w).cast<std::string>()) + 1)));
    vorm::setitem(weeks, py::str("week_no"), numbers);

    py::list parts;
    py::dict drop;
    drop["columns"] = ss::list2(py::str("year"), py::str("date"));
    for (auto group : weeks.attr("groupby")("year")) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(group);
        py::object year =
            pair[1].attr("sort_values")("date").attr("set_index")("week_no").attr("drop")(**drop);
        year.attr("columns") = py::make_tuple(pair[0]);
        parts.append(year);
    }
    py::dict axis;
    axis["axis"] = py::int_(1);
    py::object table = pd.attr("concat")(parts, **axis);

    table = ss::select_years(table, element.attr("param"), true);
    ss::check_years_named_have_value(table, element.attr("param"), serie);
    // A year without any value has no line.
    table = ss::drop_years_without_value(table.attr("reindex")(week_labels()));
    ss::store_table(self, element, table, M["Tool"], false);
    return py::none();
}

}  // namespace

VORM_MODULE(curve_cycle_7day, m) {
    M.bind(m);
    m.doc() = "Weekly seasonal chart: one line per year on week numbers 1 to 53.";

    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"Chart"});
    M.from_import("vorm_data_api._mychart.chart.curve_cycle", {"ZmplCurveCycle"});

    vorm::ClassBuilder zmpl(M, "ZmplCurveCycle7day", {M["ZmplCurveCycle"]},
                            "Drawing of the weekly seasonal chart: the seasonal drawing unchanged.");
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartCurveCycle7day", {M["Chart"]},
                             "Weekly seasonal chart: one line per year on week numbers.");
    chart.attr("name", py::str("curve_cycle_7day"));
    chart.attr("desc", py::str("季节性图（周度）"));
    chart.attr("num", py::str("1"));
    chart.attr("is_season", py::bool_(true));
    chart.attr("zmpl_class", zmpl_class);
    chart.staticmethod("_check_param", {"param: dict"},
                       "Refuse the options the kind cannot draw: a season_year of names that are no integers.",
                       [](vorm::Args &a) -> py::object {
                           ss::check_years(a[0], true);
                           return py::none();
                       });
    chart.method("prepare_data", {"self"},
                 "Lay the first series out as one column per year over week labels, each week's last value.",
                 prepare_data);
    chart.make();
}
