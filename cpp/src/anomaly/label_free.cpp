#include "divevi/anomaly/label_free.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace divevi::anomaly {
namespace {

// The values sorted ascending with the NaN values after them; `valid` counts the others.
struct SortedScores {
    std::vector<double> values;
    std::size_t valid = 0;
};

SortedScores sorted_scores(std::span<const double> scores) {
    SortedScores out{std::vector<double>(scores.begin(), scores.end()), 0};
    const auto nan_begin = std::partition(out.values.begin(), out.values.end(),
                                          [](double v) { return !std::isnan(v); });
    std::sort(out.values.begin(), nan_begin);
    out.valid = static_cast<std::size_t>(nan_begin - out.values.begin());
    return out;
}

// count(v > u) over the sorted scores (0 for a NaN u).
std::size_t count_above(const SortedScores& s, double u) {
    if (std::isnan(u)) return 0;
    const auto end = s.values.begin() + static_cast<std::ptrdiff_t>(s.valid);
    return static_cast<std::size_t>(end - std::upper_bound(s.values.begin(), end, u));
}

// count(v >= u) over the sorted scores (0 for a NaN u).
std::size_t count_at_or_above(const SortedScores& s, double u) {
    if (std::isnan(u)) return 0;
    const auto end = s.values.begin() + static_cast<std::ptrdiff_t>(s.valid);
    return static_cast<std::size_t>(end - std::lower_bound(s.values.begin(), end, u));
}

// numpy's maximum: the first argument unless the second is larger or NaN.
inline double numpy_maximum(double a, double b) { return (a >= b || std::isnan(a)) ? a : b; }

constexpr std::size_t kLevelBlock = 2048;

}  // namespace

std::vector<double> excess_mass_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> levels, std::size_t n_samples,
                                      std::size_t n_generated, double volume) {
    const SortedScores data = sorted_scores(data_scores);
    const SortedScores unif = sorted_scores(uniform_scores);

    // One term pair per distinct data value, ascending (a NaN value, if any, last).
    std::vector<double> data_share;
    std::vector<double> unif_count;
    const double per_sample = 1.0 / static_cast<double>(n_samples);
    std::size_t u_pos = 0;
    for (std::size_t i = 0; i < data.valid;) {
        const double u = data.values[i];
        std::size_t j = i + 1;
        while (j < data.valid && data.values[j] == u) ++j;
        while (u_pos < unif.valid && unif.values[u_pos] <= u) ++u_pos;
        data_share.push_back(per_sample * static_cast<double>(data.valid - j));
        unif_count.push_back(static_cast<double>(unif.valid - u_pos));
        i = j;
    }
    if (data.valid < data.values.size()) {
        data_share.push_back(per_sample * 0.0);
        unif_count.push_back(0.0);
    }

    std::vector<double> curve(levels.size(), 0.0);
    if (!curve.empty()) curve[0] = 1.0;
    const double generated = static_cast<double>(n_generated);
    const std::size_t terms = data_share.size();
    auto update = [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = 0; g < terms; ++g) {
            const double share = data_share[g];
            const double count = unif_count[g];
            for (std::size_t k = begin; k < end; ++k) {
                const double value = share - ((levels[k] * count) / generated) * volume;
                curve[k] = numpy_maximum(curve[k], value);
            }
        }
    };
    if (levels.size() * terms < (std::size_t{1} << 16)) {
        update(0, levels.size());
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, levels.size(), kLevelBlock),
                          [&](const tbb::blocked_range<std::size_t>& r) { update(r.begin(), r.end()); });
    }
    return curve;
}

std::vector<double> mass_volume_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> masses, std::size_t n_samples,
                                      std::size_t n_generated, double volume) {
    const SortedScores data = sorted_scores(data_scores);
    const SortedScores unif = sorted_scores(uniform_scores);
    const std::size_t n = data.values.size();
    if (n == 0) throw std::out_of_range("index -1 is out of bounds for axis 0 with size 0");

    const double per_sample = 1.0 / static_cast<double>(n_samples);
    const double generated = static_cast<double>(n_generated);
    std::vector<double> curve(masses.size());
    double mass = 0.0;
    std::size_t taken = 0;
    double u = data.values[n - 1];
    for (std::size_t i = 0; i < masses.size(); ++i) {
        while (mass < masses[i]) {
            ++taken;
            if (taken > n) {
                throw std::out_of_range("index -" + std::to_string(taken) +
                                        " is out of bounds for axis 0 with size " + std::to_string(n));
            }
            u = data.values[n - taken];
            mass = per_sample * static_cast<double>(taken);
        }
        curve[i] = (static_cast<double>(count_at_or_above(unif, u)) / generated) * volume;
    }
    return curve;
}

std::vector<double> conformal_thresholds(std::span<const double> scores, std::size_t n_rows,
                                         std::span<const double> levels) {
    std::vector<double> q(levels.size());
    const double rows = static_cast<double>(n_rows);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double percentile = 100.0 * (1.0 - levels[i]);
        double level = std::ceil((rows + 1.0) * (percentile / 100.0)) / rows;
        if (level > 1.0) level = 1.0;
        if (!(0.0 <= level && level <= 1.0)) throw std::domain_error("Quantiles must be in the range [0, 1]");
        q[i] = level;
    }
    std::vector<double> out(levels.size());
    if (levels.empty()) return out;
    if (scores.empty() || n_rows == 0) {
        throw std::invalid_argument("a conformal percentile needs at least one score");
    }
    const SortedScores sorted = sorted_scores(scores);
    if (sorted.valid < sorted.values.size()) {
        std::fill(out.begin(), out.end(), std::nan(""));
        return out;
    }
    const double last = static_cast<double>(sorted.values.size() - 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const auto position = static_cast<std::size_t>(std::ceil(last * q[i]));
        out[i] = sorted.values[position];
    }
    return out;
}

std::vector<std::int64_t> conformal_level_positions(std::span<const double> thresholds,
                                                    std::span<const double> levels,
                                                    std::span<const double> scores) {
    if (thresholds.size() != levels.size()) {
        throw std::invalid_argument("thresholds and levels differ in length");
    }
    std::vector<std::int64_t> out(scores.size());
    if (scores.empty()) return out;
    if (levels.empty()) throw std::out_of_range("index -1 is out of bounds for axis 0 with size 0");

    // Levels ordered by threshold (NaN thresholds are never exceeded and drop out), and the
    // position of the smallest level of every prefix of that order.
    std::vector<std::size_t> order;
    order.reserve(thresholds.size());
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        if (!std::isnan(thresholds[i])) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return thresholds[a] < thresholds[b]; });
    auto smaller = [&](std::size_t a, std::size_t b) {  // the position np.min would report
        if (std::isnan(levels[a])) return a;
        if (std::isnan(levels[b]) || levels[b] < levels[a]) return b;
        return a;
    };
    std::vector<double> sorted_thresholds(order.size());
    std::vector<std::size_t> prefix_min(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
        sorted_thresholds[j] = thresholds[order[j]];
        prefix_min[j] = j == 0 ? order[0] : smaller(prefix_min[j - 1], order[j]);
    }
    const std::size_t last = levels.size() - 1;
    auto position_of = [&](double score) -> std::int64_t {
        if (std::isnan(score)) return static_cast<std::int64_t>(last);
        const auto exceeded = static_cast<std::size_t>(
            std::lower_bound(sorted_thresholds.begin(), sorted_thresholds.end(), score) -
            sorted_thresholds.begin());
        if (exceeded == 0) return static_cast<std::int64_t>(last);
        return static_cast<std::int64_t>(smaller(prefix_min[exceeded - 1], last));
    };
    if (scores.size() < 4096) {
        for (std::size_t i = 0; i < scores.size(); ++i) out[i] = position_of(scores[i]);
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, scores.size(), 1024),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i) out[i] = position_of(scores[i]);
                          });
    }
    return out;
}

}  // namespace divevi::anomaly
