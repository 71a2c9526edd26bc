/*
 * Counts peaks in a widths-by-length transform by linking the relative maxima of its rows into
 * ridges and filtering those. Linking starts at the highest row that has maxima and walks down to
 * row 0, joining a maximum to the nearest open ridge or starting a new one. Ridges that go
 * unmatched too long are closed. Closed and still open ridges then face the same test of length
 * and of signal against a noise floor taken from row 0. The batch version runs this per series
 * over contiguous transforms.
 */
#include "divevi/features/cwt_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "divevi/features/parallel.hpp"

namespace divevi::features {

namespace {

// rows and cols are parallel and grow together. Rows are appended from high to low, and gap counts
// the rows since the last match.
struct Ridge {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::int64_t gap = 0;
};

// Percentile of the values with fractional interpolation between the two
// neighbouring order statistics.
double score_at_percentile(std::vector<double>& values, double percent) {
    // Sorts the caller's vector in place, and needs it non-empty because size() - 1 would wrap.
    std::sort(values.begin(), values.end());
    const double index = percent / 100.0 * static_cast<double>(values.size() - 1);
    const auto i = static_cast<std::int64_t>(index);
    // A whole index returns here, so percent = 100 never reads past the last value. Otherwise, {1,
    // 2, 4, 8} at 10 percent has index 0.3 and gives 1 * 0.7 + 2 * 0.3 = 1.3.
    if (static_cast<double>(i) == index) return values[i];
    const double below = static_cast<double>(i + 1) - index;
    const double above = index - static_cast<double>(i);
    return (values[i] * below + values[i + 1] * above) / (below + above);
}

// The entry of a ridge that ends up first when its rows are put in order:
// rows[k] for the k whose place in the stable ordering of the rows is first.
std::int64_t first_entry(const Ridge& ridge) {
    std::vector<std::int64_t> order(ridge.rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return ridge.rows[a] < ridge.rows[b]; });
    // Looks for the sorted position of entry 0, not for the entry sorted first. Rows {5, 4, 3}
    // sort to order {2, 1, 0}, so the result is 2, the entry at row 3.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] == 0) return static_cast<std::int64_t>(k);
    }
    return 0;
}

}  // namespace

std::int64_t ridge_peak_count(const double* transform, std::int64_t widths, std::int64_t length,
                              const RidgeSettings& settings) {
    if (widths == 0 || length == 0) return 0;
    auto at = [&](std::int64_t r, std::int64_t c) { return transform[r * length + c]; };
    // Relative maxima of every row; the neighbours of the ends are the ends themselves.
    std::vector<std::vector<std::int64_t>> maxima(static_cast<std::size_t>(widths));
    for (std::int64_t r = 0; r < widths; ++r) {
        for (std::int64_t c = 0; c < length; ++c) {
            const double v = at(r, c);
            // Both comparisons are strict, so a plateau yields no maximum, and an end column,
            // compared with itself, never qualifies.
            if (v > at(r, std::min(c + 1, length - 1)) && v > at(r, std::max<std::int64_t>(c - 1, 0))) {
                maxima[r].push_back(c);
            }
        }
    }
    std::int64_t start = widths - 1;
    while (start >= 0 && maxima[start].empty()) --start;
    if (start < 0) return 0;

    std::vector<Ridge> open;
    std::vector<Ridge> closed;
    for (std::int64_t c : maxima[start]) open.push_back(Ridge{{start}, {c}, 0});
    std::vector<std::int64_t> previous;
    for (std::int64_t row = start - 1; row >= 0; --row) {
        for (auto& ridge : open) ++ridge.gap;
        previous.clear();
        // Taken before this row's maxima are placed: a ridge opened in this row cannot attract its
        // later maxima, while two maxima may join the same older ridge. New ridges go at the end
        // of open, so index j still fits both vectors.
        for (const auto& ridge : open) previous.push_back(ridge.cols.back());
        for (std::int64_t col : maxima[row]) {
            std::int64_t nearest = -1;
            std::int64_t best = 0;
            for (std::size_t j = 0; j < previous.size(); ++j) {
                const std::int64_t d = std::abs(col - previous[j]);
                // On equal distances the ridge earliest in open wins.
                if (nearest < 0 || d < best) {
                    nearest = static_cast<std::int64_t>(j);
                    best = d;
                }
            }
            if (nearest >= 0 && static_cast<double>(best) <= settings.max_distances[row]) {
                Ridge& ridge = open[nearest];
                ridge.cols.push_back(col);
                ridge.rows.push_back(row);
                ridge.gap = 0;
            } else {
                open.push_back(Ridge{{row}, {col}, 0});
            }
        }
        // Walking backwards keeps the indices still to be visited valid after an erase. With
        // gap_thresh = 2 a ridge closes at its third row in a row without a match.
        for (std::int64_t i = static_cast<std::int64_t>(open.size()) - 1; i >= 0; --i) {
            if (static_cast<double>(open[i].gap) > settings.gap_thresh) {
                closed.push_back(std::move(open[i]));
                open.erase(open.begin() + i);
            }
        }
    }

    // Noise floor along the narrowest row.
    const std::int64_t half = settings.window_size / 2;
    const std::int64_t odd = settings.window_size % 2;
    std::vector<double> noise(static_cast<std::size_t>(length));
    std::vector<double> window;
    for (std::int64_t c = 0; c < length; ++c) {
        const std::int64_t lo = std::max<std::int64_t>(c - half, 0);
        // The end is exclusive: a window size of 5 spans c - 2 to c + 2, a size of 4 spans c - 2
        // to c + 1, both clipped to the row.
        const std::int64_t hi = std::min(c + half + odd, length);
        window.assign(transform + lo, transform + hi);
        noise[c] = window.empty() ? std::nan("") : score_at_percentile(window, settings.noise_perc);
    }

    std::int64_t peaks = 0;
    auto keep = [&](const Ridge& ridge) {
        if (static_cast<double>(ridge.rows.size()) < settings.min_length) return false;
        const std::int64_t k = first_entry(ridge);
        const double snr = std::fabs(at(ridge.rows[k], ridge.cols[k]) / noise[ridge.cols[k]]);
        // Written as a negation so that a NaN ratio, from an empty window or 0 / 0, keeps the
        // ridge.
        return !(snr < settings.min_snr);
    };
    for (const auto& ridge : closed) peaks += keep(ridge) ? 1 : 0;
    for (const auto& ridge : open) peaks += keep(ridge) ? 1 : 0;
    return peaks;
}

void ridge_peak_counts(const double* transforms, std::int64_t series, std::int64_t widths, std::int64_t length,
                       const RidgeSettings& settings, double* out, int threads) {
    auto body = [&](const tbb::blocked_range<std::int64_t>& range) {
        for (std::int64_t s = range.begin(); s < range.end(); ++s) {
            // Each index writes only its own out[s], so ranges share no output.
            out[s] = static_cast<double>(ridge_peak_count(transforms + s * widths * length, widths, length, settings));
        }
    };
    for_ranges(series, 4, threads, body);
}

}  // namespace divevi::features
