/*
 * Offers two ways of taking values by window: picking chosen cells out of windows that already
 * exist, and cutting windows from a table whose rows are split into groups. `pick_window_cells`
 * makes a single kernel pass over float64 data. `grouped_windows` works in two steps, a plan that
 * counts the windows and finds their last rows, then a gather that fills an array of the planned
 * size. Kernel range and argument exceptions are turned into IndexError and ValueError.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <span>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/window/window_cells.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;

using Windows = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array pick_window_cells(const Windows& windows, const std::vector<std::int64_t>& rows,
                            const std::vector<std::int64_t>& cols) {
    if (windows.ndim() != 3) throw py::value_error("expected windows of shape (W, L, F)");
    const std::int64_t W = windows.shape(0), L = windows.shape(1), F = windows.shape(2);
    // The width is the number of requested rows, one output cell per (rows[k], cols[k]) pair: 2
    // pairs over 5 windows give shape (5, 2).
    py::array_t<double> out(std::vector<py::ssize_t>{W, static_cast<py::ssize_t>(rows.size())});
    const double* src = windows.data();
    double* dst = out.mutable_data();
    // Checking the cells is left to the kernel; if it throws, `out` is dropped and the caller gets
    // the exception instead of a partly filled array.
    try {
        py::gil_scoped_release release;
        window::pick_cells(src, W, L, F, rows, cols, dst);
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return out;
}

py::tuple grouped_windows(const py::array& X, const std::vector<std::int64_t>& order,
                          const std::vector<std::int64_t>& offsets, const std::vector<std::int64_t>& columns,
                          std::int64_t lookback) {
    if (X.ndim() != 2) throw py::value_error("expected a two-dimensional table");
    // The gather copies elements as bytes, which would not count the references held in an object
    // table.
    if (X.dtype().kind() == 'O') throw py::type_error("object tables must be converted to numbers first");
    const window::TableView table{static_cast<const std::byte*>(X.data()), X.shape(0), X.shape(1),
                                  X.strides(0), X.strides(1), static_cast<std::size_t>(X.itemsize())};
    window::GroupedWindows plan;
    try {
        // Groups of 5 and 2 rows have offsets 0, 5, 7. With lookback 3 the first gives ends 3, 4
        // and 5, the second is too short, so 3 windows result and their last rows are order[2],
        // order[3] and order[4].
        plan = window::plan_grouped_windows(table, order, offsets, columns, lookback);
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    py::array out(X.dtype(), std::vector<py::ssize_t>{plan.count, lookback, static_cast<py::ssize_t>(columns.size())});
    auto* dst = static_cast<std::byte*>(out.mutable_data());
    {
        py::gil_scoped_release release;
        // These must be the same arguments the plan was made from, since `dst` has room for
        // exactly `plan.count` windows. The index vectors are C++ copies, so Python code cannot
        // change them between the two calls.
        window::gather_grouped_windows(table, order, offsets, columns, lookback, dst);
    }
    // This constructor copies the vector, so the returned array does not depend on `plan`.
    py::array_t<std::int64_t> last(static_cast<py::ssize_t>(plan.last_rows.size()), plan.last_rows.data());
    return py::make_tuple(std::move(out), std::move(last));
}

}  // namespace

DIVEVI_BIND(window, "Window gathering kernels.") {
    m.def("pick_window_cells", &pick_window_cells, py::arg("windows"), py::arg("rows"), py::arg("cols"),
          R"doc(One float64 row per window from chosen cells: out[w, k] = windows[w, rows[k], cols[k]].

`windows` has shape (W, L, F) and is read as float64. A cell outside the window raises IndexError.)doc");
    m.def("grouped_windows", &grouped_windows, py::arg("X"), py::arg("order"), py::arg("offsets"),
          py::arg("columns"), py::arg("lookback"),
          R"doc(Windows of `lookback` consecutive rows that stay inside one group of a table.

`order` lists the table's rows group by group and `offsets` (G+1 entries) delimits the groups in
`order`. For each group of m rows and each end i = lookback .. m, one window holds the group's
rows i-lookback .. i-1 of `columns`. Returns (windows (N, lookback, len(columns)) in the table's
element type, the table row of each window's last row).)doc");
}
