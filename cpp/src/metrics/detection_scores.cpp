/*
 * Scores predicted positions against true ones on an integer axis, with a tolerance that reaches
 * back from an event and forward from a prediction. Functions that take a window clamp it first,
 * then work on merged disjoint intervals or with cursors that move only forward, so a wide window
 * costs no extra time. Both position lists must be ascending: the last entry is taken as the
 * largest, and a cursor can't return to a smaller value.
 */
#include "divevi/metrics/detection_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace divevi::metrics {
namespace {

struct Interval {
    std::int64_t lo, hi;  // both included
};

// Past this tolerance every window reaches both ends of its axis, so a larger one changes
// nothing; clamping keeps g + window and p + window far from overflow.
std::int64_t effective_window(std::int64_t window, Positions predicted, Positions truth, std::int64_t a,
                              std::int64_t b) {
    std::int64_t bound = std::max({a, b, std::int64_t{0}});
    if (!predicted.empty()) bound = std::max(bound, predicted.back());
    if (!truth.empty()) bound = std::max(bound, truth.back());
    // A negative window becomes -1, which makes the intervals built from it empty. With a length
    // of 100, a last event at 120 and a huge window, the result is 121.
    return std::clamp(window, std::int64_t{-1}, bound + 1);
}

// Union of intervals whose ends are both nondecreasing, as disjoint ascending intervals.
template <class F>
std::vector<Interval> merged(Positions at, F&& interval_of) {
    std::vector<Interval> out;
    for (auto x : at) {
        const Interval iv = interval_of(x);
        if (iv.hi < iv.lo) continue;
        // The + 1 also joins intervals that only touch, so [2, 4] and [5, 7] become [2, 7].
        if (!out.empty() && iv.lo <= out.back().hi + 1) {
            out.back().hi = std::max(out.back().hi, iv.hi);
        } else {
            out.push_back(iv);
        }
    }
    return out;
}

// An event at 3 with a window of 5 gives [0, 3], as positions start at 0.
std::vector<Interval> truth_windows(Positions truth, std::int64_t w) {
    return merged(truth, [w](std::int64_t g) { return Interval{std::max<std::int64_t>(g - w, 0), g}; });
}

// A prediction at or past predicted_length ends before it begins and is dropped by merged.
std::vector<Interval> reaches(Positions predicted, std::int64_t w, std::int64_t predicted_length) {
    return merged(predicted, [=](std::int64_t p) { return Interval{p, std::min(p + w, predicted_length - 1)}; });
}

std::int64_t length(const std::vector<Interval>& ivs) {
    std::int64_t total = 0;
    for (const auto& iv : ivs) total += iv.hi - iv.lo + 1;
    return total;
}

// Positions that lie in one of the disjoint ascending intervals.
std::int64_t count_inside(Positions at, const std::vector<Interval>& ivs) {
    std::int64_t count = 0;
    std::size_t k = 0;
    for (auto x : at) {
        while (k < ivs.size() && ivs[k].hi < x) ++k;
        // Later positions are at least as large, so none of them can lie in an interval either.
        if (k == ivs.size()) break;
        if (ivs[k].lo <= x) ++count;
    }
    return count;
}

// Index of the first position not below `value`, advancing `from` (values never decrease).
std::size_t first_at_least(Positions at, std::size_t from, std::int64_t value) {
    while (from < at.size() && at[from] < value) ++from;
    return from;
}

}  // namespace

WindowOverlap window_overlap(Positions predicted, Positions truth, std::int64_t window,
                             std::int64_t predicted_length) {
    const auto w = effective_window(window, predicted, truth, predicted_length, 0);
    const auto a = truth_windows(truth, w);
    const auto b = reaches(predicted, w, predicted_length);
    std::int64_t both = 0;
    // Walks both lists at once and moves past the interval that ends first, since it can't meet
    // anything later in the other list.
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const auto lo = std::max(a[i].lo, b[j].lo), hi = std::min(a[i].hi, b[j].hi);
        if (lo <= hi) both += hi - lo + 1;
        if (a[i].hi < b[j].hi) {
            ++i;
        } else {
            ++j;
        }
    }
    // The union is both lengths less the shared part: [2, 5] and [4, 8] share 2 positions and
    // cover 4 + 5 - 2 = 7.
    return {both, length(a) + length(b) - both};
}

std::int64_t predictions_in_truth_windows(Positions predicted, Positions truth, std::int64_t window) {
    // No length is needed here, because truth windows are cut only at 0 and never reach past their
    // event.
    const auto w = effective_window(window, predicted, truth, 0, 0);
    return count_inside(predicted, truth_windows(truth, w));
}

std::int64_t events_in_reaches(Positions predicted, Positions truth, std::int64_t window,
                               std::int64_t predicted_length) {
    const auto w = effective_window(window, predicted, truth, predicted_length, 0);
    return count_inside(truth, reaches(predicted, w, predicted_length));
}

std::vector<std::int64_t> missed_failures(Positions predicted, Positions truth, std::int64_t window,
                                          std::int64_t truth_length) {
    const auto w = effective_window(window, predicted, truth, truth_length, 0);
    std::vector<std::int64_t> missed;
    std::size_t i = 0;
    for (auto g : truth) {
        // The window is two-sided here: an event at 10 with w = 3 and a length of 12 accepts
        // predictions from 7 to 11.
        const auto lo = std::max<std::int64_t>(g - w, 0), hi = std::min(g + w, truth_length - 1);
        i = first_at_least(predicted, i, lo);
        // The first prediction at or above lo settles it: if that one lies beyond hi, no other is
        // inside.
        if (i == predicted.size() || predicted[i] > hi) missed.push_back(g);
    }
    return missed;
}

double lead_weight(std::int64_t lead) {
    const double minus_lead = -static_cast<double>(lead);
    return 2.0 * (1.0 / (1.0 + std::exp(minus_lead))) - 1.0;
}

std::vector<double> change_point_weights(Positions predicted, Positions truth, std::int64_t window,
                                         std::int64_t predicted_length) {
    const auto w = effective_window(window, predicted, truth, predicted_length, 0);
    const std::size_t n = predicted.size();

    // Predictions after the first inside one truth window: marked through a difference array,
    // so that overlapping windows cost nothing extra.
    std::vector<std::int64_t> eliminated(n + 1, 0);
    for (std::size_t g = 0, first = 0, past = 0; g < truth.size(); ++g) {
        first = first_at_least(predicted, first, std::max<std::int64_t>(truth[g] - w, 0));
        past = first_at_least(predicted, std::max(past, first), truth[g] + 1);
        // Predictions first to past - 1 lie in the window and all but the first are marked. For
        // predictions 3, 5, 6 and the window [2, 7], first is 0 and past is 3, so indices 1 and 2
        // are covered.
        if (past > first + 1) {
            ++eliminated[first + 1];
            --eliminated[past];
        }
    }

    std::vector<double> weights(n);
    std::int64_t marks = 0;
    for (std::size_t k = 0, ahead = 0, behind = 0; k < n; ++k) {
        // The running sum is the number of windows that eliminate prediction k; one is enough,
        // even if k comes first in another window.
        marks += eliminated[k];
        const auto p = predicted[k];
        ahead = first_at_least(truth, ahead, p);
        behind = first_at_least(truth, behind, std::max<std::int64_t>(p - w, 0));
        if (marks > 0) {
            weights[k] = std::numeric_limits<double>::quiet_NaN();
        } else if (ahead < truth.size() && truth[ahead] <= std::min(p + w, predicted_length - 1)) {
            // The nearest event at or after p takes precedence over one behind it, and gives a
            // weight of at least 0.
            weights[k] = lead_weight(truth[ahead] - p);
        } else if (behind < truth.size() && truth[behind] <= p) {
            // With nothing in reach ahead, the earliest event in [p - w, p] counts, not the
            // nearest: for p = 10, w = 5 and events 6 and 8, the lead is -4.
            weights[k] = lead_weight(truth[behind] - p);
        } else {
            weights[k] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return weights;
}

}  // namespace divevi::metrics
