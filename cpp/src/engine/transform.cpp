// Unary transforms of numeric series.
#include "divevi/engine/transform.hpp"

#include "divevi/memory/huge_pages.hpp"

#include "../features/array_reductions.hpp"  // numpy's summation order

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

namespace divevi::engine::transforms {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The loops below index ticks and values by one shared position, so unequal lengths would read
// past the shorter vector.
void check_sizes(const Numeric& s) {
    if (s.ticks.size() != s.values.size()) throw std::invalid_argument("a series needs as many values as ticks");
}

// The values start at 0.0, and the peak detector relies on that for the positions it never writes.
Numeric same_ticks(const Numeric& s) {
    Numeric out;
    out.ticks = s.ticks;
    out.values.resize(s.values.size());
    return out;
}

// Solves the normal equations of a small least-squares problem (columns k <= 4) by Cholesky-free
// Gaussian elimination with partial pivoting.
std::vector<double> least_squares(const std::vector<std::vector<double>>& cols, const std::vector<double>& y) {
    const std::size_t k = cols.size();
    // The augmented matrix of the normal equations: k rows of column products, with the products
    // against y in the extra last column.
    std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t r = 0; r < y.size(); ++r) a[i][j] += cols[i][r] * cols[j][r];
        for (std::size_t r = 0; r < y.size(); ++r) a[i][k] += cols[i][r] * y[r];
    }
    // Clears column c in the rows above the pivot as well as below it, so each coefficient can be
    // read off by one division without back substitution.
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        // A pivot of exactly 0 means the column adds nothing to the earlier ones, and its
        // coefficient becomes 0 below. The time column of a single observation is such a case: it
        // holds only 0.
        if (a[c][c] == 0.0) continue;
        for (std::size_t r = 0; r < k; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (std::size_t j = c; j <= k; ++j) a[r][j] -= f * a[c][j];
        }
    }
    std::vector<double> beta(k, 0.0);
    for (std::size_t c = 0; c < k; ++c) beta[c] = a[c][c] == 0.0 ? 0.0 : a[c][k] / a[c][c];
    return beta;
}

// Regularised lower incomplete gamma by its series, upper by its continued fraction.
double gamma_p_series(double a, double x) {
    // Each term is the previous one times x / ap, with ap growing by 1. The caller comes here only
    // for x below a + 1, so that factor is under 1 from the first step and the terms shrink.
    double sum = 1.0 / a, term = sum, ap = a;
    for (int n = 0; n < 1000; ++n) {
        ap += 1.0;
        term *= x / ap;
        sum += term;
        if (std::abs(term) < std::abs(sum) * 1e-16) break;
    }
    // The factor x^a e^-x / gamma(a) is built from logarithms, since its parts could overflow one
    // by one for large arguments.
    return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

double gamma_q_fraction(double a, double x) {
    // Evaluates the fraction front to back (modified Lentz): c and d carry ratios of successive
    // numerators and denominators, and h is the value so far. A c or d close to 0 is replaced by
    // tiny so that the divisions stay finite.
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::abs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::abs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        // The doubles nearest to 1 lie more than 1e-16 away, so this stops only when the factor is
        // exactly 1 and h no longer moves; failing that, the loop bound ends it.
        if (std::abs(del - 1.0) < 1e-16) break;
    }
    return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

// Probability that a chi-squared variable with k degrees of freedom exceeds x. Below a + 1 the
// series converges quickly and gives the lower tail; above it the fraction gives the upper tail
// directly, which keeps small results from being lost in 1 - P. For x = 2, k = 2: a = 1, z = 1,
// the series gives 0.632 and the result is 0.368.
double chi2_sf(double x, double k) {
    if (std::isnan(x) || k <= 0) return kNaN;
    // The whole distribution lies above 0; returning here also keeps std::log in the helpers away
    // from 0 and negative arguments.
    if (x <= 0) return 1.0;
    const double a = k / 2.0, z = x / 2.0;
    if (z < a + 1.0) return 1.0 - gamma_p_series(a, z);
    return gamma_q_fraction(a, z);
}

namespace {

// Whether some value is NaN: one branch-free pass the compiler vectorises.
bool any_nan(const double* x, std::size_t n) {
    // NaN is the only value that differs from itself.
    std::int64_t found = 0;
    for (std::size_t i = 0; i < n; ++i) found |= static_cast<std::int64_t>(x[i] != x[i]);
    return found != 0;
}

}  // namespace

// Without NaN the sums run in numpy's order (pairwise within buffers of 8192 values, the
// buffers' sums added in turn), so that the mean and deviation equal numpy's to the last bit;
// with NaN the present values are summed in turn.
double mean_of(const double* x, std::size_t n) {
    // An empty series skips this line and reaches the count below, which stays 0 and gives NaN.
    if (n > 0 && !any_nan(x, n)) return features::batch::psum(x, static_cast<std::int64_t>(n)) / static_cast<double>(n);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) {
            sum += x[i];
            ++count;
        }
    return count == 0 ? kNaN : sum / static_cast<double>(count);
}

namespace {

// Sample standard deviation about a mean already known.
double sd_about(const double* x, std::size_t n, double m) {
    // With fewer than two values the loop at the end answers NaN; the test also keeps n - 1, which
    // is unsigned, from wrapping.
    if (n >= 2 && !any_nan(x, n)) {
        constexpr std::size_t kBuffer = 8192;
        std::vector<double> squares(std::min(n, kBuffer));
        double ss = 0.0;
        // Squares are formed and summed one buffer at a time, so the partial sums fall on the same
        // boundaries as numpy's and the extra memory is one buffer at most. 20000 values go as
        // 8192, 8192 and 3616.
        for (std::size_t start = 0; start < n; start += kBuffer) {
            const std::size_t count = std::min(kBuffer, n - start);
            for (std::size_t i = 0; i < count; ++i) {
                const double d = x[start + i] - m;
                squares[i] = d * d;
            }
            ss += features::batch::psum(squares.data(), static_cast<std::int64_t>(count));
        }
        return std::sqrt(ss / static_cast<double>(n - 1));
    }
    double ss = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) {
            ss += (x[i] - m) * (x[i] - m);
            ++count;
        }
    // Only present values count towards the divisor, and fewer than two of them have no sample
    // deviation.
    return count < 2 ? kNaN : std::sqrt(ss / static_cast<double>(count - 1));
}

}  // namespace

double sd_of(const double* x, std::size_t n) { return sd_about(x, n, mean_of(x, n)); }

double mean_of(const std::vector<double>& x) { return mean_of(x.data(), x.size()); }
double sd_of(const std::vector<double>& x) { return sd_of(x.data(), x.size()); }

namespace {

// The view borrows the buffers of `s` and must not outlive it. The size check belongs here because
// a view carries a single size for both pointers.
NumericView view_of(const Numeric& s) {
    check_sizes(s);
    return NumericView{s.ticks.data(), s.values.data(), s.values.size()};
}

// A copy of the ticks of `s` with `values` (one per tick).
Numeric with_ticks_of(NumericView s, std::vector<double> values) {
    Numeric out{memory::large_buffer<std::int64_t>(s.size), std::move(values)};
    out.ticks.assign(s.ticks, s.ticks + s.size);
    return out;
}

}  // namespace

// NaN for `mean` or `sd` asks for the series' own. A given mean only shifts the values: a missing
// deviation is still taken about the series' own mean.
std::vector<double> zscore_values(NumericView s, double mean, double sd) {
    if (std::isnan(sd)) {
        // the series' own mean, worked out once for both
        const double own = mean_of(s.values, s.size);
        sd = sd_about(s.values, s.size, own);
        if (std::isnan(mean)) mean = own;
    }
    if (std::isnan(mean)) mean = mean_of(s.values, s.size);
    std::vector<double> out = memory::large_buffer<double>(s.size);
    out.resize(s.size);
    zscore_into(s.values, s.size, mean, sd, out.data());
    return out;
}

// Each element is read before its place is written, so `out` may be the same buffer as `values`.
void zscore_into(const double* values, std::size_t n, double mean, double sd, double* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = (values[i] - mean) / sd;
}

Numeric zscore(NumericView s, double mean, double sd) {
    return with_ticks_of(s, zscore_values(s, mean, sd));
}

Numeric zscore(const Numeric& s, double mean, double sd) { return zscore(view_of(s), mean, sd); }

// Rows are laid out flat as score, mean, deviation, so row i starts at values[3 * i]. The mean and
// deviation repeat in each row.
Rows zscore_annotated(const Numeric& s) {
    check_sizes(s);
    const double mean = mean_of(s.values), sd = sd_of(s.values);
    Rows out{s.ticks, 3, {}};
    out.values.reserve(3 * s.values.size());
    for (double v : s.values) {
        out.values.push_back((v - mean) / sd);
        out.values.push_back(mean);
        out.values.push_back(sd);
    }
    return out;
}

namespace {
// Walks x[i] - x[i - 1] for i from the one it starts at: a vector built over a range of these
// writes each difference once, into a buffer not zeroed first.
struct Differences {
    using iterator_category = std::forward_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = double;
    // Dereferencing also reads the value before this one, so a range has to start at the second
    // value or later.
    const double* x;  // at x[i]
    double operator*() const { return x[0] - x[-1]; }
    Differences& operator++() {
        ++x;
        return *this;
    }
    Differences operator++(int) { return Differences{x++}; }
    // Compares positions, which is what ends a range. As a forward iterator it can be walked
    // twice, so the vector can measure the range before filling it.
    bool operator==(const Differences&) const = default;
};
}  // namespace

std::vector<double> difference_values(NumericView s) {
    // The size is unsigned, so an empty series must leave before size - 1 is formed.
    if (s.size < 2) return {};
    std::vector<double> out = memory::large_buffer<double>(s.size - 1);
    out.insert(out.end(), Differences{s.values + 1}, Differences{s.values + s.size});
    return out;
}

Numeric difference(NumericView s) {
    if (s.size < 2) return {};
    // A difference carries the tick of its later observation: values 3, 5, 4 at ticks 10, 20, 30
    // give 2 at 20 and -1 at 30.
    return Numeric{std::vector<std::int64_t>(s.ticks + 1, s.ticks + s.size), difference_values(s)};
}

Numeric difference(const Numeric& s) { return difference(view_of(s)); }

// NaN for `mean` or `sd` takes that of the series, so noise with no mean given also shifts the
// level by the series' own mean.
Numeric awgn(const Numeric& s, double mean, double sd, std::uint64_t seed) {
    check_sizes(s);
    if (std::isnan(mean)) mean = mean_of(s.values);
    if (std::isnan(sd)) sd = sd_of(s.values);
    // Written as a negation so that NaN is refused too, which is what a series with fewer than two
    // present values yields when no deviation is given.
    if (!(sd >= 0)) throw std::invalid_argument("the noise needs a standard deviation of 0 or more, not " + std::to_string(sd));
    // The same seed repeats the same noise within one standard library; the algorithm behind
    // std::normal_distribution is left to the implementation and may differ elsewhere.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(mean, sd);
    Numeric out = same_ticks(s);
    // One draw is made per position, NaN or not, so a missing value does not change the noise
    // added to later ones.
    for (std::size_t i = 0; i < s.values.size(); ++i) out.values[i] = s.values[i] + noise(gen);
    return out;
}

Numeric mwgn(const Numeric& s, double sd, std::uint64_t seed) {
    check_sizes(s);
    if (std::isnan(sd)) sd = sd_of(s.values);
    if (!(sd >= 0)) throw std::invalid_argument("the noise needs a standard deviation of 0 or more, not " + std::to_string(sd));
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, sd);
    Numeric out = same_ticks(s);
    // The noise is relative to the value: a draw of 0.1 turns 50 into 55, and 0 stays 0.
    for (std::size_t i = 0; i < s.values.size(); ++i) out.values[i] = s.values[i] * (1.0 + noise(gen));
    return out;
}

Numeric paa(const Numeric& s, std::int64_t m) {
    check_sizes(s);
    if (m <= 0) throw std::invalid_argument("piecewise aggregation needs at least one bucket, not " + std::to_string(m));
    const auto n = static_cast<std::int64_t>(s.values.size());
    Numeric out;
    if (n == 0) return out;
    // With no more buckets than values, each bucket holds at least one value and hi - lo is never
    // 0.
    const std::int64_t buckets = std::min(m, n);
    for (std::int64_t j = 0; j < buckets; ++j) {
        // Each bucket ends where the next begins, and the last ends at n, so the whole series is
        // covered when the division is uneven. For n = 10 and 3 buckets the ranges are [0, 3), [3,
        // 6) and [6, 10).
        const std::int64_t lo = j * n / buckets, hi = (j + 1) * n / buckets;
        double sum = 0.0;
        for (std::int64_t i = lo; i < hi; ++i) sum += s.values[static_cast<std::size_t>(i)];
        // A bucket takes the tick of its first observation. A NaN among its values makes its mean
        // NaN.
        out.ticks.push_back(s.ticks[static_cast<std::size_t>(lo)]);
        out.values.push_back(sum / static_cast<double>(hi - lo));
    }
    return out;
}

Numeric sax(const Numeric& s, double min_value, double max_value, std::int64_t num_bins) {
    check_sizes(s);
    if (num_bins <= 0) throw std::invalid_argument("symbols need at least one bin, not " + std::to_string(num_bins));
    // The negated comparison refuses NaN bounds as well.
    if (!(max_value > min_value)) throw std::invalid_argument("symbols need max_value above min_value");
    Numeric out = same_ticks(s);
    const double width = (max_value - min_value) / static_cast<double>(num_bins);
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        const double v = s.values[i];
        if (std::isnan(v)) {
            out.values[i] = kNaN;
            continue;
        }
        // Bins have equal width and include their lower edge. With bounds 0 and 10 and 5 bins the
        // width is 2: 3.5 falls in bin 1, while 10 would fall in bin 5 and is clamped to 4. Values
        // outside the bounds land in the end bins the same way.
        double b = std::floor((v - min_value) / width);
        b = std::clamp(b, 0.0, static_cast<double>(num_bins - 1));
        out.values[i] = b;
    }
    return out;
}

std::vector<double> ema_values(NumericView s, double c) {
    std::vector<double> out = memory::large_buffer<double>(s.size);
    out.resize(s.size);
    if (s.size == 0) return out;
    // The first value seeds the average, so the first output equals the input.
    double y = s.values[0];
    out[0] = y;
    for (std::size_t i = 1; i < s.size; ++i) {
        // `c` is the share the old average keeps: with c = 0.9, an average of 10 and a new value
        // of 20 give 10 + 10 * 0.1 = 11. Once y is NaN, all later outputs are NaN.
        y = y + (s.values[i] - y) * (1.0 - c);
        out[i] = y;
    }
    return out;
}

Numeric ema(NumericView s, double c) {
    return with_ticks_of(s, ema_values(s, c));
}

Numeric ema(const Numeric& s, double c) { return ema(view_of(s), c); }

Rows decompose(const Numeric& s, std::int64_t p, bool multiplicative) {
    check_sizes(s);
    if (p < 2) throw std::invalid_argument("a decomposition needs at least 2 samples per season, not " + std::to_string(p));
    const auto n = static_cast<std::int64_t>(s.values.size());
    // The moving average has no value at up to p / 2 positions on each end. Two seasons therefore
    // leave at least p consecutive trend positions, enough to reach every phase of the season
    // once.
    if (n < 2 * p)
        throw std::invalid_argument("a decomposition needs two whole seasons (" + std::to_string(2 * p) +
                                    " observations), not " + std::to_string(n));
    const auto& x = s.values;
    // centred moving average: weights 1/p (odd p) or 1/2p, 1/p, ..., 1/p, 1/2p (even p)
    std::vector<double> w;
    if (p % 2 == 1) {
        w.assign(static_cast<std::size_t>(p), 1.0 / static_cast<double>(p));
    } else {
        // An even season has no middle sample, so the window takes p + 1 samples. Its two ends
        // share a phase and get half weight each, which keeps all phases equal. For p = 4 the
        // weights are 1/8, 1/4, 1/4, 1/4, 1/8, and they add up to 1.
        w.assign(static_cast<std::size_t>(p + 1), 1.0 / static_cast<double>(p));
        w.front() = w.back() = 0.5 / static_cast<double>(p);
    }
    const auto half = static_cast<std::int64_t>(w.size() / 2);
    // NaN marks the ends where the window does not fit. It carries over into the detrended values
    // and the residuals, and the phase means leave it out.
    std::vector<double> trend(static_cast<std::size_t>(n), kNaN), detrended(static_cast<std::size_t>(n), kNaN);
    for (std::int64_t i = half; i < n - half; ++i) {
        double t = 0.0;
        for (std::size_t j = 0; j < w.size(); ++j) t += w[j] * x[static_cast<std::size_t>(i - half + static_cast<std::int64_t>(j))];
        trend[static_cast<std::size_t>(i)] = t;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        detrended[k] = multiplicative ? x[k] / trend[k] : x[k] - trend[k];
    }
    std::vector<double> phase(static_cast<std::size_t>(p), 0.0);
    for (std::int64_t j = 0; j < p; ++j) {
        double sum = 0.0;
        int count = 0;
        // Walks the observations of one phase: j, j + p, j + 2p and so on.
        for (std::int64_t i = j; i < n; i += p) {
            const double d = detrended[static_cast<std::size_t>(i)];
            if (!std::isnan(d)) {
                sum += d;
                ++count;
            }
        }
        phase[static_cast<std::size_t>(j)] = count ? sum / count : kNaN;
    }
    const double centre = mean_of(phase);
    // Makes the seasonal effects average 0, or 1 when multiplicative, so that the level of the
    // series stays in the trend.
    for (double& v : phase) v = multiplicative ? v / centre : v - centre;
    Rows out{s.ticks, 3, {}};
    out.values.reserve(static_cast<std::size_t>(3 * n));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The phase comes from the position, not the tick, so the observations are taken to be
        // evenly spaced with no gaps.
        const double seasonal = phase[static_cast<std::size_t>(i % p)];
        const double resid = multiplicative ? x[k] / seasonal / trend[k] : x[k] - trend[k] - seasonal;
        // The row order is residual, trend, seasonal.
        out.values.push_back(resid);
        out.values.push_back(trend[k]);
        out.values.push_back(seasonal);
    }
    return out;
}

Numeric discrete_cosine(const Numeric& s) {
    check_sizes(s);
    const std::size_t n = s.values.size();
    Numeric out = same_ticks(s);
    if (n == 0) return out;
    const double pi = std::numbers::pi;
    // A direct type II cosine transform: each coefficient sums over the whole series, so time
    // grows with the square of n. Coefficient k is stored at the tick of observation k, which
    // serves only as its place.
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += s.values[i] * std::cos(pi * static_cast<double>(k) * (2.0 * static_cast<double>(i) + 1.0) /
                                          (2.0 * static_cast<double>(n)));
        // Orthonormal scaling, which keeps the sum of squares. Four values of 1 give 4 * sqrt(1/4)
        // = 2 for k = 0 and, up to rounding, 0 for the rest.
        const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / static_cast<double>(n));
        out.values[k] = scale * sum;
    }
    return out;
}

Numeric fit_regression(const Numeric& s, double periodicity) {
    check_sizes(s);
    const std::size_t n = s.values.size();
    std::vector<std::vector<double>> cols;
    cols.emplace_back(n, 1.0);
    std::vector<double> t(n);
    // Counting time from the first tick keeps the squares in the normal equations small when ticks
    // are large; only the intercept changes its meaning, not the fitted line.
    const double t0 = n ? static_cast<double>(s.ticks[0]) : 0.0;
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(s.ticks[i]) - t0;
    cols.push_back(t);
    // A sine and cosine pair can fit a wave of any amplitude and phase while the problem stays
    // linear. A periodicity of 0, below 0 or NaN leaves just the straight line.
    if (periodicity > 0) {
        std::vector<double> sn(n), cs(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Using raw ticks instead of t only shifts the phase, which the pair absorbs.
            const double a = 2.0 * std::numbers::pi * static_cast<double>(s.ticks[i]) / periodicity;
            sn[i] = std::sin(a);
            cs[i] = std::cos(a);
        }
        cols.push_back(std::move(sn));
        cols.push_back(std::move(cs));
    }
    const auto beta = least_squares(cols, s.values);
    Numeric out = same_ticks(s);
    // The result is the fitted curve at each tick, not the coefficients.
    for (std::size_t i = 0; i < n; ++i) {
        double y = 0.0;
        for (std::size_t c = 0; c < cols.size(); ++c) y += beta[c] * cols[c][i];
        out.values[i] = y;
    }
    return out;
}

Numeric min_max_scale(const Numeric& s, double min_value, double max_value) {
    check_sizes(s);
    // Any present value replaces both starting bounds. With none present the range stays negative
    // infinity, and the branch below gives NaN throughout.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : s.values)
        if (!std::isnan(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    Numeric out = same_ticks(s);
    const double range = hi - lo;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        // A constant series has range 0 and maps to min_value, while NaN stays NaN in both
        // branches. Scaling 2, 4, 6 to 0..10 takes 4 to unit 0.5 and then to 5.
        const double unit = range > 0 ? (s.values[i] - lo) / range : (std::isnan(s.values[i]) ? kNaN : 0.0);
        out.values[i] = min_value + unit * (max_value - min_value);
    }
    return out;
}

Rows min_max_scale_annotated(const Numeric& s) {
    // This call also checks the sizes. It returns only the scaled values, so the bounds are worked
    // out again below.
    const Numeric scaled = min_max_scale(s, 0.0, 1.0);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : s.values)
        if (!std::isnan(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    Rows out{s.ticks, 3, {}};
    for (double v : scaled.values) {
        // Each row is scaled value, minimum, maximum, with the bounds in the units of the input,
        // so value * (maximum - minimum) + minimum leads back to the original.
        out.values.push_back(v);
        out.values.push_back(lo);
        out.values.push_back(hi);
    }
    return out;
}

Numeric moving_avg_peak_trough(const Numeric& s, std::int64_t window, double threshold, double influence, int which) {
    check_sizes(s);
    if (window <= 0) throw std::invalid_argument("peak detection needs a window of at least 1, not " + std::to_string(window));
    const std::size_t n = s.values.size(), w = static_cast<std::size_t>(window);
    Numeric out = same_ticks(s);
    // The first w values only seed the statistics and are never flagged; without a value after
    // them the output is all zeros.
    if (n <= w) return out;
    // Holds the series with flagged values damped. The statistics read this copy, so that one
    // outlier does not inflate the windows after it in full.
    std::vector<double> filtered(s.values);
    auto stats = [&](std::size_t end) {  // mean and population sd of filtered[end - w + 1 .. end]
        // Both sums are redone on each call instead of being updated, so rounding does not build
        // up along the series; the cost is n times the window.
        double m = 0.0;
        for (std::size_t i = end + 1 - w; i <= end; ++i) m += filtered[i];
        m /= static_cast<double>(w);
        double ss = 0.0;
        for (std::size_t i = end + 1 - w; i <= end; ++i) ss += (filtered[i] - m) * (filtered[i] - m);
        return std::make_pair(m, std::sqrt(ss / static_cast<double>(w)));
    };
    auto [avg, sd] = stats(w - 1);
    for (std::size_t i = w; i < n; ++i) {
        const double x = s.values[i];
        // The statistics come from the window that ends at i - 1, so a value takes no part in its
        // own test. After a flat window sd is 0, and any departure from the average counts.
        if (std::abs(x - avg) > threshold * sd) {
            const int signal = x > avg ? 1 : -1;
            // `which` is 1 for peaks, -1 for troughs and 0 for both. It filters the output only:
            // an unwanted signal is still damped below, so the choice does not alter what is
            // detected later.
            if (which == 0 || which == signal) out.values[i] = signal;
            // Influence 1 admits the value whole, and 0 repeats the previous filtered one. With x
            // = 100, a previous value of 10 and influence 0.1 this stores 19.
            filtered[i] = influence * x + (1.0 - influence) * filtered[i - 1];
        } else {
            filtered[i] = x;
        }
        // Must follow the write to filtered[i], which is the newest value in this window.
        std::tie(avg, sd) = stats(i);
    }
    return out;
}

Rows ljung_box(const Numeric& s, std::int64_t window, std::int64_t step, std::int64_t num_lags, std::int64_t period) {
    check_sizes(s);
    if (window <= 1 || step <= 0 || num_lags <= 0 || period <= 0)
        throw std::invalid_argument("the Ljung-Box test needs a window above 1 and a positive step, lag count and period");
    // Keeps window - k positive for every lag, as the division and the overlap loop below need.
    if (num_lags * period >= window)
        throw std::invalid_argument("the largest lag (" + std::to_string(num_lags * period) +
                                    ") must be smaller than the window (" + std::to_string(window) + ")");
    const auto n = static_cast<std::int64_t>(s.values.size());
    Rows out{{}, 2, {}};
    // Only whole windows are tested. For n = 10, window 4 and step 3 they start at 0, 3 and 6.
    for (std::int64_t start = 0; start + window <= n; start += step) {
        const double* x = s.values.data() + start;
        double m = 0.0;
        for (std::int64_t i = 0; i < window; ++i) m += x[i];
        m /= static_cast<double>(window);
        double denom = 0.0;
        for (std::int64_t i = 0; i < window; ++i) denom += (x[i] - m) * (x[i] - m);
        double q = 0.0;
        for (std::int64_t j = 1; j <= num_lags; ++j) {
            const std::int64_t k = j * period;
            double num = 0.0;
            for (std::int64_t i = k; i < window; ++i) num += (x[i] - m) * (x[i - k] - m);
            // Autocorrelation at lag k, with the mean and the denominator taken over the whole
            // window. If the window has no variation, 0 / 0 gives NaN, and both outputs become
            // NaN.
            const double r = num / denom;
            q += r * r / static_cast<double>(window - k);
        }
        // The factor common to all lags is applied once. With window 10, one lag at k = 1 and r =
        // 0.5, q is 0.25 / 9 * 120 = 3.33 and the p-value about 0.07.
        q *= static_cast<double>(window) * static_cast<double>(window + 2);
        // A row carries the tick of the last observation in its window, the first moment at which
        // the result could be known.
        out.ticks.push_back(s.ticks[static_cast<std::size_t>(start + window - 1)]);
        out.values.push_back(q);
        // The degrees of freedom are the number of lags tested, whatever the period. A small
        // p-value speaks against independent observations.
        out.values.push_back(chi2_sf(q, static_cast<double>(num_lags)));
    }
    return out;
}

}  // namespace divevi::engine::transforms
