// Chart base: the data class `Chart`, the drawing class `ZMPL` with its
// pipeline, the palette, the pyplot lock and the picture step.
#include <vorm/chartkind.hpp>
#include <vorm/in_progress.hpp>
#include <vorm/no_value.hpp>
#include <vorm/vorm.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace py = pybind11;

namespace {

// Up to this many x labels stand upright; more are slanted.
constexpr Py_ssize_t XTICK_UPRIGHT_MAX = 5;

// Pictures: PNG at this resolution after a tight layout with the pad
// vorm::LAYOUT_PAD.
constexpr int PICTURE_DPI = 300;
using vorm::LAYOUT_PAD;
// Layout passes until one moves the subplot parameters (figure fractions) by
// less than this, about a hundredth of a pixel at 300 dpi; at most this many,
// then more only while each moves less than the one before, up to the limit.
constexpr double LAYOUT_SETTLED = 1e-5;
constexpr int LAYOUT_PASSES = 10;
constexpr int LAYOUT_PASSES_LIMIT = 40;
// Figure attribute: (the layout it came with, the layout it kept) of a figure
// whose layout never came to rest.
constexpr const char *RESTLESS_LAYOUT = "_vorm_restless_layout";

vorm::Module M;

// The palette, entry i for series i.
constexpr std::array<std::array<int, 3>, 20> PALETTE = {{
    {{192, 0, 0}},     {{0, 76, 153}},    {{153, 153, 153}}, {{237, 148, 32}},  {{68, 147, 74}},
    {{128, 76, 163}},  {{36, 162, 199}},  {{220, 85, 138}},  {{140, 96, 56}},   {{189, 189, 34}},
    {{23, 190, 207}},  {{0, 0, 0}},       {{245, 196, 70}},  {{101, 147, 201}}, {{208, 127, 103}},
    {{88, 116, 90}},   {{255, 127, 127}}, {{0, 128, 128}},   {{170, 110, 40}},  {{106, 61, 154}},
}};

// A new list of new [r, g, b] lists, so a kind that appends an alpha to an
// entry changes its own copy only.
py::list palette() {
    py::list out;
    for (const auto &c : PALETTE) {
        py::list rgb;
        for (int v : c) rgb.append(py::float_(v / 255.0));
        out.append(rgb);
    }
    return out;
}

// `element.config`: a dict in which a missing `solar_lunar_mapping` reads as
// the lunar calendar table, built once per process on first use; an entry
// set in the dict wins.
void make_config() {
    py::object dict_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyDict_Type));
    vorm::ClassBuilder c(M, "_Config", {dict_type},
                         "Layout mapping of a chart; `solar_lunar_mapping` defaults to the lunar calendar table.");
    c.method("__missing__", {"self", "key"}, "The lunar calendar table for `solar_lunar_mapping`, else KeyError.",
             [](vorm::Args &a) -> py::object {
                 if (!vorm::eq(a[1], py::str("solar_lunar_mapping"))) vorm::raise(PyExc_KeyError, a[1]);
                 return M["vorm_data_api"].attr("_mychart").attr("lunar").attr("solar_lunar_mapping")();
             });
    c.make();
}

// Layout defaults of `element.config`.
py::object default_config() {
    py::object config = M["_Config"]();
    config["left"] = py::float_(0.1);
    config["right"] = py::float_(0.9);
    config["top"] = py::float_(0.88);
    config["bottom"] = py::float_(0.15);
    config["font_size_legend"] = py::int_(9);
    return config;
}

// A chart option is set when the options are a non-empty mapping holding the key.
bool has_option(py::handle param, const char *key) {
    return vorm::truthy(param) && vorm::contains(param, py::str(key));
}

void configure_pictures() {
    py::object os = M["os"];
    py::object sys = M["sys"];
    // Non-interactive backend when no display is set (and pyplot not yet chosen).
    bool headless = os.attr("environ").attr("get")("DISPLAY").is_none() &&
                    os.attr("environ").attr("get")("WAYLAND_DISPLAY").is_none();
    if (headless && !vorm::contains(sys.attr("modules"), py::str("matplotlib.pyplot")))
        M["matplotlib"].attr("use")("Agg");
}

void configure_fonts() {
    // CJK-capable sans-serif fonts first (the first installed wins), then
    // matplotlib's own list, so Chinese labels render as text.
    py::object rc = M["mpl"].attr("rcParams");
    py::list fonts;
    for (const char *f : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "SimHei", "Microsoft YaHei"})
        fonts.append(py::str(f));
    for (auto f : rc["font.sans-serif"])
        if (!vorm::contains(fonts, f)) fonts.append(f);
    rc["font.family"] = py::str("sans-serif");
    rc["font.sans-serif"] = fonts;
    rc["axes.unicode_minus"] = py::bool_(false);
}

// The subplot parameters that tight_layout sets.
constexpr std::array<const char *, 6> SUBPLOT_PARAMS = {{"left", "right", "bottom", "top", "wspace", "hspace"}};

using Layout = std::array<double, 6>;

Layout subplot_params(py::handle fig) {
    py::object params = fig.attr("subplotpars");
    Layout out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = PyFloat_AsDouble(params.attr(SUBPLOT_PARAMS[i]).ptr());
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return out;
}

void set_subplot_params(py::handle fig, const Layout &values) {
    py::dict kw;
    for (size_t i = 0; i < values.size(); ++i) kw[SUBPLOT_PARAMS[i]] = py::float_(values[i]);
    fig.attr("subplots_adjust")(**kw);
}

py::tuple layout_tuple(const Layout &values) {
    py::tuple out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = py::float_(values[i]);
    return out;
}

Layout layout_of(py::handle values) {
    Layout out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = py::cast<double>(vorm::getitem(values, py::int_(i)));
    return out;
}

// The largest move of the subplot parameters between two layouts, as a
// fraction of the figure and in pixels of the picture.
struct Move {
    double fraction = 0, pixels = 0;
};

Move moved(py::handle fig, const Layout &before, const Layout &after) {
    const double width = py::cast<double>(fig.attr("get_figwidth")()) * PICTURE_DPI;
    const double height = py::cast<double>(fig.attr("get_figheight")()) * PICTURE_DPI;
    Move m;
    for (size_t i = 0; i < after.size(); ++i) {
        const double d = std::fabs(after[i] - before[i]);
        // left, right, wspace across the width; bottom, top, hspace up the height
        const bool across = i == 0 || i == 1 || i == 4;
        m.fraction = std::max(m.fraction, d);
        m.pixels = std::max(m.pixels, d * (across ? width : height));
    }
    return m;
}

// How far the figure's labels reach out of the canvas at its present layout,
// in pixels (0 when all are inside): the drawn tick labels, axis labels (the
// data-source note among them) and scale factors of every axes drawn with
// its axes.
double labels_outside(py::handle fig) {
    py::object canvas = fig.attr("bbox");
    const double width = py::cast<double>(canvas.attr("width"));
    const double height = py::cast<double>(canvas.attr("height"));
    double out = 0;
    for (py::handle ax : fig.attr("axes")) {
        if (!vorm::truthy(ax.attr("get_visible")()) || !vorm::truthy(ax.attr("axison"))) continue;
        for (const char *axis : {"xaxis", "yaxis"}) {
            py::object box = ax.attr(axis).attr("get_tightbbox")();
            if (box.is_none()) continue;
            out = std::max({out, -py::cast<double>(box.attr("x0")), -py::cast<double>(box.attr("y0")),
                            py::cast<double>(box.attr("x1")) - width, py::cast<double>(box.attr("y1")) - height});
        }
    }
    return out;
}

// Of the layouts of a pass sequence, the first whose labels reach least far
// out of the canvas (usually the first: all inside); the figure is left at it.
Layout least_outside(py::handle fig, const std::vector<Layout> &passes) {
    Layout best = passes.front();
    double best_outside = INFINITY;
    for (const Layout &layout : passes) {
        set_subplot_params(fig, layout);
        const double outside = labels_outside(fig);
        if (outside < best_outside) {
            best = layout;
            best_outside = outside;
        }
        if (best_outside == 0) break;
    }
    set_subplot_params(fig, best);
    return best;
}

// matplotlib's tight layout warns, "Tight layout not applied. ...", where a
// figure is too small for its labels, and leaves the layout as it was; the
// picture is drawn at that layout all the same. The warning is kept off the
// console by a filter of the warnings machinery, first in its list, that
// ignores it on a thread while that thread lays out a picture here, and
// nothing else: the filter's message pattern asks this thread's flag. No
// filter list is swapped in and out (as catch_warnings does with the
// process's one list, which races with other threads), and other threads'
// warnings pass as before.
constexpr const char *LAYOUT_WARNING = "Tight layout not applied";
thread_local int laying_out = 0;

struct LayingOut {
    LayingOut() { ++laying_out; }
    LayingOut(const LayingOut &) = delete;
    LayingOut &operator=(const LayingOut &) = delete;
    ~LayingOut() { --laying_out; }
};

void make_layout_warning_filter() {
    vorm::ClassBuilder c(M, "_LayoutWarning", {},
                         "The message pattern of the warnings filter that ignores matplotlib's \"Tight layout not "
                         "applied\" on a thread that lays out a picture of the package.");
    c.method("match", {"self", "text"}, "Whether `text` is that warning, on a thread laying out a picture.",
             [](vorm::Args &a) -> py::object {
                 if (!laying_out || !PyUnicode_Check(a[1].ptr())) return py::bool_(false);
                 return a[1].attr("startswith")(LAYOUT_WARNING);
             });
    py::object pattern = c.make()();
    py::object category = py::reinterpret_borrow<py::object>(PyExc_UserWarning);
    M.set("_LAYOUT_WARNING_FILTER", py::make_tuple("ignore", pattern, category, py::none(), 0));
}

// The filter first in `warnings.filters`, read afresh (a catch_warnings block
// or resetwarnings leaves another list or an emptied one), ahead of any that
// would show the warning or make it an error.
void layout_warning_filter_first() {
    py::object filters = M["warnings"].attr("filters");
    py::object entry = M["_LAYOUT_WARNING_FILTER"];
    if (!PyList_Check(filters.ptr())) return;
    PyObject *list = filters.ptr();
    if (PyList_GET_SIZE(list) > 0 && PyList_GET_ITEM(list, 0) == entry.ptr()) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        if (PyList_GET_ITEM(list, i) == entry.ptr()) {
            if (PySequence_DelItem(list, i) < 0) throw py::error_already_set();
            break;
        }
    if (PyList_Insert(list, 0, entry.ptr()) < 0) throw py::error_already_set();
}

// Tight layout until it settles, ending at a layout that settling again
// leaves as it is, so that a figure laid out twice gives the same picture.
// A further pass can move the axes again (twin axes, slanted labels reaching
// past the axes), each time by less, or never come to rest (a legend wider
// than its axes, a line drawn outside them: each pass makes room for it and
// it moves along):
// - a pass that moves less than LAYOUT_SETTLED is undone and ends it;
// - so is a first pass that moves nothing by a pixel: a laid-out figure stays;
// - after LAYOUT_PASSES passes, the first pass that moves nothing by a pixel
//   is undone and ends it;
// - a pass that moves as much as the one before after LAYOUT_PASSES passes,
//   or the limit, shows a layout that does not come to rest: the figure keeps
//   the first of the passes whose labels reach least far out of the canvas,
//   and remembers where its passes began. Laid out again at that layout, it
//   begins there again, so that it takes the same passes to the same layout.
void settle_layout(py::handle fig) {
    layout_warning_filter_first();
    LayingOut quiet;
    Layout start = subplot_params(fig);
    py::object restless = py::getattr(fig, RESTLESS_LAYOUT, py::none());
    if (!restless.is_none() && layout_of(vorm::getitem(restless, py::int_(1))) == start) {
        start = layout_of(vorm::getitem(restless, py::int_(0)));
        set_subplot_params(fig, start);
    }
    std::vector<Layout> passes;
    Layout before = start;
    double last_pixels = INFINITY;
    for (int pass = 0; pass < LAYOUT_PASSES_LIMIT; ++pass) {
        fig.attr("tight_layout")(py::arg("pad") = LAYOUT_PAD);
        const Layout after = subplot_params(fig);
        const Move m = moved(fig, before, after);
        const bool past_passes = pass >= LAYOUT_PASSES;
        if (m.fraction < LAYOUT_SETTLED || ((pass == 0 || past_passes) && m.pixels < 1)) {
            if (after != before) set_subplot_params(fig, before);
            return;
        }
        passes.push_back(after);
        if (past_passes && m.pixels >= last_pixels) break;
        last_pixels = m.pixels;
        before = after;
    }
    const Layout kept = least_outside(fig, passes);
    py::setattr(fig, RESTLESS_LAYOUT, py::make_tuple(layout_tuple(start), layout_tuple(kept)));
}

// ------------------------------------------------------------ legends within their plot
// A chart's legend of its series' labels (marked vorm::FIT_TO_PLOT) that
// reaches out of its axes across would squeeze the plot at every layout pass:
// its entries are broken into lines until it lies within the width that the
// plot has when laid out without it. The height the legend then needs comes
// from the plot, so that the legend lies over no data: a legend above the
// plot lies wholly above it, and the layout makes the plot lower; a legend
// inside the plot lies along its top (along its bottom where it was placed
// there), and the plot's scales leave that band free of data.

// Less than this (pixels) out of the plot is within it.
constexpr double PLOT_SLACK = 0.5;
// Rounds of breaking entries until the legend lies within its plot.
constexpr int FIT_ROUNDS = 8;
// Rounds of laying out, breaking and making room: each moves the plot less.
constexpr int ROOM_ROUNDS = 6;

// matplotlib's legend places by code (Legend.codes): best, the three
// places along the bottom, the three along the top, and upper center.
constexpr int LOC_BEST = 0;
constexpr int LOC_UPPER_CENTER = 9;
bool loc_at_bottom(int loc) { return loc == 3 || loc == 4 || loc == 8; }
bool loc_at_top(int loc) { return loc == 1 || loc == 2 || loc == 9; }

double box_edge(py::handle box, const char *edge) { return py::cast<double>(box.attr(edge)); }

// How far a box from x0 to x1 reaches out of `plot`, left and right, in pixels.
double past(py::handle plot, double x0, double x1) {
    return std::max(0.0, box_edge(plot, "x0") - x0) + std::max(0.0, x1 - box_edge(plot, "x1"));
}

// How far a legend reaches out of its axes, left and right, in pixels.
double past_plot(py::handle legend, py::handle renderer) {
    py::object box = legend.attr("get_window_extent")(renderer);
    return past(legend.attr("axes").attr("bbox"), box_edge(box, "x0"), box_edge(box, "x1"));
}

// The legend's place code, or -1 for a place given in coordinates.
int loc_code(py::handle legend) {
    py::object loc = legend.attr("_loc");
    return PyLong_Check(loc.ptr()) ? py::cast<int>(loc) : -1;
}

// How far a legend may reach out of its axes across, found from its size
// and the places it may take: the one place of a fixed legend; every place a
// legend placed "best" may take, where the most any reaches out is under the
// slack. Only where one reaches out further is the legend placed, which for
// "best" is a search over every point and bar of its plot: a legend whose
// labels fit costs no more for being checked.
double may_reach_past_plot(py::handle legend, py::handle renderer) {
    const int code = loc_code(legend);
    if (code < 0) return past_plot(legend, renderer);
    py::object size = legend.attr("_legend_box").attr("get_bbox")(renderer);
    const double width = box_edge(size, "width");
    py::object box = M["mpl"].attr("transforms").attr("Bbox").attr("from_bounds")(0, 0, width, box_edge(size, "height"));
    py::object anchor = legend.attr("get_bbox_to_anchor")();
    py::object plot = legend.attr("axes").attr("bbox");
    double most = 0;
    for (int c = code == LOC_BEST ? 1 : code; c <= (code == LOC_BEST ? 10 : code); ++c) {
        py::tuple xy = legend.attr("_get_anchored_bbox")(c, box, anchor, renderer);
        const double x = py::cast<double>(xy[0]);
        most = std::max(most, past(plot, x, x + width));
    }
    return code == LOC_BEST && most > PLOT_SLACK ? past_plot(legend, renderer) : most;
}

// Whether a marked legend of the figure's visible axes is wider than the picture.
bool legend_wider_than_picture(py::handle fig) {
    py::object renderer = vorm::renderer_of(fig);
    const double picture = box_edge(fig.attr("bbox"), "width");
    for (py::handle ax : fig.attr("axes")) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none() || vorm::fit_place(legend).empty()) continue;
        if (!vorm::truthy(ax.attr("get_visible")()) || !vorm::truthy(legend.attr("get_visible")())) continue;
        if (box_edge(legend.attr("_legend_box").attr("get_bbox")(renderer), "width") > picture) return true;
    }
    return false;
}

// A legend kept within its plot, its entries with their unbroken texts, and
// its place as it came.
struct FittedLegend {
    py::object legend;
    bool above = false;
    // above the plot, the room of a legend too tall for the picture at the
    // plot's width: the picture's width within the layout's pads
    bool across_picture = false;
    std::vector<std::pair<py::object, py::object>> entries;
    py::object loc, anchor;
    bool narrowed = false;
    // above the plot: how far above the plot its bottom stands, in pixels (None
    // until placed there)
    py::object anchor_reach = py::none();
};

// The marked legends of the figure's visible axes that may reach out of them across.
std::vector<FittedLegend> legends_past_plot(py::handle fig, py::handle renderer) {
    std::vector<FittedLegend> out;
    for (py::handle ax : fig.attr("axes")) {
        py::object legend = ax.attr("get_legend")();
        if (legend.is_none()) continue;
        const std::string place = vorm::fit_place(legend);
        if (place.empty()) continue;
        if (!vorm::truthy(ax.attr("get_visible")()) || !vorm::truthy(legend.attr("get_visible")())) continue;
        if (may_reach_past_plot(legend, renderer) <= PLOT_SLACK) continue;
        FittedLegend fitted;
        fitted.legend = legend;
        fitted.above = place == vorm::LEGEND_ABOVE;
        fitted.loc = legend.attr("_loc");
        fitted.anchor = legend.attr("_bbox_to_anchor");
        for (py::handle text : legend.attr("get_texts")())
            fitted.entries.emplace_back(py::reinterpret_borrow<py::object>(text), text.attr("get_text")());
        out.push_back(std::move(fitted));
    }
    return out;
}

// The legend's pad to its plot's edges, in pixels.
double border_pad(py::handle legend, py::handle renderer) {
    return py::cast<double>(legend.attr("borderaxespad")) *
           py::cast<double>(renderer.attr("points_to_pixels")(legend.attr("_fontsize")));
}

// How much wider the legend is than its room: its plot's width, less its pad
// at each side for a legend inside the plot.
double excess_width(const FittedLegend &fitted, py::handle renderer) {
    const double width = box_edge(fitted.legend.attr("get_window_extent")(renderer), "width");
    if (fitted.across_picture) return width - vorm::width_within_pads(fitted.legend.attr("figure"));
    double room = box_edge(fitted.legend.attr("axes").attr("bbox"), "width");
    if (!fitted.above) room -= 2 * border_pad(fitted.legend, renderer);
    return width - room;
}

// Each legend's entries broken, from their unbroken texts, until it lies
// within its room: the room of an entry is the widest entry's width less how
// far the legend reaches past its room (and a pixel). True when an entry's
// drawn text changed.
bool narrow_legends(std::vector<FittedLegend> &legends, py::handle renderer) {
    bool any = false;
    for (int round = 0; round < FIT_ROUNDS; ++round) {
        bool narrowed = false;
        for (FittedLegend &fitted : legends) {
            const double excess = excess_width(fitted, renderer);
            if (excess <= PLOT_SLACK) continue;
            std::vector<double> widths;
            for (const auto &entry : fitted.entries) widths.push_back(vorm::drawn_width(entry.first, renderer));
            const double room = *std::max_element(widths.begin(), widths.end()) - excess - 1;
            for (size_t k = 0; k < widths.size(); ++k) {
                if (widths[k] <= room) continue;
                if (!vorm::fit_text_width(fitted.entries[k].first, fitted.entries[k].second, room, renderer)) continue;
                fitted.narrowed = narrowed = any = true;
            }
        }
        if (!narrowed) break;
    }
    return any;
}

// A legend inside its plot at a fixed place along the plot's top (or its
// bottom, where it was placed along the bottom), anchored to the plot.
void place_inside(const FittedLegend &fitted) {
    const int code = loc_code(fitted.legend);
    fitted.legend.attr("set_bbox_to_anchor")(py::none());
    if (!loc_at_top(code) && !loc_at_bottom(code)) fitted.legend.attr("_loc") = py::int_(LOC_UPPER_CENTER);
}

// The axes drawn in the place of `ax` (its own and its twins).
std::vector<py::object> axes_in_place_of(py::handle fig, py::handle ax) {
    py::object position = ax.attr("get_position")().attr("bounds");
    std::vector<py::object> out;
    for (py::handle other : fig.attr("axes"))
        if (other.is(ax) ||
            (vorm::truthy(other.attr("get_visible")()) && vorm::eq(other.attr("get_position")().attr("bounds"), position)))
            out.push_back(py::reinterpret_borrow<py::object>(other));
    return out;
}

// How far the axes drawn in the legend's plot reach above it with their
// axis lines, ticks and labels (the x axes of twins along the top), in pixels.
double above_plot(const FittedLegend &fitted, py::handle fig, py::handle renderer) {
    py::object ax = fitted.legend.attr("axes");
    const double top = box_edge(ax.attr("bbox"), "y1");
    double reach = 0;
    for (const py::object &other : axes_in_place_of(fig, ax))
        for (const char *axis : {"xaxis", "yaxis"}) {
            py::object box = other.attr(axis).attr("get_tightbbox")(renderer);
            if (!box.is_none()) reach = std::max(reach, box_edge(box, "y1") - top);
        }
    return reach;
}

// A legend above its plot: its bottom its pad above the plot and what its
// axes draw above it, centred on the plot, or on the picture where it spreads
// across it. True when that moved it.
bool place_above(FittedLegend &fitted, py::handle fig, py::handle renderer) {
    const double reach = above_plot(fitted, fig, renderer);
    if (!fitted.anchor_reach.is_none() && std::fabs(py::cast<double>(fitted.anchor_reach) - reach) <= PLOT_SLACK)
        return false;
    fitted.anchor_reach = py::float_(reach);
    py::object transforms = M["mpl"].attr("transforms");
    py::object ax = fitted.legend.attr("axes");
    py::object across = fitted.across_picture ? transforms.attr("blended_transform_factory")(
                                                    fig.attr("transFigure"), ax.attr("transAxes"))
                                              : ax.attr("transAxes");
    py::object lift = transforms.attr("ScaledTranslation")(0, reach / py::cast<double>(fig.attr("dpi")),
                                                           fig.attr("dpi_scale_trans"));
    fitted.legend.attr("set_bbox_to_anchor")(py::make_tuple(0.5, 1.0), vorm::add(across, lift));
    fitted.legend.attr("set_loc")("lower center");
    return true;
}

// Whether a legend reaches out of its picture at the top.
bool out_at_top(const FittedLegend &fitted, py::handle renderer) {
    py::object box = fitted.legend.attr("get_window_extent")(renderer);
    return box_edge(box, "y1") > box_edge(fitted.legend.attr("figure").attr("bbox"), "height") + PLOT_SLACK;
}

// The legend at the place it came with (its anchor the very box it had:
// set_bbox_to_anchor would take a box as one in the plot's coordinates).
void place_as_it_came(const FittedLegend &fitted) {
    fitted.legend.attr("_bbox_to_anchor") = fitted.anchor;
    fitted.legend.attr("_loc") = fitted.loc;
}

// Room in the plot of a legend inside it: every axes drawn in the legend's
// plot (the legend's own and its twins) gets a scale on which its data
// (dataLim, as drawn) ends the legend's pad below the legend (above it, for a
// legend along the bottom); the other end of the scale stays. A legend as
// tall as the plot gets none. True when a scale changed.
bool make_room(const FittedLegend &fitted, py::handle fig, py::handle renderer) {
    py::object legend = fitted.legend;
    const bool top = !loc_at_bottom(loc_code(legend));
    py::object box = legend.attr("get_window_extent")(renderer);
    py::object plot = legend.attr("axes").attr("bbox");
    const double bottom = box_edge(plot, "y0"), height = box_edge(plot, "height");
    if (height <= 0) return false;
    const double pad = border_pad(legend, renderer);
    // the share of the plot's height, from its bottom, where the data must end
    const double edge = ((top ? box_edge(box, "y0") - pad : box_edge(box, "y1") + pad) - bottom) / height;
    if (edge <= 0 || edge >= 1) return false;
    bool changed = false;
    for (const py::object &ax : axes_in_place_of(fig, legend.attr("axes"))) {
        py::object data = ax.attr("dataLim");
        const double y0 = box_edge(data, "y0"), y1 = box_edge(data, "y1");
        if (!std::isfinite(y0) || !std::isfinite(y1) || y0 > y1) continue;
        py::tuple limits = ax.attr("get_ylim")();
        const double b = py::cast<double>(limits[0]), t = py::cast<double>(limits[1]);
        if (!(t != b) || !std::isfinite(b) || !std::isfinite(t)) continue;
        const double f0 = (y0 - b) / (t - b), f1 = (y1 - b) / (t - b);
        if (top) {
            // the value drawn highest at `edge`, the bottom of the scale kept
            const double e = f1 >= f0 ? y1 : y0;
            if (std::max(f0, f1) <= edge + 1e-9) continue;
            ax.attr("set_ylim")(b, b + (e - b) / edge);
        } else {
            // the value drawn lowest at `edge`, the top of the scale kept
            const double e = f1 >= f0 ? y0 : y1;
            if (std::min(f0, f1) >= edge - 1e-9) continue;
            ax.attr("set_ylim")((e - edge * t) / (1 - edge), t);
        }
        changed = true;
    }
    return changed;
}

// A legend placed to take its height from the plot, after a layout pass: one
// inside the plot broken again where the plot narrowed, and given its room;
// one above the plot that reaches out of the picture at the top broken afresh
// within the picture's width, and lifted over what its axes draw above the
// plot. True when anything changed.
bool place_again(FittedLegend &fitted, py::handle fig, py::handle renderer) {
    if (!fitted.above) {
        std::vector<FittedLegend> one{fitted};
        const bool narrowed = narrow_legends(one, renderer);
        return make_room(fitted, fig, renderer) || narrowed;
    }
    bool changed = false;
    if (!fitted.across_picture && out_at_top(fitted, renderer)) {
        fitted.across_picture = true;
        fitted.anchor_reach = py::none();
        for (const auto &entry : fitted.entries) entry.first.attr("set_text")(entry.second);
        std::vector<FittedLegend> one{fitted};
        narrow_legends(one, renderer);
        changed = true;
    }
    return place_above(fitted, fig, renderer) || changed;
}

// The figure put back at the layout it came with, with the record of a
// restless layout it came with (or none).
void lay_out_again(py::handle fig, const Layout &came_with, py::handle restless) {
    set_subplot_params(fig, came_with);
    if (!restless.is_none())
        py::setattr(fig, RESTLESS_LAYOUT, restless);
    else if (py::hasattr(fig, RESTLESS_LAYOUT))
        py::delattr(fig, RESTLESS_LAYOUT);
}

// After the layout has settled: marked legends that reach out of their plot
// are left out of a layout settled afresh, from where the first began, to find
// the plot's width without them; their entries are broken to lie within it
// (a legend inside the plot placed along its top or bottom first, within its
// pads). The figure is laid out again with them from that layout (where they
// lie within their plots at every pass: from a narrower plot, the first pass
// would make room for them beside it), a legend above the plot whose entries
// were broken lying wholly above it. Then each legend is placed again after
// every layout pass (place_again) until nothing changes. A figure whose
// legends lie within their plots is left as it is.
void keep_legends_within_plots(py::handle fig, const Layout &came_with, py::handle restless) {
    py::object renderer = vorm::renderer_of(fig);
    std::vector<FittedLegend> past = legends_past_plot(fig, renderer);
    if (past.empty()) return;
    std::vector<py::object> in_layout;
    for (const FittedLegend &fitted : past) in_layout.push_back(fitted.legend.attr("get_in_layout")());
    auto put_back = [&] {
        for (size_t i = 0; i < past.size(); ++i) past[i].legend.attr("set_in_layout")(in_layout[i]);
    };
    try {
        for (const FittedLegend &fitted : past) {
            fitted.legend.attr("set_in_layout")(false);
            if (!fitted.above) place_inside(fitted);
        }
        lay_out_again(fig, came_with, restless);
        settle_layout(fig);
        narrow_legends(past, renderer);
        for (const FittedLegend &fitted : past)
            if (fitted.above && !fitted.narrowed) place_as_it_came(fitted);
    } catch (py::error_already_set &) {
        put_back();
        throw;
    }
    put_back();
    std::vector<FittedLegend> placed;
    for (FittedLegend &fitted : past)
        if (!fitted.above || fitted.narrowed) placed.push_back(fitted);
    for (FittedLegend &fitted : placed)
        if (fitted.above) place_above(fitted, fig, renderer);
    if (py::hasattr(fig, RESTLESS_LAYOUT)) py::delattr(fig, RESTLESS_LAYOUT);
    settle_layout(fig);
    for (int round = 0; round < ROOM_ROUNDS && !placed.empty(); ++round) {
        bool changed = false;
        for (FittedLegend &fitted : placed) changed = place_again(fitted, fig, renderer) || changed;
        if (!changed) break;
        settle_layout(fig);
    }
}

// ------------------------------------------------------------ legends drawn last
// A legend inside its plot (marked vorm::LEGEND_INSIDE) lies on the ground of
// its texts over what is drawn under it; a twin of its axes (a right-hand
// axis) is drawn after it, its lines and bars over the legend. For the
// picture such a legend is drawn by the twin drawn last (as its legend, in
// its place), and given back to its own axes afterwards: the legend is still
// the one of its own axes, placed over their data.

// The axes that draw in the place of `ax` last: matplotlib draws a figure's
// axes by zorder, then in the order they were added.
py::object drawn_last_in_place_of(py::handle fig, py::handle ax) {
    py::object position = ax.attr("get_position")().attr("bounds");
    py::object last = py::reinterpret_borrow<py::object>(ax);
    double last_z = -INFINITY;
    for (py::handle other : fig.attr("axes")) {
        if (!other.is(ax)) {
            if (!vorm::truthy(other.attr("get_visible")())) continue;
            if (!vorm::eq(other.attr("get_position")().attr("bounds"), position)) continue;
        }
        const double z = py::cast<double>(other.attr("get_zorder")());
        if (z >= last_z) {
            last = py::reinterpret_borrow<py::object>(other);
            last_z = z;
        }
    }
    return last;
}

// Runs `draw` with each legend inside its plot held by the twin of its axes
// drawn last; every legend is back with its own axes afterwards, also where
// `draw` fails.
template <class F>
void drawing_legends_last(py::handle fig, F &&draw) {
    std::vector<std::pair<py::object, py::object>> moved;  // (own axes, twin drawn last)
    auto give_back = [&] {
        for (const auto &m : moved) {
            m.first.attr("legend_") = m.second.attr("legend_");
            m.second.attr("legend_") = py::none();
        }
    };
    try {
        std::vector<std::pair<py::object, py::object>> to_move;
        for (py::handle ax : fig.attr("axes")) {
            py::object legend = ax.attr("get_legend")();
            if (legend.is_none() || vorm::fit_place(legend) != vorm::LEGEND_INSIDE) continue;
            py::object last = drawn_last_in_place_of(fig, ax);
            if (!last.is(ax) && last.attr("get_legend")().is_none())
                to_move.emplace_back(py::reinterpret_borrow<py::object>(ax), last);
        }
        for (const auto &m : to_move) {
            if (!m.second.attr("get_legend")().is_none()) continue;  // one legend to an axes
            m.second.attr("legend_") = m.first.attr("legend_");
            m.first.attr("legend_") = py::none();
            moved.push_back(m);
        }
        draw();
    } catch (py::error_already_set &) {
        give_back();
        throw;
    }
    give_back();
}

// The picture of `fig` as it is now: settled tight layout, PNG at 300 dpi,
// Base64 text. One render: pyplot's savefig redraws the figure at its own dpi
// after saving (to put back what saving changed, and the stale flag); a draw
// without rendering does the same here without drawing a pixel, and leaves
// the figure's texts on a renderer of its own dpi instead of the large one of
// the save.
py::object encode_picture(py::handle fig) {
    const Layout came_with = subplot_params(fig);
    py::object restless = py::getattr(fig, RESTLESS_LAYOUT, py::none());
    // a legend wider than the picture reaches out of its plot at any layout:
    // the layout with it is not settled only to be laid out afresh
    if (!legend_wider_than_picture(fig)) settle_layout(fig);
    keep_legends_within_plots(fig, came_with, restless);
    py::object buffer = M["io"].attr("BytesIO")();
    drawing_legends_last(fig, [&] {
        fig.attr("savefig")(buffer, py::arg("format") = "png", py::arg("dpi") = PICTURE_DPI);
        fig.attr("draw_without_rendering")();
    });
    return M["base64"].attr("b64encode")(buffer.attr("getvalue")()).attr("decode")("utf-8");
}

// The export of pyplot's current figure, laid out and encoded afresh on every
// call: no check short of drawing it proves a figure unchanged.
py::object current_figure_base64(vorm::Args &) {
    py::object text;
    vorm::with(M["_lock"], [&] { text = encode_picture(M["plt"].attr("gcf")()); });
    return text;
}

// The locks of pyparsing's cached properties: before Python 3.12 a
// `functools.cached_property` holds a lock of its own while it computes a
// value, such as a Regex's compiled pattern when mathtext's grammar is built
// or first tried. Found once, at import: a walk over pyparsing's classes in a
// forked child would touch (and copy) a page for each object it passes.
py::tuple pyparsing_property_locks() {
    py::list locks;
    py::object cached_property = M["functools"].attr("cached_property");
    for (auto item : py::reinterpret_borrow<py::dict>(M["pyparsing"].attr("__dict__"))) {
        if (!PyType_Check(item.second.ptr())) continue;
        for (py::handle attr : item.second.attr("__dict__").attr("values")())
            if (py::isinstance(attr, cached_property) && py::hasattr(attr, "lock")) locks.append(attr.attr("lock"));
    }
    return py::tuple(locks);
}

// The locks a drawing takes, one each for the whole process: the chart base's
// lock, matplotlib's figure drawing lock (held during a figure's draw),
// pyparsing's packrat cache lock (held while mathtext is parsed) and the locks
// of pyparsing's cached properties.
py::list drawing_locks() {
    py::list locks;
    locks.append(M["_lock"]);
    locks.append(M["mpl"].attr("figure").attr("Figure").attr("_render_lock"));
    locks.append(M["pyparsing"].attr("ParserElement").attr("packrat_cache_lock"));
    for (py::handle lock : M["_pyparsing_property_locks"]) locks.append(lock);
    return locks;
}

// mathtext parses in progress, counted around the `parse` of matplotlib's
// mathtext parser.
struct MathtextParse {};
using MathtextParses = vorm::InProgress<MathtextParse>;

// Parser.parse(self, *args, **kwargs), matplotlib's own, counted while it runs.
py::object counted_mathtext_parse(vorm::Args &a) {
    return MathtextParses::call(M["_mathtext_parse"], vorm::add(py::make_tuple(a[0]), a[1]), a[2]);
}

void count_mathtext_parses() {
    py::object parser = M["mpl"].attr("_mathtext").attr("Parser");
    M.set("_mathtext_parse", parser.attr("parse"));
    parser.attr("parse") =
        vorm::make_function(M.name(), "Parser.parse", {"self", "*args", "**kwargs"},
                            "matplotlib's mathtext parse, counted as in progress while it runs (a process forked "
                            "meanwhile gives its child a parser of its own).",
                            counted_mathtext_parse, M.dict());
}

// Fork handler of the child: only the forking thread lives on there, so a
// lock held by any other thread, drawing or not, would never be released.
// Each is made free again, the same object, unless the forking thread holds
// it itself (its own blocks release it). A figure another thread was drawing
// stays as that thread left it; the child's charts draw figures of their own.
// mathtext's parser, one for the whole process, keeps the state of a parse
// another thread had not finished (its sub- or superscript flag is cleared
// only at the end of a parse), which no lock shows: when another thread was
// inside a parse, the child gets a fresh parser, built in a few milliseconds;
// otherwise it keeps the one it has. Parses of the forking thread go on in
// the child, on the parser they began with.
py::object drawing_locks_after_fork_in_child(vorm::Args &) {
    for (py::handle lock : drawing_locks())
        if (!vorm::truthy(lock.attr("_is_owned")())) lock.attr("_at_fork_reinit")();
    const bool parse_of_another_thread = MathtextParses::in_other_threads();
    MathtextParses::after_fork_in_child();
    if (parse_of_another_thread)
        M["mpl"].attr("mathtext").attr("MathTextParser").attr("_parser") = M["mpl"].attr("_mathtext").attr("Parser")();
    return py::none();
}

// What the first chart of a process would do once, done at import instead:
// a process forked while another thread did it would inherit that thread's
// module lock or cached property's lock held, and hang on its first chart.
// pandas' own modules are private names: one it no longer has is imported by
// nothing, and skipped.
void first_use_at_import() {
    M.import("matplotlib.backends.backend_agg");  // pyplot's Agg backend and the PNG canvas
    for (const char *private_module : {"pandas.plotting._matplotlib",  // the plotting backend, on the first plot
                                       "pandas.io.formats.string"}) {  // a frame's first print (DIGEST's summary)
        try {
            py::module_::import(private_module);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        }
    }
    M.import("numpy.rec");                        // on pandas' first isna
    M.import("PIL.Image").attr("preinit")();      // the image plugins of the first PNG save
    M.import("vorm_data_api._mychart.lunar");     // the lunar table's module (the table is built on first use)
    // mathtext's parser, built and its grammar readied by a first parse
    M["mpl"].attr("mathtext").attr("MathTextParser")("path").attr("parse")("$x_1^2$");
}

// Runs `body`, a chart's drawing. When it fails, the pyplot figures opened
// since it began are closed, those open before stay open, and the error
// passes on unchanged.
template <class F>
void closing_own_figures_on_error(F &&body) {
    py::object figures = M["Gcf"];
    py::list before = figures.attr("get_all_fig_managers")();
    try {
        body();
    } catch (py::error_already_set &e) {
        vorm::handling(e, [&] {
            for (py::handle manager : figures.attr("get_all_fig_managers")())
                if (!vorm::contains(before, manager)) M["plt"].attr("close")(manager.attr("canvas").attr("figure"));
        });
        throw;
    }
}

void make_zmpl() {
    vorm::ClassBuilder c(M, "ZMPL", {},
                         "Drawing base: keeps `element` shared with the chart and draws it with matplotlib; "
                         "`plot` runs the hooks in order.");
    c.attr("_lock", M["_lock"]);
    c.attr("_current_ax1", py::none());
    c.attr("_current_ax2", py::none());
    c.attr("base64_str", py::none());

    c.method("__init__", {"self", "element"}, "Keep `element` and take a fresh copy of the palette.",
             [](vorm::Args &a) -> py::object {
                 a[0].attr("element") = a[1];
                 a[0].attr("chart_color") = palette();
                 return py::none();
             });

    c.method("plot", {"self"},
             "Draw the chart: _plot, _mark_lone_points, _set_legend_position, _set_title, _set_general, "
             "_set_xtick, _set_hline_area, then _save_base64.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 vorm::with(self.attr("_lock"), [&] {
                     self.attr("_plot")();
                     self.attr("_mark_lone_points")();
                     self.attr("_set_legend_position")();
                     self.attr("_set_title")();
                     self.attr("_set_general")();
                     self.attr("_set_xtick")();
                     self.attr("_set_hline_area")(self.attr("_current_ax1"));
                     self.attr("_save_base64")();
                 });
                 return py::none();
             });

    c.method("_plot", {"self"}, "Draw `element.data` as lines on a new figure and keep its axes.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::dict kw;
                 kw["color"] = self.attr("chart_color");
                 py::object ax = self.attr("element").attr("data").attr("plot")(**kw);
                 self.attr("_current_ax1") = ax;
                 return py::none();
             });

    c.method("_mark_lone_points", {"self", "ax: mpl.axes.Axes = None"},
             "Give each line of the figure (of `ax`, or of the main axes) whose only finite point is one "
             "observation the marker \"_\" in its colour, so that the point shows.",
             [](vorm::Args &a) -> py::object {
                 py::object ax = vorm::axes_or_current(a[0], a[1]);
                 py::object fig = ax.is_none() ? M["plt"].attr("gcf")() : ax.attr("figure");
                 vorm::mark_lone_points(fig);
                 return py::none();
             });

    c.method("_set_legend_position", {"self", "ax: mpl.axes.Axes = None"},
             "Show the legend of the axes, without frame, in the legend font size, each text on the plot's "
             "colour; in the picture an entry that would reach out of the plot is broken into lines and the "
             "legend given a band of the plot free of data.",
             [](vorm::Args &a) -> py::object {
                 py::object ax = vorm::axes_or_current(a[0], a[1]);
                 py::tuple hl = ax.attr("get_legend_handles_labels")();
                 if (vorm::len(hl[0]) == 0) return py::none();
                 py::dict kw;
                 kw["loc"] = py::str("best");
                 kw["frameon"] = py::bool_(false);
                 kw["fontsize"] = a[0].attr("element").attr("config")["font_size_legend"];
                 vorm::fit_to_plot(ax.attr("legend")(**kw));
                 return py::none();
             });

    c.method("_set_title", {"self", "ax: mpl.axes.Axes = None", "y: float = None"},
             "Draw `element.title` over the figure at height `y`, broken into lines where it is wider than the "
             "picture within the layout's pads; nothing without a title.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::object title = self.attr("element").attr("title");
                 if (title.is_none() || !vorm::truthy(title)) return py::none();
                 py::object ax = vorm::axes_or_current(self, a[1]);
                 py::object fig = ax.is_none() ? M["plt"].attr("gcf")() : ax.attr("figure");
                 py::dict kw;
                 if (!a[2].is_none()) kw["y"] = a[2];
                 vorm::fit_title(fig, fig.attr("suptitle")(title, **kw));
                 return py::none();
             });

    c.method("_set_general", {"self", "ax: mpl.axes.Axes = None"},
             "Apply the margins of `element.config` and write the data-source note.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::object ax = vorm::axes_or_current(self, a[1]);
                 py::object config = self.attr("element").attr("config");
                 py::dict kw;
                 for (const char *k : {"left", "right", "top", "bottom"}) kw[k] = vorm::getitem(config, py::str(k));
                 M["plt"].attr("subplots_adjust")(**kw);
                 self.attr("_set_datasource")(ax);
                 return py::none();
             });

    c.method("_set_xtick", {"self", "ax: mpl.axes.Axes = None", "rotation: int = None"},
             "Label the x positions 0..n-1 with `element.index`, thinned for long lists; "
             "nothing under the option skip_set_xtick.",
             [](vorm::Args &a) -> py::object {
                 vorm::check_int(a[2], "rotation", true);
                 py::object self = a[0];
                 py::object cut = vorm::xtick_cut(self.attr("element"), M["strategy_xtick_label_cut"]);
                 if (cut.is_none()) return py::none();
                 py::tuple pair = cut;
                 py::object ax = vorm::axes_or_current(self, a[1]);
                 ax.attr("set_xticks")(pair[0]);
                 py::dict kw;
                 if (!a[2].is_none()) {
                     kw["rotation"] = a[2];
                 } else if (vorm::len(pair[1]) > XTICK_UPRIGHT_MAX) {
                     // Many labels side by side overlap: slant them.
                     kw["rotation"] = 30;
                     kw["ha"] = "right";
                 }
                 ax.attr("set_xticklabels")(pair[1], **kw);
                 return py::none();
             });

    c.method("_set_datasource", {"self", "ax: mpl.axes.Axes = None"},
             "Write the data sources of the chart's series under the plot.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::object series = self.attr("element").attr("serie_lst");
                 py::list sources;
                 if (!series.is_none()) {
                     for (auto s : series) {
                         py::object src = py::getattr(s, "data_source", py::none());
                         if (src.is_none() || !vorm::truthy(src)) continue;
                         py::str text = vorm::str(src);
                         if (!vorm::contains(sources, text)) sources.append(text);
                     }
                 }
                 if (vorm::len(sources) == 0) return py::none();
                 py::object ax = vorm::axes_or_current(self, a[1]);
                 py::object note = vorm::add(py::str("数据来源："), py::str("，").attr("join")(sources));
                 py::dict kw;
                 kw["loc"] = py::str("left");
                 kw["fontsize"] = py::int_(8);
                 ax.attr("set_xlabel")(note, **kw);
                 return py::none();
             });

    c.method("_set_hline_area", {"self", "ax: mpl.axes.Axes = None"},
             "Reference lines and areas asked for by the chart options; no option asks for one yet.",
             [](vorm::Args &) -> py::object { return py::none(); });

    c.method("_save_base64", {"self"},
             "Keep the chart's figure (that of `_current_ax1`, else the current one) as `figure` and its "
             "picture as `base64_str`, Base64 PNG text (300 dpi, tight layout), and return the text; "
             "the figure stays open.",
             [](vorm::Args &a) -> py::object {
                 py::object self = a[0];
                 py::object text;
                 vorm::with(self.attr("_lock"), [&] {
                     py::object ax = self.attr("_current_ax1");
                     py::object fig = ax.is_none() ? M["plt"].attr("gcf")() : ax.attr("figure").attr("figure");
                     text = encode_picture(fig);
                     self.attr("figure") = fig;
                 });
                 self.attr("base64_str") = text;
                 return text;
             });

    c.make();
}

void make_zechart() {
    vorm::ClassBuilder c(M, "ZECHART", {},
                         "Drawing base for charts rendered outside matplotlib: keeps `element`; draws nothing itself.");
    c.method("__init__", {"self", "element"}, "Keep `element`.", [](vorm::Args &a) -> py::object {
        a[0].attr("element") = a[1];
        return py::none();
    });
    c.method("plot", {"self"}, "Nothing to draw here.", [](vorm::Args &) -> py::object { return py::none(); });
    c.make();
}

// The chart's own copy of a series: a shallow copy of the series object
// holding a copy of its table, of the columns `date` and `value` where the
// table has both (further columns are not drawn). The kinds' data steps
// write into the copy (new column labels, converted dates), and the drawing
// steps read what they wrote there; the caller's series and table stay as
// they are. What holds no pandas frame as `df` is kept as it is.
py::object own_copy(py::handle serie) {
    py::object df = py::getattr(serie, "df", py::none());
    if (!vorm::isinstance(df, py::module_::import("pandas").attr("DataFrame")))
        return py::reinterpret_borrow<py::object>(serie);
    py::list drawn;
    drawn.append(py::str("date"));
    drawn.append(py::str("value"));
    py::object columns = df.attr("columns").attr("tolist")();
    if (!vorm::eq(columns, drawn) && vorm::contains(columns, drawn[0]) && vorm::contains(columns, drawn[1]))
        df = vorm::getitem(df, drawn);
    py::object copy = py::module_::import("copy").attr("copy")(serie);
    copy.attr("df") = df.attr("copy")();
    return copy;
}

void make_chart() {
    vorm::ClassBuilder c(M, "Chart", {},
                         "Data base of the chart kinds: keeps the series and the `element` shared with the "
                         "drawing class, runs `prepare_data` once, then draws with `zmpl_class(element)`.");
    c.attr("name", py::none());
    c.attr("desc", py::none());
    c.attr("num", py::none());
    c.attr("chart_type", py::str("line"));
    c.attr("is_season", py::bool_(false));
    c.attr("zmpl_class", M["ZMPL"]);
    c.attr("data", py::none());

    c.method("__init__",
             {"self", "grammar=''", "type_name=None", "serie_lst=None", "param=None", "var=None"},
             "Build the chart: series list, shared element, data step, drawing; series without a value to "
             "draw raise Exception naming them.",
             [](vorm::Args &a) -> py::object {
                 vorm::check_str(a[1], "grammar", true);
                 vorm::check_str(a[2], "type_name", true);
                 vorm::check_dict(a[4], "param", true);
                 vorm::check_dict(a[5], "var", true);
                 py::object self = a[0];
                 py::list series;
                 if (py::isinstance<py::list>(a[3]))
                     series = vorm::checked(PySequence_List(a[3].ptr()));
                 else if (!a[3].is_none())
                     series.append(a[3]);
                 for (size_t i = 0; i < series.size(); ++i) series[i] = own_copy(series[i]);
                 py::object param = a[4].is_none() ? py::object(py::dict()) : a[4];
                 py::object title = has_option(param, "title") ? vorm::getitem(param, py::str("title")) : py::none();

                 self.attr("grammar") = a[1];
                 self.attr("type_name") = a[2];
                 self.attr("param") = param;
                 self.attr("var") = a[5];
                 self.attr("_data_series") = series;

                 py::dict fields;
                 fields["param"] = param;
                 fields["config"] = default_config();
                 fields["title"] = title;
                 fields["serie_lst"] = series;
                 fields["info"] = py::list();
                 fields["index"] = py::none();
                 fields["data"] = py::none();
                 self.attr("element") = M["types"].attr("SimpleNamespace")(**fields);

                 // A chart whose series hold no value to draw says so before its data step.
                 vorm::no_value::check_something_to_draw(self);
                 self.attr("prepare_data")();
                 // The drawing holds the lock from its first figure to its picture;
                 // a failed drawing closes the figures it opened.
                 vorm::with(M["_lock"], [&] {
                     closing_own_figures_on_error([&] {
                         py::object zmpl = self.attr("zmpl_class")(self.attr("element"));
                         self.attr("zmpl") = zmpl;
                         zmpl.attr("plot")();
                     });
                 });
                 return py::none();
             });

    c.property(
        "info", [](vorm::Args &a) -> py::object { return a[0].attr("element").attr("info"); },
        [](vorm::Args &a) -> py::object {
            a[0].attr("element").attr("info") = a[1];
            return py::none();
        },
        "The series' metadata mappings: the list `element.info` holds now.");

    c.method("prepare_data", {"self"},
             "Data step of a kind: fill `element.info`, `element.index` and `element.data`.",
             [](vorm::Args &) -> py::object { return py::none(); });

    c.make();
}

}  // namespace

VORM_MODULE(base, m) {
    M.bind(m);
    m.doc() = "Chart base: data class, drawing class and drawing pipeline of the chart kinds.";

    M.import("os");
    M.import("sys");
    M.import("io");
    M.import("base64");
    M.import("types");
    M.import("threading");
    M.import("matplotlib");
    configure_pictures();
    M.import("matplotlib", "mpl");
    M.import("matplotlib.pyplot", "plt");
    M.from_import("matplotlib._pylab_helpers", {"Gcf"});
    M.import("matplotlib.mathtext");
    M.import("matplotlib._mathtext");
    M.import("pyparsing");
    M.import("functools");
    M.import("warnings");
    configure_fonts();
    M.from_import("vorm_data_api._mychart.util", {"strategy_xtick_label_cut"});

    make_layout_warning_filter();

    // Held around shared pyplot work; re-entrant, so a step may take it inside `plot`.
    M.set("_lock", M["threading"].attr("RLock")());
    M.def("_drawing_locks_after_fork_in_child", {},
          "Free the drawing locks in a forked child, those the forking thread holds excepted, and give it a "
          "mathtext parser of its own when another thread was inside a mathtext parse.",
          drawing_locks_after_fork_in_child);
    M.set("_pyparsing_property_locks", pyparsing_property_locks());
    count_mathtext_parses();
    first_use_at_import();
    if (py::hasattr(M["os"], "register_at_fork"))
        M["os"].attr("register_at_fork")(py::arg("after_in_child") = M["_drawing_locks_after_fork_in_child"]);
    M.def("_current_figure_base64", {}, "Base64 PNG text of pyplot's current figure (300 dpi, tight layout).",
          current_figure_base64);

    make_config();
    make_zmpl();
    make_zechart();
    make_chart();

    // `chart_color` of the module: a fresh palette at every access.
    M.def("__getattr__", {"name"}, "Module attributes computed on access.", [](vorm::Args &a) -> py::object {
        if (vorm::eq(a[0], py::str("chart_color"))) return palette();
        vorm::raise(PyExc_AttributeError,
                    "module '" + M.name() + "' has no attribute " + vorm::to_string(vorm::repr(a[0])));
    });
}
