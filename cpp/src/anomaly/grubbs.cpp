#include "divevi/anomaly/grubbs.hpp"

#include <boost/math/distributions/students_t.hpp>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace divevi::anomaly {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kParallelSort = std::size_t{1} << 15;

using QuantilePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

// Mean and population deviation of the sorted values in [lo, hi].
//
// The mean is the compensated sum of the values over their count: exact for
// integer values, so equal deviations tie as they do in a direct pass. The
// variance comes from sums of the values shifted by a centre, taken again
// around the current mean once the mean has moved more than a quarter of a
// deviation from the centre (beyond that, the shift would cost digits).
//
// A caller that keeps the moments of all the values (`seed`) spares the passes
// that take them; they are taken again only when its centre lies off the mean.
class RangeMoments {
public:
    RangeMoments(std::span<const double> values, std::size_t lo, std::size_t hi, const ShiftedMoments* seed)
        : v_(values), lo_(lo), hi_(hi) {
        if (seed != nullptr && seed->count == static_cast<std::int64_t>(count())) {
            centre_ = seed->centre;
            total_ = seed->total;
            shifted_ = seed->shifted;
            squares_ = seed->squares;
            if (off_centre()) recentre();
            return;
        }
        for (std::size_t i = lo; i <= hi; ++i) total_.add(v_[i]);
        recentre();
    }

    std::size_t count() const { return hi_ - lo_ + 1; }
    double mean() const { return total_.value() / static_cast<double>(count()); }

    double deviation() const {
        const double n = static_cast<double>(count());
        const double shift = shifted_.value() / n;
        return std::sqrt(std::max(squares_.value() / n - shift * shift, 0.0));
    }

    void remove_low() { remove(lo_++); }
    void remove_high() { remove(hi_--); }

private:
    // Takes the value at `i` out of the sums; the range no longer holds it. The
    // loop removes only while three or more values remain (below, the critical
    // value is NaN), so the range never runs empty.
    void remove(std::size_t i) {
        total_.add(-v_[i]);
        const double d = v_[i] - centre_;
        shifted_.add(-d);
        squares_.add(-(d * d));
        if (off_centre()) recentre();
    }

    bool off_centre() const {
        const double n = static_cast<double>(count());
        const double shift = shifted_.value() / n;
        return 16.0 * shift * shift > squares_.value() / n;
    }

    void recentre() {
        centre_ = mean();
        shifted_ = {};
        squares_ = {};
        for (std::size_t i = lo_; i <= hi_; ++i) {
            const double d = v_[i] - centre_;
            shifted_.add(d);
            squares_.add(d * d);
        }
    }

    std::span<const double> v_;
    std::size_t lo_, hi_;
    double centre_ = 0.0;
    CompensatedSum total_, shifted_, squares_;
};

void check_values(std::span<const double> values) {
    if (values.empty()) throw std::invalid_argument("no values to take a threshold from");
    for (const double x : values) {
        if (std::isnan(x)) throw std::invalid_argument("values must not be NaN");
    }
}

}  // namespace

double grubbs_critical_value(double n, double alpha) {
    const double df = n - 2.0;
    const double p = 1.0 - alpha / (2.0 * n);
    if (!(df > 0.0) || !(p > 0.0 && p < 1.0)) return kNaN;
    double t;
    try {
        t = boost::math::quantile(boost::math::students_t_distribution<double, QuantilePolicy>(df), p);
    } catch (const std::exception&) {
        return kNaN;  // an overflowing or unevaluable quantile: the formula is undefined there too
    }
    const double t2 = t * t;
    return (n - 1.0) * std::sqrt(t2) / (std::sqrt(n) * std::sqrt(n - 2.0 + t2));
}

double GrubbsCriticalValues::operator()(std::size_t n) {
    if (n >= by_count_.size()) by_count_.resize(n + 1, -1.0);
    double& value = by_count_[n];
    if (value == -1.0) value = grubbs_critical_value(static_cast<double>(n), alpha_);
    return value;
}

GrubbsOutcome grubbs_threshold_sorted(std::span<const double> sorted, std::span<const std::int64_t> positions,
                                      double alpha, std::int64_t max_outliers, GrubbsCriticalValues* critical_values,
                                      const ShiftedMoments* moments_of_all) {
    check_values(sorted);
    if (critical_values != nullptr && !(critical_values->alpha() == alpha)) {
        throw std::invalid_argument("the cached critical values are for another alpha");
    }
    if (!positions.empty() && positions.size() != sorted.size()) {
        throw std::invalid_argument("positions must be empty or hold one position per value");
    }
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] < sorted[i - 1]) throw std::invalid_argument("values must be sorted ascending");
    }
    const auto position = [&](std::size_t i) {
        return positions.empty() ? static_cast<std::int64_t>(i) : positions[i];
    };

    GrubbsOutcome out;
    std::size_t lo = 0, hi = sorted.size() - 1;
    // The block of copies of sorted[hi]: [block_start, block_end] of the sorted
    // order. A direct pass removes the copy at the earliest position first, so
    // after r removals from the top the copies left are the last ones by
    // position and the earliest of them is sorted[block_start + r].
    const auto start_of_block = [&](std::size_t end) {
        return static_cast<std::size_t>(
            std::lower_bound(sorted.begin() + static_cast<std::ptrdiff_t>(lo),
                             sorted.begin() + static_cast<std::ptrdiff_t>(end) + 1, sorted[end]) -
            sorted.begin());
    };
    std::size_t block_end = hi, block_start = start_of_block(hi);
    const auto earliest_top = [&] { return block_start + (block_end - hi); };

    if (max_outliers > 0 && hi > lo) {
        RangeMoments moments(sorted, lo, hi, moments_of_all);
        for (std::int64_t iteration = 0; iteration < max_outliers; ++iteration) {
            const double n = static_cast<double>(moments.count());
            const double critical = critical_values != nullptr ? (*critical_values)(moments.count())
                                                               : grubbs_critical_value(n, alpha);
            const double m = moments.mean();
            const double low = std::fabs(sorted[lo] - m), high = std::fabs(sorted[hi] - m);
            // Equal values have the statistic 0 / 0, which ends the loop.
            if (sorted[lo] == sorted[hi]) break;
            const double g = std::max(low, high) / moments.deviation();
            if (!(g > critical)) break;
            const bool take_low = low > high || (low == high && position(lo) < position(earliest_top()));
            if (take_low) {
                out.removed.push_back(position(lo));
                moments.remove_low();
                ++lo;
            } else {
                out.removed.push_back(position(earliest_top()));
                moments.remove_high();
                --hi;
                if (sorted[hi] != sorted[block_end]) {
                    block_end = hi;
                    block_start = start_of_block(hi);
                }
            }
        }
    }
    out.threshold_position = position(earliest_top());
    return out;
}

GrubbsOutcome grubbs_threshold(std::span<const double> values, double alpha, std::int64_t max_outliers) {
    check_values(values);
    std::vector<std::int64_t> order(values.size());
    std::iota(order.begin(), order.end(), std::int64_t{0});
    const auto by_value = [&](std::int64_t a, std::int64_t b) {
        const double va = values[static_cast<std::size_t>(a)], vb = values[static_cast<std::size_t>(b)];
        return va < vb || (!(vb < va) && a < b);
    };
    if (values.size() >= kParallelSort) {
        tbb::parallel_sort(order.begin(), order.end(), by_value);
    } else {
        std::sort(order.begin(), order.end(), by_value);
    }
    std::vector<double> sorted(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = values[static_cast<std::size_t>(order[i])];
    return grubbs_threshold_sorted(sorted, order, alpha, max_outliers);
}

}  // namespace divevi::anomaly
