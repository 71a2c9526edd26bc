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

// Feature functions: the missing values of a window column are dropped first.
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
};

// Aggregations: missing values skipped; "std" and "var" with one delta degree
// of freedom; "skew" and "kurt" bias-corrected (NaN below 3 and 4 values).
enum class BatchAggregation : std::uint8_t { Mean, Max, Min, Median, Sum, Std, Var, Skew, Kurt, Count };

std::optional<BatchFunction> batch_function(const std::string& name);
std::optional<BatchAggregation> batch_aggregation(const std::string& name);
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
// window). A window is irregular when a window column holds a missing value
// and the plan has a feature whose number of values depends on the number of
// values present (the FFT coefficients, the Haar band statistics): its row is
// then left as NaN, for the caller to compute on its own. `threads` below 1
// means every core.
void batch_features(const BatchView& batch, const BatchPlan& plan, double* out, std::uint8_t* irregular,
                    int threads);

// The Haar decomposition as the wavelet library computes it (symmetric
// extension for odd lengths): the bands, coarsest approximation first, then
// the details from the coarsest to the finest level.
std::vector<std::vector<double>> haar_bands(const double* values, std::int64_t n);

}  // namespace divevi::features
