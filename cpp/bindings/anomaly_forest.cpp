// Random partition forests, robust PCA and cumulative sums (submodule divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/cusum.hpp"
#include "divevi/anomaly/forest.hpp"
#include "divevi/anomaly/robust_pca.hpp"

namespace py = pybind11;
using divevi::anomaly::PartitionForest;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The values lie row by row, so the entry at (r, c) is values[r * columns + c] and the vector
// holds rows * columns of them.
struct Table {
    std::vector<double> values;  // a copy of its own: the kernels run without the GIL
    std::size_t rows = 0;
    std::size_t columns = 0;
};

// Shared entry point for the matrices of this module: it checks the shape, copies the values and
// refuses NaN and infinity. The copy as one range relies on the c_style flag of Matrix, which
// makes NumPy hand over contiguous rows. A table without rows or columns passes, so functions that
// need data check for that themselves.
Table read_table(const Matrix& data) {
    // This must come first, since shape(1) does not exist for a one-dimensional array.
    if (data.ndim() != 2) throw py::value_error("data must be two-dimensional");
    Table t;
    t.rows = static_cast<std::size_t>(data.shape(0));
    t.columns = static_cast<std::size_t>(data.shape(1));
    t.values.assign(data.data(), data.data() + t.rows * t.columns);
    if (!std::all_of(t.values.begin(), t.values.end(), [](double v) { return std::isfinite(v); }))
        throw py::value_error("data must be finite");
    return t;
}

py::array_t<double> to_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// v must hold no more than rows * columns values, row by row, because the copy is bounded by v and
// not by the new array.
py::array_t<double> to_matrix(const std::vector<double>& v, std::size_t rows, std::size_t columns) {
    py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The counts arrive as signed integers so that a negative one reaches the checks and gets a clear
// message. They are converted to size_t only after all checks have passed.
PartitionForest grow(const Matrix& data, const std::string& rule, std::int64_t n_trees, std::int64_t sample_size,
                     std::int64_t extension_level, std::int64_t max_depth, std::uint64_t seed) {
    const Table t = read_table(data);
    if (t.rows == 0 || t.columns == 0) throw py::value_error("data need at least one row and one column");
    divevi::anomaly::ForestSettings s;
    if (rule == "hyperplane")
        s.rule = divevi::anomaly::SplitRule::Hyperplane;
    else if (rule == "range")
        s.rule = divevi::anomaly::SplitRule::RangeWeightedAxis;
    else
        throw py::value_error("rule must be 'hyperplane' or 'range'");
    if (n_trees < 1) throw py::value_error("n_trees must be at least 1");
    // The sign is tested first, so the conversion to unsigned sees only positive values. A sample
    // of 256 from a table of 100 rows is refused, not reduced.
    if (sample_size < 1 || static_cast<std::uint64_t>(sample_size) > t.rows)
        throw py::value_error("sample_size must be between 1 and the number of rows");
    // A normal has extension_level + 1 non-zero coordinates, so the level must stay below the
    // column count: 8 columns allow 0 to 7.
    if (extension_level < 0 || static_cast<std::uint64_t>(extension_level) >= t.columns)
        throw py::value_error("extension_level must be between 0 and the number of columns - 1");
    if (max_depth < 0) throw py::value_error("max_depth must not be negative");
    s.n_trees = static_cast<std::size_t>(n_trees);
    s.sample_size = static_cast<std::size_t>(sample_size);
    s.extension_level = static_cast<std::size_t>(extension_level);
    s.max_depth = static_cast<std::size_t>(max_depth);
    s.seed = seed;
    // The GIL stays released until the function returns, so only C++ data may be used from here
    // on. The forest becomes a Python object after the guard has taken the GIL back.
    py::gil_scoped_release release;
    return PartitionForest::grow(t.values, t.rows, t.columns, s);
}

// Runs one of the forest's row-wise methods, given as a member pointer, so that scores and
// mean_path_lengths share the same checks, copy and GIL handling. The method must take the values
// and the row count and return a vector of doubles.
template <class Method>
py::array_t<double> per_row(const PartitionForest& forest, const Matrix& data, Method method) {
    const Table t = read_table(data);
    // The trees refer to columns by position, so new data must have as many columns as the data
    // the forest was grown on.
    if (t.columns != forest.columns())
        throw py::value_error("data have " + std::to_string(t.columns) + " columns, the forest was grown on " +
                              std::to_string(forest.columns()));
    // Declared outside the block so that the result survives it; the NumPy array is made only once
    // the GIL is held again.
    std::vector<double> out;
    {
        py::gil_scoped_release release;
        out = (forest.*method)(t.values, t.rows);
    }
    return to_array(out);
}

// Serves both the from_bytes method and unpickling, so malformed bytes raise the same ValueError
// either way.
PartitionForest from_bytes(const py::bytes& b) {
    try {
        // The conversion to std::string keeps the full length of the bytes, including zero bytes
        // in the middle.
        return PartitionForest::deserialize(std::string(b));
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// Checks the settings that steer the iteration, runs the decomposition without the GIL and returns
// both parts in the shape of the input, followed by the iteration count, the rank and the
// convergence flag. Callers should read that flag before they rely on the two matrices.
py::tuple robust_pca(const Matrix& data, double lam, double mu, double rho, double tol, std::int64_t max_iter) {
    const Table t = read_table(data);
    if (t.rows == 0 || t.columns == 0) throw py::value_error("data need at least one row and one column");
    // The negated comparison also refuses NaN: NaN > 1.0 is false, so the negation raises, while
    // rho <= 1.0 would let NaN through. The check of tol works the same way.
    if (!(rho > 1.0)) throw py::value_error("rho must be above 1");
    if (!(tol > 0.0)) throw py::value_error("tol must be positive");
    if (max_iter < 1) throw py::value_error("max_iter must be at least 1");
    divevi::anomaly::RobustPcaSettings s;
    // lam and mu go through unchecked because zero and negative values are meaningful: they ask
    // for the derived default. For 200 x 50 data the default lam is 1 / sqrt(200), about 0.071.
    s.lambda = lam;
    s.mu = mu;
    s.rho = rho;
    s.tol = tol;
    s.max_iter = static_cast<std::size_t>(max_iter);
    divevi::anomaly::RobustPcaResult r;
    {
        py::gil_scoped_release release;
        r = divevi::anomaly::robust_pca(t.values, t.rows, t.columns, s);
    }
    return py::make_tuple(to_matrix(r.low_rank, t.rows, t.columns), to_matrix(r.sparse, t.rows, t.columns),
                          r.iterations, r.rank, r.converged);
}

// The caller supplies the means and scales, so the data can be standardised with figures from
// another stretch, such as a reference period, rather than from the rows being scored.
py::array_t<double> cusum(const Matrix& data, const std::vector<double>& means, const std::vector<double>& scales,
                          double drift) {
    const Table t = read_table(data);
    // This must hold before the kernel runs, since means and scales are passed on as plain vectors
    // matched to the columns by position.
    if (means.size() != t.columns || scales.size() != t.columns)
        throw py::value_error("means and scales need one value per column");
    // Standardising divides by the scale, so zero is refused; a constant column needs a
    // replacement such as 1 from the caller. The finite test is needed as well, because infinity
    // passes s > 0.
    if (!std::all_of(scales.begin(), scales.end(), [](double s) { return std::isfinite(s) && s > 0.0; }))
        throw py::value_error("scales must be positive and finite");
    // The drift only has to be finite; a negative one is accepted.
    if (!std::all_of(means.begin(), means.end(), [](double m) { return std::isfinite(m); }) || !std::isfinite(drift))
        throw py::value_error("means and drift must be finite");
    std::vector<double> out;
    {
        py::gil_scoped_release release;
        out = divevi::anomaly::cusum_scores(t.values, t.rows, t.columns, means, scales, drift);
    }
    return to_array(out);
}

}  // namespace

// The two scoring methods are bound through small lambdas that pass the matching member to
// per_row. Pickling stores the output of serialize in a one-element tuple and restores it through
// from_bytes, so a change to the byte form also affects forests that were pickled before it.
DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    py::class_<PartitionForest>(m, "PartitionForest", R"doc(A grown random partition forest; immutable.

Grow one with `PartitionForest.grow`. It pickles as its byte form (`to_bytes`), which
`from_bytes` reads back after checking every count, child and coefficient.)doc")
        .def_static("grow", &grow, py::arg("data"), py::arg("rule"), py::arg("n_trees"), py::arg("sample_size"),
                    py::arg("extension_level"), py::arg("max_depth"), py::arg("seed"),
                    R"doc(Grows `n_trees` trees on subsamples of `sample_size` rows of `data` (finite values).

`rule` "hyperplane" cuts by random hyperplanes whose normals have `extension_level` + 1 non-zero
coordinates (0: axis-parallel cuts on a column drawn uniformly among those that vary); "range"
cuts axis-parallel on a column drawn with probability proportional to its range in the node.
Nodes deeper than `max_depth` become leaves. Trees grow in parallel, each from its own stream
of the generator seeded by `seed`.)doc")
        .def("scores", [](const PartitionForest& f, const Matrix& data) { return per_row(f, data, &PartitionForest::scores); },
             py::arg("data"), "2^(-mean path length / c(sample_size)) of every row: larger is more isolated.")
        .def("mean_path_lengths",
             [](const PartitionForest& f, const Matrix& data) { return per_row(f, data, &PartitionForest::mean_path_lengths); },
             py::arg("data"), "The mean path length of every row over the trees.")
        .def_property_readonly("columns", &PartitionForest::columns)
        .def_property_readonly("sample_size", &PartitionForest::sample_size)
        .def_property_readonly("n_trees", [](const PartitionForest& f) { return f.trees().size(); })
        .def("to_bytes", [](const PartitionForest& f) { return py::bytes(f.serialize()); })
        .def_static("from_bytes", &from_bytes, py::arg("data"))
        .def(py::pickle([](const PartitionForest& f) { return py::make_tuple(py::bytes(f.serialize())); },
                        [](const py::tuple& state) {
                            // The state must have the exact shape written by the pickling function
                            // above: one bytes object in a tuple.
                            if (state.size() != 1) throw py::value_error("malformed forest state");
                            return from_bytes(state[0].cast<py::bytes>());
                        }));

    // None of the settings has a default at this level, so a caller has to pass all of them, with
    // 0 for lam or mu to get the derived value.
    m.def("robust_pca", &robust_pca, py::arg("data"), py::arg("lam"), py::arg("mu"), py::arg("rho"), py::arg("tol"),
          py::arg("max_iter"),
          R"doc(Principal component pursuit of `data` (finite values) by the inexact augmented Lagrangian method.

`lam` <= 0 means 1 / sqrt(max(rows, columns)); `mu` <= 0 means 1.25 / ||data||_2. Returns
(low_rank, sparse, iterations, rank, converged).)doc");

    // The rows are taken in order as time steps, so shuffling them changes the scores, unlike
    // those of the forest.
    m.def("cusum_scores", &cusum, py::arg("data"), py::arg("means"), py::arg("scales"), py::arg("drift"),
          R"doc(Two-sided cumulative sums of the standardised columns of `data` over its rows, with
allowance `drift`; the score of a row is the largest upper or lower sum over the columns.)doc");
}
