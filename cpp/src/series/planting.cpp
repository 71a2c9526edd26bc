/*
 * Copies a row-major table and plants artificial anomalies in chosen columns, labelling the
 * affected rows. All arguments are checked before the first write, so a rejected call leaves the
 * outputs untouched. The copy runs in parallel over rows, the planting in parallel over columns,
 * and the labels are set last in one thread. Statistics for the variance and extreme kinds are
 * read from the input, not from the partly changed output.
 */
#include "divevi/series/planting.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace divevi::series {

namespace {

// Standard deviation (ddof 0) of the finite values x[lo..hi) of one column; NaN when none.
double local_sd(const double* x, std::size_t cols, std::size_t c, std::size_t lo, std::size_t hi) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t r = lo; r < hi; ++r) {
        const double v = x[r * cols + c];
        if (std::isfinite(v)) {
            sum += v;
            ++count;
        }
    }
    // No finite value gives NaN and a single one gives 0; the caller replaces both with the
    // column's sigma.
    if (count == 0) return std::nan("");
    const double mean = sum / static_cast<double>(count);
    double ss = 0.0;
    for (std::size_t r = lo; r < hi; ++r) {
        const double v = x[r * cols + c];
        if (std::isfinite(v)) ss += (v - mean) * (v - mean);
    }
    return std::sqrt(ss / static_cast<double>(count));
}

}  // namespace

// out holds rows * cols values and must not overlap x; labels holds one entry per row. positions
// and signs hold per_column entries for each listed column in turn, and sigma follows the order of
// columns, not the table's own numbering.
void plant(const double* x, std::size_t rows, std::size_t cols, std::span<const std::int64_t> columns,
           std::span<const std::int64_t> positions, std::span<const double> signs, std::span<const double> sigma,
           const PlantSpec& spec, double* out, std::int64_t* labels) {
    const std::size_t per = spec.per_column;
    if (positions.size() != columns.size() * per || signs.size() != positions.size() || sigma.size() != columns.size())
        throw std::invalid_argument("positions, signs and scales do not match the columns");
    if (spec.length == 0 || spec.length > rows) throw std::invalid_argument("segment length outside the series");
    for (const auto c : columns)
        if (c < 0 || static_cast<std::size_t>(c) >= cols) throw std::out_of_range("column out of range");
    {
        // Columns must be distinct because the planting loop gives each entry its own task; a
        // repeated column would let two tasks update the same cells.
        std::vector<std::int64_t> sorted(columns.begin(), columns.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            throw std::invalid_argument("a column is listed twice");
    }
    for (const auto p : positions)
        if (p < 0 || static_cast<std::size_t>(p) + spec.length > rows) throw std::out_of_range("position out of range");

    // Rows start with label 1; planted rows are changed to -1 at the end.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        std::memcpy(out + r.begin() * cols, x + r.begin() * cols, (r.end() - r.begin()) * cols * sizeof(double));
        std::fill(labels + r.begin(), labels + r.end(), std::int64_t{1});
    });

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const auto c = static_cast<std::size_t>(columns[k]);
            for (std::size_t q = 0; q < per; ++q) {
                const auto p = static_cast<std::size_t>(positions[k * per + q]);
                const double sign = signs[k * per + q];
                // The sign sets the direction and sigma the unit: sign -1, factor 3 and sigma 0.5
                // give a step of -1.5. Overlapping level shifts in one column add up.
                const double step = sign * spec.factor * sigma[k];
                switch (spec.kind) {
                    case PlantKind::LevelShift:
                        for (std::size_t j = 0; j < spec.length; ++j) out[(p + j) * cols + c] += step;
                        break;
                    case PlantKind::Trend: {
                        // The ramp starts above zero and reaches the full step on its last row:
                        // length 4 adds 0.25, 0.5, 0.75 and 1 times the step. Rows after the
                        // segment are not shifted.
                        const double len = static_cast<double>(spec.length);
                        for (std::size_t j = 0; j < spec.length; ++j)
                            out[(p + j) * cols + c] += step * static_cast<double>(j + 1) / len;
                        break;
                    }
                    case PlantKind::Variance: {
                        // Stretches the segment about its mean, without using sign or sigma: with
                        // mean 10 and factor 2, 11 becomes 12. Non-finite values are left out of
                        // the mean, and a segment with no finite value stays as it is.
                        double sum = 0.0;
                        std::size_t count = 0;
                        for (std::size_t j = 0; j < spec.length; ++j) {
                            const double v = x[(p + j) * cols + c];
                            if (std::isfinite(v)) {
                                sum += v;
                                ++count;
                            }
                        }
                        if (count == 0) break;
                        const double mean = sum / static_cast<double>(count);
                        for (std::size_t j = 0; j < spec.length; ++j) {
                            double& v = out[(p + j) * cols + c];
                            v = mean + spec.factor * (v - mean);
                        }
                        break;
                    }
                    case PlantKind::LocalizedExtreme: {
                        // The window is cut at both ends of the series, and the test avoids
                        // unsigned wrap: p = 3 with window 10 covers rows 0 to 13 if there are
                        // that many.
                        const std::size_t lo = p >= spec.window ? p - spec.window : 0;
                        const std::size_t hi = std::min(rows, p + spec.window + 1);
                        double s = local_sd(x, cols, c, lo, hi);
                        // Written as a negation so that NaN takes the fallback as well as 0.
                        if (!(s > 0.0)) s = sigma[k];
                        out[p * cols + c] += sign * spec.factor * s;
                        break;
                    }
                }
            }
        }
    });
    // Labels: written after the values, one pass over the planted positions.
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // Labels are shared by all columns, and two columns may plant in the same row, so this
        // stays outside the parallel loop.
        for (std::size_t q = 0; q < per; ++q) {
            const auto p = static_cast<std::size_t>(positions[k * per + q]);
            for (std::size_t j = 0; j < spec.length; ++j) labels[p + j] = -1;
        }
    }
}

}  // namespace divevi::series
