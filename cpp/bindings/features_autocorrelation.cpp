/*
 * Gives Python the partial autocorrelations of a series in two steps: the autocovariances up to
 * the largest lag asked for, then the recursion that turns them into the result. Both steps run
 * without the GIL on contiguous doubles, and the vector is copied into a numpy array once it is
 * held again.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <vector>

#include "bindings.hpp"
#include "divevi/features/autocovariance.hpp"

namespace py = pybind11;

namespace {

using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> partial_autocorrelation(const Series& x, std::int64_t nlags) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    const std::int64_t n = x.shape(0);
    // With n = 5, nlags may be 1 to 4; at lag 4 the divisor n - k is down to 1, and lag 5 would
    // make it 0. A series of fewer than two values has no valid nlags and is refused here.
    if (nlags < 1 || nlags >= n) throw py::value_error("nlags must lie between 1 and the length of the series - 1");
    std::vector<double> pacf;
    {
        py::gil_scoped_release release;
        const auto acov = divevi::features::autocovariance(x.data(), n, nlags, true);
        pacf = divevi::features::levinson_durbin_pacf(acov, nlags);
    }
    py::array_t<double> out(static_cast<py::ssize_t>(pacf.size()));
    std::copy(pacf.begin(), pacf.end(), out.mutable_data());
    return out;
}

}  // namespace

DIVEVI_BIND(features, "Feature kernels.") {
    m.def("partial_autocorrelation", &partial_autocorrelation, py::arg("x"), py::arg("nlags"),
          R"doc(Partial autocorrelations at lags 0 .. nlags of a one-dimensional series: the
Levinson-Durbin recursion on the autocovariances divided by n - k (lag 0 is 1). Only
the lags asked for are computed. nlags must lie between 1 and len(x) - 1.)doc");
}
