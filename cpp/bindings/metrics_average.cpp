/*
 * Averages overlapping forecasts per time step, one series at a time. The wrapper checks the
 * layout, allocates the result under the GIL and then walks both C-ordered tables column by column
 * without it.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/metrics/forecast_average.hpp"

namespace py = pybind11;

namespace {

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> step_means(const Values& forecasts, std::int64_t horizon) {
    if (forecasts.ndim() != 2) throw py::value_error("forecasts must be two-dimensional (values, series)");
    // Must precede the remainder below, which would otherwise divide by zero.
    if (horizon < 1) throw py::value_error("horizon must be at least 1");
    const auto count = static_cast<std::size_t>(forecasts.shape(0));
    const auto series = forecasts.shape(1);
    const auto h = static_cast<std::size_t>(horizon);
    if (count % h != 0) throw py::value_error("the number of forecast values must be a multiple of horizon");
    // With 12 values and horizon 4 there are 3 forecasts covering 3 + 4 - 1 = 6 steps. Step 2 is
    // then the mean of rows 2, 5 and 8, one from each forecast.
    const auto steps = static_cast<py::ssize_t>(divevi::metrics::covered_steps(count, h));
    py::array_t<double> out({steps, series});
    // Both pointers are fetched before the GIL is released, so the loop touches no Python object.
    const double* in = forecasts.data();
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        for (py::ssize_t j = 0; j < series; ++j) {
            // Column j starts at offset j, and its next value lies a whole row, series items,
            // further on.
            divevi::metrics::forecast_step_means(in + j, series, count, h, dst + j, series);
        }
    }
    return out;
}

}  // namespace

DIVEVI_BIND(metrics, "Kernels of the evaluation metrics and model distances.") {
    m.def("forecast_step_means", &step_means, py::arg("forecasts"), py::arg("horizon"),
          "Per-time-step means of overlapping forecasts: column j of `forecasts` holds series j's "
          "forecasts of `horizon` values laid end to end, forecast r predicting steps r to "
          "r + horizon - 1. Returns (n + horizon - 1, series) means over the non-NaN values of "
          "each step (NaN where there are none); 0 rows when there is no forecast.");
}
