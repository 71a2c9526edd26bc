/*
 * Plants synthetic anomalies into a copy of a table and labels the altered rows. `plant` checks
 * the shape and the scalar arguments, copies the index and scale arrays, derives the count per
 * column and fills a `PlantSpec`, then lets the kernel write the new table and its labels without
 * the GIL. Range and argument exceptions from the kernel reach Python as IndexError and
 * ValueError.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/series/planting.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

using divevi::bindings::owned_vector;

py::tuple plant(const Matrix& X, int kind, const Ints& columns, const Ints& positions, const Doubles& signs,
                const Doubles& sigma, std::int64_t length, double factor, std::int64_t window) {
    if (X.ndim() != 2) throw py::value_error("expected a two-dimensional table");
    // The integer is cast to the enum further down without another test, so a new kind has to be
    // admitted here as well.
    if (kind < 0 || kind > 3) throw py::value_error("unknown kind of anomaly");
    if (length < 1 || window < 0) throw py::value_error("length must be positive and window not negative");
    const auto rows = static_cast<std::size_t>(X.shape(0));
    const auto cols = static_cast<std::size_t>(X.shape(1));
    // Copies: the kernel checks the columns and positions and then writes at them, without the GIL.
    const auto cs = owned_vector(columns, "columns");
    const auto ps = owned_vector(positions, "positions");
    const auto ss = owned_vector(signs, "signs");
    const auto sg = owned_vector(sigma, "sigma");
    // An empty column list must be refused first, because the next check and `per_column` divide
    // by its size.
    if (cs.empty()) throw py::value_error("no column to plant in");
    // With 2 columns, 6 positions give `per_column` = 3, the first three belonging to the first
    // column; 5 positions leave a remainder of 1 and are refused.
    if (ps.size() % cs.size() != 0) throw py::value_error("positions must hold the same number per column");
    divevi::series::PlantSpec spec;
    spec.kind = static_cast<divevi::series::PlantKind>(kind);
    spec.length = static_cast<std::size_t>(length);
    spec.per_column = ps.size() / cs.size();
    spec.window = static_cast<std::size_t>(window);
    spec.factor = factor;
    // The kernel writes into these new arrays, whose pointers are taken before the GIL is given
    // up.
    py::array_t<double> out({X.shape(0), X.shape(1)});
    py::array_t<std::int64_t> labels(X.shape(0));
    double* o = out.mutable_data();
    std::int64_t* l = labels.mutable_data();
    try {
        // Unwinding destroys `release` before a handler runs, so the handlers below hold the GIL
        // again.
        py::gil_scoped_release release;
        divevi::series::plant(X.data(), rows, cols, cs, ps, ss, sg, spec, o, l);
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return py::make_tuple(out, labels);
}

}  // namespace

DIVEVI_BIND(series, "Series statistics kernels.") {
    m.def("plant", &plant, py::arg("X"), py::arg("kind"), py::arg("columns"), py::arg("positions"),
          py::arg("signs"), py::arg("sigma"), py::arg("length"), py::arg("factor"), py::arg("window") = 5,
          R"doc((copy, labels): one round of synthetic anomalies planted into a copy of the table `X`.

`kind` 0 level shift, 1 variance, 2 trend, 3 localized extreme; `columns` the columns
planted, `positions` (the same number per column, column after column) the first rows
of the segments of `length` rows (1 for localized extremes), `signs` one per position,
`sigma` the scale of each column. Labels are -1 at altered rows, 1 elsewhere.)doc");
}
