/*
 * Exposes the Lomb-Scargle kernel to Python. Array shapes and the grid size are checked while the
 * GIL is held, the kernel runs without it, and its result is then copied into a fresh NumPy array.
 * Two standard C++ exception types from the kernel are turned into ValueError, the same type that
 * the checks here raise.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/features/lomb_scargle.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::tuple lomb_scargle(const Float64& positions, const Float64& doubled, const Float64& centred, std::int64_t ndim,
                       std::int64_t nout, int macc, double var, double ofac) {
    const std::int64_t n = centred.size();
    // The kernel receives bare pointers and the single count n, so an array shorter than `centred`
    // would be read past its end.
    if (positions.ndim() != 1 || doubled.ndim() != 1 || centred.ndim() != 1 || positions.size() != n ||
        doubled.size() != n) {
        throw py::value_error("expected three one-dimensional arrays of one length");
    }
    // Tested before the kernel is entered, so the message can give both numbers; a grid equal to
    // the limit is accepted.
    if (ndim > features::kLombScargleMaxGrid) {
        throw py::value_error("the periodogram grid of " + std::to_string(ndim) + " points exceeds the limit of " +
                              std::to_string(features::kLombScargleMaxGrid) + " points");
    }
    features::LombScargleResult result;
    try {
        // The release object lives inside the try block, so unwinding takes the GIL back before a
        // handler below creates a Python exception.
        py::gil_scoped_release release;
        result = features::lomb_scargle(positions.data(), doubled.data(), centred.data(), n, ndim, nout, macc, var,
                                        ofac);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    } catch (const std::out_of_range& e) {
        throw py::value_error(e.what());
    }
    py::array_t<double> power(static_cast<py::ssize_t>(result.power.size()));
    std::copy(result.power.begin(), result.power.end(), power.mutable_data());
    return py::make_tuple(power, result.jmax, result.prob);
}

}  // namespace

DIVEVI_BIND(features, "Kernels of the feature functions.") {
    m.def("lomb_scargle", &lomb_scargle, py::arg("positions"), py::arg("doubled"), py::arg("centred"),
          py::arg("ndim"), py::arg("nout"), py::arg("macc"), py::arg("var"), py::arg("ofac"),
          R"doc(Fast Lomb-Scargle power at grid frequencies 1 .. nout.

positions and doubled are the grid positions of the samples (in [0, ndim)) and of
their doubled frequencies, centred the values less their mean, var their sample
variance. Returns (power, jmax, prob): the nout powers, the index of the largest
(of the first NaN, if any) and its false-alarm probability. Raises ValueError for a
grid above the size limit, a position outside the grid or macc outside 1 .. 10.)doc");
    m.attr("LOMB_SCARGLE_MAX_GRID") = features::kLombScargleMaxGrid;
}
