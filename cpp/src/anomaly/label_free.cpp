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

// The number of values of the ascending `sorted` at or below v (v not NaN), by a branch-free search.
std::size_t count_at_or_below(const std::vector<double>& sorted, double v) {
    if (sorted.empty()) return 0;
    const double* base = sorted.data();
    std::size_t n = sorted.size();
    while (n > 1) {
        const std::size_t half = n / 2;
        base = (base[half] <= v) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted.data()) + (base[0] <= v ? 1 : 0);
}

// numpy's maximum: the first argument unless the second is larger or NaN.
inline double numpy_maximum(double a, double b) { return (a >= b || std::isnan(a)) ? a : b; }

constexpr std::size_t kLevelBlock = 256;
constexpr std::size_t kTermChunk = 32;

// The excess-mass terms: the data share above each value and the count of uniform scores above it.
struct Terms {
    std::vector<double> share;
    std::vector<double> count;
};

struct Grid {
    std::span<const double> levels;
    double generated;
    double volume;

    double term(double share, double count, std::size_t k) const {
        return share - ((levels[k] * count) / generated) * volume;
    }
};

// curve[k] = max(curve[k], term(g, k)) for the terms [g_begin, g_end) in order, levels [k_begin, k_end).
void apply_terms(const Terms& terms, const Grid& grid, std::vector<double>& curve, std::size_t g_begin,
                 std::size_t g_end, std::size_t k_begin, std::size_t k_end) {
    for (std::size_t g = g_begin; g < g_end; ++g) {
        const double share = terms.share[g];
        const double count = terms.count[g];
        for (std::size_t k = k_begin; k < k_end; ++k) {
            curve[k] = numpy_maximum(curve[k], grid.term(share, count, k));
        }
    }
}

// The same maximum over all terms for the levels [k_begin, k_end), visiting only the terms that can
// still raise it: starting from the best term of the middle level, outwards. Terms further up have
// smaller shares, and a term is at most its share; terms further down have larger counts, so none
// of them exceeds the largest share minus the amount of the count reached.
void bounded_update(const Terms& terms, const Grid& grid, std::vector<double>& curve, std::size_t k_begin,
                    std::size_t k_end) {
    const std::size_t n = terms.share.size();
    if (n == 0) return;
    const std::size_t middle = k_begin + (k_end - k_begin) / 2;
    std::size_t start = 0;
    double best = grid.term(terms.share[0], terms.count[0], middle);
    for (std::size_t g = 1; g < n; ++g) {
        const double value = grid.term(terms.share[g], terms.count[g], middle);
        if (value > best) best = value, start = g;
    }
    apply_terms(terms, grid, curve, start, start + 1, k_begin, k_end);

    auto lowest = [&] { return *std::min_element(curve.begin() + k_begin, curve.begin() + k_end); };
    for (std::size_t g = start + 1; g < n; g += kTermChunk) {
        if (lowest() >= terms.share[g]) break;
        apply_terms(terms, grid, curve, g, std::min(n, g + kTermChunk), k_begin, k_end);
    }
    const double top = terms.share[0];
    for (std::size_t g = start; g > 0;) {
        bool may_raise = false;
        for (std::size_t k = k_begin; k < k_end; ++k) {
            may_raise |= grid.term(top, terms.count[g - 1], k) > curve[k];
        }
        if (!may_raise) break;
        const std::size_t low = g > kTermChunk ? g - kTermChunk : 0;
        apply_terms(terms, grid, curve, low, g, k_begin, k_end);
        g = low;
    }
}

}  // namespace

std::vector<double> excess_mass_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> levels, std::size_t n_samples,
                                      std::size_t n_generated, double volume) {
    const SortedScores data = sorted_scores(data_scores);
    const SortedScores unif = sorted_scores(uniform_scores);

    // One term pair per distinct data value, ascending (a NaN value, if any, last). A value
    // with as many uniform scores above it as the value before it never raises the curve (its
    // share is smaller and its subtracted term the same), so it is left out.
    Terms terms;
    const double per_sample = 1.0 / static_cast<double>(n_samples);
    std::size_t u_pos = 0;
    auto add = [&](double share, double count) {
        if (!terms.count.empty() && terms.count.back() == count) return;
        terms.share.push_back(share);
        terms.count.push_back(count);
    };
    for (std::size_t i = 0; i < data.valid;) {
        const double u = data.values[i];
        std::size_t j = i + 1;
        while (j < data.valid && data.values[j] == u) ++j;
        while (u_pos < unif.valid && unif.values[u_pos] <= u) ++u_pos;
        add(per_sample * static_cast<double>(data.valid - j), static_cast<double>(unif.valid - u_pos));
        i = j;
    }
    if (data.valid < data.values.size()) add(per_sample * 0.0, 0.0);

    std::vector<double> curve(levels.size(), 0.0);
    if (!curve.empty()) curve[0] = 1.0;
    const Grid grid{levels, static_cast<double>(n_generated), volume};
    // With a positive finite volume and finite levels from 0 up, every term is a share minus a
    // non-negative amount: no NaN and no negative zero arises, so the maximum does not depend on
    // the order of the terms and whole runs of terms can be passed over by bounds.
    const bool bounded = volume > 0.0 && std::isfinite(volume) &&
                         std::all_of(levels.begin(), levels.end(),
                                     [](double t) { return t >= 0.0 && std::isfinite(t); });
    auto run = [&](std::size_t begin, std::size_t end) {
        if (bounded) {
            bounded_update(terms, grid, curve, begin, end);
        } else {
            apply_terms(terms, grid, curve, 0, terms.share.size(), begin, end);
        }
    };
    if (levels.size() * terms.share.size() < (std::size_t{1} << 16)) {
        for (std::size_t begin = 0; begin < levels.size(); begin += kLevelBlock) {
            run(begin, std::min(levels.size(), begin + kLevelBlock));
        }
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, levels.size(), kLevelBlock),
                          [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
    }
    return curve;
}

std::vector<double> mass_volume_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> masses, std::size_t n_samples,
                                      std::size_t n_generated, double volume) {
    const std::size_t n = data_scores.size();
    if (n == 0) throw std::out_of_range("index -1 is out of bounds for axis 0 with size 0");

    // The walk down the data: how many of the largest values each mass takes (at least the
    // largest one, where the walk starts). It depends on the counts only, not on the values.
    const double per_sample = 1.0 / static_cast<double>(n_samples);
    std::vector<std::size_t> position(masses.size());
    double mass = 0.0;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < masses.size(); ++i) {
        while (mass < masses[i]) {
            ++taken;
            if (taken > n) {
                throw std::out_of_range("index -" + std::to_string(taken) +
                                        " is out of bounds for axis 0 with size " + std::to_string(n));
            }
            mass = per_sample * static_cast<double>(taken);
        }
        position[i] = n - std::max<std::size_t>(taken, 1);  // ascending position of the value reached
    }
    std::vector<double> curve(masses.size());
    if (masses.empty()) return curve;

    // Only the ascending positions the walk reaches need their values in order (NaN values sort last).
    std::vector<double> values(data_scores.begin(), data_scores.end());
    const auto nan_begin = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
    const auto valid = static_cast<std::size_t>(nan_begin - values.begin());
    const auto [low_it, high_it] = std::minmax_element(position.begin(), position.end());
    const std::size_t low = *low_it;
    if (low < valid) {
        const std::size_t high = std::min(*high_it, valid - 1);
        const auto begin = values.begin();
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(low), nan_begin);
        if (high + 1 < valid) {
            std::nth_element(begin + static_cast<std::ptrdiff_t>(low + 1), begin + static_cast<std::ptrdiff_t>(high + 1),
                             nan_begin);
        }
        std::sort(begin + static_cast<std::ptrdiff_t>(low + 1), begin + static_cast<std::ptrdiff_t>(high + 1));
    }

    // count(uniform >= u) for every distinct value u reached, from one pass over the uniform scores.
    std::vector<double> reached;  // ascending, distinct, without NaN
    for (std::size_t i = masses.size(); i-- > 0;) {
        if (position[i] < valid && (reached.empty() || reached.back() != values[position[i]])) {
            reached.push_back(values[position[i]]);
        }
    }
    // First the uniform scores per gap between reached values, counted over chunks in parallel.
    std::vector<std::size_t> at_or_above(reached.size() + 1, 0);
    auto count_gaps = [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& gaps) {
        for (std::size_t i = begin; i < end; ++i) {
            const double v = uniform_scores[i];
            if (!std::isnan(v)) ++gaps[count_at_or_below(reached, v)];
        }
    };
    constexpr std::size_t kChunk = 32768;
    if (uniform_scores.size() <= kChunk) {
        count_gaps(0, uniform_scores.size(), at_or_above);
    } else {
        const std::size_t chunks = (uniform_scores.size() + kChunk - 1) / kChunk;
        std::vector<std::vector<std::size_t>> gaps(chunks, std::vector<std::size_t>(reached.size() + 1, 0));
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            count_gaps(c * kChunk, std::min(uniform_scores.size(), (c + 1) * kChunk), gaps[c]);
        });
        for (const auto& part : gaps) {
            for (std::size_t j = 0; j < part.size(); ++j) at_or_above[j] += part[j];
        }
    }
    for (std::size_t j = reached.size(); j-- > 0;) at_or_above[j] += at_or_above[j + 1];
    // at_or_above[j + 1] now counts the uniform scores at or above reached[j].

    const double generated = static_cast<double>(n_generated);
    for (std::size_t i = 0; i < masses.size(); ++i) {
        std::size_t count = 0;
        if (position[i] < valid) {
            const double u = values[position[i]];
            const auto j = static_cast<std::size_t>(std::lower_bound(reached.begin(), reached.end(), u) - reached.begin());
            count = at_or_above[j + 1];
        }
        curve[i] = (static_cast<double>(count) / generated) * volume;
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
