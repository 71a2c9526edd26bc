/*
 * Exposes a fitted trend line and a fitted residual regression to Python as two small value
 * classes, together with functions that evaluate them or roll them forward. Numpy arguments are
 * checked for shape and passed to the kernels as borrowed spans, while coefficients are copied
 * into the objects. The number of exogenous columns is never passed in: it is whatever part of the
 * regression's width the lags leave over. Kernels that can meet a non-finite input return an empty
 * optional, which becomes None in Python.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/forecast/trend_residual.hpp"

namespace py = pybind11;
namespace tr = divevi::forecast::trend_residual;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The span borrows the array's buffer, so the array must outlive it; the callers here use it
// within the call that holds the argument. The C-style array type makes the buffer contiguous,
// which a plain pointer and length require.
std::span<const double> vector_of(const Array& a, const char* what) {
    if (a.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
    return {a.data(), static_cast<std::size_t>(a.shape(0))};
}

// A row-major table of `cols` columns; an empty table of any shape is taken as no rows.
std::span<const double> table_of(const Array& a, std::size_t rows, std::size_t cols, const char* what) {
    // With no columns expected the array is not looked at, so a caller without exogenous inputs or
    // lags may pass an array of any shape.
    if (cols == 0) return {};
    // The column count must match exactly, but surplus rows are accepted and left out of the span:
    // with rows = 5 and cols = 2, an (8, 2) array yields its first 10 values. With cols above 0
    // the array must be two-dimensional even when rows is 0.
    if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(0)) < rows || static_cast<std::size_t>(a.shape(1)) != cols) {
        throw py::value_error(std::string(what) + " has the wrong shape");
    }
    return {a.data(), rows * cols};
}

// Returns an owned copy, because the trend or residual object outlives the constructor call that
// supplied the array.
std::vector<double> coefficients(const Array& a) {
    const auto v = vector_of(a, "coefficients");
    return {v.begin(), v.end()};
}

// Built from a pointer without a base object, the numpy array copies the values, so the vector may
// die afterwards.
py::array_t<double> to_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Tests the sign before the cast, since -1 turned into std::size_t would become a huge count.
std::size_t count_of(std::int64_t v, const char* what) {
    if (v < 0) throw py::value_error(std::string(what) + " must not be negative");
    return static_cast<std::size_t>(v);
}

py::object forecast(const tr::Trend& trend, const tr::Residual& residual, const Array& lags, double t_last,
                    std::int64_t horizon, const Array& exo) {
    const auto h = count_of(horizon, "the horizon");
    const auto lag_values = vector_of(lags, "lags");
    // This must come before the subtraction below, which is unsigned and would wrap around if
    // there were more lags than inputs.
    if (lag_values.size() > residual.width) throw py::value_error("more lags than residual inputs");
    // A regression of width 5 given 3 lags expects 2 exogenous columns, and the table must then
    // hold at least one row per step of the horizon.
    const std::size_t exo_cols = residual.width - lag_values.size();
    const auto exo_values = table_of(exo, h, exo_cols, "the exogenous table");
    // Declared outside the block so that the result survives it: the numpy arrays and the tuple
    // may only be made once the GIL is held again.
    std::optional<tr::Rollout> out;
    {
        py::gil_scoped_release release;
        out = tr::forecast(trend, residual, lag_values, t_last, h, exo_values, exo_cols);
    }
    if (!out) return py::none();
    return py::make_tuple(to_array(out->residual), to_array(out->trend));
}

py::array_t<double> trend_values(const tr::Trend& trend, const Array& times) {
    return to_array(tr::trend_values(trend, vector_of(times, "times")));
}

py::object residual_values(const tr::Residual& residual, const Array& rows) {
    if (rows.ndim() != 2 || static_cast<std::size_t>(rows.shape(1)) != residual.width) {
        throw py::value_error("rows do not fit the residual inputs");
    }
    const std::span<const double> values{rows.data(), static_cast<std::size_t>(rows.size())};
    // A table without values gives an empty array at once, and the kernel is not called.
    if (values.empty()) return py::array_t<double>(0);
    std::optional<std::vector<double>> out;
    {
        py::gil_scoped_release release;
        out = tr::residual_values(residual, values);
    }
    if (!out) return py::none();
    return to_array(*out);
}

// Evaluates every row of a table at once, where forecast follows a single series. The row count
// comes from the predictions, and the lag and exogenous tables need at least that many rows.
py::object passes(const tr::Trend& trend, const tr::Residual& residual, const Array& predicted,
                  const Array& trend_now, const Array& time, const Array& lags, const Array& exo,
                  std::int64_t horizon) {
    const auto h = count_of(horizon, "the horizon");
    if (h == 0) throw py::value_error("the horizon must be at least 1");
    const auto y = vector_of(predicted, "predictions");
    const auto rows = y.size();
    // An array that is not two-dimensional counts as having no lag columns; its contents are then
    // ignored by table_of.
    const std::size_t lag_cols = lags.ndim() == 2 ? static_cast<std::size_t>(lags.shape(1)) : 0;
    if (residual.width < 1 + lag_cols) throw py::value_error("more lags than residual inputs");
    // One input is taken by the prediction itself, which is why width must be at least 1 +
    // lag_cols: width 6 with 3 lag columns leaves 2 exogenous columns.
    const std::size_t exo_cols = residual.width - 1 - lag_cols;
    const auto lag_values = table_of(lags, rows, lag_cols, "the lag table");
    const auto exo_values = table_of(exo, rows, exo_cols, "the exogenous table");
    const auto tr_values = vector_of(trend_now, "trend values");
    const auto times = vector_of(time, "times");
    std::optional<std::vector<double>> out;
    {
        py::gil_scoped_release release;
        out = tr::passes(trend, residual, y, tr_values, times, lag_values, lag_cols, exo_values, exo_cols, h);
    }
    if (!out) return py::none();
    py::array_t<double> result({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(h)});
    // The flat result is copied in order into a C-ordered array, so the kernel has to deliver rows
    // * h values, row after row.
    std::copy(out->begin(), out->end(), result.mutable_data());
    return result;
}

}  // namespace

DIVEVI_BIND(forecast, "Online forecasting models, season selection, exogenous models and anomaly detectors.") {
    py::class_<tr::Trend>(m, "TrendLine",
                          "A fitted trend of the trend-residual forecaster: kind 0 affine (coef = [slope], "
                          "intercept), 1 polynomial (coefficients highest power first), 2 constant (coef = [value]).")
        .def(py::init([](int kind, const Array& coef, double intercept) {
                 // The range is tested before the cast, so no value outside the three known kinds
                 // reaches the enum.
                 if (kind < 0 || kind > 2) throw py::value_error("unknown trend kind");
                 tr::Trend t{static_cast<tr::TrendKind>(kind), coefficients(coef), intercept};
                 // Affine and constant trends carry exactly one coefficient, while a polynomial
                 // may have another number of them.
                 if (t.kind != tr::TrendKind::Polynomial && t.coef.size() != 1) {
                     throw py::value_error("this trend kind takes one coefficient");
                 }
                 return t;
             }),
             py::arg("kind"), py::arg("coef"), py::arg("intercept") = 0.0)
        .def("values", &trend_values, py::arg("times"), "Trend values at the given times.");

    py::class_<tr::Residual>(m, "ResidualLine",
                             "A fitted residual regression of the trend-residual forecaster over rows of `width` "
                             "inputs: kind 0 linear, 1 on adjacent differences plus the newest input, 2 on the "
                             "inputs and their mean.")
        .def(py::init([](int kind, const Array& coef, double intercept, std::int64_t width) {
                 if (kind < 0 || kind > 2) throw py::value_error("unknown residual kind");
                 tr::Residual r{static_cast<tr::ResidualKind>(kind), coefficients(coef), intercept,
                                count_of(width, "the width")};
                 // Checking here reports a bad set of coefficients when the object is built.
                 // Python is given no way to change the fields later, so the methods need not
                 // check again.
                 try {
                     r.validate();
                 } catch (const std::invalid_argument& e) {
                     throw py::value_error(e.what());
                 }
                 return r;
             }),
             py::arg("kind"), py::arg("coef"), py::arg("intercept"), py::arg("width"))
        .def("values", &residual_values, py::arg("rows"),
             "Predicted residuals of every row, or None when an input of the regression is not finite.");

    m.def("trend_residual_forecast", &forecast, py::arg("trend"), py::arg("residual"), py::arg("lags"),
          py::arg("t_last"), py::arg("horizon"), py::arg("exo"),
          R"doc((residuals, trends) of a forecast of `horizon` steps after time `t_last`.

`lags` holds the latest trend residuals, newest first; `exo` the exogenous inputs of each
step (horizon rows), an empty array when there are none. Each predicted residual is fed
back as the newest lag. None when an input of the regression is not finite.)doc");
    m.def("trend_residual_passes", &passes, py::arg("trend"), py::arg("residual"), py::arg("predicted"),
          py::arg("trend_values"), py::arg("time"), py::arg("lags"), py::arg("exo"), py::arg("horizon"),
          R"doc(Predictions 0 .. horizon-1 steps ahead of every row of a table (rows x horizon).

Row r holds its one-step prediction, its trend value and time, its lags (trend residuals
1 .. L-1 rows before it) and its exogenous inputs. None when an input of the regression
is not finite.)doc");
}
