/*
 * Places events on a regular grid that starts at the first timestamp and keeps, for each grid
 * point, the nearest of the events assigned to it. The public functions check the step and choose
 * an integer or a floating grid; one shared template then picks the winners, looks for undecided
 * ties and writes the points, cutting long empty runs. Bad arguments throw, whereas an empty
 * optional means that a grid time overflowed, a position could not be computed within the grid, or
 * a tie was left standing.
 */
#include "divevi/causal/align.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace divevi::causal {

namespace {

// Grid of integer times.
struct IntGrid {
    std::int64_t t0;
    std::int64_t step;
    using Time = std::int64_t;
    std::optional<Time> time(std::int64_t j) const {
        std::int64_t offset = 0, out = 0;
        // Signed overflow is undefined, so it is detected here and passed on as a missing time.
        if (__builtin_mul_overflow(j, step, &offset) || __builtin_add_overflow(t0, offset, &out)) return std::nullopt;
        return out;
    }
    static double quotient(Time t, Time g0, Time g1) {
        return static_cast<double>(t - g0) / static_cast<double>(g1 - g0);
    }
    static Time distance(Time g, Time t) { return g > t ? g - t : t - g; }
};

// Grid of floating times.
struct FloatGrid {
    double t0;
    double step;
    std::optional<std::int64_t> int_step;
    using Time = double;
    std::optional<Time> time(std::int64_t j) const {
        // An integer step takes the place of `step` here: the product is exact, and rounding
        // enters only with the conversion and the addition.
        if (int_step) {
            std::int64_t offset = 0;
            if (__builtin_mul_overflow(j, *int_step, &offset)) return std::nullopt;
            return t0 + static_cast<double>(offset);
        }
        return t0 + static_cast<double>(j) * step;
    }
    static double quotient(Time t, Time g0, Time g1) { return (t - g0) / (g1 - g0); }
    static Time distance(Time g, Time t) { return std::fabs(g - t); }
};

template <class Grid>
std::optional<Alignment<typename Grid::Time>> align_on(const Grid& grid, std::span<const typename Grid::Time> ts,
                                                       std::int64_t m, BucketRule rule,
                                                       std::optional<std::int64_t> drop_length) {
    using Time = typename Grid::Time;
    if (ts.empty() || m < 1) throw std::invalid_argument("align: no events or no grid point");
    // The first, second and last grid times bound the assignment below; with a single point the
    // second is set to the first.
    const auto g0 = grid.time(0);
    const auto glast = grid.time(m - 1);
    const auto g1 = m >= 2 ? grid.time(1) : g0;
    if (!g0 || !glast || !g1) return std::nullopt;

    // Grid times of all points, each computed once.
    std::vector<Time> times(static_cast<std::size_t>(m));
    for (std::int64_t j = 0; j < m; ++j) {
        const auto g = grid.time(j);
        if (!g) return std::nullopt;
        times[static_cast<std::size_t>(j)] = *g;
    }

    std::vector<std::int64_t> winner(static_cast<std::size_t>(m), -1);
    std::vector<std::pair<std::int64_t, Time>> ties;
    std::int64_t occupied = 0;
    const auto n = static_cast<std::int64_t>(ts.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const Time t = ts[static_cast<std::size_t>(i)];
        std::int64_t b = 0;
        // Times outside the grid go to its nearest end. With m = 1 both bounds coincide, so a
        // numeric time never reaches the division by g1 - g0, which would be zero.
        if (t < *g0) {
            b = 0;
        } else if (t >= *glast) {
            b = m - 1;
        } else {
            const double q = Grid::quotient(t, *g0, *g1);
            if (!std::isfinite(q)) return std::nullopt;
            // The causal rule rounds down, so an event does not move to a later point. The other
            // rounds to the nearest point, halves to even in the default rounding mode: q = 3.5
            // gives 3 under the first and 4 under the second.
            const double r = rule == BucketRule::causal ? std::floor(q) : std::nearbyint(q);
            // The range is tested before the cast, since converting a double that does not fit the
            // integer type is undefined.
            if (!(r >= 0.0 && r < static_cast<double>(m))) return std::nullopt;
            b = static_cast<std::int64_t>(r);
        }
        auto& w = winner[static_cast<std::size_t>(b)];
        if (w < 0) {
            w = i;
            ++occupied;
            continue;
        }
        const Time g = times[static_cast<std::size_t>(b)];
        const Time d_new = Grid::distance(g, t);
        const Time d_old = Grid::distance(g, ts[static_cast<std::size_t>(w)]);
        if (d_new < d_old) {
            w = i;
        } else if (d_new == d_old) {
            // An equal distance is only noted, because a later event may still be nearer than
            // both.
            ties.emplace_back(b, d_new);
        }
    }
    // A tie decides nothing unless it is still at the winner's distance.
    for (const auto& [b, d] : ties) {
        // Distances 3, 3, 1 in one bucket end with a winner at 1, so the tie at 3 is ignored; 3, 3
        // alone gives no result. Equal timestamps in one bucket tie in the same way.
        const auto w = winner[static_cast<std::size_t>(b)];
        if (Grid::distance(times[static_cast<std::size_t>(b)], ts[static_cast<std::size_t>(w)]) == d) {
            return std::nullopt;
        }
    }

    Alignment<Time> out;
    // Each occupied point keeps one event, so the remaining events are the ones that lost their
    // bucket.
    out.dropped = n - occupied;
    std::int64_t run = 0;
    for (std::int64_t j = 0; j < m; ++j) {
        const auto k = winner[static_cast<std::size_t>(j)];
        if (k < 0) {
            ++out.padded;
            ++run;
        } else {
            run = 0;
        }
        // The run includes the current point: with a drop length of 3, five empty points in a row
        // keep the first two and skip three, and all five count as padded. The length must be at
        // least 1, as occupied points have a run of 0.
        if (drop_length && run >= *drop_length) {
            ++out.skipped;
            continue;
        }
        // An empty point that is kept has index -1 but still a real grid time.
        out.indexes.push_back(k);
        out.times.push_back(times[static_cast<std::size_t>(j)]);
    }
    return out;
}

}  // namespace

std::optional<Alignment<std::int64_t>> align_int(std::span<const std::int64_t> timestamps, std::int64_t grid_points,
                                                 std::int64_t step, BucketRule rule,
                                                 std::optional<std::int64_t> drop_length) {
    if (timestamps.empty()) throw std::invalid_argument("align: no events");
    if (step <= 0) throw std::invalid_argument("align: the step must be positive");
    return align_on(IntGrid{timestamps.front(), step}, timestamps, grid_points, rule, drop_length);
}

std::optional<Alignment<double>> align_float(std::span<const double> timestamps, std::int64_t grid_points,
                                             double step, std::optional<std::int64_t> int_step, BucketRule rule,
                                             std::optional<std::int64_t> drop_length) {
    if (timestamps.empty()) throw std::invalid_argument("align: no events");
    // Writing the test as a negated comparison also rejects a NaN step.
    if (!(step > 0.0) || !std::isfinite(step)) throw std::invalid_argument("align: the step must be positive");
    if (int_step && *int_step <= 0) throw std::invalid_argument("align: the step must be positive");
    return align_on(FloatGrid{timestamps.front(), step, int_step}, timestamps, grid_points, rule, drop_length);
}

}  // namespace divevi::causal
