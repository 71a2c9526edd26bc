/*
 * Builds matrices whose row r gathers the table at rows r - shift for a list of shifts, with
 * columns ordered by the chosen Layout. One route keeps all table rows: shifted writes NaN where a
 * lag leaves the table, while column_fill and then filled put column means into the gaps and drop
 * columns without an observed value. The other route keeps complete samples: complete_rows selects
 * the row numbers, and lag_rows and lead_rows copy inputs and targets for them. Lookbacks below 1
 * count as 1.
 */
#include "divevi/window/lag_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "divevi/features/delay_embedding.hpp"

namespace divevi::window::lags {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kReduceBlock = 8192;  // elements numpy reduces per inner-loop call

// Runs body(begin, end) over [0, count), in parallel when each item writes
// `item_bytes` and the whole exceeds about a megabyte.
template <class Body>
void over_rows(std::int64_t count, std::size_t item_bytes, Body&& body) {
    const std::size_t total = static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * item_bytes;
    if (total < (std::size_t{1} << 20) || count < 2) {
        body(std::int64_t{0}, count);
        return;
    }
    // Chunks write about 64 KiB each. The inner max avoids dividing by zero for rows without
    // columns, and the outer one keeps the grain at 1 or more for wide rows.
    const auto grain = static_cast<std::int64_t>(std::max<std::size_t>(1, (std::size_t{64} << 10) / std::max<std::size_t>(item_bytes, 1)));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

// Column c of the full lag matrix: which shift and which table column it reads.
struct Source {
    std::int64_t shift;
    std::int64_t column;
};

// time_major keeps the table columns of one shift together; the other layout keeps the shifts of
// one table column together. With 2 shifts and 3 columns, c = 4 means the second shift of column 1
// in the former and the first shift of column 2 in the latter. This must remain the inverse of the
// positions shifted writes to, b * m + j and j * S + b.
Source source_of(std::int64_t c, std::span<const std::int64_t> shifts, std::int64_t cols, Layout layout) {
    const auto S = static_cast<std::int64_t>(shifts.size());
    if (layout == Layout::time_major) return {shifts[static_cast<std::size_t>(c / cols)], c % cols};
    return {shifts[static_cast<std::size_t>(c % S)], c / S};
}

// Both ends are tested because a positive shift can point before the table and a negative one past
// its end.
bool inside(std::int64_t row, std::int64_t rows) { return row >= 0 && row < rows; }

}  // namespace

std::vector<std::int64_t> window_shifts(std::int64_t lookback) {
    std::vector<std::int64_t> shifts;
    // Shifts run from oldest to newest, so a lookback of 3 gives 2, 1, 0. lag_rows lays out its
    // windows in the same time order.
    for (std::int64_t i = std::max<std::int64_t>(lookback, 1) - 1; i >= 0; --i) shifts.push_back(i);
    return shifts;
}

void shifted(const Table& X, std::span<const std::int64_t> shifts, Layout layout, double* out) {
    const std::int64_t n = X.rows, m = X.cols, S = static_cast<std::int64_t>(shifts.size());
    const std::int64_t width = S * m;
    over_rows(n, static_cast<std::size_t>(width) * sizeof(double), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            double* row = out + r * width;
            for (std::int64_t b = 0; b < S; ++b) {
                const std::int64_t src = r - shifts[static_cast<std::size_t>(b)];
                const double* from = inside(src, n) ? X.data + src * m : nullptr;
                if (layout == Layout::time_major) {
                    if (from) std::memcpy(row + b * m, from, static_cast<std::size_t>(m) * sizeof(double));
                    else std::fill(row + b * m, row + (b + 1) * m, kNaN);
                } else {
                    for (std::int64_t j = 0; j < m; ++j) row[j * S + b] = from ? from[j] : kNaN;
                }
            }
        }
    });
}

ColumnFill column_fill(const Table& X, std::span<const std::int64_t> shifts, Layout layout) {
    const std::int64_t n = X.rows, m = X.cols;
    const std::int64_t width = static_cast<std::int64_t>(shifts.size()) * m;
    std::vector<double> means(static_cast<std::size_t>(width), kNaN);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(width), 0);
    // A single column already means a scan over n rows, so one column per task is coarse enough.
    // Tasks write to separate entries of means and counts, and the scratch column belongs to its
    // task.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, width, 1), [&](const tbb::blocked_range<std::int64_t>& cr) {
        std::vector<double> column(static_cast<std::size_t>(n));
        for (std::int64_t c = cr.begin(); c < cr.end(); ++c) {
            const auto [shift, j] = source_of(c, shifts, m, layout);
            std::int64_t count = 0;
            for (std::int64_t r = 0; r < n; ++r) {
                const std::int64_t src = r - shift;
                const double v = inside(src, n) ? X.data[src * m + j] : kNaN;
                const bool observed = !std::isnan(v);
                // Gaps become zeros instead of being squeezed out, so each value keeps its
                // position and pairwise summation groups the terms the same way. Compacting the
                // column could change the last digits of the mean.
                column[static_cast<std::size_t>(r)] = observed ? v : 0.0;
                count += observed;
            }
            counts[static_cast<std::size_t>(c)] = count;
            if (count > 0) {
                // numpy's masked mean: the zero-filled column summed pairwise in blocks
                // of numpy's reduction buffer, over the count
                double sum = 0.0;
                // Each block is summed pairwise by itself and the block sums are added in order.
                // With 10000 rows the blocks hold 8192 and 1808 elements.
                for (std::int64_t start = 0; start < n; start += kReduceBlock)
                    sum += features::pairwise_sum(column.data() + start, std::min(kReduceBlock, n - start));
                means[static_cast<std::size_t>(c)] = sum * 1.0 / static_cast<double>(count);
            }
        }
    });
    ColumnFill fill;
    fill.width = width;
    // Runs serially after the parallel part, so the kept columns stay in ascending order and
    // columns[k] pairs with means[k]. A column with no observed value has no mean to fill with and
    // is left out.
    for (std::int64_t c = 0; c < width; ++c) {
        if (counts[static_cast<std::size_t>(c)] > 0) {
            fill.columns.push_back(c);
            fill.means.push_back(means[static_cast<std::size_t>(c)]);
        }
    }
    return fill;
}

// The fill must come from column_fill with the same shifts, layout and number of table columns,
// because its column numbers refer to that lag matrix. The output has one column per kept column,
// which can be fewer than fill.width.
void filled(const Table& X, std::span<const std::int64_t> shifts, Layout layout, const ColumnFill& fill,
            double* out) {
    const std::int64_t n = X.rows, m = X.cols;
    const auto K = static_cast<std::int64_t>(fill.columns.size());
    std::vector<Source> sources;
    sources.reserve(static_cast<std::size_t>(K));
    // Resolving each kept column once, ahead of the row loop, avoids a division and remainder for
    // each cell.
    for (const auto c : fill.columns) sources.push_back(source_of(c, shifts, m, layout));
    over_rows(n, static_cast<std::size_t>(K) * sizeof(double), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            double* row = out + r * K;
            for (std::int64_t k = 0; k < K; ++k) {
                const auto& s = sources[static_cast<std::size_t>(k)];
                const std::int64_t src = r - s.shift;
                const double v = inside(src, n) ? X.data[src * m + s.column] : kNaN;
                // One test covers both kinds of gap: a lag outside the table and a NaN stored in
                // it.
                row[k] = std::isnan(v) ? fill.means[static_cast<std::size_t>(k)] : v;
            }
        }
    });
}

std::vector<std::int64_t> complete_rows(const Table& X, std::int64_t lookback, const Table& Y, std::int64_t horizon) {
    if (Y.rows != X.rows) throw std::invalid_argument("the target table must have the rows of the table");
    if (horizon < 1) throw std::invalid_argument("the horizon must be at least 1");
    const std::int64_t n = X.rows, L = std::max<std::int64_t>(lookback, 1);
    // No row has a full window and `horizon` rows after it (the bounds also keep r + horizon in range).
    if (L > n || horizon >= n) return {};
    // gaps[r]: number of rows before r holding a NaN, for X and for Y.
    auto prefix = [n](const Table& t) {
        // The extra leading entry makes gaps[b] == gaps[a] mean that rows a to b - 1 hold no NaN.
        // With 5 rows and a NaN in row 2 alone, the array is 0, 0, 0, 1, 1, 1. Any window can then
        // be tested with one comparison, whatever its length.
        std::vector<std::int64_t> gaps(static_cast<std::size_t>(n) + 1, 0);
        for (std::int64_t r = 0; r < n; ++r) {
            const double* row = t.data + r * t.cols;
            bool gap = false;
            for (std::int64_t j = 0; j < t.cols && !gap; ++j) gap = std::isnan(row[j]);
            gaps[static_cast<std::size_t>(r) + 1] = gaps[static_cast<std::size_t>(r)] + gap;
        }
        return gaps;
    };
    const auto gx = prefix(X), gy = prefix(Y);
    std::vector<std::int64_t> rows;
    // r is the last row of the window. With 10 rows, lookback 3 and horizon 2 it runs from 2 to 7:
    // the first window covers rows 0 to 2, and the last targets are rows 8 and 9.
    for (std::int64_t r = L - 1; r + horizon < n; ++r) {
        const bool window_ok = gx[static_cast<std::size_t>(r + 1)] == gx[static_cast<std::size_t>(r + 1 - L)];
        // Covers target rows r + 1 to r + horizon. A NaN in Y at row r itself does not exclude the
        // sample.
        const bool target_ok = gy[static_cast<std::size_t>(r + horizon + 1)] == gy[static_cast<std::size_t>(r + 1)];
        if (window_ok && target_ok) rows.push_back(r);
    }
    return rows;
}

// The row numbers are not checked: each needs L - 1 rows before it in X. The result of
// complete_rows for the same table and lookback meets this.
void lag_rows(const Table& X, std::int64_t lookback, Layout layout, std::span<const std::int64_t> rows, double* out) {
    const std::int64_t m = X.cols, L = std::max<std::int64_t>(lookback, 1), width = L * m;
    const auto count = static_cast<std::int64_t>(rows.size());
    over_rows(count, static_cast<std::size_t>(width) * sizeof(double), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t q = begin; q < end; ++q) {
            const std::int64_t first = rows[static_cast<std::size_t>(q)] - (L - 1);
            double* row = out + q * width;
            if (layout == Layout::time_major) {
                // Consecutive table rows, oldest first, already have the time_major order, so the
                // whole window is one copy.
                std::memcpy(row, X.data + first * m, static_cast<std::size_t>(width) * sizeof(double));
            } else {
                for (std::int64_t k = 0; k < L; ++k)
                    for (std::int64_t j = 0; j < m; ++j) row[j * L + k] = X.data[(first + k) * m + j];
            }
        }
    });
}

// Needs r + horizon to be a row of Y for each listed r, which complete_rows ensures when given the
// same horizon.
void lead_rows(const Table& Y, std::int64_t horizon, std::span<const std::int64_t> rows, double* out) {
    const std::int64_t t = Y.cols, width = t * horizon;
    const auto count = static_cast<std::int64_t>(rows.size());
    over_rows(count, static_cast<std::size_t>(width) * sizeof(double), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t q = begin; q < end; ++q) {
            const std::int64_t r = rows[static_cast<std::size_t>(q)];
            // The steps of one target column are adjacent. With 2 columns and horizon 3, step 2 of
            // column 1 goes to position 1 * 3 + 2 - 1 = 4 of its row.
            for (std::int64_t c = 0; c < t; ++c)
                for (std::int64_t h = 1; h <= horizon; ++h) out[q * width + c * horizon + h - 1] = Y.data[(r + h) * t + c];
        }
    });
}

}  // namespace divevi::window::lags
