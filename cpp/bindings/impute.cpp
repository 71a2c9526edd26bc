/*
 * Fills missing cells of a numpy table in place from Python. The wrapper does the checking under
 * the GIL, describes the caller's own memory as a pointer with two steps counted in items, and
 * then lets the kernel write through it without the GIL.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "bindings.hpp"
#include "divevi/impute/fill.hpp"

namespace py = pybind11;

namespace {

// The table is passed by value, but that copies only the reference to the numpy array, so writes
// reach the caller's data. The two vectors are C++ copies and can be read without the GIL.
void fill_previous(py::array_t<double> table, const std::vector<std::int64_t>& columns,
                   const std::vector<double>& defaults, double marker) {
    if (table.ndim() != 2) throw py::value_error("fill_previous needs a two-dimensional table");
    if (!table.writeable()) throw py::value_error("fill_previous fills the table in place: it must be writable");
    if (columns.size() != defaults.size()) throw py::value_error("fill_previous needs one default per column");
    // Positions counted from the end, such as -1, are refused.
    for (const auto c : columns)
        if (c < 0 || c >= table.shape(1)) throw py::index_error("fill_previous: column position outside the table");
    // Kept signed on purpose: a reversed view has negative strides, and dividing them by an
    // unsigned sizeof would give huge steps.
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    if (table.strides(0) % item != 0 || table.strides(1) % item != 0)
        throw py::value_error("fill_previous needs a table aligned to its items");
    // Numpy strides are in bytes. A C-ordered table of 4 columns has strides 32 and 8, giving
    // steps 4 and 1; taking every second row gives 8 and 1.
    const divevi::impute::Table view{table.mutable_data(), table.shape(0), table.shape(1), table.strides(0) / item,
                                     table.strides(1) / item};
    // NaN equals nothing, itself included, so the kernel is told separately that the marker is
    // NaN.
    const divevi::impute::Marker mark{marker, std::isnan(marker)};
    py::gil_scoped_release release;
    divevi::impute::fill_previous(view, columns, defaults, mark);
}

}  // namespace

DIVEVI_BIND(impute, "Imputation kernels.") {
    // noconvert: a table of another type or an array-like would be filled as a converted copy, and
    // the caller's table left as it was.
    m.def("fill_previous", &fill_previous, py::arg("table").noconvert(), py::arg("columns"), py::arg("defaults"),
          py::arg("marker"),
          R"doc(Fills, in place, the chosen columns of a float64 table with the previous known value.

A cell is missing when it is NaN or equal to `marker` (a NaN marker marks NaN cells only).
Each missing cell takes the nearest known value above it in its column; cells with no
known value above them take that column's entry of `defaults` (one per entry of `columns`).
The table is not copied: it must be a writable float64 array.)doc");
}
