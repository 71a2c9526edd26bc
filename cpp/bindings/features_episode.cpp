/*
 * Binds three groups of kernels: per-episode calculators, ridge-peak counts over wavelet
 * transforms, and same-length convolutions. Python requests pass through parse_request, which uses
 * the table in specs() to check names, kinds and ranges and fills an EpisodeRequest; the resulting
 * plan goes to the kernel as plain C++ data. Each entry point validates its input with the GIL
 * held, copies it into vectors, allocates the output array and releases the GIL only around the
 * kernel. Work on Python objects has to stay outside that released scope.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/features/cwt_peaks.hpp"
#include "divevi/features/episode_calculators.hpp"
#include "divevi/features/wavelet_transform.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::features;

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Int64 = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Integer parameters stay far from overflow in the kernels' index arithmetic.
constexpr std::int64_t kLargestInteger = std::int64_t{1} << 40;

// Selects the converter and the destination field in parse_request. Integer and Real have several
// numbered destinations; the other kinds have one field each, so a calculator can use at most one
// parameter of each of those.
enum class Kind { Integer, Real, Flag, Reduction, Part, Moment, Attribute };

// One accepted keyword of a calculator. `slot` matters for Integer and Real, `minimum` for Integer
// alone; the table writes 0 where they are not used.
struct Param {
    const char* name;
    Kind kind;
    // For integers 0, 1 and 2 select i0, i1 and i2; for reals 0 and 1 select r0 and r1.
    int slot;              // which integer or real field of the request
    // The upper bound is common to all integers: kLargestInteger.
    std::int64_t minimum;  // smallest integer accepted
};

struct Spec {
    EpisodeCalculator calculator;
    std::vector<Param> params;
};

// Built on the first call and kept until exit, so references into it stay valid. Slots tie a
// keyword to a request field: MaxLangevinFixedPoint puts m and r in slots 1 and 2, the same as
// FriedrichCoefficients, and leaves slot 0 alone because it has no coeff. A calculator with
// parameters needs a row here, or parse_request treats it as taking none.
const std::vector<Spec>& specs() {
    using C = EpisodeCalculator;
    static const std::vector<Spec> table = {
        {C::Quantile, {{"q", Kind::Real, 0, 0}}},
        {C::IndexMassQuantile, {{"q", Kind::Real, 0, 0}}},
        {C::ChangeQuantiles,
         {{"ql", Kind::Real, 0, 0}, {"qh", Kind::Real, 1, 0}, {"isabs", Kind::Flag, 0, 0}, {"f_agg", Kind::Reduction, 0, 0}}},
        {C::CidCe, {{"normalize", Kind::Flag, 0, 0}}},
        {C::TimeReversalAsymmetry, {{"lag", Kind::Integer, 0, 0}}},
        {C::C3, {{"lag", Kind::Integer, 0, 0}}},
        {C::SymmetryLooking, {{"r", Kind::Real, 0, 0}}},
        {C::LargeStandardDeviation, {{"r", Kind::Real, 0, 0}}},
        {C::RatioBeyondRSigma, {{"r", Kind::Real, 0, 0}}},
        {C::Autocorrelation, {{"lag", Kind::Integer, 0, 0}}},
        {C::AggAutocorrelation, {{"f_agg", Kind::Reduction, 0, 0}, {"maxlag", Kind::Integer, 0, 0}}},
        {C::NumberPeaks, {{"n", Kind::Integer, 0, 0}}},
        {C::BinnedEntropy, {{"max_bins", Kind::Integer, 0, 1}}},
        {C::LempelZivComplexity, {{"bins", Kind::Integer, 0, 1}}},
        {C::ApproximateEntropy, {{"m", Kind::Integer, 0, 1}, {"r", Kind::Real, 0, 0}}},
        {C::FftCoefficient, {{"coeff", Kind::Integer, 0, 0}, {"attr", Kind::Part, 0, 0}}},
        {C::FftAggregated, {{"aggtype", Kind::Moment, 0, 0}}},
        {C::ValueCount, {{"value", Kind::Real, 0, 0}}},
        {C::RangeCount, {{"min", Kind::Real, 0, 0}, {"max", Kind::Real, 1, 0}}},
        {C::NumberCrossingM, {{"m", Kind::Real, 0, 0}}},
        {C::LinearTrend, {{"attr", Kind::Attribute, 0, 0}}},
        {C::AggLinearTrend,
         {{"attr", Kind::Attribute, 0, 0}, {"chunk_len", Kind::Integer, 0, 1}, {"f_agg", Kind::Reduction, 0, 0}}},
        {C::ArCoefficient, {{"coeff", Kind::Integer, 0, 0}, {"k", Kind::Integer, 1, 0}}},
        {C::FriedrichCoefficients,
         {{"coeff", Kind::Integer, 0, 0}, {"m", Kind::Integer, 1, 1}, {"r", Kind::Integer, 2, 1}}},
        {C::MaxLangevinFixedPoint, {{"m", Kind::Integer, 1, 1}, {"r", Kind::Integer, 2, 1}}},
        {C::EnergyRatioByChunks, {{"num_segments", Kind::Integer, 0, 1}, {"segment_focus", Kind::Integer, 1, 0}}},
    };
    return table;
}

const std::vector<Param>& params_of(EpisodeCalculator c) {
    // Static because a reference to it is returned. A calculator absent from the table gets this
    // empty list, which parse_request reads as "takes no parameters".
    static const std::vector<Param> none;
    for (const auto& spec : specs()) {
        if (spec.calculator == c) return spec.params;
    }
    return none;
}

// Marked noreturn so that a converter such as flag_of can end in a call to it without returning a
// value.
[[noreturn]] void bad(const std::string& calculator, const std::string& text) {
    throw py::value_error("feature calculator '" + calculator + "': " + text);
}

// Bytes count as text as well, because Python's float() parses both '1.5' and b'1.5'.
bool is_text(const py::handle& v) { return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()); }

std::int64_t integer_of(const std::string& calc, const Param& p, const py::handle& v) {
    // PyIndex_Check admits NumPy integers besides int and refuses 2.0. Bool needs its own test: it
    // is a subclass of int, so True would otherwise pass as 1.
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) bad(calc, std::string("'") + p.name + "' must be an integer");
    // PyNumber_Index returns a new reference, which the wrapper takes over and drops after the
    // conversion.
    const auto value = py::cast<std::int64_t>(py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr())));
    // Both bounds are inclusive: max_bins, with minimum 1, refuses 0 and accepts 1, and 2**40
    // itself is still accepted.
    if (value < p.minimum || value > kLargestInteger) {
        bad(calc, std::string("'") + p.name + "' must be at least " + std::to_string(p.minimum) + " and at most 2**40");
    }
    return value;
}

// Text is refused before the conversion because py::float_ works like Python's float() and would
// turn '0.5' into 0.5. NaN and infinity pass here; ranges are checked in parse_request.
double real_of(const std::string& calc, const Param& p, const py::handle& v) {
    if (is_text(v) || PyBool_Check(v.ptr())) bad(calc, std::string("'") + p.name + "' must be a number");
    try {
        return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v)));
    } catch (const py::error_already_set&) {
        bad(calc, std::string("'") + p.name + "' must be a number");
    }
}

bool flag_of(const std::string& calc, const Param& p, const py::handle& v) {
    if (PyBool_Check(v.ptr())) return v.ptr() == Py_True;
    // NumPy's boolean type is not Python's bool, so it is recognised by its dtype kind. Plain 0
    // and 1 have no dtype and are refused.
    if (py::hasattr(v, "dtype") && py::str(v.attr("dtype").attr("kind")).cast<std::string>() == "b") return PyObject_IsTrue(v.ptr()) == 1;
    bad(calc, std::string("'") + p.name + "' must be True or False");
}

// Shared by the four kinds that name a choice. The lookup function maps text to an optional enum
// value, and an empty optional becomes an error that quotes the text. Bytes are not accepted as
// text here, unlike in is_text.
template <typename E>
E choice_of(const std::string& calc, const Param& p, const py::handle& v, std::optional<E> (*lookup)(const std::string&)) {
    if (!PyUnicode_Check(v.ptr())) bad(calc, std::string("'") + p.name + "' must be a text");
    const auto found = lookup(v.cast<std::string>());
    if (!found) bad(calc, std::string("'") + p.name + "' has no choice '" + v.cast<std::string>() + "'");
    return *found;
}

// Works in four stages: resolve the name, check the set of keys, convert each value by its kind,
// then apply the rules that depend on the calculator or on two values together. Fields the
// calculator does not use keep the values EpisodeRequest starts with.
EpisodeRequest parse_request(const py::handle& item) {
    const auto pair = py::reinterpret_borrow<py::sequence>(item);
    if (py::len(pair) != 2) throw py::value_error("a request is a pair (calculator name, parameters or None)");
    const auto name = pair[0].cast<std::string>();
    const auto calculator = episode_calculator(name);
    if (!calculator) throw py::value_error("unknown feature calculator '" + name + "'");
    EpisodeRequest q;
    q.calculator = *calculator;
    const auto& params = params_of(*calculator);
    const py::object given = pair[1];
    // None is accepted only for a calculator without parameters; for such a calculator an empty
    // dict passes too.
    if (given.is_none()) {
        if (!params.empty()) bad(name, "parameters are required");
        return q;
    }
    if (!py::isinstance<py::dict>(given)) bad(name, "parameters must be a dict or None");
    const auto dict = given.cast<py::dict>();
    std::set<std::string> known;
    for (const auto& p : params) known.insert(p.name);
    // Unknown keys are reported ahead of missing ones, so {"Q": 0.5} for Quantile complains about
    // the unknown 'Q' rather than a missing 'q'. Keys go through str() so that a key that is not
    // text can be quoted as well.
    for (const auto& kv : dict) {
        const auto key = py::str(kv.first).cast<std::string>();
        if (!known.count(key)) bad(name, "unknown parameter '" + key + "'");
    }
    // Walks the table's parameters, not the dict, so the caller's key order has no effect. For
    // RangeCount, {"max": 5, "min": 1} gives r0 = 1.0 and r1 = 5.0.
    for (const auto& p : params) {
        if (!dict.contains(p.name)) bad(name, std::string("missing parameter '") + p.name + "'");
        const py::handle v = dict[p.name];
        switch (p.kind) {
            case Kind::Integer: {
                // The conditional below yields a reference to the chosen field, so ArCoefficient's
                // coeff lands in i0 and its k in i1.
                const std::int64_t value = integer_of(name, p, v);
                (p.slot == 0 ? q.i0 : p.slot == 1 ? q.i1 : q.i2) = value;
                break;
            }
            case Kind::Real:
                (p.slot == 0 ? q.r0 : q.r1) = real_of(name, p, v);
                break;
            case Kind::Flag:
                q.flag = flag_of(name, p, v);
                break;
            case Kind::Reduction:
                q.aggregate = choice_of<Aggregate>(name, p, v, aggregate_named);
                break;
            case Kind::Part:
                q.part = choice_of<ComplexPart>(name, p, v, complex_part_named);
                break;
            case Kind::Moment:
                q.moment = choice_of<SpectralMoment>(name, p, v, spectral_moment_named);
                break;
            case Kind::Attribute:
                q.attribute = choice_of<TrendAttribute>(name, p, v, trend_attribute_named);
                break;
        }
    }
    using C = EpisodeCalculator;
    // The negated form matters for NaN: both comparisons are false, so it is rejected, whereas
    // testing for below 0 or above 1 would let it through. Both 0 and 1 are accepted.
    auto unit = [&](double value, const char* what) {
        if (!(value >= 0.0 && value <= 1.0)) bad(name, std::string("'") + what + "' must lie in [0, 1]");
    };
    if (q.calculator == C::Quantile) unit(q.r0, "q");
    if (q.calculator == C::ChangeQuantiles) {
        unit(q.r0, "ql");
        unit(q.r1, "qh");
    }
    // Negated for the same reason: a NaN tolerance is rejected, while infinity is accepted.
    if (q.calculator == C::ApproximateEntropy && !(q.r0 >= 0.0)) bad(name, "'r' must not be negative");
    // With num_segments 4 the accepted focus values are 0 to 3. The lower limits were already
    // enforced by integer_of.
    if (q.calculator == C::EnergyRatioByChunks && q.i1 >= q.i0) bad(name, "'segment_focus' must be below 'num_segments'");
    return q;
}

// Offsets are validated before a value is read, since both this function and the kernel index
// through raw pointers. Offsets [0, 3, 3, 5] describe three episodes of 3, 0 and 2 values and give
// three rows; [0] describes none and gives an array with zero rows.
py::array_t<double> compute_episode_features(const Float64& values, const Int64& offsets, const py::sequence& requests,
                                     int threads) {
    if (values.ndim() != 1) throw py::value_error("episode values must be one-dimensional");
    if (offsets.ndim() != 1 || offsets.shape(0) < 1) throw py::value_error("offsets must be a non-empty one-dimensional array");
    const std::int64_t episodes = offsets.shape(0) - 1;
    const std::int64_t* off = offsets.data();
    const double* x = values.data();
    // A first offset of at least 0, no decrease, and a last offset within the array together put
    // every offset in range, so only the two ends are compared with the limits.
    if (off[0] < 0) throw py::value_error("offsets must not be negative");
    for (std::int64_t e = 0; e < episodes; ++e) {
        if (off[e + 1] < off[e]) throw py::value_error("offsets must not decrease");
    }
    if (off[episodes] > values.shape(0)) throw py::value_error("offsets reach beyond the values");
    // Only values covered by the episodes are scanned; a NaN before the first offset or after the
    // last one is tolerated.
    for (std::int64_t i = off[0]; i < off[episodes]; ++i) {
        if (std::isnan(x[i])) throw py::value_error("episode values must not be missing (NaN)");
    }
    std::vector<EpisodeRequest> plan;
    plan.reserve(py::len(requests));
    // Parsing calls into Python and may throw, so the whole plan is finished before the GIL is
    // released. The plan keeps the order of the requests.
    for (const auto& item : requests) plan.push_back(parse_request(item));
    // The kernels read copies: the caller's arrays may change while the GIL is released.
    const std::vector<std::int64_t> own_offsets(off, off + episodes + 1);
    // Copied from index 0 rather than from off[0], so that the offsets stay valid as indices into
    // the copy.
    const std::vector<double> own_values(x, x + off[episodes]);
    py::array_t<double> out({static_cast<py::ssize_t>(episodes), static_cast<py::ssize_t>(plan.size())});
    // Taken while the GIL is held; the kernel then writes through the pointer without touching the
    // array object.
    double* out_ptr = out.mutable_data();
    {
        py::gil_scoped_release release;
        divevi::features::episode_features(own_values.data(), own_offsets.data(), episodes, plan, out_ptr, threads);
    }
    return out;
}

// Packs the ridge parameters into RidgeSettings, hands the kernel a flat copy of the block and
// returns one value per series.
py::array_t<double> cwt_peak_counts(const Float64& transforms, const Float64& max_distances, double gap_thresh,
                                    double min_length, std::int64_t window_size, double min_snr, double noise_perc,
                                    int threads) {
    if (transforms.ndim() != 3) throw py::value_error("expected transforms of shape (series, widths, length)");
    // Each width row needs a distance of its own. Surplus entries are allowed and are copied
    // along.
    if (max_distances.ndim() != 1 || max_distances.shape(0) < transforms.shape(1)) {
        throw py::value_error("Max_distances must have at least as many rows as matr");
    }
    if (window_size < 1) throw py::value_error("window_size must be at least 1");
    // Negated so that NaN is rejected too; 0 and 100 are both valid.
    if (!(noise_perc >= 0.0 && noise_perc <= 100.0)) throw py::value_error("noise_perc must lie in [0, 100]");
    RidgeSettings settings;
    settings.max_distances.assign(max_distances.data(), max_distances.data() + max_distances.shape(0));
    settings.gap_thresh = gap_thresh;
    settings.min_length = min_length;
    settings.window_size = window_size;
    settings.min_snr = min_snr;
    settings.noise_perc = noise_perc;
    const std::int64_t series = transforms.shape(0);
    const std::int64_t widths = transforms.shape(1);
    const std::int64_t length = transforms.shape(2);
    // The c_style flag makes the data one contiguous row-major run. Two series of 3 widths and
    // length 100 make 600 values, the second series starting at index 300.
    const std::vector<double> own(transforms.data(), transforms.data() + series * widths * length);
    py::array_t<double> out(static_cast<py::ssize_t>(series));
    double* out_ptr = out.mutable_data();
    {
        py::gil_scoped_release release;
        ridge_peak_counts(own.data(), series, widths, length, settings, out_ptr, threads);
    }
    return out;
}

py::array_t<double> wavelet_convolutions(const Float64& block, const std::vector<Float64>& kernels, int threads) {
    if (block.ndim() != 2) throw py::value_error("expected a block of shape (series, length)");
    const std::int64_t series = block.shape(0);
    const std::int64_t length = block.shape(1);
    // With length 0 no kernel could satisfy the rule of 1 to length values below.
    if (length < 1) throw py::value_error("the series need at least one value");
    std::vector<std::vector<double>> own_kernels;
    for (const auto& kernel : kernels) {
        // In numpy's "same" mode the longer operand sets the output length, so a longer kernel
        // would need more than the `length` places the result has for each pair.
        if (kernel.ndim() != 1 || kernel.shape(0) < 1 || kernel.shape(0) > length)
            throw py::value_error("every kernel must be one-dimensional with 1 to length values");
        // The list holds Python arrays; plain vectors let the kernel read them without the GIL.
        own_kernels.emplace_back(kernel.data(), kernel.data() + kernel.shape(0));
    }
    const std::vector<double> own(block.data(), block.data() + series * length);
    // The axes are series, kernel, position, so the results of one series lie together. An empty
    // kernel list gives a middle axis of 0.
    py::array_t<double> out({static_cast<py::ssize_t>(series), static_cast<py::ssize_t>(own_kernels.size()),
                             static_cast<py::ssize_t>(length)});
    double* out_ptr = out.mutable_data();
    {
        py::gil_scoped_release release;
        convolve_same(own.data(), series, length, own_kernels, out_ptr, threads);
    }
    return out;
}

}  // namespace

DIVEVI_BIND(features, "Kernels of the feature functions.") {
    m.def("episode_features", &compute_episode_features, py::arg("values"), py::arg("offsets"), py::arg("requests"),
          py::arg("threads") = 0,
          R"doc(Feature calculators over many episodes at once.

`values` holds the episodes one after another; episode e is
values[offsets[e]:offsets[e + 1]] and holds no NaN. `requests` is a sequence of
(calculator name, parameter dict or None); the result has one row per episode
and one column per request. An empty episode gives NaN. `threads` below 1 uses
every core. Unknown names, missing, unknown or out-of-range parameters raise
ValueError.)doc");
    m.def("cwt_peak_counts", &cwt_peak_counts, py::arg("transforms"), py::arg("max_distances"),
          py::arg("gap_thresh"), py::arg("min_length"), py::arg("window_size"), py::arg("min_snr"),
          py::arg("noise_perc"), py::arg("threads") = 0,
          R"doc(Number of ridge-line peaks of every wavelet transform of a (series, widths, length)
block, widths narrowest first: relative maxima joined across rows within each row's
max_distances, lines ended after more than gap_thresh missed rows, kept when they span
at least min_length rows and their narrowest value over the noise_perc percentile of a
window_size window of the narrowest row is at least min_snr in magnitude.)doc");
    m.def("wavelet_convolutions", &wavelet_convolutions, py::arg("block"), py::arg("kernels"),
          py::arg("threads") = 0,
          R"doc(Every row of a (series, length) block convolved with every kernel, numpy's "same" mode
(the central `length` values of the full convolution): shape (series, kernels, length). Each
kernel holds 1 to `length` values; with a reversed wavelet as kernel the result is the
wavelet transform at its width. Direct sums, series in parallel without the GIL.)doc");
    m.def("episode_calculator_names", &episode_calculator_names, "Calculator names that episode_features computes.");
}
