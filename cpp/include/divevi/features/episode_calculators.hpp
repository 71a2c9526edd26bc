// Feature calculators of whole episodes: many series of any length at once.
//
// An episode set is one float64 array holding the episodes one after another
// and an offsets array (episode e holds values[offsets[e] .. offsets[e + 1])).
// A request is one calculator with one setting of its parameters and gives one
// value per episode. Work that several requests share on one episode (the
// sorted values, the spectrum, the autocorrelations, a fitted model) is done
// once per episode. Episodes are independent and computed in parallel.
//
// The episodes hold no missing values (the caller drops them). An episode
// without values gives NaN for every request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace divevi::features {

enum class EpisodeCalculator : std::uint8_t {
    VarianceLargerThanStandardDeviation,
    FirstLocationOfMinimum,
    LastLocationOfMinimum,
    PercentageOfReoccurringDatapoints,
    PercentageOfReoccurringValues,
    SumOfReoccurringDataPoints,
    SumOfReoccurringValues,
    HasDuplicate,
    HasDuplicateMin,
    HasDuplicateMax,
    LongestStrikeAboveMean,
    LongestStrikeBelowMean,
    RatioValueNumberToLength,
    AbsoluteSumOfChanges,
    MeanSecondDerivativeCentral,
    StandardDeviation,
    Variance,
    SampleEntropy,
    Quantile,                 // r0 = q
    IndexMassQuantile,        // r0 = q
    ChangeQuantiles,          // r0 = ql, r1 = qh, flag = isabs, aggregate = f_agg
    CidCe,                    // flag = normalize
    TimeReversalAsymmetry,    // i0 = lag
    C3,                       // i0 = lag
    SymmetryLooking,          // r0 = r
    LargeStandardDeviation,   // r0 = r
    RatioBeyondRSigma,        // r0 = r
    Autocorrelation,          // i0 = lag
    AggAutocorrelation,       // aggregate = f_agg, i0 = maxlag
    NumberPeaks,              // i0 = n
    BinnedEntropy,            // i0 = max_bins
    LempelZivComplexity,      // i0 = bins
    ApproximateEntropy,       // i0 = m, r0 = r (a share of the standard deviation)
    FftCoefficient,           // i0 = coeff, part = attr
    FftAggregated,            // moment = aggtype
    ValueCount,               // r0 = value
    RangeCount,               // r0 = min, r1 = max
    NumberCrossingM,          // r0 = m
    LinearTrend,              // attribute = attr
    AggLinearTrend,           // attribute = attr, i0 = chunk_len, aggregate = f_agg
    ArCoefficient,            // i0 = coeff, i1 = k
    FriedrichCoefficients,    // i0 = coeff, i1 = m, i2 = r
    MaxLangevinFixedPoint,    // i1 = m, i2 = r
    EnergyRatioByChunks,      // i0 = num_segments, i1 = segment_focus
};

// Reductions of a list of values, as the array library computes them
// (variance and standard deviation with zero delta degrees of freedom).
enum class Aggregate : std::uint8_t { Mean, Median, Var, Std, Max, Min };
enum class ComplexPart : std::uint8_t { Real, Imag, Abs, Angle };
enum class SpectralMoment : std::uint8_t { Centroid, Variance, Skew, Kurtosis };
enum class TrendAttribute : std::uint8_t { PValue, RValue, Intercept, Slope, StdErr };

// One output column. The fields a calculator reads are listed beside it above;
// the binding checks their ranges before a request reaches the kernels.
struct EpisodeRequest {
    EpisodeCalculator calculator{};
    std::int64_t i0 = 0;
    std::int64_t i1 = 0;
    std::int64_t i2 = 0;
    double r0 = 0.0;
    double r1 = 0.0;
    bool flag = false;
    Aggregate aggregate = Aggregate::Mean;
    ComplexPart part = ComplexPart::Real;
    SpectralMoment moment = SpectralMoment::Centroid;
    TrendAttribute attribute = TrendAttribute::Slope;
};

std::optional<EpisodeCalculator> episode_calculator(const std::string& name);
std::vector<std::string> episode_calculator_names();
std::optional<Aggregate> aggregate_named(const std::string& name);
std::optional<ComplexPart> complex_part_named(const std::string& name);
std::optional<SpectralMoment> spectral_moment_named(const std::string& name);
std::optional<TrendAttribute> trend_attribute_named(const std::string& name);

// Fills `out` (episodes x requests, row-major). `offsets` holds episodes + 1
// non-decreasing positions into `values`. `threads` below 1 uses every core.
void episode_features(const double* values, const std::int64_t* offsets, std::int64_t episodes,
                      std::span<const EpisodeRequest> requests, double* out, int threads);

// Straight-line regression of values on their positions 0, 1, ...: slope,
// intercept, correlation, two-sided p-value of a zero slope (Student's t with
// n - 2 degrees of freedom) and the slope's standard error, as the statistics
// library reports them (two points: p-value 1 when equal, else 0, error 0).
struct LineFit {
    double slope;
    double intercept;
    double rvalue;
    double pvalue;
    double stderr_;
};
LineFit fit_line(std::span<const double> y);
double line_attribute(const LineFit& fit, TrendAttribute attribute);

}  // namespace divevi::features
