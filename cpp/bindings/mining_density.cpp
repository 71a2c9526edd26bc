/*
 * Exposes two kernels over the rows of a point matrix: one returns a density per row, the other
 * sets flags in a mask that the caller supplies. Both view the matrix through points_of and run
 * with the GIL released. The mask is changed in place, so its type, length and layout are checked
 * before the kernel writes to it.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

#include "bindings.hpp"
#include "divevi/mining/density.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Rows = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The result borrows the memory of X and must not outlive it; both callers keep X alive as a
// parameter for the whole call.
divevi::mining::Points points_of(const Matrix& X) {
    if (X.ndim() != 2) throw py::value_error("expected a two-dimensional array of points");
    return {X.data(), static_cast<std::size_t>(X.shape(0)), static_cast<std::size_t>(X.shape(1))};
}

py::array_t<double> gaussian_density(const Matrix& X, double h) {
    // Written as a negated comparison so that NaN is refused too; h <= 0.0 would be false for NaN
    // and let it pass.
    if (!(h > 0.0)) throw py::value_error("the bandwidth must be positive");
    const auto points = points_of(X);
    std::vector<double> out;
    {
        py::gil_scoped_release release;
        out = divevi::mining::gaussian_density(points, h);
    }
    // Without a base object numpy copies the data, which is needed because out is destroyed on
    // return.
    return py::array_t<double>(static_cast<py::ssize_t>(out.size()), out.data());
}

void mark_within(const Matrix& X, const Rows& centers, double radius, py::array_t<bool> mask) {
    const auto points = points_of(X);
    if (mask.ndim() != 1 || static_cast<std::size_t>(mask.shape(0)) != points.n)
        throw py::value_error("the mask must hold one flag per row");
    // The kernel writes flags to consecutive bytes. A view such as mask[::2] has a stride of 2 and
    // would have the wrong elements set.
    if (!mask.writeable() || mask.strides(0) != 1) throw py::value_error("the mask must be a writeable contiguous array");
    // A copy: the rows are checked here and read again by the kernel, without the GIL.
    const auto cs = divevi::bindings::owned_vector(centers, "centers");
    for (const auto c : cs) {
        // Negative rows are refused, not counted from the end as in Python indexing.
        if (c < 0 || static_cast<std::size_t>(c) >= points.n) throw py::index_error("row out of range");
    }
    // Numpy stores a boolean in one byte, so the mask can be seen as bytes without a copy.
    std::span<std::uint8_t> flags{reinterpret_cast<std::uint8_t*>(mask.mutable_data()), points.n};
    py::gil_scoped_release release;
    divevi::mining::mark_within(points, cs, radius, flags);
}

}  // namespace

DIVEVI_BIND(mining, "Item-set and sequence mining over coded series.") {
    m.def("gaussian_density", &gaussian_density, py::arg("X"), py::arg("h"),
          R"doc(Gaussian kernel density of bandwidth `h` at every row of `X`: the sum over all
rows (itself included) of exp(-|x_i - x_j|^2 / (2 h^2)) times (2 pi)^(-d/2) h^(-d), by exact
sums over all pairs, in parallel over rows.)doc");
    // With noconvert a mask of another type is rejected. A conversion would hand over a temporary
    // array, and the flags set in it would be lost to the caller.
    m.def("mark_within", &mark_within, py::arg("X"), py::arg("centers"), py::arg("radius"),
          py::arg("mask").noconvert(),
          "Sets `mask` (booleans, one per row of `X`) true at every row within distance `radius` of a row of `centers`.");
}
