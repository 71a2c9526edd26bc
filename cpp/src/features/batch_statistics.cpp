// Window-feature kernels: changes, locations, quantiles, basic statistics,
// strikes, reoccurrence and duplicates.
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "batch_column.hpp"
#include "divevi/features/band_statistics.hpp"

namespace divevi::features::batch {

namespace {

// Least-squares fit of the values over their positions 0 .. m-1:
// the slope and the correlation coefficient (0 when either spread is 0).
std::pair<double, double> line_fit(Column& s) {
    // Uses both s.work and s.work2, so a caller must hold nothing of its own in either across this
    // call.
    const auto& v = s.values;
    const auto m = s.m();
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) w[i] = static_cast<double>(i);
    const double md = static_cast<double>(m);
    const double x_mean = psum(w) / md;
    const double y_mean = s.mean();
    const auto dx = [&](std::int64_t i) { return static_cast<double>(i) - x_mean; };
    // The deviations stay in work2 because two of the sums below need them. w is refilled for each
    // sum and must be added up before the next loop overwrites it.
    auto& dy = s.work2;
    dy.resize(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) dy[i] = v[i] - y_mean;
    for (std::int64_t i = 0; i < m; ++i) w[i] = dx(i) * dx(i);
    const double ssxm = psum(w) / md;
    for (std::int64_t i = 0; i < m; ++i) w[i] = dx(i) * dy[i];
    const double ssxym = psum(w) / md;
    for (std::int64_t i = 0; i < m; ++i) w[i] = dy[i] * dy[i];
    const double ssym = psum(w) / md;
    double r;
    // Equal values leave ssym at 0 and would make r 0/0. The slope is still sound in that case, as
    // 0 over a positive ssxm.
    if (ssxm == 0.0 || ssym == 0.0) {
        r = 0.0;
    } else {
        r = ssxym / std::sqrt(ssxm * ssym);
        // Rounding can carry a perfect fit slightly past 1 in magnitude.
        r = std::clamp(r, -1.0, 1.0);
    }
    // Values 1, 3, 5 give ssxm = 2/3, ssxym = 4/3 and ssym = 8/3, hence slope 2 and r = 1. ssxm is
    // 0 for a single position, so callers require at least two values.
    return {ssxym / ssxm, r};
}

// Sum of the differences of neighbours (their magnitudes when `absolute`).
double sum_of_diffs(Column& s, bool absolute) { return psum_of_differences(s.values.data(), s.m(), absolute); }

// Distinct values (sorted) and how often each occurs.
void distinct_counts(Column& s, std::vector<double>& unique, std::vector<double>& counts) {
    // Equal values are neighbours once sorted, so one pass suffices: 3, 1, 3 gives unique 1, 3 and
    // counts 1, 2. Both outputs have the same length, and the counts add up to m().
    const auto& sorted = s.sorted();
    unique.clear();
    counts.clear();
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        unique.push_back(sorted[i]);
        counts.push_back(static_cast<double>(j - i));
        i = j;
    }
}

// Longest run of consecutive values for which `mark` holds.
template <class Mark>
std::int64_t longest_run(std::span<const double> v, Mark mark) {
    std::int64_t best = 0;
    std::int64_t run = 0;
    for (double x : v) {
        // A value that fails the test ends the run at 0, so the result is 0 when nothing matches
        // or the input is empty.
        run = mark(x) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Divides by the number of values, where k_mean_change divides by the number of steps: 2, 4, 8
// gives 6 / 3 = 2 here and 6 / 2 = 3 there.
std::int64_t k_rate_of_change(Column& s, double* out) {
    const auto m = s.m();
    return one(m < 2 ? kNaN : (s.values[m - 1] - s.values[0]) / static_cast<double>(m), out);
}
// The signed steps cancel in between, so apart from rounding this is the last value minus the
// first.
std::int64_t k_sum_of_change(Column& s, double* out) { return one(s.m() < 2 ? kNaN : sum_of_diffs(s, false), out); }
std::int64_t k_abs_sum_of_changes(Column& s, double* out) {
    return one(s.m() < 2 ? kNaN : sum_of_diffs(s, true), out);
}
// m values have m - 1 steps between them, which is the divisor; the guard keeps it above zero.
std::int64_t k_mean_abs_change(Column& s, double* out) {
    return one(s.m() < 2 ? kNaN : sum_of_diffs(s, true) / static_cast<double>(s.m() - 1), out);
}
std::int64_t k_mean_change(Column& s, double* out) {
    return one(s.m() < 2 ? kNaN : sum_of_diffs(s, false) / static_cast<double>(s.m() - 1), out);
}
// Below two values the positions have no spread and the slope would divide by zero.
std::int64_t k_trend_slope(Column& s, double* out) { return one(s.m() < 2 ? kNaN : line_fit(s).first, out); }
std::int64_t k_corr_coefficient(Column& s, double* out) { return one(s.m() < 2 ? kNaN : line_fit(s).second, out); }

// Squares are added from left to right and not through psum; exchanging the two can change the
// last bits of the result.
std::int64_t k_abs_energy(Column& s, double* out) {
    if (s.m() == 0) return one(kNaN, out);
    double total = 0.0;
    for (double x : s.values) total += x * x;
    return one(total, out);
}

// Mean of half the second difference at the inner values, which need a neighbour on both sides,
// hence the minimum of three. For 1, 4, 9 the one term is (1 - 8 + 9) / 2 = 1.
std::int64_t k_mean_second_derivative(Column& s, double* out) {
    const auto m = s.m();
    if (m < 3) return one(kNaN, out);
    const auto& v = s.values;
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(m - 2));
    for (std::int64_t i = 1; i + 1 < m; ++i) w[i - 1] = ((v[i - 1] - 2.0 * v[i]) + v[i + 1]) / 2.0;
    return one(psum(w) / static_cast<double>(m - 2), out);
}

// Counts values strictly above or below the mean, as a number or as a share of the window. Values
// equal to the mean enter neither count, so the two shares may add up to less than 1.
template <bool Above, bool Share>
std::int64_t k_count_mean(Column& s, double* out) {
    if (s.m() == 0) return one(kNaN, out);
    const double mean = s.mean();
    std::int64_t count = 0;
    for (double x : s.values) count += Above ? (x > mean) : (x < mean);
    const double c = static_cast<double>(count);
    return one(Share ? c / static_cast<double>(s.m()) : c, out);
}

// Relative location of the first (or last) extreme: a maximum when Max.
template <bool Max, bool Last>
std::int64_t k_location(Column& s, double* out) {
    const auto m = s.m();
    if (m == 0) return one(kNaN, out);
    const auto& v = s.values;
    std::int64_t at = 0;
    for (std::int64_t i = 1; i < m; ++i) {
        // Ties decide between first and last: a strict comparison keeps the earliest extreme, an
        // inclusive one moves on to the latest.
        const bool better = Max ? (Last ? v[i] >= v[at] : v[i] > v[at]) : (Last ? v[i] <= v[at] : v[i] < v[at]);
        if (better) at = i;
    }
    const double md = static_cast<double>(m);
    // The first location is the index over m, the last one the index plus one over m, computed
    // from the end. For 3, 7, 7, 1 the first maximum gives 1/4 and the last 1 - 1/4 = 3/4.
    return one(Last ? 1.0 - static_cast<double>(m - 1 - at) / md : static_cast<double>(at) / md, out);
}

// There is no check for an empty window in the two quartile kernels and the range below; they pass
// on what quantile_sorted makes of empty input.
std::int64_t k_quantile_25(Column& s, double* out) { return one(quantile_sorted(s.sorted(), 0.25), out); }
std::int64_t k_quantile_75(Column& s, double* out) { return one(quantile_sorted(s.sorted(), 0.75), out); }
std::int64_t k_quantile_range(Column& s, double* out) {
    const auto& sorted = s.sorted();
    return one(quantile_sorted(sorted, 0.75) - quantile_sorted(sorted, 0.25), out);
}
std::int64_t k_median(Column& s, double* out) { return one(s.m() == 0 ? kNaN : quantile_sorted(s.sorted(), 0.5), out); }

// Writes the magnitudes or the real parts of the spectrum. The length follows the spectrum and not
// m(), so out must have room for all its entries.
template <bool Absolute>
std::int64_t k_fft_coefficients(Column& s, double* out) {
    if (s.m() == 0) return one(kNaN, out);
    if (Absolute) {
        const auto& magnitudes = s.spectrum_magnitudes();
        std::copy(magnitudes.begin(), magnitudes.end(), out);
        return static_cast<std::int64_t>(magnitudes.size());
    }
    // rfft leaves its result in s.fft_out, so the real parts must be read before another transform
    // on this column.
    s.rfft(s.values);
    for (std::size_t k = 0; k < s.fft_out.size(); ++k) out[k] = s.fft_out[k].real();
    return static_cast<std::int64_t>(s.fft_out.size());
}

// Splits the values into Haar bands and writes one statistics record for each, in band order. The
// number of outputs is the number of bands times the record length.
std::int64_t k_haar(Column& s, double* out) {
    if (s.m() == 0) return one(kNaN, out);
    // The bands lie end to end in s.work, and s.sizes holds their lengths. `band` points into
    // s.work, so that buffer must not be changed or resized inside the loop.
    haar_bands_flat(s.values.data(), s.m(), s.work, s.work2, s.sizes);
    std::int64_t written = 0;
    const double* band = s.work.data();
    for (const std::int64_t size : s.sizes) {
        const BandRecord record = band_statistics(band, size, 1, s.band);
        std::copy(record.begin(), record.end(), out + written);
        written += static_cast<std::int64_t>(record.size());
        band += size;
    }
    return written;
}

// Reads s.all, the rows with missing entries included, where most kernels here read s.values.
std::int64_t k_band_statistics(Column& s, double* out) {
    const BandRecord record = band_statistics(s.all.data(), static_cast<std::int64_t>(s.all.size()), 1, s.band);
    std::copy(record.begin(), record.end(), out);
    return static_cast<std::int64_t>(record.size());
}

std::int64_t k_rows(Column& s, double* out) {
    std::copy(s.all.begin(), s.all.end(), out);
    return static_cast<std::int64_t>(s.all.size());
}

// s.all holds the rows and s.values those present, so the difference in size is the number
// missing.
std::int64_t k_count_nan(Column& s, double* out) {
    return one(static_cast<double>(static_cast<std::int64_t>(s.all.size()) - s.m()), out);
}

std::int64_t k_sum_values(Column& s, double* out) { return one(psum(s.values), out); }
std::int64_t k_minimum(Column& s, double* out) {
    return one(s.m() == 0 ? kNaN : *std::min_element(s.values.begin(), s.values.end()), out);
}
std::int64_t k_maximum(Column& s, double* out) {
    return one(s.m() == 0 ? kNaN : *std::max_element(s.values.begin(), s.values.end()), out);
}
// Number of values present; missing rows are not counted.
std::int64_t k_length(Column& s, double* out) { return one(static_cast<double>(s.m()), out); }
// Difference between the last and first values present. The check comes first because front() and
// back() need a vector that is not empty.
std::int64_t k_delta_diff(Column& s, double* out) {
    return one(s.m() == 0 ? kNaN : s.values.back() - s.values.front(), out);
}
std::int64_t k_past_value(Column& s, double* out) { return one(s.m() == 0 ? kNaN : s.values.front(), out); }
std::int64_t k_variance(Column& s, double* out) { return one(s.m() == 0 ? kNaN : s.var(), out); }

// For an empty span the predicate does not run, so front() is not touched and the result is true.
bool all_equal(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

// Biased skewness (order 3) or excess kurtosis (order 4) of the statistics library:
// NaN for equal values and for a second moment lost in the rounding of the mean.
template <int Order>
std::int64_t k_moment_ratio(Column& s, double* out) {
    const auto m = s.m();
    // The exact comparison comes first because a rounded mean can give equal values a small
    // nonzero second moment, and their ratio would be noise.
    if (m == 0 || all_equal(s.values)) return one(kNaN, out);
    const double mean = s.mean();
    // Fills s.work with the squared deviations and s.work2 with those raised to Order. Both must
    // be summed before either buffer is used again.
    deviation_powers(s, Order);
    const auto& squares = s.work;
    const auto& powers = s.work2;
    const double md = static_cast<double>(m);
    const double m2 = psum(squares) / md;
    const double mk = psum(powers) / md;
    // The threshold grows with the mean: around a mean of 1e6 it is 1e-9, and a second moment of
    // up to 1e-18 counts as lost.
    const double resolution = 1e-15 * mean;
    if (m2 <= resolution * resolution) return one(kNaN, out);
    // The exponent cancels the unit of the values. Taking 3 off the fourth-order ratio places a
    // normal distribution at 0.
    return one(Order == 3 ? mk / std::pow(m2, 1.5) : mk / std::pow(m2, 2.0) - 3.0, out);
}

// Share of values more than two standard deviations from the mean; a value exactly on the bound is
// not counted.
std::int64_t k_ratio_beyond_r_sigma(Column& s, double* out) {
    if (s.m() == 0) return one(kNaN, out);
    const double mean = s.mean();
    const double bound = 2.0 * s.std();
    std::int64_t count = 0;
    for (double x : s.values) count += std::abs(x - mean) > bound;
    return one(static_cast<double>(count) / static_cast<double>(s.m()), out);
}

std::int64_t k_large_standard_deviation(Column& s, double* out) {
    if (s.m() == 0) return one(0.0, out);
    const auto& sorted = s.sorted();
    return one(s.std() > 2.0 * (sorted.back() - sorted.front()) ? 1.0 : 0.0, out);
}

// Longest stretch on one side of the mean, with values equal to the mean on both sides. For 1, 2,
// 3, 2 the mean is 2, the stretch below is 2 long and the one above 3. A single value gives 0.
template <bool Below>
std::int64_t k_longest_strike(Column& s, double* out) {
    if (s.m() <= 1) return one(0.0, out);
    const double mean = s.mean();
    const auto run = Below ? longest_run(s.values, [&](double x) { return x <= mean; })
                           : longest_run(s.values, [&](double x) { return x >= mean; });
    return one(static_cast<double>(run), out);
}

// Share of the distinct values that occur more than once: 1, 1, 2, 3 has three distinct values,
// one of them repeated, and gives 1/3.
std::int64_t k_reoccurring_datapoints_share(Column& s, double* out) {
    if (s.m() == 0) return one(0.0, out);
    distinct_counts(s, s.work, s.work2);
    const auto repeated = std::count_if(s.work2.begin(), s.work2.end(), [](double c) { return c > 1; });
    return one(static_cast<double>(repeated) / static_cast<double>(s.work2.size()), out);
}

// Share of the data points whose value is repeated, so the divisor is m() and not the number of
// distinct values: 1, 1, 2, 3 gives 2/4.
std::int64_t k_reoccurring_values_share(Column& s, double* out) {
    if (s.m() == 0) return one(0.0, out);
    distinct_counts(s, s.work, s.work2);
    double total = 0.0;  // whole counts: exact in any order
    for (double c : s.work2) total += c > 1 ? c : 0.0;
    return one(total / static_cast<double>(s.m()), out);
}

// Sum over the distinct values of value x weight, the weight being 1 (or the
// count when `Counted`) for values that occur more than once, else 0.
template <bool Counted>
std::int64_t k_sum_of_reoccurring(Column& s, double* out) {
    if (s.m() == 0) return one(0.0, out);
    distinct_counts(s, s.work, s.work2);
    for (std::size_t i = 0; i < s.work.size(); ++i) {
        const double c = s.work2[i];
        // Overwrites the distinct value with its weighted form, which is fine as it is read once.
        // For 5, 5, 5, 2 the sum is 5, or 15 when counted.
        s.work[i] = (c < 2 ? 0.0 : (Counted ? c : 1.0)) * s.work[i];
    }
    return one(psum(s.work), out);
}

// Distinct values over all values present: 1, 1, 2, 3 gives 3/4. The two functions that use this
// differ in the result for an empty window.
template <bool EmptyIsNan>
std::int64_t k_unique_ratio(Column& s, double* out) {
    if (s.m() == 0) return one(EmptyIsNan ? kNaN : 0.0, out);
    distinct_counts(s, s.work, s.work2);
    return one(static_cast<double>(s.work.size()) / static_cast<double>(s.m()), out);
}

// The extreme sits at an end of the sorted values. The count includes that value itself, so 2
// means at least one duplicate; equality is exact.
template <bool Max>
std::int64_t k_has_duplicate_extreme(Column& s, double* out) {
    if (s.m() < 1) return one(0.0, out);
    const auto& sorted = s.sorted();
    const double extreme = Max ? sorted.back() : sorted.front();
    return one(std::count(sorted.begin(), sorted.end(), extreme) >= 2 ? 1.0 : 0.0, out);
}

// Sorting brings equal values together, so comparing neighbours is enough.
std::int64_t k_has_duplicate(Column& s, double* out) {
    if (s.m() < 1) return one(0.0, out);
    const auto& sorted = s.sorted();
    return one(std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ? 1.0 : 0.0, out);
}

// y exceeds its own square root exactly when it is above 1: 4 > 2 gives 1, while 0.25 < 0.5 gives
// 0.
std::int64_t k_variance_above_deviation(Column& s, double* out) {
    if (s.m() < 1) return one(0.0, out);
    const double y = s.var();
    return one(y > std::sqrt(y) ? 1.0 : 0.0, out);
}

// Flags a mean and median closer together than half the range: 0, 0, 9 has a difference of 3
// against 4.5 and gives 1. The comparison is strict, so a window with no range gives 0.
std::int64_t k_symmetry_looking(Column& s, double* out) {
    if (s.m() < 1) return one(0.0, out);
    const auto& sorted = s.sorted();
    const double difference = std::abs(s.mean() - s.median());
    return one(difference < 0.5 * (sorted.back() - sorted.front()) ? 1.0 : 0.0, out);
}

}  // namespace

// Returns nullptr for a function that has no kernel here, as shape_kernel does; a caller can try
// one lookup after the other.
Kernel statistics_kernel(BatchFunction f) {
    using F = BatchFunction;
    switch (f) {
        case F::RateOfChange: return &k_rate_of_change;
        case F::SumOfChange: return &k_sum_of_change;
        case F::AbsoluteSumOfChanges: return &k_abs_sum_of_changes;
        case F::TrendSlope: return &k_trend_slope;
        case F::AbsEnergy: return &k_abs_energy;
        case F::MeanAbsChange: return &k_mean_abs_change;
        case F::MeanChange: return &k_mean_change;
        case F::MeanSecondDerivativeCentral: return &k_mean_second_derivative;
        // The first argument picks the side of the mean, the second turns the count into a share.
        case F::CountAboveMean: return &k_count_mean<true, false>;
        case F::CountBelowMean: return &k_count_mean<false, false>;
        case F::NormalisedCountAboveMean: return &k_count_mean<true, true>;
        case F::NormalisedCountBelowMean: return &k_count_mean<false, true>;
        // The first argument picks the maximum, the second the last of several equal extremes.
        case F::LastLocationOfMaximum: return &k_location<true, true>;
        case F::FirstLocationOfMaximum: return &k_location<true, false>;
        case F::LastLocationOfMinimum: return &k_location<false, true>;
        case F::FirstLocationOfMinimum: return &k_location<false, false>;
        case F::CorrCoefficient: return &k_corr_coefficient;
        case F::Quantile25: return &k_quantile_25;
        case F::Quantile75: return &k_quantile_75;
        case F::QuantileRange: return &k_quantile_range;
        case F::Median: return &k_median;
        case F::FftCoefficientReal: return &k_fft_coefficients<false>;
        case F::FftCoefficientAbs: return &k_fft_coefficients<true>;
        // Both names share one kernel and thus give the same output, the statistics of the bands
        // and not their coefficients.
        case F::HaarBandStatistics:
        case F::HaarWavelet: return &k_haar;
        case F::BandStatistics: return &k_band_statistics;
        case F::Identity:
        case F::CheckedArray: return &k_rows;
        case F::CountNan: return &k_count_nan;
        case F::SumValues: return &k_sum_values;
        case F::Minimum: return &k_minimum;
        case F::Maximum: return &k_maximum;
        case F::Kurtosis: return &k_moment_ratio<4>;
        case F::Variance: return &k_variance;
        case F::Length: return &k_length;
        case F::DeltaDiff: return &k_delta_diff;
        case F::PastValue: return &k_past_value;
        case F::RatioBeyondRSigma: return &k_ratio_beyond_r_sigma;
        case F::LargeStandardDeviation: return &k_large_standard_deviation;
        case F::LongestStrikeBelowMean: return &k_longest_strike<true>;
        case F::LongestStrikeAboveMean: return &k_longest_strike<false>;
        case F::ReoccurringDatapointsShare: return &k_reoccurring_datapoints_share;
        case F::ReoccurringValuesShare: return &k_reoccurring_values_share;
        case F::SumOfReoccurringValues: return &k_sum_of_reoccurring<false>;
        case F::SumOfReoccurringDataPoints: return &k_sum_of_reoccurring<true>;
        case F::UniqueValueRatio: return &k_unique_ratio<false>;
        case F::UniqueProportion: return &k_unique_ratio<true>;
        case F::HasDuplicateMax: return &k_has_duplicate_extreme<true>;
        case F::HasDuplicateMin: return &k_has_duplicate_extreme<false>;
        case F::HasDuplicate: return &k_has_duplicate;
        case F::VarianceAboveDeviation: return &k_variance_above_deviation;
        case F::SymmetryLooking: return &k_symmetry_looking;
        default: return nullptr;
    }
}

}  // namespace divevi::features::batch
