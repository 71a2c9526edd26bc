/*
 * Binds the approximate entropy kernel: a one-dimensional series is viewed as a span, the kernel
 * runs with the GIL released, and its zero-normaliser error reaches Python as ZeroDivisionError.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

#include "bindings.hpp"
#include "divevi/features/entropy.hpp"

namespace py = pybind11;

namespace {

using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;

double approximate_entropy(const Series& x, std::int64_t m, double r) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    const std::span<const double> values(x.data(), static_cast<std::size_t>(x.shape(0)));
    try {
        py::gil_scoped_release release;
        return divevi::features::approximate_entropy(values, m, r);
    } catch (const divevi::features::ZeroNormaliser& e) {
        // This exception is raised through the C API: the error indicator is set by hand and
        // error_already_set carries it out. That needs the GIL, which was taken back when the try
        // block was left.
        PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        throw py::error_already_set();
    }
}

}  // namespace

DIVEVI_BIND(features, "Feature kernels.") {
    m.def("approximate_entropy", &approximate_entropy, py::arg("x"), py::arg("m"), py::arg("r"),
          R"doc(Approximate entropy |phi(m + 1) - phi(m)| of a non-empty one-dimensional series.

phi(k) is the average log-frequency with which each template of k consecutive values lies within
Chebyshev distance r of every template (itself included). Raises ZeroDivisionError when a template
length leaves a zero normaliser (n - k + 1 == 0) and ValueError when m <= 0.)doc");
}
