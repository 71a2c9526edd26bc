/*
 * Exposes a stateful recursive forecast to Python, with the state held in a C++ RecursiveRoll
 * between calls. The caller builds it once from a table, then for each step takes the model inputs
 * with rows and returns the model's predictions through feed, which writes them into the windows
 * that later steps read. The wrappers check shapes, allocate the outputs and release the GIL while
 * the roll computes.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/window/recursive_roll.hpp"

namespace py = pybind11;

namespace {

using divevi::window::roll::RecursiveRoll;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Runs the callable, passes its result through and turns std::invalid_argument into ValueError;
// other exceptions travel on unchanged.
template <class F>
auto value_errors(F&& f) {
    try {
        return f();
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// Checks what the window count depends on, then builds the roll. The row and scheme names are
// parsed inside the wrapped call, so an invalid_argument from either parser also reaches Python as
// ValueError.
std::unique_ptr<RecursiveRoll> make_roll(const Doubles& table, std::int64_t lookback, std::int64_t steps,
                                         const std::string& rows,
                                         const py::object& scheme, std::vector<bool> scheme_columns,
                                         std::vector<std::int64_t> target_positions) {
    if (table.ndim() != 2) throw py::value_error("expected a table of shape (rows, columns)");
    if (lookback < 1) throw py::value_error("a roll needs windows of at least one row");
    // 10 rows with a lookback of 4 give 7 windows; 3 rows would give 0, and shorter tables are
    // held at 0 instead of going negative.
    const std::int64_t windows = std::max<std::int64_t>(table.shape(0) - lookback + 1, 0);
    const std::string scheme_name = scheme.is_none() ? std::string() : py::cast<std::string>(scheme);
    return value_errors([&] {
        return std::make_unique<RecursiveRoll>(
            table.data(), windows, lookback, table.shape(1), steps,
            divevi::window::roll::rows_from_name(rows), divevi::window::roll::scheme_from_name(scheme_name),
            std::move(scheme_columns), std::move(target_positions));
    });
}

// The roll itself supplies the output shape, and the kernel fills the array and reports in the
// same pass whether the values are finite.
py::tuple step_rows(RecursiveRoll& roll, std::int64_t step) {
    py::array_t<double> out(std::vector<py::ssize_t>{roll.row_count(), roll.row_width()});
    double* o = out.mutable_data();
    const bool finite = value_errors([&] {
        // The guard ends with the lambda, so the GIL is back before value_errors builds a Python
        // exception.
        py::gil_scoped_release release;
        return roll.rows(step, o);
    });
    return py::make_tuple(std::move(out), finite);
}

// Returns the mapped-back predictions in a new array and leaves the caller's input untouched.
py::array feed(RecursiveRoll& roll, std::int64_t step, const Doubles& predictions) {
    const std::int64_t expected = roll.windows() * roll.targets();
    // Only the total is compared, so 3 windows with 2 targets accept 6 values, either flat or as a
    // (3, 2) table.
    if (predictions.size() != expected)
        throw py::value_error("expected " + std::to_string(expected) + " predictions (one per window and target), got " +
                              std::to_string(predictions.size()));
    py::array_t<double> out(std::vector<py::ssize_t>{roll.windows(), roll.targets()});
    const double* in = predictions.data();
    double* o = out.mutable_data();
    value_errors([&] {
        py::gil_scoped_release release;
        roll.feed(step, in, o);
        return 0;
    });
    return out;
}

}  // namespace

DIVEVI_BIND(window, "Window gathering kernels.") {
    py::class_<RecursiveRoll>(m, "RecursiveRoll", R"doc(Recursive forecasts of many windows in lockstep.

RecursiveRoll(table, lookback, steps, rows, scheme, scheme_columns, target_positions): table (n, F) holds
the window columns; window w is rows w .. w+lookback-1 (W = n - lookback + 1 windows); each step, rows(s) gives (the model input of every window ("flat": (W, L*F); "normalized",
"difference", "difference_normalized", "localized", "division": one row per window and column; whether
every rescaled value is finite), after
the scheme (None, "log", "sqrt", "reciprocal", "anscombe", "fisher", "mean_division", "mean_substraction",
"mean_division_log", "mean_substraction_log") rescaled the columns flagged in scheme_columns of each
window; feed(s, predictions) maps the W*T predictions back (row statistics, then the scheme; infinities
become NaN), writes them into each window's newest row at target_positions (zeros elsewhere) and returns
them as (W, T).)doc")
        .def(py::init(&make_roll), py::arg("table"), py::arg("lookback"), py::arg("steps"), py::arg("rows"), py::arg("scheme"),
             py::arg("scheme_columns"), py::arg("target_positions"))
        .def("rows", &step_rows, py::arg("step"))
        .def("feed", &feed, py::arg("step"), py::arg("predictions"));
}
