/*
 * Computes one divergence per feature from two Gaussian models, each passed as a covariance and a
 * precision matrix. The row count of the first covariance sets the order n, and all four arrays
 * must then hold an n x n block. The kernel reads them through borrowed views and writes into the
 * numpy array that is returned, with the GIL released.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "divevi/metrics/conditional_divergence.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;
using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The leading n × n block of a two-dimensional array that has at least that many rows and columns.
metrics::MatrixView block(const Matrix& a, py::ssize_t n, const char* name) {
    if (a.ndim() != 2) throw py::value_error(std::string(name) + " must be two-dimensional");
    if (a.shape(0) < n || a.shape(1) < n) {
        throw py::index_error(std::string(name) + " of shape (" + std::to_string(a.shape(0)) + ", " +
                              std::to_string(a.shape(1)) + ") has no " + std::to_string(n) + " x " +
                              std::to_string(n) + " block");
    }
    // The stride is the full column count rather than n: in a 5 x 7 array with n = 3, the second
    // row still starts at element 7.
    return {a.data(), static_cast<std::int64_t>(a.shape(1))};
}

py::array_t<double> conditional_kl_divergences(const Matrix& cov_a, const Matrix& prec_a, const Matrix& cov_b,
                                               const Matrix& prec_b) {
    // Tested ahead of block(), which repeats the test, because shape(0) of a zero-dimensional
    // array would raise an index error first.
    if (cov_a.ndim() != 2) throw py::value_error("train_covariance must be two-dimensional");
    // Rows alone decide n, so a 3 x 2 first covariance fails in block() for want of a third
    // column, while a 3 x 4 one passes and its last column goes unread.
    const py::ssize_t n = cov_a.shape(0);
    const auto sa = block(cov_a, n, "train_covariance"), pa = block(prec_a, n, "train_precision");
    const auto sb = block(cov_b, n, "test_covariance"), pb = block(prec_b, n, "test_precision");
    py::array_t<double> out(n);
    double* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        metrics::conditional_kl_divergences(sa, pa, sb, pb, n, o);
    }
    return out;
}

}  // namespace

DIVEVI_BIND(metrics, "Kernels of the evaluation metrics and model distances.") {
    m.def("conditional_kl_divergences", &conditional_kl_divergences, py::arg("train_covariance"),
          py::arg("train_precision"), py::arg("test_covariance"), py::arg("test_precision"),
          "For every feature f, the larger of the two directed divergences between f's conditional laws "
          "given the other features under the train and the test Gaussian graphical models.");
}
