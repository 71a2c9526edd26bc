// Local outlier factors over a grid of neighbour counts (submodule divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/lof_grid.hpp"

namespace py = pybind11;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Validates, copies, builds one neighbour graph and derives every result from it. The stl.h caster
// has already turned ks into a C++ vector, so it needs no further copy before the GIL is released.
py::list lof_grid(const Matrix& data, const std::vector<std::int64_t>& ks) {
    // Must come first, since shape(1) below does not exist for a one-dimensional array.
    if (data.ndim() != 2) throw py::value_error("data must be two-dimensional");
    const auto rows = static_cast<std::size_t>(data.shape(0));
    const auto columns = static_cast<std::size_t>(data.shape(1));
    if (columns == 0) throw py::value_error("data need at least one column");
    if (rows < 2) throw py::value_error("data need at least two rows");
    if (ks.empty()) throw py::value_error("ks must hold at least one neighbour count");
    // A row is not its own neighbour, so 5 rows allow counts 1 to 4. Testing k < 1 first keeps
    // negative values away from the unsigned cast.
    for (const auto k : ks)
        if (k < 1 || static_cast<std::size_t>(k) >= rows)
            throw py::value_error("every neighbour count must be at least 1 and below the number of rows");
    // A copy of its own: the graph is built without the GIL, while other threads may write to the array.
    const std::vector<double> values(data.data(), data.data() + rows * columns);
    // Tests the copy and not the array, so the values checked are exactly the ones the graph is
    // built from.
    if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        throw py::value_error("data must be finite");

    // Dereferencing max_element is valid only because an empty ks was refused above.
    const auto k_max = static_cast<std::size_t>(*std::max_element(ks.begin(), ks.end()));
    std::vector<std::vector<double>> factors;
    {
        py::gil_scoped_release release;
        // The costly search runs once: for ks = 5, 20, 10 the graph holds 20 neighbours per row,
        // and the loop reads the three counts from it. The results keep the order of ks, and a
        // repeated k gives a repeated entry.
        const auto graph = divevi::anomaly::nearest_neighbours(values, rows, columns, k_max);
        for (const auto k : ks) factors.push_back(divevi::anomaly::negative_outlier_factors(graph, static_cast<std::size_t>(k)));
    }
    // Lists and arrays are Python objects, so this conversion has to wait until the GIL is held
    // again.
    py::list out;
    for (const auto& f : factors) out.append(py::array_t<double>(static_cast<py::ssize_t>(f.size()), f.data()));
    return out;
}

}  // namespace

DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    m.def("lof_grid", &lof_grid, py::arg("data"), py::arg("ks"),
          R"doc(Negated local outlier factors of every row of `data` for each neighbour count in `ks`.

`data` is a two-dimensional array of finite values with at least two rows; every k in `ks` is
at least 1 and below the number of rows. One exact nearest-neighbour graph of the largest k, found through a k-d tree in up to 15 columns,
(Euclidean distances, each row left out of its own neighbours by index, equal distances by row)
serves every k. Returns one float array per k, in the order of `ks`: -lof of each row, where
lof is the mean ratio of the neighbours' local reachability densities to the row's own and a
density is 1 / (mean reachability distance + 1e-10). Runs in parallel without the GIL.)doc");
}
