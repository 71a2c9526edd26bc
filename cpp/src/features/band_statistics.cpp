#include "divevi/features/band_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include "batch_column.hpp"
#include "divevi/features/delay_embedding.hpp"

namespace divevi::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double sum(const std::vector<double>& v) { return 0.0 + pairwise_sum(v.data(), static_cast<std::int64_t>(v.size())); }

// Entropy of the shares of the distinct values: counts ordered by decreasing
// frequency, equal frequencies by first occurrence, each NaN a value of its own.
// `by_value` holds the (value, position) pairs of the values that are not NaN,
// sorted, so that equal values form runs that start at their first occurrence.
double value_entropy(const std::vector<std::pair<double, std::int64_t>>& by_value, std::int64_t n,
                     const std::vector<double>& v) {
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;  // (count, first position)
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) groups.emplace_back(1, i);
    }
    for (std::size_t i = 0; i < by_value.size();) {
        std::size_t j = i;
        while (j < by_value.size() && by_value[j].first == by_value[i].first) ++j;
        groups.emplace_back(static_cast<std::int64_t>(j - i), by_value[i].second);
        i = j;
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return std::tie(b.first, a.second) < std::tie(a.first, b.second);
    });
    std::vector<double> p(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        p[k] = static_cast<double>(groups[k].first) / static_cast<double>(n);
    }
    const double total = sum(p);
    for (double& q : p) {
        q = 1.0 * q / total;
        if (std::isnan(q)) continue;
        if (q > 0) {
            q = -q * std::log(q);
        } else if (q == 0) {
            q = 0.0;
        } else {
            q = -std::numeric_limits<double>::infinity();
        }
    }
    return sum(p);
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
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) v[i] = values[i * stride];

    std::vector<std::pair<double, std::int64_t>> by_value;
    by_value.reserve(v.size());
    std::vector<double> filled(v.size());  // NaN replaced by 0, as the NaN-skipping sums do
    std::vector<double> magnitudes(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool missing = std::isnan(v[i]);
        if (!missing) by_value.emplace_back(v[i], static_cast<std::int64_t>(i));
        filled[i] = missing ? 0.0 : v[i];
        const double magnitude = std::sqrt(v[i] * v[i]);
        magnitudes[i] = std::isnan(magnitude) ? 0.0 : magnitude;
    }
    // Equal values (0.0 and -0.0 among them) order by position.
    std::sort(by_value.begin(), by_value.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<double> sorted(by_value.size());
    for (std::size_t i = 0; i < by_value.size(); ++i) sorted[i] = by_value[i].first;
    const auto count = static_cast<double>(sorted.size());

    const double mean = sum(filled) / count;
    std::vector<double> squares(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double d = filled[i] - mean;
        squares[i] = std::isnan(v[i]) ? 0.0 : d * d;
    }
    const double var = sum(squares) / count;
    const double rms = sum(magnitudes) / count;

    return {value_entropy(by_value, n, v),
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
