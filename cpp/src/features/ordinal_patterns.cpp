#include "divevi/features/ordinal_patterns.hpp"

#include <algorithm>
#include <cmath>

namespace divevi::features {

namespace {

// The ordering of the array library's sorts: NaN after every number.
bool less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace

std::vector<std::int64_t> ordinal_pattern_counts(const MatrixView& w) {
    const std::int64_t order = w.cols;
    std::vector<std::uint64_t> weights(static_cast<std::size_t>(order));
    std::uint64_t power = 1;
    for (auto& weight : weights) {
        weight = power;
        power *= static_cast<std::uint64_t>(order);
    }

    std::vector<std::int64_t> codes(static_cast<std::size_t>(w.rows));
    std::vector<std::int64_t> idx(static_cast<std::size_t>(order));
    std::vector<double> row(static_cast<std::size_t>(order));
    for (std::int64_t r = 0; r < w.rows; ++r) {
        for (std::int64_t k = 0; k < order; ++k) {
            row[k] = w(r, k);
            idx[k] = k;
        }
        // Insertion sort: stable, as the array library sorts short windows.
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
        codes[r] = static_cast<std::int64_t>(code);
    }

    std::sort(codes.begin(), codes.end());
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i;
        while (j < codes.size() && codes[j] == codes[i]) ++j;
        counts.push_back(static_cast<std::int64_t>(j - i));
        i = j;
    }
    return counts;
}

}  // namespace divevi::features
