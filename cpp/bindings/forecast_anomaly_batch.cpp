/*
 * Exposes batch anomaly-detection kernels to Python as functions over whole NumPy arrays, so a
 * caller crosses the language boundary once per batch instead of once per point. The bindings
 * share one path: convert the inputs to contiguous typed arrays, check their shapes, allocate the
 * outputs, run the kernel on raw pointers, then build the Python result. Kernels that work on
 * plain arrays or a self-guarding model run with the GIL released, while the one that changes
 * detector state keeps it. Point failures come back as data beside the results, whereas malformed
 * arguments raise before the kernel starts.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/forecast/anomaly_batch.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::forecast;
using Ticks = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Reals = py::array_t<double, py::array::c_style | py::array::forcecast>;

Ticks ticks_of(const py::array& a, const char* what) {
    // The dtype kind is tested before the conversion because forcecast would otherwise silently
    // truncate, turning a timestamp of 1.7 into 1. Signed, unsigned and boolean arrays pass.
    if (a.dtype().kind() != 'i' && a.dtype().kind() != 'u' && a.dtype().kind() != 'b')
        throw py::type_error(std::string(what) + " must be integers");
    auto t = Ticks::ensure(a);
    // A failed ensure yields an empty handle and clears the Python error, so the null test must
    // come first and the failure surfaces as this ValueError. The c_style flag makes the result
    // contiguous, which lets kernels walk data() with a plain index.
    if (!t || t.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
    return t;
}

// Takes any handle rather than an array, so a plain list of numbers is converted too; timestamps,
// declared as py::array, must already be a NumPy array.
Reals reals_of(const py::handle& a, const char* what) {
    auto r = Reals::ensure(a);
    if (!r || r.ndim() != 1) throw py::value_error(std::string(what) + " must be a one-dimensional array of numbers");
    return r;
}

// Builds Python objects, so it must run with the GIL held; callers invoke it after the scope that
// releases the GIL has closed.
py::list errors_of(const std::vector<PointError>& errors) {
    py::list out;
    for (const auto& e : errors) out.append(py::make_tuple(e.index, e.invalid_argument, e.message));
    return out;
}

// Reads shape(0) without a rank check, so both arguments must already have passed ticks_of or
// reals_of. The kernels get a single n for both buffers, and a shorter one would be read past its
// end.
void same_length(const py::array& a, const py::array& b) {
    if (a.shape(0) != b.shape(0)) throw py::value_error("timestamps and values differ in length");
}

}  // namespace

DIVEVI_BIND(forecast, "Online forecasting models, season selection, exogenous models and anomaly detectors.") {
    m.def(
        "judge_bounded_many",
        [](const BoundedDetector& detector, const std::shared_ptr<Model>& model, const py::array& timestamps,
           const py::handle& values) {
            // pybind11 turns None into an empty shared_ptr, which would be dereferenced below.
            if (!model) throw py::type_error("model must be a forecasting model, not None");
            const auto t = ticks_of(timestamps, "timestamps");
            const auto v = reals_of(values, "values");
            same_length(t, v);
            const auto n = std::size_t(t.shape(0));
            py::array_t<bool> verdicts{py::ssize_t(n)};
            std::vector<PointError> errors;
            {
                // The model guards itself and the detector is not changed: other threads may run.
                py::gil_scoped_release release;
                // A NumPy bool takes one byte, so the kernel can write its verdicts as uint8
                // straight into the array's buffer. Errors are collected in a C++ vector because
                // no Python object may be created while the GIL is released.
                judge_bounded(detector, *model, t.data(), v.data(), n,
                              reinterpret_cast<std::uint8_t*>(verdicts.mutable_data()), errors);
            }
            return py::make_tuple(verdicts, errors_of(errors));
        },
        py::arg("detector"), py::arg("model"), py::arg("timestamps"), py::arg("values"),
        "Judges every point as `detector.is_anomaly(model, t, v)` does: (verdicts, [(index, "
        "is_value_error, message), ...]) with verdict False at a failing point.");
    m.def(
        "bounds_many",
        [](const std::shared_ptr<Model>& model, const py::array& timestamps, double confidence) {
            if (!model) throw py::type_error("model must be a forecasting model, not None");
            const auto t = ticks_of(timestamps, "timestamps");
            const auto n = std::size_t(t.shape(0));
            py::array_t<double> lower{py::ssize_t(n)}, upper{py::ssize_t(n)};
            std::vector<PointError> errors;
            {
                py::gil_scoped_release release;
                // Both output buffers are allocated before the GIL is released and hold one slot
                // per timestamp, so index i of lower and upper belongs to timestamp i.
                bounds_many(*model, t.data(), n, confidence, lower.mutable_data(), upper.mutable_data(), errors);
            }
            return py::make_tuple(lower, upper, errors_of(errors));
        },
        py::arg("model"), py::arg("timestamps"), py::arg("confidence"),
        "Prediction intervals at every timestamp: (lower, upper, errors), NaN bounds at a failing point.");
    m.def(
        "feed_windowed_many",
        [](WindowedResidualDetector& detector, const py::array& timestamps, const py::handle& values) {
            const auto t = ticks_of(timestamps, "timestamps");
            const auto v = reals_of(values, "values");
            same_length(t, v);
            const auto n = std::size_t(t.shape(0));
            py::array_t<bool> verdicts{py::ssize_t(n)};
            // A new array_t has uninitialised memory, and feeding stops at the first error.
            // Filling with false first gives the points after the failure a defined verdict: if
            // point 3 of 5 fails, entries 3 and 4 still read False.
            std::fill_n(verdicts.mutable_data(), n, false);
            PointError error;
            // The GIL stays held: the detector's state is not guarded against other threads.
            const bool all = feed_windowed(detector, t.data(), v.data(), n,
                                           reinterpret_cast<std::uint8_t*>(verdicts.mutable_data()), error);
            // Points before the failure have already been fed to the detector and are not rolled
            // back here, so the returned index tells the caller how far it advanced.
            if (all) return py::make_tuple(verdicts, py::none());
            return py::make_tuple(verdicts, py::make_tuple(error.index, error.invalid_argument, error.message));
        },
        py::arg("detector"), py::arg("timestamps"), py::arg("values"),
        "Feeds the points in order as `detector.is_anomaly(t, v)` does, stopping at the first error: "
        "(verdicts, None) or (verdicts, (index, is_value_error, message)).");
    m.def(
        "vote_rows",
        [](const py::handle& labels, const py::handle& valid, std::int64_t anomaly, std::int64_t normal,
           std::int64_t unknown) {
            auto l = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(labels);
            // Converting to bool makes any nonzero entry count as valid.
            auto ok = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(valid);
            // The null tests come first because ndim() on a failed conversion would dereference
            // nothing, and the rank tests precede shape(1), which needs a second dimension.
            if (!l || !ok || l.ndim() != 2 || ok.ndim() != 2 || l.shape(0) != ok.shape(0) || l.shape(1) != ok.shape(1))
                throw py::value_error("labels and valid must be two-dimensional tables of the same shape");
            const auto rows = std::size_t(l.shape(0)), width = std::size_t(l.shape(1));
            py::array_t<std::int64_t> winners{py::ssize_t(rows)};
            py::array_t<bool> has{py::ssize_t(rows)};
            // Stays negative when no bad label was met; otherwise it is the flat row-major index
            // of the offending cell.
            std::int64_t bad = -1;
            {
                py::gil_scoped_release release;
                bad = vote_rows(l.data(), reinterpret_cast<const std::uint8_t*>(ok.data()), rows, width, anomaly,
                                normal, unknown, winners.mutable_data(), reinterpret_cast<std::uint8_t*>(has.mutable_data()));
            }
            // The exception is raised here, after the GIL is held again, and the partly filled
            // winners are dropped. With a width of 4, cell 9 is reported as row 9 / 4 = 2, column
            // 9 % 4 = 1.
            if (bad >= 0) {
                const auto cell = std::size_t(bad);
                throw py::value_error("unknown label " + std::to_string(l.data()[cell]) + " at row " +
                                      std::to_string(cell / width) + ", column " + std::to_string(cell % width));
            }
            return py::make_tuple(winners, has);
        },
        py::arg("labels"), py::arg("valid"), py::arg("anomaly"), py::arg("normal"), py::arg("unknown"),
        "Majority vote per row over the valid cells: (winners, has_label); a row without labels gets `unknown`.");
    m.def(
        "interval_scores",
        [](const py::handle& lower, const py::handle& upper, const py::handle& truth, double multiplier,
           double max_score) {
            const auto lo = reals_of(lower, "lower"), hi = reals_of(upper, "upper"), gt = reals_of(truth, "truth");
            // Comparing both other arrays with lo is enough to prove all three lengths equal, so
            // one n can bound every read.
            if (lo.shape(0) != hi.shape(0) || lo.shape(0) != gt.shape(0))
                throw py::value_error("lower, upper and truth differ in length");
            const auto n = std::size_t(lo.shape(0));
            py::array_t<double> scores{py::ssize_t(n)};
            {
                py::gil_scoped_release release;
                interval_scores(lo.data(), hi.data(), gt.data(), n, multiplier, max_score, scores.mutable_data());
            }
            return scores;
        },
        py::arg("lower"), py::arg("upper"), py::arg("truth"), py::arg("multiplier"), py::arg("max_score"),
        "Interval scores of each ground truth against its (lower, upper) interval.");
}
