// Page-matrix signal subspace and Mahalanobis row scores (submodule divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/subspace_scores.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Row-major storage: row i starts at values[i * columns], the layout handed to the kernels below.
struct Table {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

// A finite copy of a 2-D array: the kernels run without the GIL while other threads may write to it.
Table table(const Array& data, const char* name) {
    // Checked before shape(1) is read, which a one-dimensional array does not have.
    if (data.ndim() != 2) throw py::value_error(std::string(name) + " must be two-dimensional");
    Table t;
    t.rows = static_cast<std::size_t>(data.shape(0));
    t.columns = static_cast<std::size_t>(data.shape(1));
    t.values.assign(data.data(), data.data() + data.size());
    // Runs on the copy, so a later write to the array cannot bring in a NaN or infinity that this
    // test did not see.
    if (!std::all_of(t.values.begin(), t.values.end(), [](double v) { return std::isfinite(v); }))
        throw py::value_error(std::string(name) + " must be finite");
    return t;
}

// Callers pass the column count of their table as size, so entry j of the result belongs to column
// j of the data.
std::vector<double> vector(const Array& data, std::size_t size, const char* name) {
    // The dimension test comes first, so shape(0) is not asked of a zero-dimensional array.
    if (data.ndim() != 1 || static_cast<std::size_t>(data.shape(0)) != size)
        throw py::value_error(std::string(name) + " must be one-dimensional with one value per column");
    // Despite the braces this is the iterator-range constructor, since pointers cannot become list
    // elements of type double.
    return {data.data(), data.data() + size};
}

// Shared lower bound for window, rank and starts; the test precedes the cast so that a negative
// value cannot wrap.
std::size_t count(std::int64_t value, const char* name) {
    if (value < 1) throw py::value_error(std::string(name) + " must be at least 1");
    return static_cast<std::size_t>(value);
}

// Checks the mean against the columns of data, runs the kernel without the GIL and reorders its
// output for numpy.
py::array_t<double> page_basis(const Array& data, const Array& mean, std::int64_t window, std::int64_t rank) {
    const Table t = table(data, "data");
    const auto m = vector(mean, t.columns, "mean");
    const std::size_t w = count(window, "window"), r = count(rank, "rank");
    std::vector<double> basis;
    {
        py::gil_scoped_release release;
        basis = divevi::anomaly::page_basis(t.values, t.rows, t.columns, m, w, r);
    }
    py::array_t<double> out({static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(r)});
    auto view = out.mutable_unchecked<2>();
    // The kernel stores vector after vector, while numpy's default layout is row by row, so this
    // loop transposes. With window 3 and rank 2, basis[4] is entry 1 of vector 1 and lands at (1,
    // 1).
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < w; ++i) view(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(q)) = basis[q * w + i];
    return out;
}

// Takes the basis in the window x rank form that page_basis returns and reads both sizes from its
// shape, so no separate window argument can disagree with it.
py::array_t<double> page_residuals(const Array& data, const Array& mean, const Array& basis) {
    const Table t = table(data, "data");
    const auto m = vector(mean, t.columns, "mean");
    if (basis.ndim() != 2) throw py::value_error("basis must be two-dimensional");
    const auto w = static_cast<std::size_t>(basis.shape(0));
    const auto r = static_cast<std::size_t>(basis.shape(1));
    // Vectors of length window cannot include more than window orthonormal ones, hence the upper
    // bound on rank. Orthonormality itself is not tested and remains the caller's duty.
    if (w < 1 || r < 1 || r > w) throw py::value_error("basis must be window x rank with 1 <= rank <= window");
    std::vector<double> columns_major(w * r);
    auto view = basis.unchecked<2>();
    // Undoes the transposition of page_basis, back to one vector after another. It reads the
    // Python array itself, so it has to finish before the GIL is released.
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < w; ++i) columns_major[q * w + i] = view(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(q));
    std::vector<double> residuals;
    {
        py::gil_scoped_release release;
        residuals = divevi::anomaly::page_residuals(t.values, t.rows, t.columns, m, columns_major, w, r);
    }
    py::array_t<double> out({static_cast<py::ssize_t>(t.rows), static_cast<py::ssize_t>(t.columns)});
    // The new array is contiguous and row-major, so a flat copy puts residual (i, j) at index i *
    // columns + j.
    std::copy(residuals.begin(), residuals.end(), out.mutable_data());
    return out;
}

// Gives one score per row. Location and precision are sized by the columns of data, so the table
// has to be built first.
py::array_t<double> mahalanobis_sq(const Array& data, const Array& location, const Array& precision) {
    const Table t = table(data, "data");
    const auto loc = vector(location, t.columns, "location");
    // The dimension test short-circuits the two shape reads. The matrix must be square with one
    // row and one column per data column.
    if (precision.ndim() != 2 || static_cast<std::size_t>(precision.shape(0)) != t.columns ||
        static_cast<std::size_t>(precision.shape(1)) != t.columns)
        throw py::value_error("precision must be a columns x columns matrix");
    const std::vector<double> prec(precision.data(), precision.data() + precision.size());
    std::vector<double> scores;
    {
        py::gil_scoped_release release;
        scores = divevi::anomaly::mahalanobis_sq(t.values, t.rows, t.columns, loc, prec);
    }
    return py::array_t<double>(static_cast<py::ssize_t>(scores.size()), scores.data());
}

// The seed is unsigned, so pybind11 refuses a negative Python integer before this body runs.
py::tuple mcd_concentration(const Array& data, std::int64_t support, std::int64_t starts, std::uint64_t seed) {
    const Table t = table(data, "data");
    // A covariance of h rows has rank at most h - 1, so with h no larger than the column count its
    // determinant is zero for any subset and ranks nothing. With 3 columns and 10 rows, support
    // may be 4 to 10. Testing support < 1 first guards the unsigned casts.
    if (support < 1 || static_cast<std::size_t>(support) <= t.columns || static_cast<std::size_t>(support) > t.rows)
        throw py::value_error("support must be more than the number of columns and at most the number of rows");
    const std::size_t s = count(starts, "starts");
    divevi::anomaly::McdEstimate estimate;
    {
        py::gil_scoped_release release;
        estimate = divevi::anomaly::mcd_concentration(t.values, t.rows, t.columns, static_cast<std::size_t>(support), s, seed);
    }
    const auto p = static_cast<py::ssize_t>(t.columns);
    // Square, one row and column per data column. The flat copy below relies on the estimate
    // holding p * p values.
    py::array_t<double> covariance({p, p});
    std::copy(estimate.covariance.begin(), estimate.covariance.end(), covariance.mutable_data());
    py::array_t<bool> mask(static_cast<py::ssize_t>(t.rows));
    // Turns the kernel's byte flags into numpy bools. It writes one entry per element of
    // estimate.support into an array of t.rows, so the two lengths have to agree.
    std::transform(estimate.support.begin(), estimate.support.end(), mask.mutable_data(), [](std::uint8_t v) { return v != 0; });
    // The location is copied into its array, so nothing returned refers to estimate after it is
    // destroyed.
    return py::make_tuple(py::array_t<double>(p, estimate.location.data()), covariance, mask, estimate.log_det);
}

}  // namespace

// Callers chain these functions by shape: page_basis output goes straight into page_residuals with
// the same mean, and the location from mcd_concentration fits mahalanobis_sq, which needs a
// precision matrix and not the covariance returned here.
DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    m.def("page_basis", &page_basis, py::arg("data"), py::arg("mean"), py::arg("window"), py::arg("rank"),
          R"doc(Leading `rank` left singular vectors (window x rank) of the page matrix of data - mean:
every column cut into segments of `window` rows, the last padded with the last row. Each vector's
largest-magnitude entry is positive. data is finite and two-dimensional; 1 <= rank <= window.)doc");
    m.def("page_residuals", &page_residuals, py::arg("data"), py::arg("mean"), py::arg("basis"),
          R"doc(Residuals (rows x columns) of data - mean after projecting every page segment on the
orthonormal columns of `basis` (window x rank).)doc");
    m.def("mahalanobis_sq", &mahalanobis_sq, py::arg("data"), py::arg("location"), py::arg("precision"),
          R"doc(Squared Mahalanobis distance of each row of data to `location` under `precision`.)doc");
    m.def("mcd_concentration", &mcd_concentration, py::arg("data"), py::arg("support"), py::arg("starts"), py::arg("seed"),
          R"doc(Raw minimum covariance determinant estimate: (location, biased covariance, boolean
support mask, log-determinant) of the `support` rows whose covariance has the smallest
determinant found from `starts` random starts refined by concentration steps (seeded by `seed`).)doc");
}
