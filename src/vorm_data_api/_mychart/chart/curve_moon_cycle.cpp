// Lunar seasonal chart kind: one series as one line per lunar year over
// lunar month-day labels, with festival ticks and dashed festival lines.
#include <vorm/chartkind.hpp>
#include <vorm/seasonal.hpp>
#include <vorm/vorm.hpp>

#include <set>
#include <string>

namespace py = pybind11;
namespace ss = vorm::seasonal;

namespace {

vorm::Module M;

// Festivals ticked on the lunar axis, in month order: label, tick name.
constexpr const char *FESTIVALS[][2] = {
    {"1月15日", "正月十五"}, {"4月1日", "四月初一"}, {"5月5日", "端午"}, {"7月1日", "七月初一"},
    {"8月15日", "中秋"},     {"9月9日", "重阳"},     {"12月8日", "腊八"},
};

// Festivals that also get a dashed vertical line.
constexpr const char *LINE_FESTIVALS[] = {"1月15日", "5月5日", "8月15日"};

// The 720 lunar-day labels: each month's days 1 to 30, then those of its leap twin.
py::list lunar_labels() {
    py::list labels;
    for (int m = 1; m <= 12; ++m) {
        for (const char *prefix : {"", "闰"})
            for (int d = 1; d <= 30; ++d)
                labels.append(py::str(std::string(prefix) + std::to_string(m) + "月" + std::to_string(d) + "日"));
    }
    return labels;
}

// The series made daily, dates as calendar dates: time stamps reduced to their
// calendar day first (of a day's observations the last value counts), then
// every day from the first to the last, a day without an observation empty.
py::object daily(py::object df) {
    py::object pd = M["pd"];
    df = vorm::last_value_per_day(pd, df);
    py::object days = pd.attr("to_datetime")(df.attr("index"));
    df.attr("index") = days;
    py::dict range;
    range["start"] = days.attr("min")();
    range["end"] = days.attr("max")();
    df = df.attr("reindex")(pd.attr("date_range")(**range));
    df.attr("index").attr("name") = py::str("date");
    df = df.attr("reset_index")();
    vorm::setitem(df, py::str("date"), df["date"].attr("dt").attr("date"));
    return df;
}

py::object prepare_data(vorm::Args &a) {
    py::object self = a[0];
    py::object element = self.attr("element");
    py::object mapping = vorm::getitem(element.attr("config"), py::str("solar_lunar_mapping"));
    py::object serie = vorm::getitem(self.attr("_data_series"), py::int_(0));
    element.attr("info").attr("append")(serie.attr("get_info")());
    py::object param = element.attr("param");
    py::object pd = M["pd"];

    py::dict on;
    on["how"] = py::str("left");
    on["left_on"] = py::str("date");
    on["right_on"] = py::str("solar_date");
    py::object days = daily(serie.attr("df").attr("copy")());
    const double reach = ss::reach_of(pd, days);
    py::object joined = pd.attr("merge")(days, mapping, **on);
    // A day without a value takes the latest earlier value, between two values
    // only (the latest year's line ends at its last value), within the reach.
    py::object tool = M["Tool"];
    py::object value = vorm::getitem(joined.attr("columns"), py::int_(1));
    py::list value_column;
    value_column.append(value);
    py::object own = vorm::getitem(joined, value_column);
    py::object at = vorm::reach::day_numbers(pd, joined["date"], joined.attr("index")).attr("to_frame")(value);
    py::object seen = at.attr("where")(own.attr("notna")().attr("to_numpy")());
    py::object filled = ss::fill_within_reach(tool, own, seen, at, reach);
    seen = vorm::reach::sources(filled, seen);

    // Lunar years begin at the rows of 1月1日.
    py::list lunar_day = joined["lunar_day"].attr("tolist")();
    Py_ssize_t n = vorm::len(lunar_day);
    std::set<Py_ssize_t> bounds{0, n};
    py::str new_year("1月1日");
    for (Py_ssize_t i = 0; i < n; ++i)
        if (vorm::eq(lunar_day[static_cast<size_t>(i)], new_year)) bounds.insert(i);

    // A column per lunar year over the lunar-day labels, of each of the four
    // tables; the day of a label its year lacks is the day before it.
    py::list labels = lunar_labels();
    py::object lunar_years = joined["lunar_year"].attr("iloc");
    py::dict axis;
    axis["axis"] = py::int_(1);
    auto by_year = [&](py::handle column) {
        py::list parts;
        for (auto it = bounds.begin(); std::next(it) != bounds.end(); ++it) {
            py::object rows = py::slice(*it, *std::next(it), 1);
            py::object year = vorm::getitem(column.attr("iloc"), rows).attr("copy")();
            year.attr("index") = vorm::getitem(joined["lunar_day"].attr("iloc"), rows);
            year.attr("name") = vorm::getitem(lunar_years, py::int_(*it));
            parts.append(year.attr("reindex")(labels));
        }
        return pd.attr("concat")(parts, **axis);
    };
    ss::Lines lines{by_year(vorm::getitem(filled, value)), by_year(vorm::getitem(own, value)),
                    by_year(vorm::getitem(seen, value)), by_year(vorm::getitem(at, value)).attr("ffill")()};

    lines.select_years(param, true);
    lines.check_named_have_value(param, serie);
    // A lunar year without a value of its own has no line.
    lines.drop_years_without_value();
    lines.fill(tool, reach);
    py::object table = lines.values;

    py::list text;
    for (auto label : table.attr("columns")) text.append(vorm::str(label));
    table.attr("columns") = text;
    ss::store_table(self, element, table, tool, false);
    return py::none();
}

py::object set_xtick(vorm::Args &a) {
    py::object self = a[0];
    py::object ax = vorm::axes_or_current(self, a[1]);
    py::object element = self.attr("element");
    py::object rows = element.attr("data").attr("index");
    vorm::set_xlim_span(ax, vorm::getitem(rows, py::int_(0)), vorm::getitem(rows, py::int_(-1)));
    py::list ticks, names;
    Py_ssize_t i = 0;
    for (auto label : element.attr("index")) {
        for (const auto &festival : FESTIVALS) {
            if (vorm::eq(label, py::str(festival[0]))) {
                ticks.append(py::int_(i));
                names.append(py::str(festival[1]));
            }
        }
        ++i;
    }
    ax.attr("set_xticks")(ticks);
    ax.attr("set_xticklabels")(names);
    return py::none();
}

py::object set_hline(vorm::Args &a) {
    py::object self = a[0];
    py::object ax = vorm::axes_or_current(self, a[1]);
    Py_ssize_t i = 0;
    for (auto label : self.attr("element").attr("index")) {
        for (const char *festival : LINE_FESTIVALS) {
            if (vorm::eq(label, py::str(festival))) {
                py::dict kw;
                kw["c"] = py::str("k");
                kw["ls"] = py::str("--");
                ax.attr("axvline")(py::int_(i), **kw);
            }
        }
        ++i;
    }
    return py::none();
}

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    py::object data = self.attr("element").attr("data");
    py::int_ n(vorm::len(data.attr("columns")));
    py::dict kw;
    kw["color"] = ss::slice(ss::slice(self.attr("chart_color"), py::none(), n), py::none(), py::none(), py::int_(-1));
    py::object ax = data.attr("plot")(**kw);
    self.attr("_current_ax1") = ax;
    self.attr("_set_hline")();
    return py::none();
}

}  // namespace

VORM_MODULE(curve_moon_cycle, m) {
    M.bind(m);
    m.doc() = "Lunar seasonal chart: one line per lunar year on lunar month-day labels.";

    M.import("pandas", "pd");
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"ZMPL", "mpl"});
    M.from_import("vorm_data_api._mychart.chart.curve_cycle", {"ChartCurveCycle"});

    vorm::ClassBuilder zmpl(M, "ZmplCurveMoonCycle", {M["ZMPL"]}, "Drawing of the lunar seasonal chart.");
    zmpl.method("_set_xtick", {"self", "ax: mpl.axes.Axes = None"},
                "Limit the x axis to the rows and tick the festivals that the lunar labels hold.", set_xtick);
    zmpl.method("_set_hline", {"self", "ax: mpl.axes.Axes = None"},
                "Draw a dashed black vertical line at 1月15日, 5月5日 and 8月15日.", set_hline);
    zmpl.method("_plot", {"self"}, "Draw one line per lunar year, the palette reversed, then the festival lines.",
                plot);
    py::object zmpl_class = zmpl.make();

    vorm::ClassBuilder chart(M, "ChartCurveMoonCycle", {M["ChartCurveCycle"]},
                             "Lunar seasonal chart: one line per lunar year.");
    vorm::kind_attributes(chart, "curve_moon_cycle", "农历季节性图", "1", zmpl_class);
    chart.staticmethod("_check_param", {"param: dict"},
                       "Refuse the options the kind cannot draw: a season_year of names that are no integers.",
                       [](vorm::Args &a) -> py::object {
                           ss::check_years(a[0], true);
                           return py::none();
                       });
    chart.method("prepare_data", {"self"},
                 "Lay the one series out as one column per lunar year over lunar-day labels, from the lunar "
                 "calendar table `solar_lunar_mapping` of element.config.",
                 prepare_data);
    chart.make();
}
