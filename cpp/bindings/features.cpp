/*
 * Gives Python three numeric kernels that work on numpy arrays of doubles. The wrappers check the
 * shape while they hold the GIL, reduce the array to a pointer with extents and strides counted in
 * elements, and run the kernel with the GIL released. The reverse embedding is written straight
 * into the array it returns, while the other two results are built in C++ storage and copied out
 * once the GIL is held again. A float64 slice or transpose is read in place, because the array
 * type asks for no contiguous layout.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/features/band_statistics.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/ordinal_patterns.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;

using Float64 = py::array_t<double, py::array::forcecast>;

// The view borrows the array's memory, so the array must outlive it. numpy counts strides in bytes
// and the view in elements: a C-contiguous 5 x 3 matrix has strides 24 and 8, which become 3 and
// 1.
features::MatrixView matrix_view(const Float64& m) {
    if (m.ndim() != 2) throw py::value_error("expected a two-dimensional matrix");
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    // A field of a packed structured array can have a stride such as 12 bytes; the division below
    // would cut it to 1 and address the wrong values.
    if (m.strides(0) % item != 0 || m.strides(1) % item != 0) {
        throw py::value_error("matrix strides must be whole elements");
    }
    return {m.data(), m.shape(0), m.shape(1), m.strides(0) / item, m.strides(1) / item};
}

py::array_t<double> reverse_delay_embed(const Float64& m, std::int64_t ts_len, std::int64_t order) {
    const auto view = matrix_view(m);
    // Tested before the allocation, since ts_len becomes the size of the new array.
    if (ts_len < 1) throw py::value_error("Time series has to be positive integer.");
    py::array_t<double> out(static_cast<py::ssize_t>(ts_len));
    double* out_ptr = out.mutable_data();
    try {
        py::gil_scoped_release release;
        features::reverse_delay_embed(view, ts_len, order, out_ptr);
    } catch (const std::out_of_range& e) {
        // Unwinding has already destroyed the release object here, so the GIL is held again when
        // the Python error is made.
        throw py::index_error(e.what());
    }
    return out;
}

py::array_t<std::int64_t> ordinal_pattern_counts(const Float64& windows) {
    const auto view = matrix_view(windows);
    // Declared outside the unlocked block because the number of distinct patterns, and so the size
    // of the numpy array, is known only after the kernel has run.
    std::vector<std::int64_t> counts;
    {
        py::gil_scoped_release release;
        counts = features::ordinal_pattern_counts(view);
    }
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(counts.size()));
    std::copy(counts.begin(), counts.end(), out.mutable_data());
    return out;
}

py::array_t<double> band_statistics(const Float64& values) {
    if (values.ndim() != 1) throw py::value_error("expected a one-dimensional band");
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    const double* data = values.data();
    const std::int64_t n = values.shape(0);
    const std::int64_t stride = values.strides(0) / item;
    features::BandRecord record;
    {
        py::gil_scoped_release release;
        record = features::band_statistics(data, n, stride);
    }
    py::array_t<double> out(static_cast<py::ssize_t>(record.size()));
    std::copy(record.begin(), record.end(), out.mutable_data());
    return out;
}

}  // namespace

DIVEVI_BIND(features, "Kernels of the feature functions.") {
    m.def("reverse_delay_embed", &reverse_delay_embed, py::arg("matrix"), py::arg("ts_len"), py::arg("order"),
          R"doc(Folds a delay-embedding matrix back into a series of length ts_len.

Value i is the mean of matrix[i - j, j] over j = 0 .. order - 1 with 0 <= i - j < rows
(summed in the array library's pairwise order), NaN where there is none. Raises
ValueError for ts_len < 1 and IndexError when a needed column is missing.)doc");
    m.def("ordinal_pattern_counts", &ordinal_pattern_counts, py::arg("windows"),
          R"doc(Counts of the distinct ordinal-pattern codes of the rows of a windows matrix.

Each row's positions are sorted by value (ties in order, NaN last) into s0 .. s(m-1),
coded as sum s_k * m^k in 64-bit arithmetic; the counts follow the codes in ascending
order.)doc");
    m.def("band_statistics", &band_statistics, py::arg("values"),
          R"doc(The twelve statistics of one band of wavelet coefficients, as float64 values.

Entropy of the value shares (each NaN a value of its own), zero crossings, mean
crossings, the 5/25/75/95/50 percentiles, mean, standard deviation, variance and
mean of sqrt(v * v), the last nine skipping NaN values; sums in the array library's
pairwise order.)doc");
}
