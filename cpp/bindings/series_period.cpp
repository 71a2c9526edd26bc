/*
 * Exposes windowed medians and phase-mean scoring of a series to Python. The functions check their
 * integer arguments, hand C++ views or copies to the kernels with the GIL released, and turn the
 * resulting vectors into arrays after it is retaken. `phase_mean_fit` reports one period together
 * with its means, while `phase_mean_scores` compares many periods and returns scores alone.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>

#include "bindings.hpp"
#include "divevi/series/period.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Periods = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

std::span<const double> series_of(const Vector& x) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    return {x.data(), static_cast<std::size_t>(x.shape(0))};
}

// With no base object given, pybind11 copies the data, so the array stays valid after the vector
// is gone.
py::array_t<double> to_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

py::array_t<double> running_median(const Vector& x, std::int64_t half) {
    // The sign is tested before the cast to std::size_t, where -1 would become the largest value.
    // A half of 0 is allowed and gives windows of one value; 7 values with half 2 give 7 - 4 = 3
    // medians.
    if (half < 0) throw py::value_error("the half-width must not be negative");
    // A copy: the medians sort the values, and a sort whose keys change under it (another thread
    // writing the array while the GIL is released) may run past its range.
    const auto values = divevi::bindings::owned_vector(x, "the series");
    std::vector<double> medians;
    {
        py::gil_scoped_release release;
        medians = divevi::series::running_median(values, static_cast<std::size_t>(half));
    }
    return to_array(medians);
}

py::tuple phase_mean_fit(const Vector& x, std::int64_t period) {
    // Period 2 over 1, 5, 3, 5 has the phases {1, 3} and {5, 5}: the means are 2 and 5, the
    // leave-one-out errors are 2, 2, 0, 0 in size, and the score is (4 + 4 + 0 + 0) / 4 = 2.
    if (period < 1) throw py::value_error("period must be at least 1");
    const auto values = series_of(x);
    divevi::series::PhaseMeanFit fit;
    {
        py::gil_scoped_release release;
        fit = divevi::series::phase_mean_fit(values, static_cast<std::size_t>(period));
    }
    return py::make_tuple(fit.score, to_array(fit.means));
}

py::array_t<double> phase_mean_scores(const Vector& x, const Periods& periods) {
    const auto values = series_of(x);
    // A copy: the periods are checked here and size the kernel's tables, without the GIL.
    const auto ps = divevi::bindings::owned_vector(periods, "periods");
    // One bad period rejects the whole call before a score is computed.
    for (const auto p : ps) {
        if (p < 1) throw py::value_error("period must be at least 1");
    }
    std::vector<double> scores;
    {
        py::gil_scoped_release release;
        scores = divevi::series::phase_mean_scores(values, ps);
    }
    return to_array(scores);
}

}  // namespace

DIVEVI_BIND(series, "Series statistics kernels.") {
    m.def("running_median", &running_median, py::arg("x"), py::arg("half"),
          R"doc(Medians of every complete window of 2*half+1 consecutive values of `x`.

Element j is the median of x[j .. j+2*half] (NaN when the window holds a NaN); the
result has max(0, n - 2*half) elements.)doc");
    m.def("phase_mean_fit", &phase_mean_fit, py::arg("x"), py::arg("period"),
          R"doc((score, means) of the phase-mean model of `period` over `x`.

means[i] is the mean of x[i], x[i+period], ...; score is the mean squared leave-one-out
error of predicting each value by the mean of the other values of its phase.)doc");
    m.def("phase_mean_scores", &phase_mean_scores, py::arg("x"), py::arg("periods"),
          "The phase-mean score of `x` for every period of `periods`, computed in parallel.");
}
