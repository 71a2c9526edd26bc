// Gaussian partial-correlation tests (submodule divevi_ro_zera._native.causal).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "bindings.hpp"
#include "divevi/causal/parcorr.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Fixes the order p-value, coefficient, degrees of freedom, which Python callers unpack by
// position.
py::tuple to_python(const divevi::causal::PartialCorrelation& r) { return py::make_tuple(r.pvalue, r.r, r.dof); }

}  // namespace

DIVEVI_BIND(causal, "Kernels of the causal-discovery tools.") {
    m.def(
        "partial_correlation",
        [](const Array& data, std::int64_t x, std::int64_t y, const std::vector<std::int64_t>& z) {
            // Checked before shape(1) is read, as a one-dimensional array has no such axis.
            if (data.ndim() != 2) throw py::value_error("data must be two-dimensional");
            // A private copy, as data may be the caller's own array and could change while the GIL
            // is released. c_style makes it row-major, so column x of row i is copy[i * cols + x].
            const std::vector<double> copy(data.data(), data.data() + data.size());
            const auto rows = data.shape(0), cols = data.shape(1);
            divevi::causal::PartialCorrelation r;
            {
                py::gil_scoped_release release;
                r = divevi::causal::partial_correlation(copy.data(), rows, cols, x, y, z);
            }
            return to_python(r);
        },
        py::arg("data"), py::arg("x"), py::arg("y"), py::arg("z"),
        "(p-value, partial correlation, degrees of freedom) of columns x and y given the columns z.");
}
