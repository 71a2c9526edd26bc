/*
 * Derives anomaly thresholds from a set of values, either once or again after each row added to a
 * growing reference, and flags the compared values that exceed them. The progressive pass ranks
 * the whole reference beforehand and marks the ranks present in a Fenwick tree, so order
 * statistics need no new sort. The rule templates read values through the accessors `at` and
 * `below`, which lets a sorted array and the tree share the same formulas. Where no row can leave
 * and the rule needs just a maximum or moments, a pass without ranks is used. With drop_flagged, a
 * flagged row is taken out again before the next one is added.
 */
#include "divevi/anomaly/progressive_threshold.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "divevi/anomaly/compensated.hpp"
#include "divevi/anomaly/grubbs.hpp"

namespace divevi::anomaly {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kOtsuBins = 256;
// Shared by the one-off Grubbs call, the progressive one and its critical values, so that they
// work at the same level.
constexpr double kGrubbsAlpha = 0.05;

// Counts over ranks 0..n-1 with prefix sums and the k-th present rank.
class Fenwick {
public:
    // Slot 0 of the tree stays unused, hence n + 1 entries. top_ becomes the largest power of two
    // not above n, where kth begins: 8 for n = 10.
    explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {
        top_ = 1;
        while (top_ * 2 <= n) top_ *= 2;
    }

    void add(std::size_t rank, std::int32_t delta) {
        // i & (~i + 1) is the lowest set bit of i. For rank 4 of 10 the slots 5, 6 and 8 are
        // updated, those whose blocks contain it.
        for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }

    // Present ranks below `rank`.
    std::int64_t below(std::size_t rank) const {
        std::int64_t s = 0;
        // Removing the lowest set bit moves to the block before: rank 6 adds slots 6 and 4. A rank
        // equal to the size counts everything present.
        for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) s += tree_[i];
        return s;
    }

    // The present rank with exactly k present ranks below it (k < present count).
    std::size_t kth(std::int64_t k) const {
        // Skips blocks of halving size as long as they hold no more than the k still to pass. With
        // ranks 1, 3 and 4 of 5 present and k = 1, the block of four holds 2 and is refused, the
        // block of two holds 1 and is skipped, and then the absent rank 2 is skipped too, which
        // gives rank 3.
        std::size_t pos = 0;
        for (std::size_t step = top_; step > 0; step >>= 1) {
            const std::size_t next = pos + step;
            // Equality must skip as well, otherwise the result could stop at an absent rank. The
            // size test is needed because pos + step can pass the end.
            if (next < tree_.size() && tree_[next] <= k) {
                pos = next;
                k -= tree_[next];
            }
        }
        return pos;  // 0-based rank: prefix of `pos` entries holds k or fewer
    }

private:
    std::vector<std::int32_t> tree_;
    std::size_t top_ = 1;
};

// The reference ranked once: every non-NaN value by (value, flat position).
struct RankedReference {
    std::vector<double> values;          // ascending
    std::vector<std::int64_t> positions;  // flat position of values[r]
    std::vector<std::int64_t> rank_of;    // per flat position, -1 for NaN

    // Equal values are ordered by position, so each gets a rank of its own. The reference 3, NaN,
    // 1, 3 gives values 1, 3, 3, positions 2, 0, 3 and rank_of 1, -1, 0, 2.
    explicit RankedReference(std::span<const double> reference) : rank_of(reference.size(), -1) {
        std::vector<std::int64_t> order;
        order.reserve(reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // NaN has to stay out of the sort, because it compares false with everything and would
            // break the ordering.
            if (!std::isnan(reference[i])) order.push_back(static_cast<std::int64_t>(i));
        }
        std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            const double va = reference[static_cast<std::size_t>(a)], vb = reference[static_cast<std::size_t>(b)];
            return va < vb || (va == vb && a < b);
        });
        values.resize(order.size());
        positions = order;
        for (std::size_t r = 0; r < order.size(); ++r) {
            values[r] = reference[static_cast<std::size_t>(order[r])];
            rank_of[static_cast<std::size_t>(order[r])] = static_cast<std::int64_t>(r);
        }
    }

    // First rank whose value is not below `x`.
    std::size_t lower_bound(double x) const {
        return static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), x) - values.begin());
    }
};

// numpy's linear percentile of n sorted values read through `at`, at the
// fraction q of the range (its rounding of the interpolation included).
template <class At>
double linear_percentile(std::int64_t n, double q, At at) {
    // For the values 10, 20, 30, 40, 50 and q = 0.9 the index is 3.6, so the result lies between
    // 40 and 50: 50 - 10 * 0.4 = 46.
    const double virtual_index = static_cast<double>(n - 1) * q;
    // At the top of the range there is no at(lo + 1) to read. This also covers a single value.
    if (virtual_index >= static_cast<double>(n - 1)) return at(n - 1);
    const double previous = std::floor(virtual_index);
    const auto lo = static_cast<std::int64_t>(previous);
    const double gamma = virtual_index - previous;
    const double a = at(lo), b = at(lo + 1);
    const double diff = b - a;
    // Both forms describe the same line but round differently, so merging them could change the
    // last digits.
    if (gamma >= 0.5) return b - diff * (1.0 - gamma);
    return a + diff * gamma;
}

// numpy's median of n sorted values read through `at`.
template <class At>
double median_of(std::int64_t n, At at) {
    // n must be at least 1. Four values average the ones at 1 and 2.
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

// The k-th smallest (0-based) of two ascending sequences of sizes a and b.
template <class A, class B>
double kth_of_two(std::int64_t k, std::int64_t a, A left, std::int64_t b, B right) {
    // Searches for how many of the k + 1 smallest values come from the left sequence; the others
    // come from the right, and the starting limits keep both shares within their sizes. For left
    // 1, 4, 6, right 2, 3 and k = 2 the search ends at one from the left and two from the right,
    // and the larger of 1 and 3 is the answer.
    std::int64_t lo = std::max<std::int64_t>(0, k + 1 - b), hi = std::min<std::int64_t>(a, k + 1);
    while (lo < hi) {
        const std::int64_t i = lo + (hi - lo) / 2;
        const std::int64_t j = k + 1 - i;
        // If the last value taken from the right exceeds the next one on the left, too few were
        // taken from the left.
        if (i < a && j > 0 && right(j - 1) > left(i)) {
            lo = i + 1;
        } else {
            hi = i;
        }
    }
    const std::int64_t j = k + 1 - lo;
    // Replaced in any case for k from 0 up, since lo and j add up to k + 1 and at least one of
    // them is positive.
    double result = -std::numeric_limits<double>::infinity();
    if (lo > 0) result = left(lo - 1);
    if (j > 0) result = std::max(result, right(j - 1));
    return result;
}

// Median + (deviations * median absolute deviation) / 0.6745 of n sorted
// values read through `at`, with `below(x)` counting the values under x.
template <class At, class Below>
double median_deviation_threshold(std::int64_t n, double deviations, At at, Below below) {
    // The distances to the median form two ascending runs, one going down from it and one going
    // up, so their median needs no sort. For 1, 2, 4, 7, 11 the median is 4, the runs are 2, 3 and
    // 0, 3, 7, and the middle distance is 3.
    const double m = median_of(n, at);
    const std::int64_t a = below(m);  // values under the median: their distances ascend downwards
    const std::int64_t b = n - a;
    const auto left = [&](std::int64_t j) { return std::fabs(at(a - 1 - j) - m); };
    const auto right = [&](std::int64_t j) { return std::fabs(at(a + j) - m); };
    double mad;
    if (n % 2 == 1) {
        mad = kth_of_two(n / 2, a, left, b, right);
    } else {
        mad = (kth_of_two(n / 2 - 1, a, left, b, right) + kth_of_two(n / 2, a, left, b, right)) / 2.0;
    }
    return m + (deviations * mad) / 0.6745;
}

// numpy's 256 equal bins over [first, last] (one unit wide around a single value)
// and their counts.
struct OtsuBins {
    double edges[kOtsuBins + 1];
    std::int64_t counts[kOtsuBins];

    OtsuBins(double first, double last) {
        if (first == last) {
            first -= 0.5;
            last += 0.5;
        }
        const double delta = last - first;
        const double step = delta / kOtsuBins;
        for (int j = 0; j <= kOtsuBins; ++j) {
            // When the range is so small that the step underflows to zero, dividing j first still
            // spreads the edges.
            edges[j] = step == 0.0 ? (static_cast<double>(j) / kOtsuBins) * delta + first
                                   : static_cast<double>(j) * step + first;
        }
        // Sets the last edge exactly, whatever rounding the multiplication left.
        edges[kOtsuBins] = last;
    }

    // Counts of n values from `below(x)`, the number of values under x.
    template <class Below>
    void count(std::int64_t n, Below below) {
        // Each bin is the difference of two cumulative counts, so the values are not visited one
        // by one. A value on an inner edge belongs to the bin above it.
        std::int64_t previous = below(edges[0]);
        for (int j = 0; j < kOtsuBins - 1; ++j) {
            const std::int64_t next = below(edges[j + 1]);
            counts[j] = next - previous;
            previous = next;
        }
        // The last bin takes the remainder and so includes the values equal to the upper edge,
        // which below(x) would leave out.
        counts[kOtsuBins - 1] = n - previous;
    }

    // The bin that `count` puts a value of the range in: below edge j + 1, not below edge j.
    int bin(double x) const {
        // Searching just the inner edges keeps the result between 0 and 255, even for the largest
        // value.
        return static_cast<int>(std::upper_bound(edges + 1, edges + kOtsuBins, x) - (edges + 1));
    }

    // The middle of the lower bin at the cut of largest between-class variance.
    double threshold() const {
        // Entry j of the low arrays covers bins 0 to j, and entry j of the high arrays bins j to
        // 255. A single distinct value 3 has bins from 2.5 to 3.5 with bin 0 empty; its mean is 0
        // / 0, a NaN, so the first cut is chosen and the result is the middle of bin 0, about
        // 2.502.
        double middles[kOtsuBins], weighted[kOtsuBins];
        for (int j = 0; j < kOtsuBins; ++j) {
            middles[j] = (edges[j] + edges[j + 1]) / 2.0;
            weighted[j] = static_cast<double>(counts[j]) * middles[j];
        }
        std::int64_t weight_low[kOtsuBins], weight_high[kOtsuBins];
        double mean_low[kOtsuBins], mean_high[kOtsuBins];
        std::int64_t w = 0;
        double s = 0.0;
        for (int j = 0; j < kOtsuBins; ++j) {
            w += counts[j];
            s += weighted[j];
            weight_low[j] = w;
            mean_low[j] = s / static_cast<double>(w);
        }
        w = 0;
        s = 0.0;
        for (int j = kOtsuBins - 1; j >= 0; --j) {
            w += counts[j];
            s += weighted[j];
            weight_high[j] = w;
            mean_high[j] = s / static_cast<double>(w);
        }
        // numpy's argmax: the first NaN if there is one, else the first largest value.
        int best = 0;
        double best_value = 0.0;
        // The cut lies between bins j and j + 1, so the last bin has none after it. Three values
        // with mean 1 below the cut and two with mean 6 above it score 3 * 2 * 25 = 150.
        for (int j = 0; j < kOtsuBins - 1; ++j) {
            const double d = mean_low[j] - mean_high[j + 1];
            const double v = static_cast<double>(weight_low[j] * weight_high[j + 1]) * (d * d);
            if (std::isnan(v)) {
                best = j;
                break;
            }
            if (j == 0 || v > best_value) {
                best = j;
                best_value = v;
            }
        }
        return middles[best];
    }
};

// Otsu's threshold of n values with the smallest `first` and largest `last`
// over numpy's 256 equal bins; `below(x)` counts the values under x.
template <class Below>
double otsu_threshold(std::int64_t n, double first, double last, Below below) {
    OtsuBins bins(first, last);
    bins.count(n, below);
    return bins.threshold();
}

// Turns a share of n into a whole number of rounds, cut towards zero: 10 values and a share of
// 0.25 give 2.
std::int64_t grubbs_rounds(std::int64_t n, double share) {
    const double rounds = static_cast<double>(n) * share;
    if (!(rounds < static_cast<double>(n))) return n;  // no more rounds than values (also NaN: refused earlier)
    // Far negative products are cut to -1 here, since converting a double outside the integer's
    // range is undefined.
    if (rounds <= -1.0) return -1;
    return static_cast<std::int64_t>(rounds);
}

// Returned when options.rule matches no case of a switch.
double no_threshold() { return kNaN; }

}  // namespace

// Takes one threshold from a whole set, which must not be empty or contain NaN. The order
// statistics read a sorted copy, while the moments and the Grubbs rule read the values in the
// order given.
double threshold_of(std::span<const double> values, const ProgressiveOptions& options) {
    if (values.empty()) throw std::invalid_argument("no values to take a threshold from");
    std::vector<double> sorted(values.begin(), values.end());
    for (const double x : sorted) {
        // Checked before the sort, whose ordering NaN would break.
        if (std::isnan(x)) throw std::invalid_argument("values must not be NaN");
    }
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<std::int64_t>(sorted.size());
    const auto at = [&](std::int64_t r) { return sorted[static_cast<std::size_t>(r)]; };
    const auto below = [&](double x) {
        return static_cast<std::int64_t>(std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
    };
    switch (options.rule) {
        case ThresholdRule::Largest:
            return sorted.back();
        case ThresholdRule::ScaledMax:
            return sorted.back() * options.parameter;
        case ThresholdRule::MeanDeviations: {
            // Divides by n, not n - 1. The values 1 and 3 have mean 2 and deviation 1, so a
            // parameter of 2 gives 4.
            long double sum = 0;
            for (const double x : values) sum += x;
            const double mean = static_cast<double>(sum / n);
            long double squares = 0;
            for (const double x : values) squares += (x - mean) * (x - mean);
            return mean + options.parameter * std::sqrt(static_cast<double>(squares / n));
        }
        case ThresholdRule::Percentile:
            return linear_percentile(n, options.parameter, at);
        case ThresholdRule::GrubbsRemoval: {
            const auto outcome = grubbs_threshold(values, kGrubbsAlpha, grubbs_rounds(n, options.parameter));
            // The position refers to the input order, so it must index values and not sorted.
            return values[static_cast<std::size_t>(outcome.threshold_position)];
        }
        case ThresholdRule::MedianAbsoluteDeviation:
            return median_deviation_threshold(n, options.parameter, at, below);
        case ThresholdRule::Otsu:
            return otsu_threshold(n, sorted.front(), sorted.back(), below);
    }
    return no_threshold();
}

// The largest value and the mean-deviation rules of a reference that only grows
// (no flagged row leaves it) need no ranks: a running maximum, or the moments of
// the same values in the same order (recentred over the same values) as the
// ranked pass, which gives the same thresholds.
ProgressiveResult progressive_without_ranks(std::span<const double> reference, std::size_t cols,
                                            std::span<const double> compared, std::size_t first_prefix,
                                            const ProgressiveOptions& options) {
    ProgressiveResult out;
    out.thresholds.reserve(compared.size());
    out.flagged.reserve(compared.size());
    const bool moments_rule = options.rule == ThresholdRule::MeanDeviations;
    double largest = -std::numeric_limits<double>::infinity();
    std::int64_t count = 0;
    ShiftedMoments moments;
    // The values so far in the order they were added, needed whenever the moments are recentred.
    std::vector<double> held;
    const auto insert_row = [&](std::size_t row) {
        for (std::size_t c = 0; c < cols; ++c) {
            const double x = reference[row * cols + c];
            if (std::isnan(x)) continue;
            largest = std::max(largest, x);
            ++count;
            if (moments_rule) {
                moments.add(x);
                held.push_back(x);
            }
        }
    };
    // Loads the rows before the first threshold. With first_prefix = 3 these are rows 0 and 1, and
    // row 2 joins in the first turn of the loop below, so a threshold includes the row its
    // compared value belongs to.
    for (std::size_t row = 0; row + 1 < first_prefix; ++row) insert_row(row);
    for (std::size_t i = 0; i < compared.size(); ++i) {
        insert_row(first_prefix - 1 + i);
        // Nothing but NaN so far: the index is reported and the pass ends without a threshold for
        // it.
        if (count == 0) {
            out.empty_row = static_cast<std::int64_t>(i);
            break;
        }
        double t = largest;
        if (options.rule == ThresholdRule::ScaledMax) {
            t = largest * options.parameter;
        } else if (moments_rule) {
            // The recentring has to come before the mean and variance are read.
            if (moments.off_centre()) moments.recentre(held);
            t = moments.mean() + options.parameter * std::sqrt(moments.variance());
        }
        const double v = compared[i];
        out.thresholds.push_back(t);
        // A NaN on either side compares false and leaves the flag at 0.
        out.flagged.push_back((options.inclusive ? (t <= v) : (t < v)) ? 1 : 0);
    }
    return out;
}

// Yields a threshold and a flag per compared value, where value i is judged against the rows up to
// first_prefix - 1 + i that are still in the reference. The results end early at a turn with no
// value present, whose index goes to empty_row. NaN marks a missing reference value.
ProgressiveResult progressive_thresholds(std::span<const double> reference, std::size_t rows, std::size_t cols,
                                         std::span<const double> compared, std::size_t first_prefix,
                                         const ProgressiveOptions& options) {
    if (cols == 0 || reference.size() != rows * cols) {
        throw std::invalid_argument("reference must hold rows * cols values, cols > 0");
    }
    if (first_prefix == 0) throw std::invalid_argument("first_prefix must be at least 1");
    // With 10 rows and first_prefix = 4, at most 7 values can be compared. The check above keeps
    // first_prefix - 1 from wrapping around.
    if (compared.size() > 0 && first_prefix - 1 + compared.size() > rows) {
        throw std::invalid_argument("more compared values than reference rows after first_prefix - 1");
    }
    for (const double x : reference) {
        if (std::isinf(x)) throw std::invalid_argument("reference values must be finite or NaN");
    }

    if (compared.empty()) return {};
    const bool without_ranks = options.rule == ThresholdRule::Largest || options.rule == ThresholdRule::ScaledMax ||
                               options.rule == ThresholdRule::MeanDeviations;
    // A running maximum cannot take a value back, so the shortcut is limited to references from
    // which no row is dropped.
    if (without_ranks && !options.drop_flagged) {
        return progressive_without_ranks(reference, cols, compared, first_prefix, options);
    }

    ProgressiveResult out;
    out.thresholds.reserve(compared.size());
    out.flagged.reserve(compared.size());

    // Ranks the full reference, including rows not yet reached; `present` decides which of them
    // count at a given moment.
    const RankedReference ranked(reference);
    const std::size_t total = ranked.values.size();
    Fenwick present(total);
    // Repeats the presence held in the tree as plain flags, so the sorted arrays can be built in
    // one pass over the ranks.
    std::vector<std::uint8_t> present_by_rank(total, 0);
    std::vector<std::size_t> present_rows;  // rows in the reference now, in order
    const bool grubbs = options.rule == ThresholdRule::GrubbsRemoval;
    const bool needs_moments = options.rule == ThresholdRule::MeanDeviations || grubbs;
    ShiftedMoments moments;
    std::int64_t count = 0;
    // The Grubbs loop reads the present values in ascending order: built once, then kept.
    bool sorted_kept = false;
    std::vector<double> sorted_now;
    std::vector<std::int64_t> positions_now;
    GrubbsCriticalValues critical(kGrubbsAlpha);
    // The index is the number of present ranks below r. Rank r itself does not enter that number,
    // so it is right both before r is added to the tree and after it is removed.
    const auto keep_sorted = [&](std::size_t r, bool insert) {
        if (!sorted_kept) return;
        const auto at = static_cast<std::ptrdiff_t>(present.below(r));
        if (insert) {
            sorted_now.insert(sorted_now.begin() + at, ranked.values[r]);
            positions_now.insert(positions_now.begin() + at, ranked.positions[r]);
        } else {
            sorted_now.erase(sorted_now.begin() + at);
            positions_now.erase(positions_now.begin() + at);
        }
    };

    // Otsu's bins are kept from one threshold to the next while the smallest and
    // largest present values stay the same: a value that joins or leaves inside
    // them changes one count.
    const bool otsu = options.rule == ThresholdRule::Otsu;
    std::optional<OtsuBins> bins;
    double bins_first = 0.0, bins_last = 0.0;
    // For bins from 0 to 10, a 4 that joins raises one count and a 12 discards the bins. A 10 that
    // leaves discards them too, even if another 10 stays; the next threshold builds them anew.
    const auto bins_change = [&](double x, std::int32_t delta) {
        if (!bins) return;
        if (x < bins_first || x > bins_last || (delta < 0 && (x == bins_first || x == bins_last))) {
            bins.reset();
        } else {
            bins->counts[bins->bin(x)] += delta;
        }
    };

    // Brings each structure up to date for one row; they must agree before a threshold is read. A
    // row of NaN values still enters present_rows but changes no count.
    const auto insert_row = [&](std::size_t row) {
        present_rows.push_back(row);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::int64_t r = ranked.rank_of[row * cols + c];
            if (r < 0) continue;
            if (otsu) bins_change(ranked.values[static_cast<std::size_t>(r)], 1);
            keep_sorted(static_cast<std::size_t>(r), true);
            present.add(static_cast<std::size_t>(r), 1);
            present_by_rank[static_cast<std::size_t>(r)] = 1;
            ++count;
            if (needs_moments) moments.add(ranked.values[static_cast<std::size_t>(r)]);
        }
    };
    // Undoes insert_row for the newest row, except for the moments, which the caller must restore
    // from its copy.
    const auto remove_last_row = [&] {
        const std::size_t row = present_rows.back();
        present_rows.pop_back();
        for (std::size_t c = 0; c < cols; ++c) {
            const std::int64_t r = ranked.rank_of[row * cols + c];
            if (r < 0) continue;
            if (otsu) bins_change(ranked.values[static_cast<std::size_t>(r)], -1);
            present.add(static_cast<std::size_t>(r), -1);
            keep_sorted(static_cast<std::size_t>(r), false);
            present_by_rank[static_cast<std::size_t>(r)] = 0;
            --count;
        }
    };
    std::vector<double> held;
    // Collects the present values row by row, the order in which they were added, leaving out
    // dropped rows.
    const auto recentre = [&] {
        held.clear();
        for (const std::size_t row : present_rows) {
            for (std::size_t c = 0; c < cols; ++c) {
                const double x = reference[row * cols + c];
                if (!std::isnan(x)) held.push_back(x);
            }
        }
        moments.recentre(held);
    };

    const auto at = [&](std::int64_t k) { return ranked.values[present.kth(k)]; };
    // The first rank not below x is found among all values, and then the present ranks before it
    // are counted.
    const auto below = [&](double x) { return present.below(ranked.lower_bound(x)); };

    // Needs at least one present value, since the rules read at(0) or at(count - 1); the main loop
    // checks this first.
    const auto threshold = [&]() -> double {
        switch (options.rule) {
            case ThresholdRule::Largest:
                return at(count - 1);
            case ThresholdRule::ScaledMax:
                return at(count - 1) * options.parameter;
            case ThresholdRule::MeanDeviations:
                if (moments.off_centre()) recentre();
                return moments.mean() + options.parameter * std::sqrt(moments.variance());
            case ThresholdRule::Percentile:
                return linear_percentile(count, options.parameter, at);
            case ThresholdRule::GrubbsRemoval: {
                const std::int64_t rounds = grubbs_rounds(count, options.parameter);
                // Without a removal round the largest value is the threshold: 9 values and a share
                // of 0.1 give 0.9, cut to 0 rounds.
                if (rounds <= 0 || count < 3) return at(count - 1);
                // The first Grubbs threshold builds the arrays in ascending order of rank; from
                // then on keep_sorted updates them with each value that joins or leaves.
                if (!sorted_kept) {
                    for (std::size_t r = 0; r < total; ++r) {
                        if (present_by_rank[r]) {
                            sorted_now.push_back(ranked.values[r]);
                            positions_now.push_back(ranked.positions[r]);
                        }
                    }
                    sorted_kept = true;
                }
                if (moments.off_centre()) moments.recentre(sorted_now);
                const auto outcome = grubbs_threshold_sorted(sorted_now, positions_now, kGrubbsAlpha, rounds,
                                                             &critical, &moments);
                // positions_now holds flat positions, so the outcome indexes the reference
                // directly.
                return reference[static_cast<std::size_t>(outcome.threshold_position)];
            }
            case ThresholdRule::MedianAbsoluteDeviation:
                return median_deviation_threshold(count, options.parameter, at, below);
            case ThresholdRule::Otsu: {
                const double first = at(0), last = at(count - 1);
                // Bins that are kept already have current counts through bins_change. New extremes
                // move the edges and require a full count.
                if (!bins || first != bins_first || last != bins_last) {
                    bins.emplace(first, last);
                    bins->count(count, below);
                    bins_first = first;
                    bins_last = last;
                }
                return bins->threshold();
            }
        }
        return no_threshold();
    };

    for (std::size_t row = 0; row + 1 < first_prefix; ++row) insert_row(row);
    for (std::size_t i = 0; i < compared.size(); ++i) {
        // Copied before the row is added and before threshold() may recentre, so dropping the row
        // undoes both.
        const ShiftedMoments before = moments;
        insert_row(first_prefix - 1 + i);
        // Can also happen after earlier thresholds: if the sole row is flagged and dropped and the
        // next one is all NaN, nothing is present.
        if (count == 0) {
            out.empty_row = static_cast<std::int64_t>(i);
            break;
        }
        const double t = threshold();
        const double v = compared[i];
        const bool flag = options.inclusive ? (t <= v) : (t < v);
        out.thresholds.push_back(t);
        out.flagged.push_back(flag ? 1 : 0);
        // The threshold was taken with the flagged row included, and both results stay recorded;
        // just the later thresholds are computed without that row.
        if (flag && options.drop_flagged) {
            remove_last_row();
            moments = before;
        }
    }
    return out;
}

}  // namespace divevi::anomaly
