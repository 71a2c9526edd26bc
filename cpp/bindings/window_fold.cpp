/*
 * Averages the overlapping copies in a table of lagged windows back into a series table.
 * `fold_mean` is told the series length and order and lets a NaN copy spoil its cell, while
 * `fold_mean_present` derives the length from the table and skips NaN copies. Both wrap the NumPy
 * data in a `fold::Table`, settle the output size while holding the GIL and run the kernel without
 * it.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/window/fold_back.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::window;

using Windows = py::array_t<double, py::array::c_style | py::array::forcecast>;

fold::Table table_of(const Windows& windows) {
    if (windows.ndim() != 2) throw py::index_error("expected a two-dimensional window table");
    // The table borrows the array's memory, so `windows` must stay alive for as long as it is
    // used.
    return fold::Table{windows.data(), windows.shape(0), windows.shape(1)};
}

py::array_t<double> fold_mean(const Windows& windows, std::int64_t series_rows, std::int64_t columns,
                              std::int64_t order) {
    const fold::Table table = table_of(windows);
    if (series_rows < 0 || columns < 1 || order < 1)
        throw py::value_error("fold_mean needs series_rows >= 0, columns >= 1 and order >= 1");
    // Dividing the width avoids the overflow that order * columns could have. Width 6 with 2
    // columns allows an order up to 3; a smaller order is accepted as well. The check above keeps
    // the divisor from being 0.
    if (order > table.width / columns)
        throw py::value_error("fold_mean: order * columns exceeds the width of the window table");
    // A series of 10 rows and order 3 needs 10 - 3 + 1 = 8 windows. Spare window rows are allowed,
    // and a series shorter than the order needs none.
    if (series_rows - order + 1 > table.rows)
        throw py::index_error("fold_mean: the window table has fewer rows than the series needs");
    py::array_t<double> out(std::vector<py::ssize_t>{series_rows, columns});
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        fold::fold_mean(table, series_rows, columns, order, dst);
    }
    return out;
}

py::array_t<double> fold_mean_present(const Windows& windows, std::int64_t columns) {
    const fold::Table table = table_of(windows);
    std::int64_t rows = 0;
    try {
        // The size comes from the table itself: 4 windows of width 6 with 2 columns span 3 rows
        // each, giving 4 - 1 + 3 = 6 series rows. This call also validates `columns`, so it must
        // precede the allocation and the fold.
        rows = fold::present_rows(table, columns);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    py::array_t<double> out(std::vector<py::ssize_t>{rows, columns});
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        fold::fold_mean_present(table, columns, dst);
    }
    return out;
}

}  // namespace

DIVEVI_BIND(window, "Window gathering kernels.") {
    m.def("fold_mean", &fold_mean, py::arg("windows"), py::arg("series_rows"), py::arg("columns"),
          py::arg("order"),
          R"doc(Series table (series_rows x columns) from a table of lagged windows.

Window w holds series rows w .. w + order - 1, cell (w, k * columns + c) being series cell
(w + k, c); windows 0 .. series_rows - order are read. Each cell is the plain mean of its
copies (NaN when one copy is NaN, or when no window holds the row). The table is read as
float64. Raises IndexError when it has fewer rows than the series needs.)doc");
    m.def("fold_mean_present", &fold_mean_present, py::arg("windows"), py::arg("columns"),
          R"doc(Series table from every row of a window table, ignoring NaN copies.

Row j of the table holds series rows j .. j + width / columns - 1; the result has
rows - 1 + width / columns rows. A cell whose copies are all NaN is NaN. Raises ValueError
when the width is not a multiple of `columns` or the table has no rows.)doc");
}
