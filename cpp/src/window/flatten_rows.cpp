/*
 * Flattens a block of N windows, each lookback rows by F columns and stored row by row, into N*F
 * rows that each hold one column of one window. The builders run through for_rows, read cells with
 * at, and write row r at offset r times the row width. Beside the rows they leave per-row
 * statistics in caller arrays: the last value, the mean or the scale, one entry per row.
 * restore_rows takes such arrays as scale and shift to bring predictions back to the original
 * level. A row writes to its own slots alone, so parallel chunks need no locks.
 */
#include "divevi/window/flatten_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::window::flatten {

namespace {

// Runs body(first_row, last_row) over the N*F rows, in parallel when the block is large.
template <class Body>
void for_rows(const Block& block, Body&& body) {
    const std::int64_t rows = block.windows * block.columns;
    // A lookback of zero counts as one cell here, so the size estimate still grows with the number
    // of rows.
    const std::int64_t cells = rows * (block.lookback > 0 ? block.lookback : 1);
    constexpr std::int64_t parallel_threshold = std::int64_t{1} << 17;
    if (cells < parallel_threshold) {
        body(std::int64_t{0}, rows);
        return;
    }
    // A chunk holds about 131072 / 8 = 16384 cells; with a lookback of 100 that is 163 rows. Both
    // max calls matter: the inner one prevents division by zero, the outer one keeps the grain
    // positive for very long rows, as blocked_range requires.
    const std::int64_t grain = std::max<std::int64_t>(1, parallel_threshold / 8 / std::max<std::int64_t>(block.lookback, 1));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

// Value t of row r (window r / F, column r % F).
template <class T>
inline T at(const T* windows, const Block& b, std::int64_t r, std::int64_t t) {
    // With F = 3 and lookback 4, row 5 is window 1, column 2, and its value t = 2 sits at (1 * 4 +
    // 2) * 3 + 2 = 20. Successive t lie F elements apart.
    const std::int64_t k = r / b.columns, j = r % b.columns;
    return windows[(k * b.lookback + t) * b.columns + j];
}

// Mean and population deviation of n values, the mean taken relative to the first value.
inline void moments(const double* values, std::int64_t n, double& mean, double& scale) {
    // A lookback of 1 leaves no differences, so difference_normalized_rows can arrive here with n
    // = 0. The early return avoids reading values[0] and dividing by zero.
    if (n == 0) {
        mean = std::numeric_limits<double>::quiet_NaN();
        scale = mean;
        return;
    }
    // Summing offsets from the first value keeps the terms small when the values are large and
    // close together: 1e9, 1e9 + 1, 1e9 + 2 sum as 0 + 1 + 2. For a constant finite row the
    // offsets are exactly zero, so the mean is exact and the deviation below comes out as exactly
    // 0.
    const double origin = values[0];
    double offset = 0.0;
    for (std::int64_t i = 0; i < n; ++i) offset += values[i] - origin;
    mean = origin + offset / static_cast<double>(n);
    double squares = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = values[i] - mean;
        squares += d * d;
    }
    scale = std::sqrt(squares / static_cast<double>(n));
    // A constant row would otherwise be divided by zero; with a scale of 1 it standardises to
    // zeros and still restores to its mean. A NaN scale does not compare equal to 0 and stays NaN.
    if (scale == 0.0) scale = 1.0;
}

// Works in place. The inverse is value * scale + mean, the form restore_rows computes.
inline void standardise(double* values, std::int64_t n, double mean, double scale) {
    for (std::int64_t i = 0; i < n; ++i) values[i] = (values[i] - mean) / scale;
}

template <class T>
void difference_rows_impl(const T* windows, const Block& b, T* rows, T* last) {
    // L values give L - 1 differences. The lookback must be at least 1 because value 0 of each row
    // is read unconditionally; at exactly 1 the rows are empty and just last is written.
    const std::int64_t width = b.lookback - 1;
    for_rows(b, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            T* row = rows + r * width;
            T previous = at(windows, b, r, 0);
            for (std::int64_t t = 1; t < b.lookback; ++t) {
                const T value = at(windows, b, r, t);
                row[t - 1] = static_cast<T>(value - previous);
                previous = value;
            }
            // After the loop previous holds the newest value of the window, the level to which a
            // predicted difference is added. A row 3, 5, 4 gives 2, -1 and last 4.
            last[r] = previous;
        }
    });
}

}  // namespace

void normalized_rows(const double* windows, const Block& b, double* rows, double* mean, double* scale) {
    for_rows(b, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            double* row = rows + r * b.lookback;
            // The column is first copied into adjacent cells, so that moments and standardise can
            // work on the output row without a stride or a scratch buffer.
            for (std::int64_t t = 0; t < b.lookback; ++t) row[t] = at(windows, b, r, t);
            moments(row, b.lookback, mean[r], scale[r]);
            standardise(row, b.lookback, mean[r], scale[r]);
        }
    });
}

void difference_rows(const double* windows, const Block& b, double* rows, double* last) {
    difference_rows_impl(windows, b, rows, last);
}

void difference_rows(const std::int64_t* windows, const Block& b, std::int64_t* rows, std::int64_t* last) {
    // Wrapping integer differences, as a fixed-width integer table computes them.
    const std::int64_t width = b.lookback - 1;
    for_rows(b, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            std::int64_t* row = rows + r * width;
            // Subtraction is done unsigned because signed overflow is undefined in C++, while
            // unsigned arithmetic wraps modulo 2^64. Going from the largest to the smallest 64-bit
            // integer therefore gives a difference of 1.
            auto previous = static_cast<std::uint64_t>(at(windows, b, r, 0));
            for (std::int64_t t = 1; t < b.lookback; ++t) {
                const auto value = static_cast<std::uint64_t>(at(windows, b, r, t));
                row[t - 1] = static_cast<std::int64_t>(value - previous);
                previous = value;
            }
            last[r] = static_cast<std::int64_t>(previous);
        }
    });
}

void difference_normalized_rows(const double* windows, const Block& b, double* rows, double* last, double* mean,
                                double* scale) {
    const std::int64_t width = b.lookback - 1;
    for_rows(b, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            double* row = rows + r * width;
            double previous = at(windows, b, r, 0);
            for (std::int64_t t = 1; t < b.lookback; ++t) {
                const double value = at(windows, b, r, t);
                row[t - 1] = value - previous;
                previous = value;
            }
            last[r] = previous;
            // The mean and scale describe the differences, not the original values. For 3, 5, 4
            // the differences 2, -1 have mean 0.5 and deviation 1.5, so the row becomes 1, -1 with
            // last 4. Undoing it takes the scale and mean first and last afterwards.
            moments(row, width, mean[r], scale[r]);
            standardise(row, width, mean[r], scale[r]);
        }
    });
}

void ratio_rows(const double* windows, const Block& b, double* rows, double* last) {
    const std::int64_t width = b.lookback - 1;
    for_rows(b, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            double* row = rows + r * width;
            double previous = at(windows, b, r, 0);
            for (std::int64_t t = 1; t < b.lookback; ++t) {
                const double value = at(windows, b, r, t);
                // A row 2, 4, 3 gives 2, 0.75 and last 3. A zero previous value follows
                // floating-point rules and yields an infinity or NaN.
                row[t - 1] = value / previous;
                previous = value;
            }
            last[r] = previous;
        }
    });
}

// Either side may be a single row that is reused for the other's rows: 1 prediction row with 5
// statistics rows gives 5, while 3 with 5 throws.
std::int64_t restored_rows(std::int64_t y_rows, std::int64_t stat_rows) {
    if (y_rows == stat_rows || stat_rows == 1) return y_rows;
    if (y_rows == 1) return stat_rows;
    throw std::invalid_argument("prediction rows cannot be paired with the statistics rows");
}

void restore_rows(const double* y, std::int64_t y_rows, std::int64_t width, const double* scale,
                  const double* shift, std::int64_t stat_rows, double* out) {
    const std::int64_t rows = restored_rows(y_rows, stat_rows);
    // Blocks of rows, in parallel when there are many values: several cores move more data than one.
    const auto pass = [&](std::int64_t first, std::int64_t end) {
        // With one value per row and no reuse of a single row, the same index r serves each array.
        // The null tests move outside the loops, which leaves simple loops over adjacent values.
        if (width == 1 && y_rows == stat_rows) {  // one value per row: a flat element-wise pass
            if (scale && shift) {
                for (std::int64_t r = first; r < end; ++r) out[r] = y[r] * scale[r] + shift[r];
            } else if (scale) {
                for (std::int64_t r = first; r < end; ++r) out[r] = y[r] * scale[r];
            } else if (shift) {
                for (std::int64_t r = first; r < end; ++r) out[r] = y[r] + shift[r];
            } else {
                for (std::int64_t r = first; r < end; ++r) out[r] = y[r];
            }
            return;
        }
        for (std::int64_t r = first; r < end; ++r) {
            const double* in = y + (y_rows == 1 ? 0 : r) * width;
            const std::int64_t s = stat_rows == 1 ? 0 : r;
            // A null scale acts as 1 and a null shift as 0. One pair serves the whole row, so the
            // prediction steps of a row share their statistics.
            const double a = scale ? scale[s] : 1.0;
            const double c = shift ? shift[s] : 0.0;
            double* o = out + r * width;
            for (std::int64_t p = 0; p < width; ++p) o[p] = in[p] * a + c;
        }
    };
    constexpr std::int64_t kParallelValues = std::int64_t{1} << 16;
    const std::int64_t values = rows * std::max<std::int64_t>(width, 1);
    if (values < kParallelValues) {
        pass(0, rows);
        return;
    }
    // Aims at 16384 values per chunk; a width of 10 gives 1638 rows. A width of zero is treated as
    // 1 to keep the division valid.
    const std::int64_t grain = std::max<std::int64_t>(1, (kParallelValues / 4) / std::max<std::int64_t>(width, 1));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { pass(r.begin(), r.end()); });
}

}  // namespace divevi::window::flatten
