/*
 * Offers Python a gap filler that takes its sequences as C++ vectors, runs the engine over them
 * without the GIL, and hands the result back as a NumPy array.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/engine/batch_fill.hpp"

namespace py = pybind11;

DIVEVI_BIND(engine, "The time-series engine.") {
    m.def(
        "batch_fill",
        [](int kind, std::vector<std::int64_t> ticks, std::vector<double> values, std::vector<unsigned char> missing,
           double param) {
            // Checked before the cast, so that only 0 to 5 ever become a FillKind.
            if (kind < 0 || kind > 5) throw py::value_error("unknown interpolator kind");
            try {
                std::vector<double> out;
                {
                    py::gil_scoped_release release;
                    out = divevi::engine::batch_fill(static_cast<divevi::engine::FillKind>(kind), ticks, values, missing, param);
                }
                // No owner is passed, so NumPy copies the data before out is destroyed.
                return py::array_t<double>(static_cast<py::ssize_t>(out.size()), out.data());
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("kind"), py::arg("ticks"), py::arg("values"), py::arg("missing"), py::arg("param"),
        "Values with the flagged gaps filled: kind 0 linear, 1 nearest, 2 cubic, 3 next, 4 previous, 5 constant.");
}
