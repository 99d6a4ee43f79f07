// Drawing steps shared by several chart-kind modules.
#pragma once
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "klass.hpp"
#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

// plt.subplots_adjust(left=config["left"], right=..., top=..., bottom=...),
// the keys looked up in that order.
inline void subplots_adjust_from(py::handle plt, py::handle config) {
    py::object left = getitem(config, py::str("left"));
    py::object right = getitem(config, py::str("right"));
    py::object top = getitem(config, py::str("top"));
    py::object bottom = getitem(config, py::str("bottom"));
    plt.attr("subplots_adjust")(py::arg("left") = left, py::arg("right") = right, py::arg("top") = top,
                                py::arg("bottom") = bottom);
}

// A hook's axes: the given ones, or the main axes when they test false.
inline py::object axes_or_current(py::handle self, py::handle ax) {
    return truthy(ax) ? py::reinterpret_borrow<py::object>(ax) : self.attr("_current_ax1");
}

// The x positions and labels the drawing base's `_set_xtick` gives the axes:
// `cut(element.index, first info)` as a pair, or None under the option
// skip_set_xtick or without an index.
inline py::object xtick_cut(py::handle element, py::handle cut) {
    py::object param = element.attr("param");
    if (truthy(param) && contains(param, py::str("skip_set_xtick"))) return py::none();
    py::object index = element.attr("index");
    if (index.is_none()) return py::none();
    py::object info = element.attr("info");
    py::object first_info = truthy(info) ? getitem(info, py::int_(0)) : py::none();
    py::tuple pair = checked(PySequence_Tuple(py::reinterpret_borrow<py::object>(cut)(index, first_info).ptr()));
    if (PyTuple_GET_SIZE(pair.ptr()) != 2)
        raise_value_error("expected 2 values to unpack (got " + std::to_string(PyTuple_GET_SIZE(pair.ptr())) + ")");
    return pair;
}

// The class attributes of a kind's data class, in their declared order;
// `chart_type` ("bar") only for the kinds that set it.
inline void kind_attributes(ClassBuilder &c, const char *name, const char *desc, const char *num,
                            py::handle zmpl_class, const char *chart_type = nullptr) {
    c.attr("name", py::str(name));
    c.attr("desc", py::str(desc));
    c.attr("num", py::str(num));
    if (chart_type) c.attr("chart_type", py::str(chart_type));
    c.attr("zmpl_class", zmpl_class);
}

// A line whose only point is one observation joins no segment and would
// show nothing: every line of the figure's axes with exactly one point that
// has finite coordinates, and no marker of its own, gets the marker "_" (a
// short dash in the line's colour) at that point. Lines of two or more
// finite points are left as they are.
inline void mark_lone_points(py::handle figure) {
    py::object np = py::module_::import("numpy");
    py::object isfinite = np.attr("isfinite");
    for (py::handle ax : figure.attr("axes")) {
        for (py::handle line : ax.attr("lines")) {
            std::string marker = to_string(line.attr("get_marker")());
            if (!(marker.empty() || marker == "None" || marker == " ")) continue;
            py::object finite = isfinite(line.attr("get_xydata")()).attr("all")(py::arg("axis") = 1);
            if (py::cast<long>(finite.attr("sum")()) == 1) line.attr("set_marker")("_");
        }
    }
}

// ------------------------------------------------------------ labels that do not fit
// A label wider than its room is drawn on more lines: the text of the drawn
// Text artist is broken, while what it shows (a series' label, the chart's
// title) stays as it is everywhere else. A label that fits is left alone.

// Pad of the picture's tight layout, in units of the font size
// (rcParams["font.size"]), at each edge of the picture.
constexpr double LAYOUT_PAD = 0.5;

// Attribute of a legend of a chart's series labels that the picture step
// (the chart base's encode_picture) keeps within the width of its plot: its
// place, LEGEND_INSIDE or LEGEND_ABOVE the plot.
constexpr const char *FIT_TO_PLOT = "_vorm_fit_to_plot";
constexpr const char *LEGEND_INSIDE = "inside";
constexpr const char *LEGEND_ABOVE = "above";

// The legend of a chart's series labels inside its plot, marked for the
// picture step. Each entry's text lies on a ground of the plot's colour
// (frame still off), so that no line or bar drawn under the legend runs
// through it; where nothing lies under it, the picture is as without.
inline py::object fit_to_plot(py::object legend) {
    py::setattr(legend, FIT_TO_PLOT, py::str(LEGEND_INSIDE));
    py::dict ground;
    ground["facecolor"] = legend.attr("axes").attr("get_facecolor")();
    ground["edgecolor"] = py::str("none");
    for (py::handle text : legend.attr("get_texts")()) text.attr("set_bbox")(ground);
    return legend;
}

// The legend of a chart's series labels placed above its plot, marked for
// the picture step; its texts on no ground (one marked inside before drops it).
inline py::object fit_above_plot(py::object legend) {
    py::setattr(legend, FIT_TO_PLOT, py::str(LEGEND_ABOVE));
    for (py::handle text : legend.attr("get_texts")()) text.attr("set_bbox")(py::none());
    return legend;
}

// The place a legend was marked with (LEGEND_INSIDE, LEGEND_ABOVE), or ""
// for a legend not kept within its plot.
inline std::string fit_place(py::handle legend) {
    py::object place = py::getattr(legend, FIT_TO_PLOT, py::none());
    return PyUnicode_Check(place.ptr()) ? to_string(place) : std::string();
}

// The renderer that lays out `fig` (that of its canvas, as tight layout takes it).
inline py::object renderer_of(py::handle fig) { return fig.attr("_get_renderer")(); }

inline py::str substring(py::handle s, Py_ssize_t start, Py_ssize_t end) {
    return checked(PyUnicode_Substring(s.ptr(), start, end));
}

// Widths in pixels of plain text in one font as a Text artist of a figure
// of `dpi` lays it out: through matplotlib's own cache of text metrics, so
// that a line measured here is measured once when the figure is laid out. A
// text measured as drawn, and the advance of one character (the width of it
// twice less its width once), measured once per character.
class TextMeasure {
   public:
    TextMeasure(py::handle renderer, py::object props, py::object dpi)
        : metrics_(py::module_::import("matplotlib.text").attr("_get_text_metrics_with_cache")),
          renderer_(py::reinterpret_borrow<py::object>(renderer)),
          props_(std::move(props)),
          dpi_(std::move(dpi)) {}

    double width(py::handle text) const {
        py::tuple whd = metrics_(renderer_, text, props_, false, dpi_);
        return py::cast<double>(whd[0]);
    }

    double advance(Py_UCS4 c) {
        auto known = advances_.find(c);
        if (known != advances_.end()) return known->second;
        const Py_UCS4 pair[2] = {c, c};
        py::str one = checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, pair, 1));
        py::str two = checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, pair, 2));
        const double w = std::max(0.0, width(two) - width(one));
        advances_.emplace(c, w);
        return w;
    }

   private:
    py::object metrics_, renderer_, props_, dpi_;
    std::unordered_map<Py_UCS4, double> advances_;
};

// Separators, which end a line rather than begin one, and opening brackets.
inline bool separator(Py_UCS4 c) {
    static const std::u32string separators = U" :\uff1a,\uff0c\u3001;\uff1b/|)\uff09]\u3011-_";
    return separators.find(c) != std::u32string::npos;
}
inline bool opening(Py_UCS4 c) {
    static const std::u32string openings = U"(\uff08[\u3010";
    return openings.find(c) != std::u32string::npos;
}

// One line cut into lines no wider than `width` where it is wider: each as
// long as fits (one character at least), ending after a separator or before
// an opening bracket where one lies in its second half, else not just before
// a separator. Spaces at a break are dropped.
// Each line is found from the characters' advances and then measured as
// drawn, a character more or less until it is the longest that fits: every
// piece of the text is measured about once, whatever its length.
inline void break_line(TextMeasure &measure, py::str text, double width, py::list &out) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    auto at = [&](Py_ssize_t i) { return PyUnicode_READ_CHAR(text.ptr(), i); };
    auto fits = [&](Py_ssize_t start, Py_ssize_t end) { return measure.width(substring(text, start, end)) <= width; };
    Py_ssize_t start = 0;
    while (start < n) {
        // the longest piece from `start` that the advances say fits
        double sum = 0;
        Py_ssize_t end = start;
        while (end < n && sum + measure.advance(at(end)) <= width) sum += measure.advance(at(end++));
        if (n - start <= 1) break;
        // as drawn: the longest piece that fits, one character at least
        Py_ssize_t fit = std::max(end, start + 1);
        if (fits(start, fit)) {
            while (fit < n && fits(start, fit + 1)) ++fit;
            if (fit == n) break;  // the rest fits
        } else {
            while (fit > start + 1 && !fits(start, --fit)) {
            }
        }
        const Py_ssize_t lo = fit - start;
        Py_ssize_t cut = 0;
        for (Py_ssize_t j = lo; j > lo / 2 && !cut; --j)
            if (separator(at(start + j - 1)) || opening(at(start + j))) cut = j;
        if (!cut) cut = lo > 1 && separator(at(start + lo)) && at(start + lo) != ' ' ? lo - 1 : lo;
        out.append(substring(text, start, start + cut).attr("rstrip")(" "));
        start += cut;
        while (start < n && at(start) == ' ') ++start;
    }
    if (start < n) out.append(substring(text, start, n));
}

// `text` as the Text artist `artist` would draw it within `width` pixels:
// each of its lines broken where it is wider. A text with two "$" or more
// (mathematics to matplotlib, or a line of it after a break) or laid out with
// TeX is kept whole.
inline py::str broken_text(py::handle artist, py::handle text, double width, py::handle renderer) {
    py::str whole = str(text);
    if (py::cast<long>(whole.attr("count")("$")) > 1 || truthy(artist.attr("get_usetex")())) return whole;
    TextMeasure measure(renderer, artist.attr("get_fontproperties")(), artist.attr("figure").attr("dpi"));
    py::list lines;
    for (py::handle line : whole.attr("split")("\n")) break_line(measure, py::str(line), width, lines);
    return py::str("\n").attr("join")(lines);
}

// The Text artist `artist` drawn within `width` pixels: `text` (its text
// unbroken) broken where it is wider. True when the drawn text changed.
inline bool fit_text_width(py::handle artist, py::handle text, double width, py::handle renderer) {
    py::str broken = broken_text(artist, text, width, renderer);
    if (eq(broken, artist.attr("get_text")())) return false;
    artist.attr("set_text")(broken);
    return true;
}

// The width in pixels of a Text artist as drawn.
inline double drawn_width(py::handle artist, py::handle renderer) {
    return py::cast<double>(artist.attr("get_window_extent")(renderer).attr("width"));
}

// The width of the picture of `fig` within the layout's pad at each side, in
// pixels of its renderer.
inline double width_within_pads(py::handle fig) {
    py::object rc = py::module_::import("matplotlib").attr("rcParams");
    const double font_points = py::cast<double>(py::module_::import("matplotlib.font_manager")
                                                    .attr("FontProperties")(py::arg("size") = rc["font.size"])
                                                    .attr("get_size_in_points")());
    const double pad = LAYOUT_PAD * font_points / 72 * py::cast<double>(fig.attr("dpi"));
    return py::cast<double>(fig.attr("bbox").attr("width")) - 2 * pad;
}

// A title centred over the figure `fig` (its suptitle) that is wider than the
// picture within the layout's pads is broken into lines within them.
inline void fit_title(py::handle fig, py::handle title) {
    fit_text_width(title, title.attr("get_text")(), width_within_pads(fig), renderer_of(fig));
}

}  // namespace vorm

namespace vorm {

// The general step of the table kinds: the margins of `element.config`, then
// the data-source note on the hook's axes.
inline void margins_and_datasource(py::handle plt, py::handle self, py::handle ax) {
    py::object axes = axes_or_current(self, ax);
    subplots_adjust_from(plt, self.attr("element").attr("config"));
    self.attr("_set_datasource")(axes);
}

// plt.table of `element.data` (rows as lists, its columns as headers) with
// `element.index` as row labels, all centred, font size 10, rows doubled in height.
inline py::object draw_frame_table(py::handle plt, py::handle element) {
    py::object data = element.attr("data");
    py::object table = plt.attr("table")(
        py::arg("cellText") = data.attr("values").attr("tolist")(), py::arg("colLabels") = data.attr("columns"),
        py::arg("rowLabels") = element.attr("index"), py::arg("loc") = "center", py::arg("cellLoc") = "center",
        py::arg("rowLoc") = "center");
    table.attr("auto_set_font_size")(false);
    table.attr("set_fontsize")(10);
    // Column widths are left as they are: the headers are texts, and matplotlib
    // sizes columns only by position.
    table.attr("scale")(1, 2);
    return table;
}

// ax.set_xlim(first, last). A span of one point (first equal to last, a table
// of one row) gets the limits that matplotlib widens it to (the units taken
// from the values, then the x axis' major locator's `nonsingular`), set
// without matplotlib's warning about identical limits.
inline void set_xlim_span(py::handle ax, py::handle first, py::handle last) {
    if (!eq(first, last)) {
        ax.attr("set_xlim")(first, last);
        return;
    }
    py::object axis = ax.attr("xaxis");
    if (!truthy(axis.attr("have_units")())) axis.attr("update_units")(py::make_tuple(first, last));
    py::object low = axis.attr("convert_units")(first);
    py::object high = axis.attr("convert_units")(last);
    py::tuple limits = axis.attr("get_major_locator")().attr("nonsingular")(low, high);
    ax.attr("set_xlim")(limits[0], limits[1]);
}

}  // namespace vorm
