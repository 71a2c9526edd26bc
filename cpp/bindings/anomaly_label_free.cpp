// Label-free rating curves and conformal score levels (divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/label_free.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The kernels read copies of their own (owned_vector): they run without the GIL, while other
// threads may write to the arrays (a sort whose order changes under it may run out of its range).
using divevi::bindings::owned_vector;

// Allocates a Python object, so call it only with the GIL held, after the release block of the
// caller has closed.
template <typename T>
py::array_t<T> to_array(const std::vector<T>& v) {
    // The constructor copies the elements because no base object is passed, so v may be a local
    // that dies when the caller returns.
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Turns a signed Python count into a size_t; a value equal to least is accepted.
std::size_t count_argument(std::int64_t n, const char* name, std::int64_t least) {
    // This has to come before the cast: -1 would otherwise become a huge unsigned count.
    if (n < least) throw py::value_error(std::string(name) + " must be at least " + std::to_string(least));
    return static_cast<std::size_t>(n);
}

using CurveKernel = std::vector<double> (*)(std::span<const double>, std::span<const double>,
                                             std::span<const double>, std::size_t, std::size_t, double);

// A rating curve of the data and uniform scores over `grid`, computed without the GIL.
py::array_t<double> rating_curve(CurveKernel kernel, const Vector& data, const Vector& uniform, const Vector& grid,
                                 std::int64_t n_samples, std::int64_t n_generated, double volume) {
    // The copies and argument checks come before the release because they read Python-owned
    // memory. They run in this order, so with several bad arguments the first one decides the
    // error.
    const auto d = owned_vector(data, "data_scores");
    const auto u = owned_vector(uniform, "uniform_scores");
    const auto g = owned_vector(grid, "grid");
    const auto ns = count_argument(n_samples, "n_samples", 0);
    // Both curve formulas divide by n_generated, hence the lower bound of 1.
    const auto ng = count_argument(n_generated, "n_generated", 1);
    std::vector<double> curve;
    {
        py::gil_scoped_release release;
        // The kernel gets spans, which own nothing, so d, u and g must live until it returns. The
        // three have the same type: swapping two of them would still compile and give a wrong
        // curve.
        curve = kernel(d, u, g, ns, ng, volume);
    }
    return to_array(curve);
}

// Gives Python a signature without the kernel pointer and leaves copying, checks and GIL handling
// to rating_curve. A kernel passed this way must match CurveKernel exactly.
py::array_t<double> excess_mass_curve(const Vector& data, const Vector& uniform, const Vector& levels,
                                      std::int64_t n_samples, std::int64_t n_generated, double volume) {
    return rating_curve(&divevi::anomaly::excess_mass_curve, data, uniform, levels, n_samples, n_generated, volume);
}

py::array_t<double> mass_volume_curve(const Vector& data, const Vector& uniform, const Vector& masses,
                                      std::int64_t n_samples, std::int64_t n_generated, double volume) {
    // The masses take the grid slot and are handed on in the order given; nothing here sorts them,
    // so the caller has to supply them ascending.
    return rating_curve(&divevi::anomaly::mass_volume_curve, data, uniform, masses, n_samples, n_generated, volume);
}

// n_rows is separate from the number of scores because it enters only the level correction. By the
// formula in the doc, alpha = 0.5, n_rows = 9 and nine scores give q = ceil(10 * 0.5) / 9 = 0.556,
// and ceil(8 * 0.556) = 5 picks the sixth smallest score.
py::array_t<double> conformal_thresholds(const Vector& scores, std::int64_t n_rows, const Vector& levels) {
    const auto s = owned_vector(scores, "scores");
    const auto a = owned_vector(levels, "levels");
    // Checked before the cast below, where a negative number would wrap to a huge one.
    if (n_rows < 0) throw py::value_error("n_rows must not be negative");
    std::vector<double> out;
    {
        py::gil_scoped_release release;
        // One call serves all levels, so the GIL is released once and not per level.
        out = divevi::anomaly::conformal_thresholds(s, static_cast<std::size_t>(n_rows), a);
    }
    return to_array(out);
}

// Thresholds and levels are parallel: entry i of one belongs to entry i of the other. With levels
// 0.1, 0.2 and thresholds 5, 3, a score of 6 gives position 0, a score of 4 gives 1, and a score
// of 1 also gives 1 because the last level takes whatever is left.
py::array_t<std::int64_t> conformal_level_positions(const Vector& thresholds, const Vector& levels,
                                                    const Vector& scores) {
    const auto t = owned_vector(thresholds, "thresholds");
    const auto a = owned_vector(levels, "levels");
    const auto s = owned_vector(scores, "scores");
    std::vector<std::int64_t> out;
    {
        py::gil_scoped_release release;
        // All three arguments hold doubles, so the compiler cannot catch a changed order; keep
        // thresholds, levels, scores.
        out = divevi::anomaly::conformal_level_positions(t, a, s);
    }
    return to_array(out);
}

}  // namespace

// Kernel errors reach Python through pybind11's standard translation: std::out_of_range becomes
// IndexError and std::invalid_argument becomes ValueError. Changing an exception type in a kernel
// therefore changes what Python callers have to catch.
DIVEVI_BIND(anomaly, "Anomaly scoring kernels.") {
    m.def("excess_mass_curve", &excess_mass_curve, py::arg("data_scores"), py::arg("uniform_scores"),
          py::arg("levels"), py::arg("n_samples"), py::arg("n_generated"), py::arg("volume"),
          R"doc(The excess-mass curve over `levels`.

For every distinct data score u in ascending order, curve = maximum(curve,
(1.0 / n_samples) * count(data > u) - ((levels * count(uniform > u)) / n_generated) * volume),
starting from 1.0 at the first level and 0.0 elsewhere.)doc");
    m.def("mass_volume_curve", &mass_volume_curve, py::arg("data_scores"), py::arg("uniform_scores"),
          py::arg("masses"), py::arg("n_samples"), py::arg("n_generated"), py::arg("volume"),
          R"doc(The mass-volume curve over the ascending `masses`.

Walking down the sorted data scores until the share (1.0 / n_samples) * taken reaches each mass,
curve = (count(uniform >= u) / n_generated) * volume at the score u reached. IndexError when a
mass is never reached.)doc");
    m.def("conformal_thresholds", &conformal_thresholds, py::arg("scores"), py::arg("n_rows"),
          py::arg("levels"),
          R"doc(The conformal threshold of every outlier level, from one sort of the scores.

For level alpha: q = min(ceil((n_rows + 1) * ((100 * (1 - alpha)) / 100)) / n_rows, 1), and the
threshold is the sorted score at position ceil((len(scores) - 1) * q); NaN everywhere when a score
is NaN. ValueError for a q outside [0, 1] or for no scores.)doc");
    m.def("conformal_level_positions", &conformal_level_positions, py::arg("thresholds"), py::arg("levels"),
          py::arg("scores"),
          R"doc(For every score, the position of the smallest level whose threshold the score strictly
exceeds, the last level counting as exceeded by every score. IndexError for no levels.)doc");
}
