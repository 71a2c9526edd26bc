// Co-moments of a series' lagged copies shared by its lagged partial-correlation tests (submodule
// divevi_ro_zera._native.causal).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bindings.hpp"
#include "divevi/causal/lagged_comoments.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using divevi::causal::LaggedComoments;

// Has to run before shape(1) is read, which needs a second axis.
void check_series(const Array& data) {
    if (data.ndim() != 2) throw py::value_error("data must be two-dimensional");
}

}  // namespace

DIVEVI_BIND(causal, "Kernels of the causal-discovery tools.") {
    // One object serves many tests on the same series: the caller builds it once, can ask holds
    // whether it still matches its data, and then calls test with different x, y, z and tau.
    py::class_<LaggedComoments>(m, "LaggedComoments",
                                "Co-moments of the lagged copies of a T x N series (a copy of it), summed once "
                                "each when a lagged test first needs them and shared by the later tests.")
        .def(py::init([](const Array& data) {
                 check_series(data);
                 return std::make_unique<LaggedComoments>(data.data(), data.shape(0), data.shape(1));
             }),
             py::arg("data"))
        .def_property_readonly("shape", [](const LaggedComoments& c) { return py::make_tuple(c.rows(), c.cols()); })
        .def(
            "holds",
            [](const LaggedComoments& c, const Array& data) {
                // An array that is not two-dimensional raises ValueError here rather than
                // answering false.
                check_series(data);
                return c.holds(data.data(), data.shape(0), data.shape(1));
            },
            py::arg("data"), "Whether `data` has the shape and the very values of the series held.")
        .def(
            "test",
            [](LaggedComoments& c, std::int64_t x, std::int64_t y, const std::vector<std::int64_t>& z,
               std::int64_t tau) {
                divevi::causal::PartialCorrelation r;
                {
                    // The arguments and r are C++ values, so test needs no Python object while the
                    // GIL is released. r is declared outside the block because the tuple is built
                    // after the GIL is back.
                    py::gil_scoped_release release;
                    r = c.test(x, y, z, tau);
                }
                return py::make_tuple(r.pvalue, r.r, r.dof);
            },
            py::arg("x"), py::arg("y"), py::arg("z"), py::arg("tau"),
            "(p-value, partial correlation, degrees of freedom) of x at t - tau against y at t given the lags "
            "1 ... tau of y and of every variable of z.");
}
