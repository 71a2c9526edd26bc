/*
 * Counts how often each ordering of values occurs among windows of a series. pattern_code sorts a
 * window's positions by value and packs them into one integer, so equal orderings get equal codes.
 * The length-3 variant uses the code directly as a table index, while the general one collects the
 * codes of all rows and counts runs after sorting them.
 */
#include "divevi/features/ordinal_patterns.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace divevi::features {

namespace {

// The ordering of the array library's sorts: NaN after every number.
bool less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// The row's positions sorted by value with a stable insertion sort (as the array library sorts
// short windows) into idx; returns sum idx[k] * weights[k] in 64-bit two's-complement arithmetic.
std::uint64_t pattern_code(const double* row, std::int64_t order, std::int64_t* idx, const std::uint64_t* weights) {
    // Tied values keep their position order, since less is strict. The row {3, 1, 2} sorts to idx
    // {1, 2, 0}, which with weights 1, 3, 9 gives 1 + 6 + 0 = 7.
    for (std::int64_t k = 0; k < order; ++k) idx[k] = k;
    for (std::int64_t i = 1; i < order; ++i) {
        const std::int64_t vi = idx[i];
        const double vp = row[vi];
        std::int64_t j = i;
        while (j > 0 && less(vp, row[idx[j - 1]])) {
            idx[j] = idx[j - 1];
            --j;
        }
        idx[j] = vi;
    }
    std::uint64_t code = 0;
    for (std::int64_t k = 0; k < order; ++k) code += static_cast<std::uint64_t>(idx[k]) * weights[k];
    return code;
}

}  // namespace

// Windows overlap and start at each r, so x must hold rows + 2 values. Codes are three base-3
// digits and stay below 27.
void ordinal_pattern_table3(const double* x, std::int64_t rows, std::array<std::int64_t, 27>& table) {
    constexpr std::uint64_t weights[3] = {1, 3, 9};
    table.fill(0);
    std::int64_t idx[3];
    for (std::int64_t r = 0; r < rows; ++r) ++table[pattern_code(x + r, 3, idx, weights)];
}

std::vector<std::int64_t> ordinal_pattern_counts(const MatrixView& w) {
    const std::int64_t order = w.cols;
    std::vector<std::uint64_t> weights(static_cast<std::size_t>(order));
    std::uint64_t power = 1;
    for (auto& weight : weights) {
        weight = power;
        // Unsigned, so that the wrap past 64 bits is well defined; it is reached at 17 columns.
        power *= static_cast<std::uint64_t>(order);
    }

    std::vector<std::int64_t> codes(static_cast<std::size_t>(w.rows));
    std::vector<std::int64_t> idx(static_cast<std::size_t>(order));
    std::vector<double> row(static_cast<std::size_t>(order));
    for (std::int64_t r = 0; r < w.rows; ++r) {
        for (std::int64_t k = 0; k < order; ++k) row[k] = w(r, k);
        codes[r] = static_cast<std::int64_t>(pattern_code(row.data(), order, idx.data(), weights.data()));
    }

    std::sort(codes.begin(), codes.end());
    std::vector<std::int64_t> counts;
    // Each run of equal codes is one pattern: sorted codes 7, 7, 21 give counts 2, 1. Patterns
    // that do not occur have no entry, and the counts add up to the number of rows.
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i;
        while (j < codes.size() && codes[j] == codes[i]) ++j;
        counts.push_back(static_cast<std::int64_t>(j - i));
        i = j;
    }
    return counts;
}

}  // namespace divevi::features
