// Chart kind empty: a blank picture bearing one large, faint, tilted text.
#include <vorm/chartkind.hpp>
#include <vorm/vorm.hpp>

namespace py = pybind11;

namespace {

// Module handle for this file; `plot` looks up `plt` through it at call time, so the binding and
// the `from_import` of `plt` below must have run before any chart is drawn.
vorm::Module M;

py::object plot(vorm::Args &a) {
    py::object self = a[0];
    // The lock is held for the whole drawing, from closing the open figures to saving the picture.
    vorm::with(self.attr("_lock"), [&] {
        py::object plt = M["plt"];
        // Closing every figure first makes `subplots` start a fresh figure rather than draw on one
        // left open by an earlier chart.
        plt.attr("close")("all");
        // `subplots()` returns (figure, axes); index 1 keeps the axes.
        py::object ax = plt.attr("subplots")()[py::int_(1)];
        ax.attr("plot")();
        ax.attr("axis")("off");
        py::object param = self.attr("element").attr("param");
        py::str key("background_str");
        py::object text = py::str("T O D O");
        // `truthy` is tested first, so `contains` is never called on a None or empty param; either
        // case keeps the default text.
        if (vorm::truthy(param) && vorm::contains(param, key)) text = vorm::getitem(param, key);
        // With `transAxes`, (0.5, 0.5) is the centre of the axes whatever the data limits; centre
        // alignment puts the middle of the text there.
        ax.attr("text")(0.5, 0.5, text, py::arg("transform") = ax.attr("transAxes"), py::arg("fontsize") = 50,
                        py::arg("color") = "gray", py::arg("alpha") = 0.1, py::arg("ha") = "center",
                        py::arg("va") = "center", py::arg("rotation") = 30);
        self.attr("_save_base64")();
    });
    return py::none();
}

// Returns None without touching `element.data`.
py::object prepare_data(vorm::Args &) { return py::none(); }

}  // namespace

VORM_MODULE(empty, m) {
    M.bind(m);
    m.doc() = "空白图片: a blank picture with a faint background text.";
    M.from_import("vorm_data_api.util", {"Tool"});
    M.from_import("vorm_data_api._mychart.base", {"Chart", "ZMPL", "mpl", "plt"});

    vorm::ClassBuilder z(M, "ZmplEmpty", {M["ZMPL"]}, "Drawing of the blank picture.");
    z.method("plot", {"self"},
             "Close every open figure, draw a blank axes-less figure with the option background_str "
             "(default \"T O D O\") faint in its middle, and keep the picture, all under the lock.",
             plot);
    py::object zmpl = z.make();

    vorm::ClassBuilder c(M, "ChartEmpty", {M["Chart"]}, "空白图片");
    vorm::kind_attributes(c, "empty", "空白图片", "0", zmpl);
    c.method("prepare_data", {"self"}, "Nothing to prepare: the picture takes no series.", prepare_data);
    c.make();
}
