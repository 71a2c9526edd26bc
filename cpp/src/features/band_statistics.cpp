#include "divevi/features/band_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include "array_reductions.hpp"
#include "divevi/features/delay_embedding.hpp"

namespace divevi::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double sum(const double* v, std::size_t n) { return 0.0 + pairwise_sum(v, static_cast<std::int64_t>(n)); }

// Orders the (value, position) pairs by value, equal values (0.0 and -0.0 among them) by position.
void order_by_value(std::vector<std::pair<double, std::int64_t>>& by_value, std::vector<double>& sorted) {
    const std::size_t m = by_value.size();
    sorted.resize(m);
    if (static_cast<std::int64_t>(m) <= batch::kRankOrderSize) {
        std::pair<double, std::int64_t> ordered[batch::kRankOrderSize];
        double x[batch::kRankOrderSize] = {};  // 64 values: zeroed so that no reader sees an unset one
        std::int64_t rank[batch::kRankOrderSize];
        for (std::size_t i = 0; i < m; ++i) x[i] = by_value[i].first;
        batch::value_ranks(x, static_cast<std::int64_t>(m), rank);
        for (std::size_t i = 0; i < m; ++i) ordered[rank[i]] = by_value[i];
        std::copy(ordered, ordered + m, by_value.begin());
    } else {
        std::sort(by_value.begin(), by_value.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second < b.second);
        });
    }
    for (std::size_t i = 0; i < m; ++i) sorted[i] = by_value[i].first;
}

// Entropy of the shares of the distinct values: counts ordered by decreasing
// frequency, equal frequencies by first occurrence, each NaN a value of its own.
// `by_value` holds the (value, position) pairs of the values that are not NaN,
// sorted, so that equal values form runs that start at their first occurrence.
double value_entropy(BandWork& w, std::int64_t n) {
    const auto& by_value = w.by_value;
    auto& groups = w.groups;
    groups.clear();
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isnan(w.v[i])) groups.emplace_back(1, i);
    }
    for (std::size_t i = 0; i < by_value.size();) {
        std::size_t j = i;
        while (j < by_value.size() && by_value[j].first == by_value[i].first) ++j;
        groups.emplace_back(static_cast<std::int64_t>(j - i), by_value[i].second);
        i = j;
    }
    // Equal counts give equal shares, whose order then changes no sum.
    const bool one_count = std::all_of(groups.begin(), groups.end(),
                                       [&](const auto& g) { return g.first == groups.front().first; });
    if (!one_count) {
        std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
            return std::tie(b.first, a.second) < std::tie(a.first, b.second);
        });
    }
    auto& p = w.p;
    p.resize(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        p[k] = static_cast<double>(groups[k].first) / static_cast<double>(n);
    }
    const double total = sum(p.data(), p.size());
    // A share's term depends on its count alone, and equal counts are neighbours.
    double term = 0.0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (k > 0 && groups[k].first == groups[k - 1].first) {
            p[k] = term;
            continue;
        }
        double q = 1.0 * p[k] / total;
        if (std::isnan(q)) {
        } else if (q > 0) {
            q = -q * std::log(q);
        } else if (q == 0) {
            q = 0.0;
        } else {
            q = -std::numeric_limits<double>::infinity();
        }
        p[k] = term = q;
    }
    return sum(p.data(), p.size());
}

// Linear-interpolation percentile of the sorted values s at p percent.
double percentile(const std::vector<double>& s, double p) { return batch::percentile_sorted(s, p); }

std::int64_t crossings(const std::vector<double>& v, double threshold) {
    std::int64_t count = 0;
    for (std::size_t i = 1; i < v.size(); ++i) count += (v[i - 1] > threshold) != (v[i] > threshold);
    return count;
}

}  // namespace

BandRecord band_statistics(const double* values, std::int64_t n, std::int64_t stride) {
    BandWork work;
    return band_statistics(values, n, stride, work);
}

BandRecord band_statistics(const double* values, std::int64_t n, std::int64_t stride, BandWork& w) {
    auto& v = w.v;
    v.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) v[i] = values[i * stride];

    auto& by_value = w.by_value;
    by_value.clear();
    auto& filled = w.filled;
    auto& magnitudes = w.magnitudes;
    filled.resize(v.size());
    magnitudes.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool missing = std::isnan(v[i]);
        if (!missing) by_value.emplace_back(v[i], static_cast<std::int64_t>(i));
        filled[i] = missing ? 0.0 : v[i];
        // sqrt(v * v) is |v| exactly unless the square overflows or loses bits below the normal range.
        const double a = std::fabs(v[i]);
        const double magnitude = a > 0x1p-500 && a < 0x1p500 ? a : std::sqrt(v[i] * v[i]);
        magnitudes[i] = std::isnan(magnitude) ? 0.0 : magnitude;
    }
    auto& sorted = w.sorted;
    order_by_value(by_value, sorted);
    const auto count = static_cast<double>(sorted.size());

    const double mean = sum(filled.data(), filled.size()) / count;
    auto& squares = w.squares;
    squares.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double d = filled[i] - mean;
        squares[i] = std::isnan(v[i]) ? 0.0 : d * d;
    }
    const double var = sum(squares.data(), squares.size()) / count;
    const double rms = sum(magnitudes.data(), magnitudes.size()) / count;

    return {value_entropy(w, n),
            static_cast<double>(crossings(v, 0.0)),
            static_cast<double>(crossings(v, mean)),
            percentile(sorted, 5),
            percentile(sorted, 25),
            percentile(sorted, 75),
            percentile(sorted, 95),
            percentile(sorted, 50),
            mean,
            std::sqrt(var),
            var,
            rms};
}

}  // namespace divevi::features
