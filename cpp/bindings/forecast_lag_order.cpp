/*
 * Checks a rows-by-series table from Python, fits one lag order path per column in parallel and
 * returns the results as a dict of numpy arrays. The checks and the copy run under the GIL, the
 * fits run without it on plain C++ data, and the GIL is held again while the arrays are built. The
 * paths vector joins the two halves: slot c is filled by the task for column c and later becomes
 * row c of each returned table.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/parallel_for.h>

#include "bindings.hpp"
#include "divevi/forecast/lag_order.hpp"

namespace py = pybind11;

namespace {

using Table = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::dict lag_order_paths(const Table& series, std::int64_t max_lag) {
    if (series.ndim() != 2) throw py::value_error("expected a two-dimensional array: rows by series");
    const std::int64_t n = series.shape(0);
    const std::int64_t k = series.shape(1);
    if (max_lag < 1) throw py::value_error("max_lag must be at least 1");
    if (!divevi::forecast::enough_rows_for_lags(n, max_lag))
        throw py::value_error("too few rows for max_lag: need more than 2 * max_lag + 1");
    // A copy: the values are checked here and read by the paths without the GIL.
    const std::vector<double> values(series.data(), series.data() + n * k);
    if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        throw py::value_error("the series must hold finite values only");
    const double* data = values.data();
    // Sized before the loop so that each task assigns its own slot; nothing else is written in
    // common, so no lock is needed.
    std::vector<divevi::forecast::LagOrderPath> paths(static_cast<std::size_t>(k));
    {
        py::gil_scoped_release release;
        tbb::parallel_for(std::int64_t{0}, k, [&](std::int64_t c) {
            std::vector<double> column(static_cast<std::size_t>(n));
            // Rows lie end to end in C order, so a column is gathered with stride k: with k = 3,
            // row 2 of column 1 is data[7].
            for (std::int64_t t = 0; t < n; ++t) column[static_cast<std::size_t>(t)] = data[t * k + c];
            paths[static_cast<std::size_t>(c)] = divevi::forecast::lag_order_path(column.data(), n, max_lag);
        });
    }
    const auto width = static_cast<py::ssize_t>(max_lag + 1);
    // Copies one member of every path, picked by pointer to member, into a k x width array. It
    // creates numpy objects, so it must run after the GIL is back, and each member vector must
    // hold at least width values.
    auto table = [&](auto member) {
        py::array_t<double> out({static_cast<py::ssize_t>(k), width});
        auto view = out.mutable_unchecked<2>();
        for (py::ssize_t c = 0; c < k; ++c) {
            const auto& values = paths[static_cast<std::size_t>(c)].*member;
            for (py::ssize_t j = 0; j < width; ++j) view(c, j) = values[static_cast<std::size_t>(j)];
        }
        return out;
    };
    using Path = divevi::forecast::LagOrderPath;
    py::dict result;
    // With 20 rows and max_lag 4 this gives 16, the rows 4 to 19.
    result["nobs"] = n - max_lag;
    result["ssr"] = table(&Path::ssr);
    result["aic"] = table(&Path::aic);
    result["bic"] = table(&Path::bic);
    result["tstat"] = table(&Path::tstat);
    result["pacf"] = table(&Path::pacf);
    return result;
}

}  // namespace

DIVEVI_BIND(forecast, "Online forecasting models, season selection, exogenous models and anomaly detectors.") {
    m.def("lag_order_paths", &lag_order_paths, py::arg("series"), py::arg("max_lag"),
          R"doc(Autoregressive order paths of each column of a (rows, series) array.

Every order p = 0 .. max_lag (with a constant) is fitted by least squares on the
same rows max_lag .. n-1. Returns a dict: "nobs" (the rows fitted) and arrays of
shape (series, max_lag + 1) indexed by order: "ssr", "aic", "bic" (Gaussian
log-likelihood with the constant counted as a parameter), "tstat" (the t
statistic of the newest lag's coefficient, NaN at order 0) and "pacf" (the
partial autocorrelations of the whole column at lags 0 .. max_lag). Orders past a
lost pivot of the Gram matrix hold NaN.)doc");
}
