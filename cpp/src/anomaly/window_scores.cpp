/*
 * Turns a table of scores, stored row by row, into windowed anomaly scores with a threshold beside
 * each, into segments of raised context, or into forward means. One family standardises each score
 * against the earlier finite scores of its column and then averages over the trailing rows, as
 * squares, as signed values turned into a tail probability, or as a maximum across columns. The
 * other standardises directly against the last `window` finite scores, with or without clipping
 * what enters that window. Columns are worked through one after another, and NaN in a score output
 * marks a row that could not be scored.
 */
#include "divevi/anomaly/window_scores.hpp"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "divevi/anomaly/compensated.hpp"

namespace divevi::anomaly {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using QuantilePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

// Mean of the non-NaN entries of a sliding window; infinities are counted apart.
class WindowMean {
public:
    void add(double x) { update(x, 1); }
    void remove(double x) { update(x, -1); }
    std::int64_t count() const { return count_; }
    double mean() const {
        // An empty window has no mean, and neither has one that holds infinities of both signs;
        // infinities of one sign decide the result alone.
        if (count_ == 0 || (positive_ > 0 && negative_ > 0)) return kNaN;
        if (positive_ > 0) return kInf;
        if (negative_ > 0) return -kInf;
        return sum_.value() / static_cast<double>(count_);
    }

private:
    void update(double x, int sign) {
        if (std::isnan(x)) return;
        count_ += sign;
        // Infinities are only counted, because one added to the sum could never be subtracted
        // again without leaving NaN.
        if (x == kInf) {
            positive_ += sign;
        } else if (x == -kInf) {
            negative_ += sign;
        } else {
            // Removal adds the negated value, so a caller may remove only what it added before, or
            // the sum and the counts stop matching the window.
            sum_.add(sign * x);
        }
    }
    CompensatedSum sum_;
    std::int64_t count_ = 0, positive_ = 0, negative_ = 0;
};

// Running mean and population deviation of every finite value seen so far.
class ExpandingReference {
public:
    void add(double x) {
        if (!std::isfinite(x)) return;
        ++count_;
        // The first factor uses the old mean and the second the new one, so the order of these
        // lines matters. Values 1 and then 3 give d = 2, a mean of 2 and m2 = 2 * 1 = 2, hence a
        // variance of 2 / 2 = 1.
        const double d = x - mean_;
        mean_ += d / static_cast<double>(count_);
        m2_ += d * (x - mean_);
    }
    // (s - mean) / deviation, NaN for a NaN score or fewer than two values.
    double standardise(double s) const {
        if (std::isnan(s) || count_ < 2) return kNaN;
        return standardised(s, mean_, std::sqrt(m2_ / static_cast<double>(count_)));
    }
    static double standardised(double s, double mean, double deviation) {
        if (deviation > 0.0) return (s - mean) / deviation;
        // A reference without spread cannot scale a difference: a score on the mean gets 0, and
        // one off it an infinity of the matching sign.
        if (s == mean) return 0.0;
        return s > mean ? kInf : -kInf;
    }

private:
    std::int64_t count_ = 0;
    double mean_ = 0.0, m2_ = 0.0;
};

void check_table(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window) {
    if (scores.size() != rows * cols) throw std::invalid_argument("scores must hold rows * cols values");
    if (window == 0) throw std::invalid_argument("the observation window must be at least 1");
}

void check_outputs(std::size_t size, std::span<double> a, std::span<double> b) {
    if (a.size() != size || b.size() != size) throw std::invalid_argument("outputs must be as large as the scores");
}

// The mean of the entries of the last `window` rows (entries NaN for rows that
// have none), row by row; `entry(t)` gives row t's entry, `emit(t, mean, k)`
// receives the mean over the k entries present.
template <class Entry, class Emit>
void trailing_means(std::size_t rows, std::size_t window, Entry entry, Emit emit) {
    // A window longer than the rows never drops an entry: the ring holds no more than the rows.
    const std::size_t held = std::max<std::size_t>(std::min(window, rows), 1);
    std::vector<double> ring(held, kNaN);
    WindowMean sum;
    for (std::size_t t = 0; t < rows; ++t) {
        const double e = entry(t);
        double& slot = ring[t % held];
        // The slot is read before it is overwritten, as it still holds the entry of row t -
        // window. With a window of 3, row 5 uses slot 2 and drops the entry of row 2.
        if (t >= window) sum.remove(slot);
        slot = e;
        sum.add(e);
        emit(t, e, sum);
    }
}

// Standardised scores of one column against its expanding reference.
std::vector<double> expanding_z(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t c) {
    std::vector<double> z(rows);
    ExpandingReference reference;
    for (std::size_t t = 0; t < rows; ++t) {
        const double s = scores[t * cols + c];
        // The score is standardised before it joins the reference, so a row is compared with
        // earlier rows only. The first two rows of a column therefore come out as NaN.
        z[t] = reference.standardise(s);
        reference.add(s);
    }
    return z;
}

// The sliding or adaptive standardisation of one column against the last
// `window` finite scores before each row.
template <bool Adaptive>
void rolling_column(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t c,
                    std::size_t window, double deviations, std::span<double> scores_out,
                    std::span<double> thresholds_out) {
    // `held` and `moments` must describe the same values: each push or pop on one is matched by an
    // add or remove on the other.
    std::deque<double> held;
    ShiftedMoments moments;
    for (std::size_t t = 0; t < rows; ++t) {
        const double s = scores[t * cols + c];
        double z = kNaN, entering = s;
        if (!std::isnan(s) && moments.count >= 2) {
            // This has to happen before the mean and variance are read, while `held` still lists
            // exactly the values behind the moments.
            if (moments.off_centre()) moments.recentre(held);
            const double mean = moments.mean(), deviation = std::sqrt(moments.variance());
            z = ExpandingReference::standardised(s, mean, deviation);
            if (Adaptive && deviation > 0.0) {
                // Only the value stored for later rows is clipped; z keeps the full distance. With
                // mean 10, deviation 2 and a limit of 3 deviations, a score of 30 gets z = 10 but
                // enters the window as 16.
                entering = std::min(std::max(s, mean - deviations * deviation), mean + deviations * deviation);
            }
        }
        scores_out[t * cols + c] = z;
        thresholds_out[t * cols + c] = std::isnan(z) ? kNaN : deviations;
        // A NaN score never enters, and an infinite one does so only after clipping has made it
        // finite.
        if (!std::isfinite(entering)) continue;
        // The window counts finite entries and not rows, so after skipped rows the reference
        // reaches back further than `window` rows.
        if (held.size() == window) {
            moments.remove(held.front());
            held.pop_front();
        }
        held.push_back(entering);
        moments.add(entering);
    }
}

template <bool Adaptive>
void rolling_columns(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                     double deviations, std::span<double> scores_out, std::span<double> thresholds_out) {
    check_table(scores, rows, cols, window);
    check_outputs(scores.size(), scores_out, thresholds_out);
    for (std::size_t c = 0; c < cols; ++c) {
        rolling_column<Adaptive>(scores, rows, cols, c, window, deviations, scores_out, thresholds_out);
    }
}

}  // namespace

// Returns minus the base-10 logarithm of the chance that a standard normal value exceeds x; x = 0
// gives -log10(0.5), about 0.301. Since erfc underflows to zero near x = 38, values above 30 take
// a series that works on the logarithm and never forms the tiny probability.
double normal_upper_tail_log10(double x) {
    if (std::isnan(x)) return kNaN;
    // For very negative x the tail is 1 and the negated logarithm is -0.0; adding 0.0 turns it
    // into plain zero.
    if (x <= 30.0) return -std::log10(0.5 * std::erfc(x / std::numbers::sqrt2)) + 0.0;
    if (x == kInf) return kInf;
    // Asymptotic series of the Mills ratio; its next term is below 1e-8 here.
    const double r = 1.0 / (x * x);
    // This is the logarithm of the normal density divided by x, with the series correction added
    // as a last term.
    const double log_tail = -0.5 * x * x - std::log(x) - 0.5 * std::log(2.0 * std::numbers::pi) +
                            std::log1p(-r + 3.0 * r * r - 15.0 * r * r * r);
    return -log_tail / std::numbers::ln10;
}

void chi_square_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                       double level, std::span<double> scores_out, std::span<double> thresholds_out) {
    check_table(scores, rows, cols, window);
    check_outputs(scores.size(), scores_out, thresholds_out);
    // Tail probability of `level` for one degree of freedom, then the critical
    // mean square for k standardised scores at that probability.
    const double tail = std::isnan(level) ? kNaN : (level <= 0.0 ? 1.0 : std::erfc(std::sqrt(level / 2.0)));
    // Results are kept per entry count, because the quantile would otherwise be computed for each
    // cell. The value -1 marks a count not yet worked out, which cannot be mistaken for a result
    // since those are NaN or not negative.
    std::vector<double> critical(std::min(window, rows) + 1, -1.0);
    const auto critical_mean = [&](std::int64_t k) {
        double& c = critical[static_cast<std::size_t>(k)];
        if (c >= 0.0 || std::isnan(c)) return c;
        if (std::isnan(tail)) {
            c = kNaN;
        } else if (tail >= 1.0) {
            c = 0.0;
        } else if (tail <= 0.0) {
            c = kInf;
        } else {
            try {
                const boost::math::chi_squared_distribution<double, QuantilePolicy> law(static_cast<double>(k));
                // The quantile belongs to a sum of k squares, while the score is their mean, hence
                // the division. A tail of 0.05 with k = 2 gives 5.99 / 2, about 3.0.
                c = boost::math::quantile(boost::math::complement(law, tail)) / static_cast<double>(k);
            } catch (const std::exception&) {
                // A quantile that cannot be computed becomes an infinite threshold instead of
                // ending the whole run.
                c = kInf;
            }
        }
        return c;
    };
    for (std::size_t c = 0; c < cols; ++c) {
        const std::vector<double> z = expanding_z(scores, rows, cols, c);
        trailing_means(
            rows, window, [&](std::size_t t) { return z[t] * z[t]; },
            [&](std::size_t t, double entry, const WindowMean& sum) {
                const bool scored = !std::isnan(entry);
                scores_out[t * cols + c] = scored ? sum.mean() : kNaN;
                // The entry of a scored row is itself in the window, so the count is at least 1
                // and the division by k is defined.
                thresholds_out[t * cols + c] = scored ? critical_mean(sum.count()) : kNaN;
            });
    }
}

void q_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
              double tail_probability, std::span<double> scores_out, std::span<double> thresholds_out) {
    check_table(scores, rows, cols, window);
    check_outputs(scores.size(), scores_out, thresholds_out);
    // The threshold is put on the same scale as the scores: a tail probability of 0.001 becomes 3.
    const double threshold = -std::log10(tail_probability);
    for (std::size_t c = 0; c < cols; ++c) {
        const std::vector<double> z = expanding_z(scores, rows, cols, c);
        trailing_means(
            rows, window, [&](std::size_t t) { return z[t]; },
            [&](std::size_t t, double entry, const WindowMean& sum) {
                const bool scored = !std::isnan(entry);
                // If the entries are independent standard normal values, the root of their count
                // times their mean is standard normal too. Four entries with mean 1.5 combine to
                // 3, whose tail of about 0.00135 gives a score of about 2.87.
                const double combined = std::sqrt(static_cast<double>(sum.count())) * sum.mean();
                scores_out[t * cols + c] = scored ? normal_upper_tail_log10(combined) : kNaN;
                thresholds_out[t * cols + c] = scored ? threshold : kNaN;
            });
    }
}

void sliding_window_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                           double deviations, std::span<double> scores_out, std::span<double> thresholds_out) {
    rolling_columns<false>(scores, rows, cols, window, deviations, scores_out, thresholds_out);
}

void adaptive_window_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                            double deviations, std::span<double> scores_out, std::span<double> thresholds_out) {
    rolling_columns<true>(scores, rows, cols, window, deviations, scores_out, thresholds_out);
}

// The context of a row is the largest trailing mean among the columns that have a score there.
// Neighbouring rows above `deviations` form one segment that carries its highest context: 1, 4, 5,
// 2 with a limit of 3 gives rows 1 to 2 with score 5.
std::vector<Segment> contextual_segments(std::span<const double> scores, std::size_t rows, std::size_t cols,
                                         std::size_t window, double deviations) {
    check_table(scores, rows, cols, window);
    std::vector<double> context(rows, kNaN);
    for (std::size_t c = 0; c < cols; ++c) {
        const std::vector<double> z = expanding_z(scores, rows, cols, c);
        trailing_means(
            rows, window, [&](std::size_t t) { return z[t]; },
            [&](std::size_t t, double entry, const WindowMean& sum) {
                if (std::isnan(entry)) return;
                const double m = sum.mean();
                // NaN stands for no value yet and fails every ordering comparison, so it needs its
                // own test to let the first mean in.
                if (std::isnan(context[t]) || m > context[t]) context[t] = m;
            });
    }
    std::vector<Segment> segments;
    bool open = false;
    for (std::size_t t = 0; t < rows; ++t) {
        // A NaN context fails this test as well, so a row without a score ends the open segment.
        if (context[t] > deviations) {
            if (!open) {
                segments.push_back({static_cast<std::int64_t>(t), static_cast<std::int64_t>(t), context[t]});
                open = true;
            } else {
                segments.back().last = static_cast<std::int64_t>(t);
                segments.back().score = std::max(segments.back().score, context[t]);
            }
        } else {
            open = false;
        }
    }
    return segments;
}

// Row i receives the mean of rows i to i + window - 1, cut short at the end of the table: a window
// of 2 over 1, 2, 3 gives 1.5, 2.5, 3. `out` must not share storage with `values`, because a value
// is read again for removal after the output at its place has been written.
void forward_window_means(std::span<const double> values, std::size_t rows, std::size_t cols, std::size_t window,
                          std::span<double> out) {
    check_table(values, rows, cols, window);
    if (out.size() != values.size()) throw std::invalid_argument("out must be as large as the values");
    for (std::size_t c = 0; c < cols; ++c) {
        WindowMean sum;
        // Going upwards from the last row, each step adds one row and drops the one that has just
        // left the far end.
        for (std::size_t i = rows; i-- > 0;) {
            sum.add(values[i * cols + c]);
            if (i + window < rows) sum.remove(values[(i + window) * cols + c]);
            out[i * cols + c] = sum.mean();
        }
    }
}

}  // namespace divevi::anomaly
