// Progressive thresholds, score post-processing and window means
// (divevi_ro_zera._native.anomaly).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/progressive_threshold.hpp"
#include "divevi/anomaly/window_scores.hpp"

namespace py = pybind11;
namespace an = divevi::anomaly;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A copy of a 1-D or 2-D array as a row-major table (rows, cols); a 1-D array is one column.
struct Table {
    // Holds rows * cols entries, with element (r, c) at index r * cols + c.
    std::vector<double> values;
    std::size_t rows = 0, cols = 0;
};

// Brings both accepted shapes to one layout, so the kernels need only a table version: shape (3,)
// becomes 3 x 1, and shape (3, 2) becomes six values row by row. Scalars and arrays of three or
// more dimensions are refused.
Table table_of(const Doubles& a, const char* what) {
    Table t;
    if (a.ndim() == 1) {
        t.rows = static_cast<std::size_t>(a.shape(0));
        t.cols = 1;
    } else if (a.ndim() == 2) {
        t.rows = static_cast<std::size_t>(a.shape(0));
        t.cols = static_cast<std::size_t>(a.shape(1));
    } else {
        throw py::value_error(std::string(what) + " must be one- or two-dimensional");
    }
    // Reading size() values in one run is valid because Doubles forces a contiguous row-major
    // array.
    t.values.assign(a.data(), a.data() + a.size());
    return t;
}

// Shared by the window functions below. Zero and negative windows are refused before the cast,
// which would turn -1 into a huge length.
std::size_t window_of(std::int64_t window) {
    if (window < 1) throw py::value_error("the window must be at least 1");
    return static_cast<std::size_t>(window);
}

// Matches the whole name, case included; anything else raises ValueError with the name in it. The
// choice also decides how the parameter is read: with "max", a largest value of 8 and a parameter
// of 1.5 give a threshold of 12, while "largest" has no use for the parameter.
an::ThresholdRule rule_of(const std::string& name) {
    if (name == "largest") return an::ThresholdRule::Largest;
    if (name == "max") return an::ThresholdRule::ScaledMax;
    if (name == "std") return an::ThresholdRule::MeanDeviations;
    if (name == "percentile") return an::ThresholdRule::Percentile;
    if (name == "grubbs") return an::ThresholdRule::GrubbsRemoval;
    if (name == "medianabsolutedev") return an::ThresholdRule::MedianAbsoluteDeviation;
    if (name == "otsu") return an::ThresholdRule::Otsu;
    throw py::value_error("unknown threshold rule: " + name);
}

// Checks and copies both inputs, packs the settings into one options object and runs the kernel
// without the GIL. With first_prefix = 3, compared value 0 is judged against reference rows 0 to 2
// and value 1 against rows 0 to 3; if drop_flagged is set and value 0 was flagged, row 2 is gone
// by then.
py::tuple progressive_thresholds(const Doubles& reference, const Doubles& compared, std::int64_t first_prefix,
                                 const std::string& rule, double parameter, bool inclusive, bool drop_flagged) {
    const Table ref = table_of(reference, "reference");
    if (compared.ndim() != 1) throw py::value_error("compared must be one-dimensional");
    if (first_prefix < 1) throw py::value_error("first_prefix must be at least 1");
    // Copied directly, without table_of, since the check above admits only one dimension.
    const std::vector<double> values(compared.data(), compared.data() + compared.size());
    an::ProgressiveOptions options;
    // An unknown rule name throws here, before any ranking work starts.
    options.rule = rule_of(rule);
    options.parameter = parameter;
    options.inclusive = inclusive;
    options.drop_flagged = drop_flagged;
    an::ProgressiveResult result;
    {
        py::gil_scoped_release release;
        // The cast is valid because first_prefix was checked to be at least 1.
        result = an::progressive_thresholds(ref.values, ref.rows, ref.cols, values,
                                            static_cast<std::size_t>(first_prefix), options);
    }
    py::array_t<double> thresholds(static_cast<py::ssize_t>(result.thresholds.size()), result.thresholds.data());
    // The flags are converted one by one, as the result needs real numpy bools and the kernel's
    // flags are merely zero or nonzero.
    py::array_t<bool> flagged(static_cast<py::ssize_t>(result.flagged.size()));
    // Unchecked access checks the number of dimensions once and then no index; the loop stays in
    // range because the array was created with result.flagged.size() entries.
    auto f = flagged.mutable_unchecked<1>();
    for (std::size_t i = 0; i < result.flagged.size(); ++i) f(static_cast<py::ssize_t>(i)) = result.flagged[i] != 0;
    // A caller should look at the third item first: when it is not -1, both arrays stop short of
    // the full compared length.
    return py::make_tuple(thresholds, flagged, result.empty_row);
}

using ScoreKernel = void (*)(std::span<const double>, std::size_t, std::size_t, std::size_t, double, std::span<double>,
                             std::span<double>);

// Common path of the four window scores. They differ only in the kernel and in what the last
// number means to it: a level, a tail probability or a number of deviations.
py::tuple run_scores(ScoreKernel kernel, const Doubles& scores, std::int64_t window, double parameter) {
    const Table t = table_of(scores, "scores");
    const std::size_t w = window_of(window);
    // Both buffers get their full size up front because the kernel writes through spans, which
    // cannot grow a vector.
    std::vector<double> out(t.values.size()), thresholds(t.values.size());
    {
        py::gil_scoped_release release;
        kernel(t.values, t.rows, t.cols, w, parameter, out, thresholds);
    }
    // The shape comes from the input array and not from the table, so one-dimensional scores
    // return one-dimensional results and not an n x 1 matrix.
    std::vector<py::ssize_t> shape(scores.shape(), scores.shape() + scores.ndim());
    return py::make_tuple(py::array_t<double>(shape, out.data()), py::array_t<double>(shape, thresholds.data()));
}

// The number of runs is not known beforehand, so the kernel returns a vector of segments where the
// score kernels fill buffers of the input's size.
py::list contextual_segments(const Doubles& scores, std::int64_t window, double deviations) {
    const Table t = table_of(scores, "scores");
    const std::size_t w = window_of(window);
    std::vector<an::Segment> segments;
    {
        py::gil_scoped_release release;
        segments = an::contextual_segments(t.values, t.rows, t.cols, w, deviations);
    }
    py::list out;
    // Both row numbers are inclusive, so a run of a single row has first equal to last. No runs
    // give an empty list.
    for (const auto& s : segments) out.append(py::make_tuple(s.first, s.last, s.score));
    return out;
}

// The window looks forward and shrinks at the end: for the values 1, NaN, 3 and a window of 2 the
// means are 1, 3 and 3.
py::array_t<double> forward_window_means(const Doubles& values, std::int64_t window) {
    const Table t = table_of(values, "values");
    const std::size_t w = window_of(window);
    std::vector<double> out(t.values.size());
    {
        py::gil_scoped_release release;
        an::forward_window_means(t.values, t.rows, t.cols, w, out);
    }
    // Restores the caller's dimensions, which the table lost for one-dimensional input.
    std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
    return py::array_t<double>(shape, out.data());
}

}  // namespace

DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    m.def("progressive_thresholds", &progressive_thresholds, py::arg("reference"), py::arg("compared"),
          py::arg("first_prefix"), py::arg("rule"), py::arg("parameter"), py::arg("inclusive"),
          py::arg("drop_flagged"),
          R"doc(One threshold per compared value, each over a growing prefix of the reference rows.

`reference` (1-D: one column, or 2-D rows x columns, float; NaN is no value, infinities are
refused) is ranked once. Compared value i meets the threshold of the first `first_prefix + i`
reference rows, every value pooled and NaN left out; with `drop_flagged`, a row whose compared
value was flagged (reference row first_prefix - 1 + i) leaves the reference of the values after it.
A value is flagged when threshold <= value (`inclusive`) or threshold < value; NaN never is.

`rule`: "largest" (the largest value), "max" (largest * parameter), "std" (mean + parameter *
population deviation), "percentile" (numpy's linear percentile at the fraction `parameter`),
"grubbs" (the largest value left by Grubbs removal at significance 0.05, at most
int(count * parameter) rounds), "medianabsolutedev" (median + parameter * median absolute deviation
/ 0.6745), "otsu" (Otsu's threshold of 256 equal bins).

Returns (thresholds, flagged, empty_row): float thresholds and bool flags up to `empty_row`, the
first compared value whose reference held no value (-1 when none).)doc");
    // The lambda fixes the kernel pointer, which Python could not supply, and leaves a plain
    // three-argument function. The other score bindings do the same.
    m.def(
        "chi_square_scores",
        [](const Doubles& s, std::int64_t w, double level) { return run_scores(&an::chi_square_scores, s, w, level); },
        py::arg("scores"), py::arg("window"), py::arg("level"),
        R"doc((mean square of standardised scores over the last `window` rows, its chi-square critical value at
the tail probability of `level` for one degree of freedom), each shaped like `scores`.)doc");
    // The second array is on the same scale as the first, so the two compare directly: a tail
    // probability of 0.01 gives a threshold of 2.
    m.def(
        "q_scores",
        [](const Doubles& s, std::int64_t w, double tail) { return run_scores(&an::q_scores, s, w, tail); },
        py::arg("scores"), py::arg("window"), py::arg("tail_probability"),
        R"doc((-log10 of the normal upper tail of the combined standardised scores of the last `window` rows,
-log10(tail_probability)), each shaped like `scores`.)doc");
    // Here the second array simply repeats deviations, which keeps the return form equal to that
    // of the other score functions.
    m.def(
        "sliding_window_scores",
        [](const Doubles& s, std::int64_t w, double d) { return run_scores(&an::sliding_window_scores, s, w, d); },
        py::arg("scores"), py::arg("window"), py::arg("deviations"),
        R"doc((scores standardised against the last `window` finite scores before them, `deviations`).)doc");
    m.def(
        "adaptive_window_scores",
        [](const Doubles& s, std::int64_t w, double d) { return run_scores(&an::adaptive_window_scores, s, w, d); },
        py::arg("scores"), py::arg("window"), py::arg("deviations"),
        R"doc((scores standardised against the last `window` clipped scores before them, `deviations`).)doc");
    m.def("contextual_segments", &contextual_segments, py::arg("scores"), py::arg("window"), py::arg("deviations"),
          R"doc(Runs of rows whose mean standardised score over the last `window` rows lies above `deviations`:
a list of (first row, last row, largest mean).)doc");
    m.def("forward_window_means", &forward_window_means, py::arg("values"), py::arg("window"),
          R"doc(Per column, the mean of the non-NaN values of rows i .. i + window - 1 (fewer at the end); NaN
where there are none. Shaped like `values`.)doc");
}
