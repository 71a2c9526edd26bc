/*
 * Cuts a two-dimensional table into lookback windows with their forecasting targets and optional
 * look-ahead rows. `forecasting_windows` builds a `WindowSpec`, has it resolved against the column
 * count, derives the output shapes from it and allocates the arrays, and then gathers the elements
 * as raw bytes without the GIL. Working on bytes lets one path serve different element types, with
 * results in the table's own type unless there is no window.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/window/forecasting_windows.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;

py::array empty_float() { return py::array_t<double>(std::vector<py::ssize_t>{0}); }

// Contents are uninitialised, so the caller must have the whole array filled before returning it.
py::array new_array(const py::dtype& dtype, const std::vector<std::int64_t>& shape) {
    return py::array(dtype, std::vector<py::ssize_t>(shape.begin(), shape.end()));
}

py::tuple forecasting_windows(const py::array& X, std::vector<std::int64_t> feature_columns,
                              std::vector<std::int64_t> target_columns,
                              std::vector<std::int64_t> look_ahead_columns, std::int64_t lookback,
                              std::int64_t pred_win, std::int64_t skip) {
    if (X.ndim() != 2) throw py::value_error("expected a two-dimensional table");
    // Object elements are pointers to Python objects; copying their bytes without the GIL would
    // duplicate references without counting them.
    if (X.dtype().kind() == 'O') throw py::type_error("object tables must be converted to numbers first");

    window::WindowSpec spec{std::move(feature_columns), std::move(target_columns),
                            std::move(look_ahead_columns), lookback, pred_win, skip};
    // Resolving comes before `shapes` and `gather` because both rely on the spec it has accepted.
    try {
        window::resolve(spec, X.shape(1));
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }

    // With 10 rows, lookback 3, pred_win 2 and skip 0 there are 10 - 2 + 1 - 3 - 0 = 6 windows:
    // the first takes rows 0..2 with targets 3..4, the last rows 5..7 with targets 8..9.
    const auto shapes = window::shapes(spec, X.shape(0));
    const bool with_ahead = !spec.look_ahead_columns.empty();
    // Nothing is gathered here, and the empty arrays are float64 whatever the table's type. The
    // third item still tells whether look-ahead columns were asked for.
    if (shapes.windows == 0) {
        return py::make_tuple(empty_float(), empty_float(), with_ahead ? empty_float() : py::object(py::none()));
    }
    py::array windows = new_array(X.dtype(), shapes.window_shape);
    py::array targets = new_array(X.dtype(), shapes.target_shape);
    py::object ahead = py::none();
    std::byte* ahead_ptr = nullptr;
    if (with_ahead) {
        py::array a = new_array(X.dtype(), shapes.look_ahead_shape);
        // The pointer stays valid after the move below, which hands over the array reference and
        // not its buffer. Without look-ahead columns it remains null.
        ahead_ptr = static_cast<std::byte*>(a.mutable_data());
        ahead = std::move(a);
    }

    // Strides are in bytes and may describe a slice or a transposed table, which is how the table
    // can be read in place.
    const window::TableView table{static_cast<const std::byte*>(X.data()), X.shape(0), X.shape(1),
                                  X.strides(0), X.strides(1), static_cast<std::size_t>(X.itemsize())};
    auto* windows_ptr = static_cast<std::byte*>(windows.mutable_data());
    auto* targets_ptr = static_cast<std::byte*>(targets.mutable_data());
    {
        py::gil_scoped_release release;
        window::gather(table, spec, windows_ptr, targets_ptr, ahead_ptr);
    }
    return py::make_tuple(std::move(windows), std::move(targets), std::move(ahead));
}

}  // namespace

DIVEVI_BIND(window, "Window gathering kernels.") {
    m.def("forecasting_windows", &forecasting_windows, py::arg("X"), py::arg("feature_columns"),
          py::arg("target_columns"), py::arg("look_ahead_columns"), py::arg("lookback"),
          py::arg("pred_win"), py::arg("skip"),
          R"doc(Gathers forecasting windows from a two-dimensional table without copying it.

For every window end i = lookback + skip + k (k = 0 .. W-1, W = n - pred_win + 1 - lookback - skip)
returns windows[k] = X[i-lookback:i, feature_columns], the targets (rows i..i+pred_win-1 of the
target columns when pred_win > 1, else row i+pred_win-1: row i for 1, the window's own last row for 0)
and, when look-ahead columns are given, rows i..i+pred_win-1 of them (otherwise None). The element type is the table's. With no window
the three results are empty float arrays of shape (0,).)doc");
}
