/*
 * Computes numeric features over many windows of tabular data and writes one row of doubles per
 * window, or computes one feature for one series. A table gives each function its output width and
 * input rules; the width sizes the rows and also reveals windows whose missing values would shift
 * the layout. Each window column is loaded into a scratch Column that drops NaN and caches mean,
 * sorted values and spectrum, which kernels and aggregations then share. What cannot be computed
 * here goes back to the caller: batch_features flags the window and fills its row with NaN,
 * single_feature returns an empty optional. The summation helpers fix the order of additions,
 * because that order decides the last bits of the results.
 */
#include "divevi/features/batch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "batch_column.hpp"
#include "compare_masks.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/parallel.hpp"

namespace divevi::features {

using batch::Column;
using batch::kNaN;
using batch::psum;

namespace {

// How many values a feature gives, as a function of the number of values it reads.
enum class Width : std::uint8_t {
    One,
    Count,      // one per value; a single value (NaN, or 0) for none
    Diff,       // one per value but the first; a single value for none
    Rfft,       // n / 2 + 1; a single value for none
    Haar,       // twelve per band; a single value for none
    Two,        // two; a single value for none
    Piecewise,  // three from three values on, else one
    Twelve,     // twelve, whatever the values
    Length,     // one per row of the window column, missing values included
};

// One row of the function table. The width serves twice: with the window length it reserves output
// slots, and with the number of present values it tells whether dropping missing values would
// change that layout.
struct Spec {
    const char* name;  // nullptr: no registry name
    BatchFunction id;
    Width width;
    // Functions marked here skip the width comparison in batch_features, since their output does
    // not depend on how many values are present; single_feature hands them back.
    bool all_rows;     // reads the window column as it is, missing values included
    // In batch_features one such function in the plan is enough to send back every window that
    // holds an infinity, even if the plan's other functions would accept it.
    bool finite_only;  // windows holding an infinity go back to the caller
};

using F = BatchFunction;
using W = Width;

// Every function, in the order of the enumeration.
constexpr Spec kSpecs[] = {
    {"rate_of_change", F::RateOfChange, W::One, false, false},
    {"sum_of_change", F::SumOfChange, W::One, false, false},
    {"absoluate_sum_of_change", F::AbsoluteSumOfChanges, W::One, false, false},
    {"trend_slop", F::TrendSlope, W::One, false, false},
    {"abs_energy", F::AbsEnergy, W::One, false, false},
    {"mean_abs_change", F::MeanAbsChange, W::One, false, false},
    {"mean_change", F::MeanChange, W::One, false, false},
    {"mean_second_derivate_central", F::MeanSecondDerivativeCentral, W::One, false, false},
    {"count_above_mean", F::CountAboveMean, W::One, false, false},
    {"count_below_mean", F::CountBelowMean, W::One, false, false},
    {"last_location_of_maximum", F::LastLocationOfMaximum, W::One, false, false},
    {"first_location_of_maximum", F::FirstLocationOfMaximum, W::One, false, false},
    {"corr_coefficient", F::CorrCoefficient, W::One, false, false},
    {"quantile_25", F::Quantile25, W::One, false, false},
    {"quantile_75", F::Quantile75, W::One, false, false},
    {"quantile_range", F::QuantileRange, W::One, false, false},
    {"fft_coefficient_real", F::FftCoefficientReal, W::Rfft, false, false},
    {"stiplox", F::HaarBandStatistics, W::Haar, false, false},
    {"identity", F::Identity, W::Length, true, false},
    {"sum_values", F::SumValues, W::One, false, true},
    {"minimum", F::Minimum, W::One, false, true},
    {"maximum", F::Maximum, W::One, false, true},
    {"kurtosis", F::Kurtosis, W::One, false, true},
    {"quantile", F::Median, W::One, false, true},
    {"variance", F::Variance, W::One, false, true},
    {"length", F::Length, W::One, false, true},
    {"delta_diff", F::DeltaDiff, W::One, false, true},
    {"past_value", F::PastValue, W::One, false, true},
    {"last_location_of_minimum", F::LastLocationOfMinimum, W::One, false, true},
    {"first_location_of_minimum", F::FirstLocationOfMinimum, W::One, false, true},
    {"ratio_beyond_r_sigma", F::RatioBeyondRSigma, W::One, false, true},
    {"large_standard_deviation", F::LargeStandardDeviation, W::One, false, true},
    {"longest_strike_below_mean", F::LongestStrikeBelowMean, W::One, false, true},
    {"longest_strike_above_mean", F::LongestStrikeAboveMean, W::One, false, true},
    {"percentage_of_reoccurring_datapoints_to_all_datapoints", F::ReoccurringDatapointsShare, W::One, false, true},
    {"percentage_of_reoccurring_values_to_all_values", F::ReoccurringValuesShare, W::One, false, true},
    {"sum_of_reoccurring_values", F::SumOfReoccurringValues, W::One, false, true},
    {"sum_of_reoccurring_data_points", F::SumOfReoccurringDataPoints, W::One, false, true},
    {"ratio_unique_value_number_to_time_series_length", F::UniqueValueRatio, W::One, false, true},
    {"unique_prop", F::UniqueProportion, W::One, false, true},
    {"has_duplicate_max", F::HasDuplicateMax, W::One, false, true},
    {"has_duplicate_min", F::HasDuplicateMin, W::One, false, true},
    {"has_duplicate", F::HasDuplicate, W::One, false, true},
    {"variance_larger_than_standard_deviation", F::VarianceAboveDeviation, W::One, false, true},
    {"symmetry_looking", F::SymmetryLooking, W::One, false, true},
    {"fft_coefficient_abs", F::FftCoefficientAbs, W::Rfft, false, true},
    {"autocor_length", F::AutocorrelationLength, W::One, false, true},
    {"amplitude", F::Amplitude, W::One, false, true},
    {"percent_amplitude", F::PercentAmplitude, W::One, false, true},
    {"flux_percentile_ratio_mid20", F::FluxPercentileRatioMid20, W::One, false, true},
    {"flux_percentile_ratio_mid35", F::FluxPercentileRatioMid35, W::One, false, true},
    {"flux_percentile_ratio_mid50", F::FluxPercentileRatioMid50, W::One, false, true},
    {"flux_percentile_ratio_mid65", F::FluxPercentileRatioMid65, W::One, false, true},
    {"flux_percentile_ratio_mid80", F::FluxPercentileRatioMid80, W::One, false, true},
    {"percent_difference_flux_percentile", F::PercentDifferenceFluxPercentile, W::One, false, true},
    {"median_buffer_range_percentage", F::MedianBufferRangePercentage, W::One, false, true},
    {"median_abs_dev", F::MedianAbsDeviation, W::One, false, true},
    {"pair_slope_trend", F::PairSlopeTrend, W::One, false, true},
    {"rate_of_cumulative_sum", F::RateOfCumulativeSum, W::One, false, true},
    {"mean_variance", F::MeanVariance, W::One, false, true},
    {"small_kurtosis", F::SmallKurtosis, W::One, false, true},
    {"anderson_darling", F::AndersonDarling, W::One, false, true},
    {"g_skew", F::GSkew, W::One, false, true},
    {"outlier_segment_count", F::OutlierSegmentCount, W::One, false, true},
    {"lumpiness", F::Lumpiness, W::One, false, true},
    {"stability", F::Stability, W::One, false, true},
    {"flat_spots", F::FlatSpots, W::One, false, true},
    {"high_low_mu", F::HighLowMu, W::One, false, true},
    {"median_crossing_points", F::MedianCrossingPoints, W::One, false, true},
    {"mean_crossing_points", F::MeanCrossingPoints, W::One, false, true},
    {"burstiness", F::Burstiness, W::One, false, true},
    {"improved_burstiness", F::ImprovedBurstiness, W::One, false, true},
    {"pearson_skewness", F::PearsonSkewness, W::One, false, true},
    {"bowley_skewness", F::BowleySkewness, W::One, false, true},
    {"histogram_mode", F::HistogramMode, W::One, false, true},
    {"moments", F::Moments, W::One, false, true},
    {"mean_outlier_test", F::MeanOutlierTest, W::One, false, true},
    {"std_outlier_test", F::StdOutlierTest, W::One, false, true},
    {"piecewise_aggregate_mean", F::PiecewiseAggregateMean, W::Piecewise, false, true},
    {"piecewise_aggregate_median", F::PiecewiseAggregateMedian, W::Piecewise, false, true},
    {"p_left", F::PLeft, W::One, false, true},
    {"proportion_values_positive", F::ProportionValuesPositive, W::One, false, true},
    {"proportion_values_zero", F::ProportionValuesZero, W::One, false, true},
    {"mean_abs_dev", F::MeanAbsDeviation, W::One, false, true},
    {"trimmed_mean", F::TrimmedMean, W::One, false, true},
    {"proportion_within_std_mean", F::ProportionWithinStdMean, W::One, false, true},
    {"proportion_within_std_median", F::ProportionWithinStdMedian, W::One, false, true},
    {"coefficient_variation", F::CoefficientVariation, W::One, false, true},
    {"mle_gaussian", F::MleGaussian, W::Two, false, true},
    {"mle_uniform", F::MleUniform, W::Two, false, true},
    {"normalised_count_above_mean", F::NormalisedCountAboveMean, W::One, false, true},
    {"normalised_count_below_mean", F::NormalisedCountBelowMean, W::One, false, true},
    {"sum_log_values", F::SumLogValues, W::One, false, true},
    {"mode_abs_change", F::ModeAbsChange, W::One, false, true},
    {"geometric_mean", F::GeometricMean, W::One, false, true},
    {"count_nan", F::CountNan, W::One, true, true},
    {"cumsum", F::CumulativeSum, W::Count, false, true},
    {"quantize", F::Quantize, W::Count, false, true},
    {"box_cox", F::BoxCox, W::Count, false, true},
    {"differencing", F::Differencing, W::Diff, false, true},
    {"relative_differencing", F::RelativeDifferencing, W::Count, false, true},
    {"logit", F::Logit, W::Count, false, true},
    {"ans_combe", F::Anscombe, W::Count, false, true},
    {"fisher", F::Fisher, W::Count, false, true},
    {"z_score", F::ZScore, W::Count, false, true},
    {"discrete_cosine", F::DiscreteCosine, W::Count, false, true},
    {"auto_covariance", F::AutoCovariance, W::Count, false, true},
    {"approximate_entropy", F::ApproximateEntropy, W::One, false, true},
    {"auto_correlation", F::AutoCorrelation, W::One, false, true},
    {"time_reversal_asymmetry_statistic", F::TimeReversalAsymmetry, W::One, false, true},
    {"c3", F::C3, W::One, false, true},
    {"cid_ce", F::CidCe, W::One, false, true},
    {"ar_coefficient", F::ArCoefficient, W::One, false, true},
    {"agg_auto_correlation_var", F::AggAutocorrelationVar, W::One, false, true},
    {"agg_auto_correlation_median", F::AggAutocorrelationMedian, W::One, false, true},
    {"agg_auto_correlation_mean", F::AggAutocorrelationMean, W::One, false, true},
    {"agg_auto_correlation_std", F::AggAutocorrelationStd, W::One, false, true},
    {"energy_ratio_by_chunks", F::EnergyRatioByChunks, W::One, false, true},
    {"index_mass_quantile", F::IndexMassQuantile, W::One, false, true},
    {"friedrich_coefficients", F::FriedrichCoefficient, W::One, false, true},
    {"max_langevin_fixed_point", F::MaxLangevinFixedPoint, W::One, false, true},
    {"fft_aggregated_centroid", F::FftAggregatedCentroid, W::One, false, true},
    {"fft_aggregated_variance", F::FftAggregatedVariance, W::One, false, true},
    {"fft_aggregated_skew", F::FftAggregatedSkew, W::One, false, true},
    {"fft_aggregated_kurtosis", F::FftAggregatedKurtosis, W::One, false, true},
    {"petrosian_fd", F::PetrosianFd, W::One, false, true},
    {"katz_fd", F::KatzFd, W::One, false, true},
    {"perm_entropy", F::PermutationEntropy, W::One, false, true},
    {"fft_spectral_entropy", F::FftSpectralEntropy, W::One, false, true},
    {"welch_spectral_entropy", F::WelchSpectralEntropy, W::One, false, true},
    {"svd_entropy", F::SvdEntropy, W::One, false, true},
    {"calculate_stiplox_for_band", F::BandStatistics, W::Twelve, true, true},
    {"get_Haar_Wavelet", F::HaarWavelet, W::Haar, false, true},
    {"check_single_dimensional_array", F::CheckedArray, W::Length, true, true},
    {nullptr, F::External, W::One, false, false},
};

constexpr std::size_t kFunctionCount = sizeof(kSpecs) / sizeof(kSpecs[0]);

// Compares each row's id with its position at compile time, because spec() uses the enumerator's
// value as an index. A row inserted out of place would otherwise lend its width and flags to
// another function.
constexpr bool specs_in_order() {
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        if (static_cast<std::size_t>(kSpecs[i].id) != i) return false;
    }
    return true;
}
static_assert(specs_in_order(), "kSpecs must list the functions in the order of BatchFunction");

// There is no range check: the argument must be an enumerator that has a row in the table.
const Spec& spec(BatchFunction f) { return kSpecs[static_cast<std::size_t>(f)]; }

struct Named {
    const char* name;
    BatchAggregation id;
};

// Searched by name from the front, so unlike kSpecs the order of these entries carries no meaning.
constexpr Named kAggregations[] = {
    {"mean", BatchAggregation::Mean}, {"max", BatchAggregation::Max},   {"min", BatchAggregation::Min},
    {"median", BatchAggregation::Median}, {"sum", BatchAggregation::Sum}, {"std", BatchAggregation::Std},
    {"var", BatchAggregation::Var},   {"skew", BatchAggregation::Skew}, {"kurt", BatchAggregation::Kurt},
    {"count", BatchAggregation::Count},
};

// Values below 1e-14 in magnitude count as 0 in the skewness and kurtosis.
double zero_out(double v) { return std::abs(v) < 1e-14 ? 0.0 : v; }

// Number of output slots for n input values. For n = 10, Rfft gives 10 / 2 + 1 = 6, and Haar gives
// 12 * (3 + 1) = 48 because haar_levels(10) is 3. The kernels must write exactly this many values,
// or the following slots of a row would be misplaced.
std::int64_t width_for(Width w, std::int64_t n) {
    switch (w) {
        case Width::One:
            return 1;
        case Width::Count:
            return n == 0 ? 1 : n;
        case Width::Diff:
            // A single value has no difference and takes no slot (n = 1 gives 0), while an empty
            // input still takes one.
            return n == 0 ? 1 : n - 1;
        case Width::Rfft:
            return n == 0 ? 1 : n / 2 + 1;
        case Width::Haar:
            return n == 0 ? 1 : 12 * (haar_levels(n) + 1);
        case Width::Two:
            return n == 0 ? 1 : 2;
        case Width::Piecewise:
            return n < 3 ? 1 : 3;
        case Width::Twelve:
            return 12;
        case Width::Length:
            return n;
    }
    return 1;
}

// Reduces the present values of the loaded column to one number. An empty column gives 0 for Count
// and Sum and NaN for the others; spread and shape measures also give NaN below the count their
// divisors need. The mean comes from the scratch's cache, and the buffers squares, work and work2
// may be overwritten.
double compute_aggregation(BatchAggregation a, Column& s) {
    const auto& v = s.values;
    const auto m = static_cast<std::int64_t>(v.size());
    const double md = static_cast<double>(m);
    switch (a) {
        case BatchAggregation::Count:
            return md;
        case BatchAggregation::Sum:
            return m == 0 ? 0.0 : psum(v);
        case BatchAggregation::Mean:
            return m == 0 ? kNaN : s.mean();
        case BatchAggregation::Max:
            return m == 0 ? kNaN : *std::max_element(v.begin(), v.end());
        case BatchAggregation::Min:
            return m == 0 ? kNaN : *std::min_element(v.begin(), v.end());
        case BatchAggregation::Median:
            return m == 0 ? kNaN : s.median();
        case BatchAggregation::Var:
        case BatchAggregation::Std: {
            if (m < 2) return kNaN;
            // The ddof of 1 divides by m - 1, so the cached Column::var(), which divides by m,
            // cannot be used here. The squares buffer only lends its storage.
            const double var = batch::np_var(v.data(), m, s.mean(), 1.0, s.squares);
            return a == BatchAggregation::Var ? var : std::sqrt(var);
        }
        case BatchAggregation::Skew:
        case BatchAggregation::Kurt: {
            const bool skew = a == BatchAggregation::Skew;
            if (m < (skew ? 3 : 4)) return kNaN;
            // Fills work with the squared deviations and work2 with their third or fourth powers,
            // which the two references below then read.
            batch::deviation_powers(s, skew ? 3 : 4);
            const auto& squares = s.work;
            const auto& powers = s.work2;
            if (skew) {
                const double m2 = zero_out(psum(squares));
                const double m3 = zero_out(psum(powers));
                // A constant column has no spread, so the skewness is set to 0 instead of dividing
                // by zero.
                if (m2 == 0.0) return 0.0;
                // m2 and m3 are sums, not means, and the leading factor accounts for that and for
                // the sample size. For 1, 2, 6 the deviations are -2, -1, 3, so m2 = 14 and m3 =
                // 18; the factor is 3 * sqrt(2) / 1, about 4.243, and the result about 1.458.
                return (md * std::sqrt(md - 1.0) / (md - 2.0)) * (m3 / std::pow(m2, 1.5));
            }
            const double m2 = psum(squares);
            const double m4 = psum(powers);
            // Excess kurtosis with sample correction. For 1, 2, 3, 4: m2 = 5, m4 = 10.25, adj = 3
            // * 3 * 3 / (2 * 1) = 13.5, numerator = 4 * 5 * 3 * 10.25 = 615, denominator = 2 * 1 *
            // 25 = 50, so the result is 12.3 - 13.5 = -1.2. Unlike the skewness, the cut to zero
            // applies to the finished products, not to the sums.
            const double adj = 3.0 * (md - 1.0) * (md - 1.0) / ((md - 2.0) * (md - 3.0));
            const double numerator = zero_out(md * (md + 1.0) * (md - 1.0) * m4);
            const double denominator = zero_out((md - 2.0) * (md - 3.0) * (m2 * m2));
            if (denominator == 0.0) return 0.0;
            return numerator / denominator - adj;
        }
    }
    return kNaN;
}

// Asks the kernel families in turn and takes the first that knows the function; the answer of the
// last one is returned unchecked. External does not reach this point: batch_features substitutes
// its own slot writer and single_feature returns earlier.
batch::Kernel kernel_of(BatchFunction f) {
    if (auto k = batch::statistics_kernel(f)) return k;
    if (auto k = batch::shape_kernel(f)) return k;
    return batch::dynamics_kernel(f);
}

// Loads a window column into the scratch (the rows as they are too, when
// `keep_rows`); returns whether a value is infinite.
bool load_values(Column& s, const double* first, std::int64_t n, std::int64_t stride, bool keep_rows) {
    // With a stride of 1 nothing is copied, and the spans set below may point straight into the
    // caller's memory, which must then stay valid while the scratch is in use.
    const double* rows = first;
    if (stride != 1) {
        s.rows.resize(static_cast<std::size_t>(n));
        for (std::int64_t r = 0; r < n; ++r) s.rows[r] = first[r * stride];
        rows = s.rows.data();
    }
    // One vectorisable pass for the usual case: no value has the exponent of NaN or infinity.
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
    // The flag is gathered with OR and without a branch, so the loop has no early exit. The slower
    // pass that tells NaN from infinity runs only if some value matched.
    std::uint64_t special = 0;
    for (std::int64_t r = 0; r < n; ++r) {
        std::uint64_t bits;
        std::memcpy(&bits, rows + r, sizeof bits);
        special |= static_cast<std::uint64_t>((bits & exponent) == exponent);
    }
    bool missing = false;
    bool infinite = false;
    if (special != 0) {
        for (std::int64_t r = 0; r < n; ++r) {
            missing |= std::isnan(rows[r]);
            infinite |= std::isinf(rows[r]);
        }
    }
    // Without keep_rows the span is empty, so a kernel that reads the raw rows must not run after
    // such a load.
    s.all = std::span<const double>(rows, static_cast<std::size_t>(keep_rows ? n : 0));
    if (missing) {
        s.present.resize(static_cast<std::size_t>(n));
        // Compacts without branching: each value is written at m, but m advances only past values
        // that are not NaN. For 1, NaN, 3 the NaN lands at index 1, is overwritten by 3, and m
        // ends at 2. As m never exceeds r, the writes stay inside the buffer.
        std::int64_t m = 0;
        for (std::int64_t r = 0; r < n; ++r) {
            s.present[m] = rows[r];
            m += !std::isnan(rows[r]);
        }
        s.values = std::span<const double>(s.present.data(), static_cast<std::size_t>(m));
    } else {
        s.values = std::span<const double>(rows, static_cast<std::size_t>(n));
    }
    // Must follow the change of spans: mean, variance, sorted values and spectrum are cached
    // behind ready flags and would otherwise still describe the previous column.
    s.reset();
    return infinite;
}

// Stands in for a kernel where the plan has an External entry. It follows the kernels' convention
// of returning the number of values written, so the slot keeps its place in the row and later
// results stay aligned.
std::int64_t external_slot(Column&, double* out) {
    out[0] = kNaN;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared reductions and the column scratch
// ---------------------------------------------------------------------------

namespace batch {

// The array library reduces a contiguous array in buffers of 8192 values: pairwise within a
// buffer, the buffers' sums added in turn.
// `sum(first, count)` over the buffers of n values in turn.
template <class Sum>
double buffered_sum(const Sum& sum, std::int64_t n) {
    // For n = 20000 the parts hold 8192, 8192 and 3616 values. Changing the size regroups the
    // additions and can change the last bits of long sums.
    constexpr std::int64_t kBuffer = 8192;
    if (n <= kBuffer) return sum(std::int64_t{0}, n);
    double total = 0.0;
    for (std::int64_t start = 0; start < n; start += kBuffer) total += sum(start, std::min(kBuffer, n - start));
    return total;
}

double psum(const double* v, std::int64_t n) {
    return buffered_sum([v](std::int64_t first, std::int64_t count) { return pairwise_sum(v + first, count); }, n);
}

namespace {

// Four doubles added lane by lane: each lane is one of the pairwise block's running totals.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

// Copying through memcpy allows an address without vector alignment, which is needed because the
// differences start at odd offsets. Exactly four doubles from p are read.
Lanes lanes_at(const double* p) {
    Lanes x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The differences v[i + 1] - v[i] of positions i .. i + 3.
Lanes differences_at(const double* v, std::int64_t i) { return lanes_at(v + i + 1) - lanes_at(v + i); }

// The grouping is part of the result, since floating-point addition is not associative; low holds
// running totals 0 to 3 and high 4 to 7.
double total_of(Lanes low, Lanes high) {
    return ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3]));
}

// The pairwise block sum of the n <= 128 differences v[i + 1] - v[i], each formed where it is
// added: the eight running totals held as two vectors of four.
double difference_block_sum(const double* v, std::int64_t n) {
    double res = 0.0;
    std::int64_t i = 0;
    if (n >= 8) {
        Lanes low = differences_at(v, 0);
        Lanes high = differences_at(v, 4);
        // Stops at the last full group of eight. For n = 21 the vectors start with differences 0
        // to 7, the loop adds 8 to 15, and the scalar loop below adds 16 to 20. With fewer than
        // eight differences the scalar loop does everything.
        for (i = 8; i < n - (n % 8); i += 8) {
            low += differences_at(v, i);
            high += differences_at(v, i + 4);
        }
        res = total_of(low, high);
    }
    for (; i < n; ++i) res += v[i + 1] - v[i];
    return res;
}

// The block sums of two neighbouring blocks of a >= 8 and b >= 8 differences (at most 128 each),
// added: their running totals advance side by side, which hides the latency of each block's
// additions; each block keeps its own order.
double difference_pair_sum(const double* v, std::int64_t a, std::int64_t b) {
    // The blocks share the sample v[a]: it ends the last difference of the first block and starts
    // the first difference of the second. Together they read a + b + 1 samples.
    const double* w = v + a;
    Lanes low_a = differences_at(v, 0), high_a = differences_at(v, 4);
    Lanes low_b = differences_at(w, 0), high_b = differences_at(w, 4);
    // Each block's vector part ends at its own multiple of eight; for a = 96 and b = 109 these are
    // 96 and 104, leaving five differences for the second scalar tail.
    const std::int64_t end_a = a - a % 8, end_b = b - b % 8;
    std::int64_t i = 8;
    for (; i < std::min(end_a, end_b); i += 8) {
        low_a += differences_at(v, i);
        high_a += differences_at(v, i + 4);
        low_b += differences_at(w, i);
        high_b += differences_at(w, i + 4);
    }
    // After the shared loop at most one of the two blocks has full groups left, so at most one of
    // these two loops does any work.
    for (std::int64_t j = i; j < end_a; j += 8) {
        low_a += differences_at(v, j);
        high_a += differences_at(v, j + 4);
    }
    for (std::int64_t j = i; j < end_b; j += 8) {
        low_b += differences_at(w, j);
        high_b += differences_at(w, j + 4);
    }
    // Each tail joins its own block's total before the two are added, giving the same order as two
    // separate calls of difference_block_sum.
    double sum_a = total_of(low_a, high_a);
    for (std::int64_t j = end_a; j < a; ++j) sum_a += v[j + 1] - v[j];
    double sum_b = total_of(low_b, high_b);
    for (std::int64_t j = end_b; j < b; ++j) sum_b += w[j + 1] - w[j];
    return sum_a + sum_b;
}

// The pairwise sum of the n differences from position `first` (the halving of pairwise_split),
// two sibling blocks at a time.
double difference_split(const double* v, std::int64_t first, std::int64_t n) {
    if (n <= 128) return difference_block_sum(v + first, n);
    // The split is rounded down to a multiple of eight: n = 200 gives 100, then 96, and the halves
    // 96 and 104 go to the pair routine. As n is above 128 here, the left part has at least 64
    // differences, which meets that routine's minimum of 8.
    std::int64_t n2 = n / 2;
    n2 -= n2 % 8;
    // The right part is never the shorter one, so testing it alone shows that both parts fit in a
    // block.
    if (n - n2 <= 128) return difference_pair_sum(v + first, n2, n - n2);
    return difference_split(v, first, n2) + difference_split(v, first + n2, n - n2);
}

}  // namespace

// Sums the n - 1 steps between neighbouring values, or their magnitudes, without storing them
// first. The buffers therefore count differences, not samples. Fewer than two values give 0.
double psum_of_differences(const double* v, std::int64_t n, bool absolute) {
    if (n < 2) return 0.0;
    if (absolute) {
        return buffered_sum([v](std::int64_t first, std::int64_t count) {
            return pairwise_sum_of([v](std::int64_t i) { return std::abs(v[i + 1] - v[i]); }, first, count);
        }, n - 1);
    }
    return buffered_sum([v](std::int64_t first, std::int64_t count) { return difference_split(v, first, count); },
                        n - 1);
}

double psum(std::span<const double> v) { return psum(v.data(), static_cast<std::int64_t>(v.size())); }

double np_mean(const double* v, std::int64_t n) { return psum(v, n) / static_cast<double>(n); }

// The mean is passed in so that a cached one can be reused, and the caller's buffer is overwritten
// with the squared deviations. n must be greater than ddof. For 1, 2, 3, 4 the squares sum to 5,
// which gives 1.25 with ddof 0 and about 1.667 with ddof 1.
double np_var(const double* v, std::int64_t n, double mean, double ddof, std::vector<double>& squares) {
    squares.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = v[i] - mean;
        squares[i] = d * d;
    }
    return psum(squares.data(), n) / (static_cast<double>(n) - ddof);
}

// Expects ascending input; an even count averages the two middle values.
double median_sorted(const double* s, std::int64_t n) {
    if (n == 0) return kNaN;
    if (n % 2 == 1) return s[n / 2];
    return (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

// Interpolates linearly at position (n - 1) * q of ascending data. For 1, 2, 3, 4 and q = 0.25 the
// position is 0.75, so a = 1, b = 2, t = 0.75 and the result is 2 - 1 * 0.25 = 1.75.
double quantile_sorted(const double* s, std::int64_t n, double q) {
    if (n == 0) return kNaN;
    const double virtual_index = static_cast<double>(n - 1) * q;
    double a;
    double b;
    double t;
    // At or beyond the last position both neighbours are the last value, which keeps s[i + 1] in
    // the other branch within bounds. The difference is then 0 for finite data, so t has no
    // effect. A single value also ends up here.
    if (virtual_index >= static_cast<double>(n - 1)) {
        a = b = s[n - 1];
        t = virtual_index + 1.0;
    } else if (virtual_index < 0) {
        a = b = s[0];
        t = virtual_index;
    } else {
        const double below = std::floor(virtual_index);
        const auto i = static_cast<std::int64_t>(below);
        a = s[i];
        b = s[i + 1];
        t = virtual_index - below;
    }
    const double diff = b - a;
    // Interpolates from the nearer neighbour. The two forms are equal on paper but round
    // differently, so merging them could change the last bits.
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Picks an existing element instead of interpolating. The data must be ascending and not empty, as
// an empty vector would give clamp reversed bounds. In the default rounding mode halves go to the
// even index: at p = 50, six values give 2.5 and index 2, eight values give 3.5 and index 4.
double nearest_percentile_sorted(const std::vector<double>& s, double p) {
    const auto n = static_cast<std::int64_t>(s.size());
    const double index = std::nearbyint(static_cast<double>(n - 1) * (p / 100.0));
    const auto i = std::clamp(static_cast<std::int64_t>(index), std::int64_t{0}, n - 1);
    return s[static_cast<std::size_t>(i)];
}

std::vector<double> linspace(double start, double stop, std::int64_t num) {
    std::vector<double> y(static_cast<std::size_t>(num));
    const double div = static_cast<double>(num - 1);
    const double delta = stop - start;
    const double step = delta / div;
    for (std::int64_t i = 0; i < num; ++i) {
        const double k = static_cast<double>(i);
        // If delta is so small that delta / div underflows to 0, dividing k first still spreads
        // the points. Equal ends also take this form and give start throughout.
        y[i] = (step == 0.0 ? k / div * delta : k * step) + start;
    }
    // Sets the end point directly, because start plus a multiple of the rounded step can miss stop
    // slightly.
    if (num > 1) y[num - 1] = stop;
    return y;
}

// Leaves squared deviations in work and, in work2, cubes for order 3 or fourth powers for any
// other order. Storing them lets the caller add them with the pairwise sum; earlier contents of
// both buffers are lost.
void deviation_powers(Column& s, int order) {
    const auto m = static_cast<std::size_t>(s.m());
    const double mean = s.mean();
    s.work.resize(m);
    s.work2.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double d = s.values[i] - mean;
        s.work[i] = d * d;
        s.work2[i] = order == 3 ? s.work[i] * d : s.work[i] * s.work[i];
    }
}

// Position j is bit j of a 64-bit mask, so n can be at most 64. A rank is the count of smaller
// values plus that of equal values at earlier indices, which makes the ranks a permutation even
// with ties: 5, 2, 5 gives 1, 0, 2. NaN must not occur, since it compares neither below nor equal
// and ranks would collide.
void value_ranks(const double* x, std::int64_t n, std::int64_t* rank) {
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint64_t below;
        std::uint64_t equal;
        masks::below_equal(x, n, x[i], below, equal);
        rank[i] = std::popcount(below) + std::popcount(equal & ((std::uint64_t{1} << i) - 1));
    }
}

// Short arrays are sorted by writing each value directly to its rank, which needs the copy because
// v is overwritten meanwhile. The input must be free of NaN in both branches; Column::values
// satisfies this.
void sort_values(double* v, std::int64_t n) {
    if (n <= kRankOrderSize) {
        double copy[kRankOrderSize];
        std::int64_t rank[kRankOrderSize];
        std::copy(v, v + n, copy);
        value_ranks(copy, n, rank);
        for (std::int64_t i = 0; i < n; ++i) v[rank[i]] = copy[i];
    } else {
        std::sort(v, v + n);
    }
}

// Sorts on the first request after a load and then returns the same vector. The reference shows
// other contents once another column has been loaded and sorted.
const std::vector<double>& Column::sorted() {
    if (!sorted_ready_) {
        sorted_.assign(values.begin(), values.end());
        sort_values(sorted_.data(), m());
        sorted_ready_ = true;
    }
    return sorted_;
}

double Column::mean() {
    if (!mean_ready_) {
        mean_ = np_mean(values.data(), m());
        mean_ready_ = true;
    }
    return mean_;
}

// Divides by the full count, unlike the Var aggregation. The first call after a load also
// overwrites the squares buffer.
double Column::var() {
    if (!var_ready_) {
        var_ = np_var(values.data(), m(), mean(), 0.0, squares);
        var_ready_ = true;
    }
    return var_;
}

double Column::std() { return std::sqrt(var()); }

// Uses the sorted values if a previous kernel already asked for them, otherwise avoids a full
// sort. The selection works on its own buffer and does not mark the sorted cache as ready.
double Column::median() {
    if (sorted_ready_) return median_sorted(sorted_.data(), m());
    // The middle order statistics by selection: the same values as from the sorted column.
    const auto n = m();
    if (n == 0) return kNaN;
    median_work_.assign(values.begin(), values.end());
    const auto middle = median_work_.begin() + n / 2;
    std::nth_element(median_work_.begin(), middle, median_work_.end());
    if (n % 2 == 1) return *middle;
    // After the selection everything before middle is no larger than it, so the largest of that
    // part is the lower middle value. For 4, 1, 3, 2 the middle is 3, the maximum before it is 2,
    // and the median is 2.5.
    const double below = *std::max_element(median_work_.begin(), middle);
    return (below + *middle) / 2.0;
}

void Column::rfft(std::span<const double> in) {
    if (in.size() == 1) {  // the transform library needs at least two points
        fft_out.assign(1, std::complex<double>(in[0], 0.0));
        return;
    }
    fft_in.assign(in.begin(), in.end());
    fft.fwd(fft_out, fft_in);
    // Keeps only the bins up to half the length, for example 5 for 8 values; for real input the
    // remaining ones would be complex conjugates of these.
    fft_out.resize(in.size() / 2 + 1);
}

// The magnitudes live apart from fft_out, so a later rfft of another series does not disturb them.
// For the same reason fft_out need not hold this column's spectrum when the cached result is
// returned.
const std::vector<double>& Column::spectrum_magnitudes() {
    if (!spectrum_ready_) {
        rfft(values);
        magnitudes_.resize(fft_out.size());
        for (std::size_t k = 0; k < fft_out.size(); ++k) magnitudes_[k] = std::abs(fft_out[k]);
        spectrum_ready_ = true;
    }
    return magnitudes_;
}

}  // namespace batch

// ---------------------------------------------------------------------------
// Names, widths and the engine
// ---------------------------------------------------------------------------

std::optional<BatchFunction> batch_function(const std::string& name) {
    for (const auto& entry : kSpecs) {
        // The null test must come first, because comparing a std::string with a null pointer is
        // undefined. It also means External cannot be reached by name.
        if (entry.name != nullptr && name == entry.name) return entry.id;
    }
    return std::nullopt;
}

std::optional<BatchAggregation> batch_aggregation(const std::string& name) {
    for (const auto& entry : kAggregations) {
        if (name == entry.name) return entry.id;
    }
    return std::nullopt;
}

std::vector<std::string> batch_function_names() {
    std::vector<std::string> names;
    for (const auto& entry : kSpecs) {
        if (entry.name != nullptr) names.emplace_back(entry.name);
    }
    return names;
}

std::vector<std::string> batch_aggregation_names() {
    std::vector<std::string> names;
    for (const auto& entry : kAggregations) names.emplace_back(entry.name);
    return names;
}

// The largest k with 2^k <= length: 10 gives 3, as 8 <= 10 < 16. Lengths 1 and below give 0.
std::int64_t haar_levels(std::int64_t length) {
    if (length < 1) return 0;
    std::int64_t levels = 0;
    while ((std::int64_t{1} << (levels + 1)) <= length) ++levels;
    return levels;
}

std::int64_t batch_function_width(BatchFunction f, std::int64_t length) { return width_for(spec(f).width, length); }

// Uses the full window length, not the number of present values, so all rows have equal width.
// With length 8, two columns, one single-value function, one Rfft function and two aggregations,
// the width is (1 + 5 + 2) * 2 = 16.
std::int64_t batch_row_width(const BatchPlan& plan, std::int64_t length, std::int64_t columns) {
    std::int64_t per_column = static_cast<std::int64_t>(plan.aggregations.size());
    for (BatchFunction f : plan.functions) per_column += batch_function_width(f, length);
    return per_column * columns;
}

// Writes the Haar decomposition into one array, coarsest band first, using buffers the caller can
// reuse. For 1, 2, 3 there is one level: the approximations are 3s and 6s, the details -s and 0,
// so flat is 3s, 6s, -s, 0 and sizes is 2, 2. Odd lengths make flat longer than the input.
void haar_bands_flat(const double* values, std::int64_t n, std::vector<double>& flat, std::vector<double>& approx,
                     std::vector<std::int64_t>& sizes) {
    // As s * s is one half, replacing a pair by its scaled sum and difference keeps the sum of
    // squares, up to rounding.
    constexpr double s = 0.7071067811865476;
    const std::int64_t levels = haar_levels(n);
    // Band 0 is the last approximation; band b >= 1 holds the details of level `levels - b`.
    sizes.resize(static_cast<std::size_t>(levels + 1));
    // The sizes are worked out before any value, because the details are filled in from the back
    // and need the total length. For n = 5 the lengths go 5, 3, 2, which gives sizes 2, 2, 3.
    std::int64_t len = n;
    for (std::int64_t level = 0; level < levels; ++level) {
        len = (len + 1) / 2;
        sizes[static_cast<std::size_t>(levels - level)] = len;
    }
    sizes[0] = len;
    flat.resize(static_cast<std::size_t>(std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0})));
    approx.assign(values, values + n);
    std::int64_t detail_end = static_cast<std::int64_t>(flat.size());  // the finest details come last
    len = n;
    for (std::int64_t level = 0; level < levels; ++level) {
        const std::int64_t half = (len + 1) / 2;
        double* d = flat.data() + detail_end - half;
        // In place: approximation o is written after the values 2o and 2o + 1 it needs are read.
        for (std::int64_t o = 0; o < half; ++o) {
            const double first = approx[2 * o];
            // With an odd length the last value is paired with itself, so its detail is 0 and its
            // approximation is twice the value times s.
            const double second = 2 * o + 1 < len ? approx[2 * o + 1] : approx[len - 1];
            approx[o] = s * second + s * first;
            d[o] = -s * second + s * first;
        }
        detail_end -= half;
        len = half;
    }
    // The details end exactly where band 0 does, so the remaining approximations fill the gap at
    // the front. Without any level, as for a single value, this copies the input itself.
    std::copy(approx.begin(), approx.begin() + len, flat.begin());
}

// Same bands as haar_bands_flat, cut into one vector each by walking the sizes from the coarsest
// band to the finest.
std::vector<std::vector<double>> haar_bands(const double* values, std::int64_t n) {
    std::vector<double> flat;
    std::vector<double> approx;
    std::vector<std::int64_t> sizes;
    haar_bands_flat(values, n, flat, approx, sizes);
    std::vector<std::vector<double>> bands;
    auto at = flat.begin();
    for (const std::int64_t size : sizes) {
        bands.emplace_back(at, at + size);
        at += size;
    }
    return bands;
}

namespace {
// Largest number of present values for which single_feature computes an aggregated autocorrelation
// itself.
constexpr std::int64_t kDirectAutocorrelationLimit = 1250;

// The absolute energy of a contiguous series in one pass: the running total
// in index order (the kernel's order, so the same value) with the test for
// NaN and infinity folded into the same loop, where it runs beside the
// dependent additions instead of in a pass of its own. None where a value
// has the exponent of NaN or infinity: the general road then decides.
std::optional<double> contiguous_abs_energy(const double* values, std::int64_t n) {
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
    std::uint64_t special = 0;
    double total = 0.0;
    for (std::int64_t r = 0; r < n; ++r) {
        const double x = values[r];
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        special |= static_cast<std::uint64_t>((bits & exponent) == exponent);
        total += x * x;
    }
    // The test concerns the inputs, not the total: finite values whose squares overflow still
    // return infinity here.
    if (special != 0) return std::nullopt;
    return total;
}
}  // namespace

// Decides which functions may be given an explicit lag; single_feature throws for the others and
// applies its lag limits only to these.
bool takes_lag(BatchFunction f) {
    using F = BatchFunction;
    switch (f) {
        case F::AutoCorrelation:
        case F::C3:
        case F::TimeReversalAsymmetry:
        case F::AggAutocorrelationVar:
        case F::AggAutocorrelationMedian:
        case F::AggAutocorrelationMean:
        case F::AggAutocorrelationStd:
            return true;
        default:
            return false;
    }
}

bool takes_normalize(BatchFunction f) { return f == BatchFunction::CidCe; }

// Computes one feature for one series, or returns nothing when the caller has to obtain it another
// way. A negative lag means that none was given. With keep_missing, a series containing NaN is
// handed back instead of being computed from its present values. An option the function does not
// accept is an error and throws.
std::optional<double> single_feature(BatchFunction f, const double* values, std::int64_t n, std::int64_t stride,
                                     std::int64_t lag, bool keep_missing, bool normalize) {
    if (lag >= 0 && !takes_lag(f)) throw std::invalid_argument("the feature takes no lag");
    if (normalize && !takes_normalize(f)) throw std::invalid_argument("the feature takes no normalize option");
    const Spec& sp = spec(f);
    // The kernel below writes through a pointer to a single double, so functions with wider output
    // must not get past this line.
    if (sp.width != Width::One || sp.all_rows || f == BatchFunction::External) return std::nullopt;
    // The minimum of four values matches the general path below, so short series are treated alike
    // on both. Success implies that no value is NaN, which also satisfies keep_missing.
    if (f == BatchFunction::AbsEnergy && stride == 1 && n >= 4) {
        if (const auto total = contiguous_abs_energy(values, n)) return total;
    }
    if (f == BatchFunction::MeanChange && stride == 1 && n >= 4) {
        // A finite sum of the differences means every value is finite: the value the kernel
        // gives after its checks. Otherwise the general road decides.
        const double total = batch::psum_of_differences(values, n, false);
        // For 1, 4, 9, 16 the differences sum to 15, and 15 / 3 = 5. An overflowing sum also fails
        // the test and goes on to the general path.
        if (std::isfinite(total)) return total / static_cast<double>(n - 1);
    }
    // Kept per thread so that repeated calls reuse the buffers. After a call its spans may still
    // point to the caller's data, so nothing may read them before the next load.
    thread_local Column s;
    const bool infinite = load_values(s, values, n, stride, false);
    if ((infinite && sp.finite_only) || s.m() < 4) return std::nullopt;
    if (keep_missing && s.m() != n) return std::nullopt;
    const std::int64_t m = s.m();
    if (takes_lag(f)) {
        // Without a lag, half of the present values is assumed, for example 5 for m = 10, but this
        // figure serves only for the limit checks; the kernel receives the lag as given.
        const std::int64_t effective = lag < 0 ? m / 2 : lag;
        // These two need twice the lag to stay below m. With m = 11 the default lag 5 passes since
        // 5 < 6; with m = 10 it does not, as 5 >= 5, and the series is handed back.
        const bool product = f == BatchFunction::C3 || f == BatchFunction::TimeReversalAsymmetry;
        const bool aggregate = !product && f != BatchFunction::AutoCorrelation;
        // Above 1250 values the aggregates' library function correlates through the FFT, whose
        // rounding the direct sums here do not follow.
        if (effective >= m || (product && effective >= m - effective) ||
            (aggregate && (effective > m / 2 || m > kDirectAutocorrelationLimit)))
            return std::nullopt;
    }
    s.lag = lag;
    s.normalize = normalize;
    // Puts lag and normalize back to their neutral values on every way out, including the returns
    // from the catch blocks, because the scratch outlives this call.
    struct Restore {
        Column& column;
        ~Restore() {
            column.lag = -1;
            column.normalize = false;
        }
    } restore{s};
    double value;
    try {
        kernel_of(f)(s, &value);
    } catch (const batch::Defer&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A NaN result is handed back like a failure, so a returned value is never NaN.
    if (std::isnan(value)) return std::nullopt;
    return value;
}

// Fills out with one row per window: for each column in turn the plan's functions, then its
// aggregations. out needs windows * batch_row_width doubles and irregular one byte per window. A
// problem in one column gives up the whole window, because a row is either complete or all NaN.
void batch_features(const BatchView& batch, const BatchPlan& plan, double* out, std::uint8_t* irregular,
                    int threads) {
    const std::int64_t width = batch_row_width(plan, batch.length, batch.columns);
    std::vector<batch::Kernel> kernels;
    bool finite_only = false;
    for (BatchFunction f : plan.functions) {
        kernels.push_back(f == BatchFunction::External ? &external_slot : kernel_of(f));
        finite_only = finite_only || spec(f).finite_only;
    }
    auto body = [&](const tbb::blocked_range<std::int64_t>& range) {
        // One scratch per range: windows handled in sequence reuse its buffers, and no two threads
        // share cached state.
        Column s;
        for (std::int64_t w = range.begin(); w < range.end(); ++w) {
            double* row = out + w * width;
            std::int64_t at = 0;
            bool odd = false;
            for (std::int64_t c = 0; c < batch.columns && !odd; ++c) {
                // The strides count doubles, not bytes. For row-major data with 4 rows and 2
                // columns the strides are 8 for windows, 2 for rows and 1 for columns, so column 1
                // of window 1 starts at 8 + 1 = 9 and reads 9, 11, 13, 15.
                const double* first = batch.data + w * batch.window_stride + c * batch.column_stride;
                const bool infinite = load_values(s, first, batch.length, batch.row_stride, true);
                if (infinite && finite_only) {
                    odd = true;
                    break;
                }
                const std::int64_t present = s.m();
                try {
                    for (std::size_t k = 0; k < kernels.size() && !odd; ++k) {
                        const Spec& sp = spec(plan.functions[k]);
                        // Missing values are acceptable as long as the output count stays the
                        // same. With 11 rows and 10 present, an Rfft function still gives 6 values
                        // and passes, while a Count function would give 10 instead of 11 and shift
                        // everything after it.
                        if (!sp.all_rows && width_for(sp.width, present) != width_for(sp.width, batch.length)) {
                            odd = true;
                            break;
                        }
                        // Advances by the number of values the kernel reports, so the next
                        // function starts directly behind; the position runs on across columns.
                        at += kernels[k](s, row + at);
                    }
                } catch (const batch::Defer&) {
                    // A kernel throws Defer to decline a column, which is handled as an irregular
                    // window and does not stop the batch.
                    odd = true;
                } catch (const std::exception&) {
                    odd = true;  // the library function will raise its own error
                }
                if (odd) break;
                // Runs after the functions on the same loaded column, so a mean or sorted order
                // they already computed is reused.
                for (BatchAggregation a : plan.aggregations) row[at++] = compute_aggregation(a, s);
            }
            irregular[w] = odd ? 1 : 0;
            // Overwrites the whole row, including results already written for earlier functions or
            // columns, so no partial row remains.
            if (odd) std::fill(row, row + width, kNaN);
        }
    };
    // Each window writes only its own row and its own flag, so the ranges can run at the same time
    // without locks.
    for_ranges(batch.windows, 64, threads, body);
}

}  // namespace divevi::features
