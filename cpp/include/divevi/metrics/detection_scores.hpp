// Window-tolerant scores of predicted events against true events on one time axis.
//
// Events are given as their positions: ascending, distinct and non-negative. With a
// tolerance of `window` steps (any value; a negative one makes every window empty):
//   truth window of a true event g       [max(g - window, 0), g]
//   two-sided window of a true event g   [max(g - window, 0), min(g + window, truth_length - 1)]
//   reach of a prediction p              [p, min(p + window, predicted_length - 1)]
//   backward reach of a prediction p     [max(p - window, 0), p]
// Every function runs in O(events) with two-pointer scans over the positions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::metrics {

using Positions = std::span<const std::int64_t>;

struct WindowOverlap {
    std::int64_t both;    // steps covered by a truth window and by a prediction reach
    std::int64_t either;  // steps covered by at least one of them
};

// Steps covered by the union of the truth windows and by the union of the reaches.
WindowOverlap window_overlap(Positions predicted, Positions truth, std::int64_t window,
                             std::int64_t predicted_length);

// Predictions that lie in some truth window.
std::int64_t predictions_in_truth_windows(Positions predicted, Positions truth, std::int64_t window);

// True events that lie in some prediction reach.
std::int64_t events_in_reaches(Positions predicted, Positions truth, std::int64_t window,
                               std::int64_t predicted_length);

// True events with no prediction in their two-sided window, ascending.
std::vector<std::int64_t> missed_failures(Positions predicted, Positions truth, std::int64_t window,
                                          std::int64_t truth_length);

// Weight of a prediction whose matched true event lies `lead` steps after it (before it when
// negative): 2 / (1 + exp(-lead)) - 1, evaluated in that order, so it is tanh(lead / 2) to the
// rounding of those steps. A lead far in the past gives exactly -1.
double lead_weight(std::int64_t lead);

// One weight per prediction, in order. A prediction that follows an earlier one inside the
// same truth window is NaN; otherwise it is weighed by its lead to the first true event of its
// reach, else to the first true event of its backward reach, else NaN.
std::vector<double> change_point_weights(Positions predicted, Positions truth, std::int64_t window,
                                         std::int64_t predicted_length);

}  // namespace divevi::metrics
