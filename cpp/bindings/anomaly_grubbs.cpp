// Grubbs outlier removal (divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/grubbs.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Runs in three stages: copy the input while the GIL is held, run the kernel without it, then
// build the Python result once it is back. Vector has forcecast, so lists and integer arrays
// arrive here already converted to contiguous doubles.
py::tuple grubbs_threshold(const Vector& values, double alpha, std::int64_t max_outliers) {
    // The kernel reads its own copy, so no other thread can change it while the GIL is released.
    const auto copy = divevi::bindings::owned_vector(values, "values");
    // Declared outside the inner block so that it is still alive when the tuple is built.
    divevi::anomaly::GrubbsOutcome outcome;
    {
        // The destructor takes the GIL back at the closing brace, also when the kernel throws, so
        // pybind11 can translate the exception with the lock held.
        py::gil_scoped_release release;
        outcome = divevi::anomaly::grubbs_threshold(copy, alpha, max_outliers);
    }
    // With no base object given, array_t copies the positions, so the array stays valid after
    // outcome is destroyed.
    return py::make_tuple(outcome.threshold_position,
                          py::array_t<std::int64_t>(static_cast<py::ssize_t>(outcome.removed.size()),
                                                    outcome.removed.data()));
}

}  // namespace

DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    m.def("grubbs_threshold", &grubbs_threshold, py::arg("values"), py::arg("alpha"), py::arg("max_outliers"),
          R"doc(Adaptive-contamination threshold by Grubbs outlier removal.

While fewer than `max_outliers` values were removed, the value farthest from the mean of the
remaining ones (the earliest position on equal distances) is removed when its distance over the
population standard deviation is strictly greater than the two-sided Grubbs critical value at
significance `alpha`; the first test that fails (or is NaN) ends the loop. `values` is
one-dimensional, not empty and without NaN (ValueError otherwise).

Returns (position of the threshold, the largest remaining value, earliest of its equal copies;
int64 positions of the removed values in the order of removal).)doc");
    // Bound straight to the kernel, so it runs with the GIL held. With n = 10 and alpha = 0.05 the
    // quantity in the doc is 1 - 0.05 / 20 = 0.9975, inside the range; alpha = 20 brings it to 0
    // and gives NaN.
    m.def("grubbs_critical_value", &divevi::anomaly::grubbs_critical_value, py::arg("n"), py::arg("alpha"),
          R"doc(Two-sided Grubbs critical value of n values at significance alpha; NaN when n <= 2 or
1 - alpha / (2n) is not strictly between 0 and 1.)doc");
}
