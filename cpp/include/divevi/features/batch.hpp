// Window features of many windows at once.
//
// A batch is a (windows x length x columns) block of float64 values. For every
// window and every window column, the engine computes a fixed list of named
// features and lays them out in one row: for column 0 first the feature
// functions in list order (a feature with several values gives them all, in
// element order), then the aggregations in list order; then column 1, and so
// on. Windows are independent and are computed in parallel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace divevi::features {

// Feature functions of the registry, with their defaults. Unless noted, the
// missing values of a window column are dropped first and the feature is
// computed on the values present, as the library's feature function computes it.
enum class BatchFunction : std::uint8_t {
    RateOfChange,
    SumOfChange,
    AbsoluteSumOfChanges,
    TrendSlope,
    AbsEnergy,
    MeanAbsChange,
    MeanChange,
    MeanSecondDerivativeCentral,
    CountAboveMean,
    CountBelowMean,
    LastLocationOfMaximum,
    FirstLocationOfMaximum,
    CorrCoefficient,
    Quantile25,
    Quantile75,
    QuantileRange,
    FftCoefficientReal,  // length / 2 + 1 values
    HaarBandStatistics,  // twelve values per band of the Haar decomposition
    Identity,            // the window column as it is, missing values included
    // Basic statistics, locations, strikes and reoccurrence.
    SumValues,
    Minimum,
    Maximum,
    Kurtosis,
    Median,  // the registry's "quantile" at its default level 0.5
    Variance,
    Length,
    DeltaDiff,
    PastValue,
    LastLocationOfMinimum,
    FirstLocationOfMinimum,
    RatioBeyondRSigma,
    LargeStandardDeviation,
    LongestStrikeBelowMean,
    LongestStrikeAboveMean,
    ReoccurringDatapointsShare,
    ReoccurringValuesShare,
    SumOfReoccurringValues,
    SumOfReoccurringDataPoints,
    UniqueValueRatio,
    UniqueProportion,
    HasDuplicateMax,
    HasDuplicateMin,
    HasDuplicate,
    VarianceAboveDeviation,
    SymmetryLooking,
    // Light-curve and distribution shape.
    FftCoefficientAbs,  // length / 2 + 1 values
    AutocorrelationLength,
    Amplitude,
    PercentAmplitude,
    FluxPercentileRatioMid20,
    FluxPercentileRatioMid35,
    FluxPercentileRatioMid50,
    FluxPercentileRatioMid65,
    FluxPercentileRatioMid80,
    PercentDifferenceFluxPercentile,
    MedianBufferRangePercentage,
    MedianAbsDeviation,
    PairSlopeTrend,
    RateOfCumulativeSum,
    MeanVariance,
    SmallKurtosis,
    AndersonDarling,
    GSkew,
    OutlierSegmentCount,
    Lumpiness,
    Stability,
    FlatSpots,
    HighLowMu,
    MedianCrossingPoints,
    MeanCrossingPoints,
    Burstiness,
    ImprovedBurstiness,
    PearsonSkewness,
    BowleySkewness,
    HistogramMode,
    Moments,
    MeanOutlierTest,
    StdOutlierTest,
    PiecewiseAggregateMean,    // three values (one below three values present)
    PiecewiseAggregateMedian,  // three values (one below three values present)
    PLeft,
    ProportionValuesPositive,
    ProportionValuesZero,
    MeanAbsDeviation,
    TrimmedMean,
    ProportionWithinStdMean,
    ProportionWithinStdMedian,
    CoefficientVariation,
    MleGaussian,  // two values
    MleUniform,   // two values
    NormalisedCountAboveMean,
    NormalisedCountBelowMean,
    SumLogValues,
    ModeAbsChange,
    GeometricMean,
    CountNan,  // of the window column as it is
    // Value transforms: one value per value present.
    CumulativeSum,
    Quantize,
    BoxCox,
    Differencing,  // one value fewer
    RelativeDifferencing,
    Logit,
    Anscombe,
    Fisher,
    ZScore,
    DiscreteCosine,
    AutoCovariance,
    // Dynamics, spectra and entropies.
    ApproximateEntropy,
    AutoCorrelation,
    TimeReversalAsymmetry,
    C3,
    CidCe,
    ArCoefficient,
    AggAutocorrelationVar,
    AggAutocorrelationMedian,
    AggAutocorrelationMean,
    AggAutocorrelationStd,
    EnergyRatioByChunks,
    IndexMassQuantile,
    FriedrichCoefficient,
    MaxLangevinFixedPoint,
    FftAggregatedCentroid,
    FftAggregatedVariance,
    FftAggregatedSkew,
    FftAggregatedKurtosis,
    PetrosianFd,
    KatzFd,
    PermutationEntropy,
    FftSpectralEntropy,
    WelchSpectralEntropy,
    SvdEntropy,
    BandStatistics,   // twelve statistics of the window column as it is
    HaarWavelet,      // as HaarBandStatistics
    CheckedArray,     // the window column as it is
    External,         // one value the caller fills in itself (the engine writes NaN)
};

// Aggregations: missing values skipped; "std" and "var" with one delta degree
// of freedom; "skew" and "kurt" bias-corrected (NaN below 3 and 4 values).
enum class BatchAggregation : std::uint8_t { Mean, Max, Min, Median, Sum, Std, Var, Skew, Kurt, Count };

std::optional<BatchFunction> batch_function(const std::string& name);
std::optional<BatchAggregation> batch_aggregation(const std::string& name);
// Registry names the engine computes (External has no name).
std::vector<std::string> batch_function_names();
std::vector<std::string> batch_aggregation_names();

// Number of values a feature function gives for a window column of `length`
// values without missing values.
std::int64_t batch_function_width(BatchFunction f, std::int64_t length);

// Number of levels of the Haar decomposition of `length` values.
std::int64_t haar_levels(std::int64_t length);

// The read-only batch; strides count elements.
struct BatchView {
    const double* data;
    std::int64_t windows;
    std::int64_t length;
    std::int64_t columns;
    std::int64_t window_stride;
    std::int64_t row_stride;
    std::int64_t column_stride;

    double operator()(std::int64_t w, std::int64_t r, std::int64_t c) const {
        return data[w * window_stride + r * row_stride + c * column_stride];
    }
};

struct BatchPlan {
    std::vector<BatchFunction> functions;
    std::vector<BatchAggregation> aggregations;
};

// Width of one row: columns x (widths of the functions + number of aggregations).
std::int64_t batch_row_width(const BatchPlan& plan, std::int64_t length, std::int64_t columns);

// Fills `out` (windows x row width, row-major) and `irregular` (one flag per
// window). A window is irregular, and its row is left as NaN for the caller to
// compute on its own, when
//  - a feature's number of values depends on the number of values present (the
//    FFT coefficients, the value transforms, ...) and a window column holds a
//    missing value that changes it;
//  - a window column holds an infinite value and the plan has a feature whose
//    library function treats infinities in ways of its own (all but the first
//    nineteen functions);
//  - a feature cannot be computed on the values present the way its library
//    function computes them (the library function raises, or would need work
//    out of proportion to the window, such as a histogram of millions of bins).
// `threads` below 1 means every core.
void batch_features(const BatchView& batch, const BatchPlan& plan, double* out, std::uint8_t* irregular,
                    int threads);

// The value of a one-value feature function on one series of n values, `stride`
// elements apart, missing values dropped first; std::nullopt when the engine
// would hand the series back (see batch_features), fewer than four values are
// present or the value is NaN (cases whose library functions answer in types of
// their own).
//
// `lag` (at least 0) sets the lag of the features that take one (autocorrelation,
// the lag products, the aggregated autocorrelations), in place of half the values
// present; a lag those features' library functions answer in their own way (at or
// beyond the values present, twice the lag at or beyond them for the lag products,
// beyond half of them, or more than 1250 values, for the aggregates) gives nullopt. With `keep_missing` a
// missing value gives nullopt (the function would keep it). `normalize` sets the
// option of the features that take one (cid_ce: the differences of the z-scores);
// a constant series, which the function answers in its own way, then gives nullopt.
// Throws std::invalid_argument for a lag or `normalize` set on a feature without one.
std::optional<double> single_feature(BatchFunction f, const double* values, std::int64_t n, std::int64_t stride,
                                     std::int64_t lag = -1, bool keep_missing = false, bool normalize = false);

// Whether the feature takes a lag.
bool takes_lag(BatchFunction f);

// Whether the feature takes the `normalize` option.
bool takes_normalize(BatchFunction f);

// The Haar decomposition as the wavelet library computes it (symmetric
// extension for odd lengths): the bands, coarsest approximation first, then
// the details from the coarsest to the finest level.
std::vector<std::vector<double>> haar_bands(const double* values, std::int64_t n);

// The same bands laid end to end in `flat`, their lengths in `sizes`; `approx` is work space.
// Reuses the vectors' storage.
void haar_bands_flat(const double* values, std::int64_t n, std::vector<double>& flat, std::vector<double>& approx,
                     std::vector<std::int64_t>& sizes);

}  // namespace divevi::features
