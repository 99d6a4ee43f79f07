// Weekly seasonal chart kind: one series as one line per calendar year over
// the week numbers 第1周 to 第53周, each week's last observation.
#include <vorm/seasonal.hpp>
#include <vorm/vorm.hpp>

#include <string>
#include <vector>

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

    // Each week's last value, and the day it was observed; a week without one
    // takes the week before's, up to the last week with a value (the line ends
    // there), within the reach.
    py::object observed = df.attr("copy")().attr("set_index")("date");
    py::object stamps = vorm::reach::day_numbers(pd, observed.attr("index"), observed.attr("index"));
    py::object seen = observed.attr("copy")();
    for (py::handle label : py::list(observed.attr("columns"))) {
        py::object valued = vorm::getitem(observed, label).attr("notna")().attr("to_numpy")();
        vorm::setitem(seen, label, stamps.attr("where")(valued));
    }
    py::object weeks = observed.attr("resample")("W").attr("last")().attr("sort_index")();
    seen = seen.attr("resample")("W").attr("last")().attr("sort_index")();
    py::object sundays = weeks.attr("index");
    py::object at = ss::each_column(pd, vorm::reach::day_numbers(pd, sundays, sundays), weeks);
    py::object filled = ss::fill_within_reach(M["Tool"], weeks, seen, at, ss::reach_of(pd, df));

    // Week number of a Sunday: its "%W" number plus 1.
    py::list numbers;
    for (auto w : sundays.attr("strftime")("%W"))
        numbers.append(py::str(week_label(std::stol(py::str(w).cast<std::string>()) + 1)));

    // A column per year over the week numbers; the weeks of a year follow each other.
    py::list years = sundays.attr("year").attr("tolist")();
    std::vector<Py_ssize_t> bounds{0};
    for (Py_ssize_t i = 1; i < vorm::len(years); ++i)
        if (!vorm::eq(years[static_cast<size_t>(i)], years[static_cast<size_t>(i - 1)])) bounds.push_back(i);
    bounds.push_back(vorm::len(years));
    py::object week_index = pd.attr("Index")(numbers, py::arg("name") = "week_no");
    py::dict axis;
    axis["axis"] = py::int_(1);
    auto by_year = [&](py::handle table) {
        py::list parts;
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            py::object rows = py::slice(bounds[b], bounds[b + 1], 1);
            py::object year = vorm::getitem(table.attr("iloc"), rows);
            year.attr("index") = vorm::getitem(week_index, rows);
            year.attr("columns") = py::make_tuple(years[bounds[b]]);
            parts.append(year);
        }
        return pd.attr("concat")(parts, **axis);
    };
    ss::Lines lines{by_year(filled), by_year(weeks), by_year(seen), by_year(at)};

    py::object param = element.attr("param");
    lines.select_years(param, true);
    lines.check_named_have_value(param, serie);
    // A year without a week's value of its own (its points all carried from the
    // year before) has no line.
    py::list labels = week_labels();
    for (py::object *table : {&lines.values, &lines.own, &lines.seen, &lines.at})
        *table = table->attr("reindex")(labels);
    lines.drop_years_without_value();
    ss::store_table(self, element, lines.values, M["Tool"], false);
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
