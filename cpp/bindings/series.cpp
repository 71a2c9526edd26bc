/*
 * Lends a one-dimensional series to two kernels that compute its lag-product sums and
 * squared-deviation sum. Arguments are checked while the GIL is held, the kernels run without it,
 * and the Python results are built once it is held again.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <span>

#include "bindings.hpp"
#include "divevi/series/autocorrelation.hpp"

namespace py = pybind11;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::span<const double> as_span(const Vector& x) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    return {x.data(), static_cast<std::size_t>(x.shape(0))};
}

py::tuple autocorrelation_sums(const Vector& x, double mean, const std::vector<std::int64_t>& lags) {
    const auto values = as_span(x);
    // The lags are already a C++ copy of the Python sequence, so what passes here still holds
    // inside the kernel. A lag beyond the series length passes too.
    for (const auto lag : lags) {
        if (lag < 0) throw py::index_error("lag must not be negative");
    }
    // Both results are declared outside the block because turning them into Python objects needs
    // the GIL back.
    double squares = 0.0;
    std::vector<double> products;
    {
        py::gil_scoped_release release;
        squares = divevi::series::squared_deviation_sum(values, mean);
        products = divevi::series::lag_product_sums(values, mean, lags);
    }
    return py::make_tuple(py::array_t<double>(static_cast<py::ssize_t>(products.size()), products.data()),
                          squares);
}

}  // namespace

DIVEVI_BIND(series, "Series statistics kernels.") {
    m.def("autocorrelation_sums", &autocorrelation_sums, py::arg("x"), py::arg("mean"), py::arg("lags"),
          R"doc(Lag-product sums and the squared-deviation sum of a series about `mean`.

Returns (sums, squares): sums[j] = sum over i = lags[j] .. n-1 of (x[i]-mean)(x[i-lags[j]]-mean)
(0 when the lag is n or more), squares = sum over all i of (x[i]-mean)^2, each accumulated
sequentially in increasing i. A negative lag raises IndexError.)doc");
}
