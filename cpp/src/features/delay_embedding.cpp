/*
 * Rebuilds a series from a delay-embedded matrix by averaging the entries that stand for the same
 * time step. Each antidiagonal is gathered into a buffer, summed pairwise and divided by its
 * count. The order of additions is fixed, since regrouping them could change the rounding.
 */
#include "divevi/features/delay_embedding.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace divevi::features {

double pairwise_block_sum(const double* a, std::int64_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::int64_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::int64_t i = 8;
    // With n = 19 this loop adds 8 to 15 to the eight partial sums, and 16 to 18 are added after
    // those are combined.
    for (; i < n - (n % 8); i += 8) {
        for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
}

double pairwise_sum(const double* a, std::int64_t n) {
    return pairwise_split([a](std::int64_t first, std::int64_t count) { return pairwise_block_sum(a + first, count); },
                          0, n);
}

void reverse_delay_embed(const MatrixView& m, std::int64_t ts_len, std::int64_t order, double* out) {
    if (ts_len < 1) throw std::invalid_argument("Time series has to be positive integer.");
    const std::int64_t width = order > 0 ? order : 0;
    // Column j is first reached at i = j, so ts_len also limits the columns read; without rows
    // none are.
    const std::int64_t used = m.rows > 0 ? std::min(width, ts_len) : 0;
    if (used > m.cols) {
        throw std::out_of_range("index " + std::to_string(m.cols) + " is out of bounds for axis 1 with size " +
                                std::to_string(m.cols));
    }
    std::vector<double> candidates(static_cast<std::size_t>(std::max<std::int64_t>(width, 1)));
    for (std::int64_t i = 0; i < ts_len; ++i) {
        // Entries m(i - j, j) with 0 <= i - j < rows, taken in increasing j.
        const std::int64_t j_first = std::max<std::int64_t>(0, i - m.rows + 1);
        const std::int64_t j_last = std::min(width - 1, i);
        std::int64_t count = 0;
        for (std::int64_t j = j_first; j <= j_last; ++j) candidates[count++] = m(i - j, j);
        // Adding 0.0 turns a sum of -0.0 into 0.0.
        out[i] = count > 0 ? (0.0 + pairwise_sum(candidates.data(), count)) / static_cast<double>(count)
                           : std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace divevi::features
