// The lunar calendar table of the lunar seasonal chart: every solar day that
// the lunar years 1900 to 2099 cover, with its lunar year, month and day.
#include <vorm/vorm.hpp>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The module handle that build reads pd and lunardate from; they exist only after the module body
// has imported them.
vorm::Module M;

constexpr long FIRST_YEAR = 1900;
constexpr long LAST_YEAR = 2099;

// Days of a lunar month: 30 when its day 30 exists, else 29.
long month_days(py::handle lunar_date, long year, long month, bool leap) {
    try {
        lunar_date(year, month, 30, leap).attr("to_solar_date")();
        return 30;
    } catch (py::error_already_set &e) {
        if (!vorm::matches(e, PyExc_ValueError)) throw;
        return 29;
    }
}

py::object build() {
    py::object lunar_date = M["lunardate"].attr("LunarDate");
    // Day labels "{m}月{d}日" and "闰{m}月{d}日", made once and shared by the rows.
    std::vector<py::str> labels;
    for (int leap = 0; leap < 2; ++leap)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 30; ++d)
                labels.emplace_back(std::string(leap ? "闰" : "") + std::to_string(m) + "月" + std::to_string(d) +
                                    "日");

    py::list years, months, days;
    for (long year = FIRST_YEAR; year <= LAST_YEAR; ++year) {
        py::object leap_month = lunar_date.attr("leap_month_for_year")(year);
        // With no leap month leap_after is 0, which matches no month, so the leap pass never runs.
        // Otherwise the leap month's days follow the regular month of the same number, because the
        // inner loop visits false before true.
        long leap_after = leap_month.is_none() ? 0 : leap_month.cast<long>();
        py::int_ year_obj(year);
        for (long month = 1; month <= 12; ++month) {
            for (bool leap : {false, true}) {
                if (leap && month != leap_after) continue;
                py::int_ month_obj(month);
                long n = month_days(lunar_date, year, month, leap);
                for (long d = 1; d <= n; ++d) {
                    years.append(year_obj);
                    months.append(month_obj);
                    days.append(labels[static_cast<size_t>((leap ? 360 : 0) + (month - 1) * 30 + (d - 1))]);
                }
            }
        }
    }

    py::object pd = M["pd"];
    // Solar dates are not converted per row: they are consecutive days from the solar date of
    // lunar 1900-01-01, one per row. This holds only because rows are appended in calendar order
    // without gaps.
    py::object first = lunar_date(FIRST_YEAR, 1, 1).attr("to_solar_date")();
    py::dict range;
    range["start"] = first;
    range["periods"] = py::int_(vorm::len(days));
    py::dict columns;
    // .date turns the Timestamps into datetime.date objects, and list makes them an ordinary
    // column.
    columns["solar_date"] = vorm::builtin("list")(pd.attr("date_range")(**range).attr("date"));
    columns["lunar_year"] = years;
    columns["lunar_month"] = months;
    columns["lunar_day"] = days;
    return pd.attr("DataFrame")(columns);
}

}  // namespace

VORM_MODULE(lunar, m) {
    M.bind(m);
    m.doc() = "Lunar calendar table of the lunar seasonal chart.";

    M.import("pandas", "pd");
    M.import("lunardate");
    // None marks the table as not yet built.
    M.set("_SOLAR_LUNAR_MAPPING", py::none());

    M.def("solar_lunar_mapping", {},
          "The lunar calendar table, built on first use and then shared: one row per solar day of the lunar "
          "years 1900 to 2099, columns solar_date (a date), lunar_year, lunar_month and lunar_day "
          "(\"1月1日\", \"闰4月1日\").",
          [](vorm::Args &) -> py::object {
              py::object table = M["_SOLAR_LUNAR_MAPPING"];
              // The first call builds the table and stores it on the module; later calls return
              // that same DataFrame object, so changes made by a caller are seen by every other
              // caller.
              if (table.is_none()) {
                  table = build();
                  M.set("_SOLAR_LUNAR_MAPPING", table);
              }
              return table;
          });
}
