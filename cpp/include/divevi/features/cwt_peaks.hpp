// Peaks of a series found by ridge lines of its wavelet transform.
//
// The transform is a (widths x length) matrix, one row per wavelet width,
// narrowest first. A ridge line follows a relative maximum of a row (strictly
// above both neighbours) from the widest row that has one towards the
// narrowest, joining at each row the nearest maximum within that row's
// distance; a line that misses more than `gap_thresh` rows in a row ends. A
// line counts as a peak when it spans at least `min_length` rows and its
// value at its narrowest row, over the noise there, is at least `min_snr` in
// magnitude; the noise at a position is the `noise_perc` percentile of the
// narrowest row over a window of `window_size` positions around it.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::features {

struct RidgeSettings {
    std::vector<double> max_distances;  // one per row
    double gap_thresh = 1.0;
    double min_length = 1.0;
    std::int64_t window_size = 1;
    double min_snr = 1.0;
    double noise_perc = 10.0;
};

// Number of peaks of one transform (row-major, widths x length).
std::int64_t ridge_peak_count(const double* transform, std::int64_t widths, std::int64_t length,
                              const RidgeSettings& settings);

// The same for `series` transforms laid out one after another; in parallel.
void ridge_peak_counts(const double* transforms, std::int64_t series, std::int64_t widths, std::int64_t length,
                       const RidgeSettings& settings, double* out, int threads);

}  // namespace divevi::features
