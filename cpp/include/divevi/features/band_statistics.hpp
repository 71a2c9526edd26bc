// Statistics of one band of wavelet coefficients.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace divevi::features {

// The twelve band statistics, in record order: entropy (natural logarithm) of
// the shares of the distinct values, the numbers of crossings of 0 and of the
// mean, the 5th, 25th, 75th, 95th and 50th percentiles (linear interpolation),
// mean, population standard deviation, population variance and the mean of
// sqrt(v * v). NaN values are skipped by all but the entropy, which counts every
// NaN as a value of its own. Sums follow the array library's pairwise order, so
// the values agree with its NaN-skipping reductions to the last bit.
using BandRecord = std::array<double, 12>;

// Work space of band_statistics, kept by callers that compute many bands so that
// no band allocates.
struct BandWork {
    std::vector<double> v;
    std::vector<std::pair<double, std::int64_t>> by_value;  // (value, position) of the values present
    std::vector<double> sorted;
    std::vector<double> filled;  // NaN replaced by 0, as the NaN-skipping sums do
    std::vector<double> magnitudes;
    std::vector<double> squares;
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;  // (count, first position)
    std::vector<double> p;
};

// `values` holds n values, `stride` elements apart.
BandRecord band_statistics(const double* values, std::int64_t n, std::int64_t stride, BandWork& work);
BandRecord band_statistics(const double* values, std::int64_t n, std::int64_t stride);

}  // namespace divevi::features
