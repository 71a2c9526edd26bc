/*
 * Runs an augmented Dickey-Fuller regression on a series and hands its figures to Python as a
 * tuple. `adf_regression` first refuses input the kernel cannot fit, settles the largest lag order
 * from the argument or the default, and then runs the fit with the GIL released. A result flagged
 * as not of full rank becomes None, which callers must test before unpacking.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "bindings.hpp"
#include "divevi/series/unit_root.hpp"

namespace py = pybind11;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::object adf_regression(const Vector& x, int trend_order, std::optional<std::int64_t> max_lag) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    if (trend_order < 0 || trend_order > 3) throw py::value_error("trend_order must be 0, 1, 2 or 3");
    const auto n = static_cast<std::int64_t>(x.shape(0));
    const double* data = x.data();
    // One NaN or infinity would spread through the regression's sums, so the series is scanned
    // before the fit.
    for (std::int64_t t = 0; t < n; ++t) {
        if (!std::isfinite(data[t])) throw py::value_error("the series must hold finite values only");
    }
    // For n = 20 and trend_order 1 the bound is 10 - 1 - 1 = 8; the documented default formula
    // gives 9 there and is capped to 8.
    const std::int64_t bound = n / 2 - trend_order - 1;
    const std::int64_t lags = max_lag ? *max_lag : divevi::series::adf_default_max_lag(n, trend_order);
    // A negative bound leaves no valid order, so this is reported ahead of the max_lag check: n =
    // 5 with trend_order 2 gives 2 - 2 - 1 = -1.
    if (bound < 0) throw py::value_error("the series is too short for the deterministic terms");
    if (lags < 0 || lags > bound) throw py::value_error("max_lag must be 0 .. n // 2 - trend_order - 1");
    divevi::series::AdfRegression result;
    {
        py::gil_scoped_release release;
        result = divevi::series::adf_aic_regression(data, n, trend_order, lags);
    }
    if (!result.full_rank) return py::none();
    return py::make_tuple(result.statistic, result.used_lag, result.nobs, result.aic);
}

}  // namespace

DIVEVI_BIND(series, "Series statistics kernels.") {
    m.def("adf_regression", &adf_regression, py::arg("x"), py::arg("trend_order"), py::arg("max_lag") = py::none(),
          R"doc(Augmented Dickey-Fuller regression of a series with the lag order chosen by AIC.

trend_order: deterministic terms, 0 none, 1 a constant, 2 constant and linear
trend, 3 also the squared trend. max_lag: the largest order compared (None:
ceil(12 (n / 100)^(1/4)), at most n // 2 - trend_order - 1). Every order is
fitted on the rows the largest can use and the one of least AIC is refitted on
all its rows. Returns (t statistic of the lagged level, chosen order, rows of
the chosen regression, its AIC in the comparison), or None when the design is
nearly rank deficient (a column within 1e-7 of its own scale from the span of
the others) or a regression fits exactly: decide such a series by a
rank-revealing solver.)doc");
}
