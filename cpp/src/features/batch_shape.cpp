// Window-feature kernels: distribution and light-curve shape, outlier tests,
// proportions and the value transforms.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "batch_column.hpp"

namespace divevi::features::batch {

namespace {

// Floor for magnitudes in k_box_cox and k_relative_differencing: it keeps the argument of a
// logarithm positive and a divisor away from zero.
constexpr double kLeps = 1e-20;

// Values of `v` for which `keep` holds, in order.
template <class Keep>
const std::vector<double>& select(std::span<const double> v, std::vector<double>& into, Keep keep) {
    // The result is a reference to the caller's buffer, so a second call with the same buffer
    // overwrites the first selection. Callers must finish with one selection before they make the
    // next.
    into.clear();
    for (double x : v) {
        if (keep(x)) into.push_back(x);
    }
    return into;
}

// An empty input gives NaN here instead of a division by zero, so callers may pass a selection
// that kept nothing.
double mean_of(std::span<const double> v) {
    return v.empty() ? kNaN : psum(v) / static_cast<double>(v.size());
}

// Population form: the 0.0 handed to np_var takes nothing off the divisor n, where the sample
// variance in k_tiles passes 1.0. `squares` is scratch space and must be a different buffer from
// `v`.
double std_of(const std::vector<double>& v, std::vector<double>& squares) {
    if (v.empty()) return kNaN;
    const auto n = static_cast<std::int64_t>(v.size());
    return std::sqrt(np_var(v.data(), n, np_mean(v.data(), n), 0.0, squares));
}

// Median of the values (any order).
double median_of(std::vector<double>& v) {
    // Sorts the caller's buffer in place, so its order is lost. Pass a copy or scratch data, not
    // the window's own values, which other kernels read in time order.
    sort_values(v.data(), static_cast<std::int64_t>(v.size()));
    return median_sorted(v.data(), static_cast<std::int64_t>(v.size()));
}

// |x - centre| for the values present, in order, in the column's work space.
std::vector<double>& absolute_deviations(Column& s, double centre) {
    // Returned as a mutable reference so that callers can sort the deviations where they lie.
    // s.values stays untouched, but the next use of s.work destroys the result.
    auto& d = s.work;
    d.clear();
    for (double x : s.values) d.push_back(std::abs(x - centre));
    return d;
}

// log of the standard normal distribution function at a.
double log_ndtr(double a) {
    // With t = a / sqrt(2), the distribution function is erfc(-t) / 2, or equally 1 - erfc(t) / 2.
    // The branches below choose the form that keeps its precision for the given a.
    const double t = a * M_SQRT1_2;
    // For large a the function is 1 minus a tiny amount, which plain subtraction would round away.
    // At a = 10 that amount is about 7.6e-24, and log1p returns about -7.6e-24 where log(1 - ...)
    // would return 0.
    if (a >= -1.0) return std::log1p(-std::erfc(t) / 2.0);
    const double z = -t;  // above 1/sqrt(2)
    // At z = 25 erfc is near exp(-625), about 1e-271, and still representable. A little beyond z =
    // 26 it leaves the range of a double, and the logarithm would become minus infinity.
    if (z < 25.0) return std::log(std::erfc(z) / 2.0);
    // erfc(z) = exp(-z^2) erfcx(z), erfcx by its asymptotic series for large z.
    const double z2 = z * z;
    // Each pass multiplies the previous term by -(2k - 1) / (2 z^2), so no factorials are needed.
    // At z = 25 the first correction is -1 / 1250 = -0.0008, and seven corrections are added to
    // the leading 1.
    double term = 1.0;
    double series = 1.0;
    for (int k = 1; k < 8; ++k) {
        term *= -(2.0 * k - 1.0) / (2.0 * z2);
        series += term;
    }
    const double erfcx = series / (z * std::sqrt(M_PI));
    // The factor exp(-z^2) enters as -z2 outside the logarithm, so the underflowing exponential is
    // never formed.
    return std::log(erfcx / 2.0) - z2;
}

// Compares the autocorrelation at a single lag with 1/e and returns a flag, 0 below the threshold
// and 1 otherwise. Like the other kernels it returns how many values it wrote to out.
std::int64_t k_autocor_length(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(0.0, out);
    // The lag is half the window, capped at 100: 10 values use lag 5 and 1000 values use lag 100.
    // At least one product remains for n >= 1, since n - n / 2 is then positive.
    const std::int64_t lags = std::min<std::int64_t>(n / 2, 100);
    const double mu = s.mean();
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(n - lags));
    for (std::int64_t t = 0; t < n - lags; ++t) w[t] = (s.values[t] - mu) * (s.values[t + lags] - mu);
    const double ac = psum(w) / (static_cast<double>(n - lags) * s.var());
    // A window with zero variance and zero deviations gives 0/0. NaN compares false with the
    // threshold, so such a window returns 1.
    return one(ac < std::exp(-1.0) ? 0.0 : 1.0, out);
}

// Half the distance between the median of the highest 5 percent and the median of the lowest 5
// percent, which is less sensitive to a lone spike than half the full range.
std::int64_t k_amplitude(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    // Rounded up so that both ends hold at least one value: 30 values give 1.5, hence k = 2, and
    // the top group is sorted[28] and sorted[29].
    const auto k = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * 0.05));
    const double top = median_sorted(sorted.data() + (n - k), k);
    const double bottom = median_sorted(sorted.data(), k);
    return one((top - bottom) / 2.0, out);
}

std::int64_t k_percent_amplitude(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const double median = s.median();
    // A zero median divides with the sign of the zero the library's selection picks.
    if (median == 0.0) throw Defer{};
    // The numerator is a magnitude, so the result carries the sign of the median: a largest
    // deviation of 3 around a median of -2 gives -1.5.
    double largest = 0.0;
    for (double x : s.values) largest = std::max(largest, std::abs(x - median));
    return one(largest / median, out);
}

template <int Low10, int High10>  // percent levels times ten
std::int64_t k_flux_ratio(Column& s, double* out) {
    // Levels arrive in tenths of a percent because template arguments are whole numbers here: 325
    // and 675 stand for 32.5 and 67.5. A constant window has zero spread above and below the line
    // and yields NaN.
    if (s.m() < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double high = nearest_percentile_sorted(sorted, High10 / 10.0);
    const double low = nearest_percentile_sorted(sorted, Low10 / 10.0);
    const double p95 = nearest_percentile_sorted(sorted, 95);
    const double p5 = nearest_percentile_sorted(sorted, 5);
    return one((high - low) / (p95 - p5), out);
}

// Spread between the 5th and 95th percentiles relative to the median. The spread is not negative,
// so a negative median makes the result negative.
std::int64_t k_percent_difference_flux(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double median = s.median();
    if (median == 0.0) throw Defer{};  // see k_percent_amplitude
    return one((nearest_percentile_sorted(sorted, 95) - nearest_percentile_sorted(sorted, 5)) / median, out);
}

// Share of values closer to the median than a tenth of the range. Both comparisons are strict: for
// 0, 1, ..., 10 the median is 5 and amp is 1, so 4 and 6 are left out and the result is 1/11. A
// constant window has amp 0 and gives 0.
std::int64_t k_median_buffer_range(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double m = s.median();
    const double amp = (sorted.back() - sorted.front()) / 10;
    std::int64_t c = 0;
    for (double x : s.values) c += x < m + amp && x > m - amp;
    return one(static_cast<double>(c) / static_cast<double>(n), out);
}

// The median is taken twice, first of the values and then of their distances from it; no scale
// factor is applied. For 1, 2, 9 the distances are 1, 0, 7 and the result is 1.
std::int64_t k_median_abs_dev(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(median_of(absolute_deviations(s, s.median())), out);
}

// Rising minus non-rising steps over the last quarter of the window. The quarter is rounded down,
// so fewer than four values give n = 0 and NaN.
std::int64_t k_pair_slope_trend(Column& s, double* out) {
    const auto total = s.m();
    if (total < 1) return one(kNaN, out);
    const auto n = static_cast<std::int64_t>(static_cast<double>(total) * 0.25);
    if (n == 0) return one(kNaN, out);
    std::int64_t up = 0;
    std::int64_t down = 0;
    // Starts at the second value of the quarter so that both neighbours lie inside it. With 12
    // values n is 3 and i runs over 10 and 11: two rises give (2 - 0) / 3. Equal neighbours count
    // as down.
    for (std::int64_t i = total - n + 1; i < total; ++i) {
        const double d = s.values[i] - s.values[i - 1];
        up += d > 0;
        down += d <= 0;
    }
    return one(static_cast<double>(up - down) / static_cast<double>(n), out);
}

// Range of the running sum of deviations from the mean, scaled by n times the standard deviation.
std::int64_t k_rate_of_cumulative_sum(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const double scale = static_cast<double>(n) * s.std();
    const double mean = s.mean();
    double running = 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::int64_t i = 0; i < n; ++i) {
        running += s.values[i] - mean;
        const double v = running * 1.0 / scale;
        // std::min and std::max keep their first argument when the second is NaN, so a NaN would
        // vanish and leave the infinite starting bounds. Zero deviation over zero scale in a
        // constant window is one way to get here.
        if (std::isnan(v)) return one(kNaN, out);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return one(hi - lo, out);
}

// Standard deviation over mean, the same formula as k_coefficient_variation. The sign follows the
// mean, and a zero mean gives an infinity or NaN.
std::int64_t k_mean_variance(Column& s, double* out) {
    return one(s.m() < 1 ? kNaN : s.std() / s.mean(), out);
}

// Fourth standardised moment with factors that depend on the window size. Four values are the
// minimum because both factors divide by n - 3: at n = 4, c1 is 20 / 6 and c2 is 27 / 2.
std::int64_t k_small_kurtosis(Column& s, double* out) {
    const auto n = s.m();
    if (n < 4) return one(kNaN, out);
    const double mean = s.mean();
    const double sigma = s.std();
    double total = 0.0;
    for (double x : s.values) total += std::pow((x - mean) / sigma, 4.0);
    // The products are formed in 64-bit integers and converted afterwards. The triple product fits
    // for windows of up to about two million values.
    const double c1 = static_cast<double>(n * (n + 1)) / static_cast<double>((n - 1) * (n - 2) * (n - 3));
    const double c2 = static_cast<double>(3 * (n - 1) * (n - 1)) / static_cast<double>((n - 2) * (n - 3));
    return one(c1 * total - c2, out);
}

// Tests the sorted values against a normal distribution fitted to the window and squeezes the
// statistic into the range 0 to 1. A single value has no sample deviation, hence NaN.
std::int64_t k_anderson_darling(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n == 1) return one(kNaN, out);
    const auto& y = s.sorted();
    const double xbar = s.mean();
    // The sample deviation, with divisor n - 1, is computed here instead of taken from s.std().
    // s.squares is its scratch space, apart from s.work, which holds the terms.
    const double sd = std::sqrt(np_var(s.values.data(), n, xbar, 1.0, s.squares));
    const double nd = static_cast<double>(n);
    auto& terms = s.work;
    terms.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double w = (y[i] - xbar) / sd;
        const double w_mirror = (y[n - 1 - i] - xbar) / sd;
        // Pairs the i-th smallest value with the i-th largest. The logarithm of 1 minus the
        // distribution function at w_mirror is taken as log_ndtr(-w_mirror), which stays accurate
        // in the tail. The weights are (2i - 1) / n with i from 1: for n = 2 they are 0.5 and 1.5.
        terms[i] = (2.0 * static_cast<double>(i + 1) - 1.0) / nd * (log_ndtr(w) + log_ndtr(-w_mirror));
    }
    const double a2 = -nd - psum(terms);
    // A logistic curve centred on 0.3: a statistic of 0.3 maps to 0.5, and 0.5 maps to about 0.88.
    return one(1 / (1.0 + std::exp(-10 * (a2 - 0.3))), out);
}

// Adds the medians of the lowest and highest 3 percent and takes off twice the overall median. A
// window symmetric about its median gives about 0, and a longer upper tail makes the result
// positive.
std::int64_t k_g_skew(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double m = s.median();
    const double p3 = percentile_sorted(sorted, 3);
    const double p97 = percentile_sorted(sorted, 97);
    // upper_bound takes in values equal to p3 and lower_bound those equal to p97. The minimum is
    // therefore in the low group and the maximum in the high one, so neither median is taken over
    // an empty range.
    const auto low_end = std::upper_bound(sorted.begin(), sorted.end(), p3) - sorted.begin();
    const auto high_start = std::lower_bound(sorted.begin(), sorted.end(), p97) - sorted.begin();
    const double low = median_sorted(sorted.data(), low_end);
    const double high = median_sorted(sorted.data() + high_start, n - high_start);
    return one(low + high - 2 * m, out);
}

// Share of the positions for a stretch of three values at which all three lie more than two
// standard deviations from the mean.
std::int64_t k_outlier_segment_count(Column& s, double* out) {
    constexpr std::int64_t consecutive = 3;
    const auto n = s.m();
    if (n < consecutive) return one(0.0, out);
    const double sigma = s.std();
    const double mean = s.mean();
    std::int64_t run = 0;
    std::int64_t count = 0;
    for (double x : s.values) {
        const bool outlying = x > mean + 2 * sigma || x < mean - 2 * sigma;
        run = outlying ? run + 1 : 0;
        // A longer run counts once for each value from its third on, so five outlying values in a
        // row add 3. This matches the divisor n - 2, the number of stretches of three.
        count += run >= consecutive;
    }
    return one(static_cast<double>(count) * 1.0 / static_cast<double>(n - consecutive + 1), out);
}

// Sample variance of the sample variances (width 2) or of the values (width 1)
// of consecutive tiles; 0 below two tiles.
template <int Width>
std::int64_t k_tiles(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n < 2 * Width) return one(0.0, out);
    // Integer division drops an incomplete last tile: seven values with width 2 make three tiles.
    // The check above leaves at least two tiles, as the n - 1 divisor of the sample variance
    // needs.
    const std::int64_t tiles = n / Width;
    auto& per_tile = s.work;
    per_tile.resize(static_cast<std::size_t>(tiles));
    for (std::int64_t t = 0; t < tiles; ++t) {
        if (Width == 1) {
            per_tile[t] = s.values[t] / 1.0;
        } else {
            const double a = s.values[2 * t];
            const double b = s.values[2 * t + 1];
            const double mean = (a + b) / 2.0;
            // The divisor 1.0 is the width less one, that is, the sample variance of a pair: for 1
            // and 5 the mean is 3 and the result 4 + 4 = 8.
            per_tile[t] = ((a - mean) * (a - mean) + (b - mean) * (b - mean)) / 1.0;
        }
    }
    return one(np_var(per_tile.data(), tiles, np_mean(per_tile.data(), tiles), 1.0, s.squares), out);
}

// Cuts the range into ten equal bins and returns the longest run of neighbouring values that share
// a bin.
std::int64_t k_flat_spots(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    // Adding 0.0 turns a negative zero into a positive one and leaves other values as they are.
    double mn = sorted.front() + 0.0;
    double mx = sorted.back() + 0.0;
    std::vector<double> bins;
    // A constant window has no range to divide, so it is widened by 0.1 percent on both sides, or
    // by 0.001 around zero: 5 becomes roughly 4.995 to 5.005.
    if (mn == mx) {
        mn -= mn != 0 ? 0.001 * std::abs(mn) : 0.001;
        mx += mx != 0 ? 0.001 * std::abs(mx) : 0.001;
        bins = linspace(mn, mx, 11);
    } else {
        bins = linspace(mn, mx, 11);
        // The bins are open on the left, so the minimum would fall outside the first one. Lowering
        // the first edge by 0.1 percent of the range takes it in: for 0 to 10 the edge moves to
        // -0.01.
        bins[0] -= (mx - mn) * 0.001;
    }
    // Labels 1 .. 10 (0 and 11 fall outside the bins and match nothing, as a missing label).
    std::int64_t best = 0;
    std::int64_t run = 0;
    std::int64_t previous = 0;
    for (double x : s.values) {
        // The label is the index of the first edge not below x. With edges near 0, 1, 2, ..., a
        // value of 1 belongs to bin 1 and 1.5 to bin 2.
        auto id = static_cast<std::int64_t>(std::lower_bound(bins.begin(), bins.end(), x) - bins.begin());
        if (x == bins[0]) id = 1;
        if (id == static_cast<std::int64_t>(bins.size())) id = 0;
        // Label 0 starts again at 1 even after another 0, so values outside the bins do not build
        // up a run.
        run = id != 0 && id == previous ? run + 1 : 1;
        previous = id;
        best = std::max(best, run);
    }
    return one(static_cast<double>(best), out);
}

// Compares the mean distance above the mean with that below it: for 0, 0, 6 the mean is 2 and the
// result (6 - 2) / (2 - 0) = 2. When no value lies on one side, its mean is NaN and so is the
// result.
std::int64_t k_high_low_mu(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const double mu = s.mean();
    // This mean must be complete before the next line, which refills s.work with the values below
    // mu.
    const double high = mean_of(select(s.values, s.work, [&](double x) { return x > mu; }));
    const double low = mean_of(select(s.values, s.work, [&](double x) { return x < mu; }));
    return one((high - mu) / (mu - low), out);
}

// Counts the neighbours that lie on different sides of the middle. A value equal to it belongs to
// the lower side: 1, 3, 2 around 2 crosses twice, up to 3 and back down to 2.
template <bool Median>
std::int64_t k_crossings(Column& s, double* out) {
    if (s.m() < 2) return one(0.0, out);
    const double mid = Median ? s.median() : s.mean();
    std::int64_t count = 0;
    for (std::size_t i = 1; i < s.values.size(); ++i) count += (s.values[i - 1] <= mid) != (s.values[i] <= mid);
    return one(static_cast<double>(count), out);
}

// Equals (std - mean) / (std + mean), written through their ratio. It is 0 when the two are equal
// and -1 for zero deviation around a nonzero mean.
std::int64_t k_burstiness(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const double r = s.std() / s.mean();
    return one((r - 1) / (r + 1), out);
}

// The burstiness ratio with corrections for the number of values. For n = 3, plus is 2 and minus
// about 1.414, so r = 0 gives -1 and r = 1 gives about 0.41.
std::int64_t k_improved_burstiness(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const double plus = std::sqrt(static_cast<double>(n + 1));
    const double minus = std::sqrt(static_cast<double>(n - 1));
    const double r = s.std() / s.mean();
    return one((plus * r - minus) / ((plus - 2) * r + minus), out);
}

std::int64_t k_pearson_skewness(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one((3 * s.mean() - s.median()) / s.std(), out);
}

std::int64_t k_bowley_skewness(Column& s, double* out) {
    const auto& sorted = s.sorted();
    const double q25 = quantile_sorted(sorted, 0.25);
    const double q50 = quantile_sorted(sorted, 0.5);
    const double q75 = quantile_sorted(sorted, 0.75);
    return one(q75 + q25 - (2 * q50) / (q75 - q25), out);
}

// Builds a histogram with an automatic number of bins and returns the centre of the fullest one,
// or the mean of the centres when several tie.
std::int64_t k_histogram_mode(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    double first = sorted.front();
    double last = sorted.back();
    const double ptp = last - first;
    // Equal values get a range of width 1 around them. ptp was taken before this and stays 0,
    // which leads to a single bin whose centre is the value itself.
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    const double iqr = percentile_sorted(sorted, 75) - percentile_sorted(sorted, 25);
    // Two candidate widths, one from the interquartile range and one from the full range. For 8
    // values with an interquartile range of 4 and a range of 8, fd is 2 * 4 / 2 = 4 and sturges is
    // 8 / (3 + 1) = 2. The narrower one wins and makes 4 bins.
    const double fd = 2.0 * iqr * std::pow(static_cast<double>(n), -1.0 / 3.0);
    const double sturges = ptp / (std::log2(static_cast<double>(n)) + 1.0);
    // fd is 0 when the two quartiles coincide, as with many repeated values; the other rule then
    // decides alone.
    const double width = fd != 0.0 ? std::min(fd, sturges) : sturges;
    double bins_real = 1.0;
    if (width != 0.0) bins_real = std::ceil((last - first) / width);
    // Written as a negation so that a NaN bin count is caught along with one above the limit. This
    // must come before the conversion to an integer and the allocation of the counts.
    if (!(bins_real <= 100000.0)) throw Defer{};
    const auto bins = static_cast<std::int64_t>(bins_real);
    const auto edges = linspace(first, last, bins + 1);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(bins), 0);
    const double norm = static_cast<double>(bins) / (last - first);
    for (double x : s.values) {
        auto i = static_cast<std::int64_t>((x - first) * norm);
        // The maximum scales to exactly `bins`, one past the end, and belongs to the last bin,
        // which is closed on the right.
        if (i == bins) --i;
        // Multiplying by norm can round a value across an edge. Comparing with the real edges
        // moves it back by one bin, and the check on the last bin keeps i + 1 within bounds.
        if (x < edges[i]) --i;
        if (x >= edges[i + 1] && i != bins - 1) ++i;
        ++counts[i];
    }
    const std::int64_t top = *std::max_element(counts.begin(), counts.end());
    auto& centres = s.work;
    centres.clear();
    for (std::int64_t i = 0; i < bins; ++i) {
        if (counts[i] == top) centres.push_back((edges[i] + edges[i + 1]) / 2);
    }
    return one(mean_of(centres), out);
}

// Gives 0 for a nonzero deviation and NaN for a deviation of zero.
std::int64_t k_moments(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(0.0 / s.std(), out);  // the first central moment is 0 by definition
}

// Drops the values at or beyond the 2nd and 98th percentiles, then returns either the mean of the
// rest or their deviation relative to that of the whole window.
template <bool Deviation>
std::int64_t k_outlier_test(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double lower = percentile_sorted(sorted, 2);
    const double upper = percentile_sorted(sorted, 100 - 2);
    // Strict on both sides, so a constant window keeps nothing and gives NaN. `kept` refers to
    // s.work, which is why std_of receives s.squares as scratch.
    const auto& kept = select(s.values, s.work, [&](double x) { return x > lower && x < upper; });
    return one(Deviation ? std_of(kept, s.squares) / s.std() : mean_of(kept), out);
}

// Writes three values, or a single one for the whole window when it holds fewer than three, so
// callers must go by the returned count.
template <bool Median>
std::int64_t k_piecewise(Column& s, double* out) {
    constexpr std::int64_t segments = 3;
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n < segments) return one(Median ? s.median() : s.mean(), out);
    for (std::int64_t i = 0; i < segments; ++i) {
        // Both bounds are clamped to n. With five values the second segment holds the values at 3
        // and 4, and the third is empty and yields NaN.
        const std::int64_t start = std::min(i * segments, n);
        const std::int64_t stop = std::min(start + segments, n);
        // Copied out because median_of sorts its argument, and s.values must keep its order.
        s.work.assign(s.values.begin() + start, s.values.begin() + stop);
        out[i] = s.work.empty() ? kNaN : (Median ? median_of(s.work) : mean_of(s.work));
    }
    return segments;
}

// The distance from the mean that 90 percent of the values stay within, in units of the standard
// deviation. quantile_sorted needs ordered input, hence the sort.
std::int64_t k_p_left(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    auto& d = absolute_deviations(s, s.mean());
    std::sort(d.begin(), d.end());
    return one(quantile_sorted(d, 1 - 0.1) / s.std(), out);
}

// The numerator is the sum of the positive values, not their number: 2, -1, 5 gives 7 / 3.
std::int64_t k_proportion_positive(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(psum(select(s.values, s.work, [](double x) { return x > 0; })) / static_cast<double>(s.m()), out);
}

// The comparison with 0.0 is exact and also matches a negative zero.
std::int64_t k_proportion_zero(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto zeros = std::count(s.values.begin(), s.values.end(), 0.0);
    return one(static_cast<double>(zeros) / static_cast<double>(s.m()), out);
}

std::int64_t k_mean_abs_dev(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(mean_of(absolute_deviations(s, s.mean())), out);
}

// Cuts a tenth of the values, rounded down, from each end of the sorted window: 25 values lose 2
// at each end and 21 are averaged. Below ten values nothing is cut.
std::int64_t k_trimmed_mean(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto cut = static_cast<std::int64_t>(0.1 * static_cast<double>(n));
    const auto& sorted = s.sorted();
    return one(np_mean(sorted.data() + cut, n - 2 * cut), out);
}

// Sum of the values within centre -/+ spread, over the number of values.
double sum_within(Column& s, double centre, double spread) {
    // The bounds are inclusive, so with a spread of 0 the values equal to the centre still count.
    const auto& inside =
        select(s.values, s.work, [&](double x) { return x >= centre - spread && x <= centre + spread; });
    return psum(inside) / static_cast<double>(s.m());
}

std::int64_t k_within_std_mean(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(sum_within(s, s.mean(), s.std()), out);
}

// The spread is 1.35 times the interquartile range: quartiles 2 and 4 admit values within 2.7 of
// the median.
std::int64_t k_within_std_median(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    const double spread = 1.35 * (quantile_sorted(sorted, 0.75) - quantile_sorted(sorted, 0.25));
    return one(sum_within(s, s.median(), spread), out);
}

std::int64_t k_coefficient_variation(Column& s, double* out) {
    return one(s.m() < 1 ? kNaN : s.std() / s.mean(), out);
}

// Writes the mean and then the deviation, but a single NaN for an empty window.
std::int64_t k_mle_gaussian(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    out[0] = s.mean();
    out[1] = s.std();
    return 2;
}

// Writes the lower end and the width of the range, not its upper end: 2, 5, 9 gives 2 and 7.
std::int64_t k_mle_uniform(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    out[0] = sorted.front();
    out[1] = sorted.back() - sorted.front();
    return 2;
}

// Zeros are skipped because their logarithm is minus infinity. A negative value makes the sum NaN,
// and a window without nonzero values gives 0.
std::int64_t k_sum_log_values(Column& s, double* out) {
    auto& logs = s.work;
    logs.clear();
    for (double x : s.values) {
        if (x != 0) logs.push_back(std::log(x));
    }
    return one(logs.empty() ? 0.0 : psum(logs), out);
}

// Most frequent step size between neighbours. Sorting places equal steps side by side, so one pass
// over the runs finds it; steps are matched exactly, without a tolerance.
std::int64_t k_mode_abs_change(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n == 1) return one(kNaN, out);
    auto& d = s.work;
    d.resize(static_cast<std::size_t>(n - 1));
    for (std::int64_t i = 1; i < n; ++i) d[i - 1] = std::abs(s.values[i] - s.values[i - 1]);
    std::sort(d.begin(), d.end());
    double mode = d.front();
    std::size_t best = 0;
    for (std::size_t i = 0; i < d.size();) {
        std::size_t j = i;
        while (j < d.size() && d[j] == d[i]) ++j;
        // The strict comparison lets the smaller step win a tie: 1, 2, 3, 5, 7 has steps 1, 1, 2,
        // 2 and gives 1.
        if (j - i > best) {
            best = j - i;
            mode = d[i];
        }
        i = j;
    }
    return one(mode, out);
}

// Averages logarithms, so a long product cannot overflow: 2 and 8 give 4. A zero brings the result
// to 0 through a logarithm of minus infinity, provided no other value is negative or infinite.
std::int64_t k_geometric_mean(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    auto& logs = s.work;
    logs.clear();
    for (double x : s.values) logs.push_back(std::log(x));
    return one(std::exp(mean_of(logs)), out);
}

// Value transforms: one value per value present, NaN for none.

template <class Map>
std::int64_t transform(Column& s, double* out, Map map) {
    // out must have room for m() values. The results keep the order of the window.
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    for (std::int64_t i = 0; i < n; ++i) out[i] = map(s.values[i]);
    return n;
}

// An empty window gives 0 here, unlike the NaN of the other transforms. A plain running sum is
// used since each partial sum is itself an output.
std::int64_t k_cumsum(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(0.0, out);
    double running = 0.0;
    for (std::int64_t i = 0; i < n; ++i) out[i] = running += s.values[i];
    return n;
}

// Replaces each value by the number, 0 to 49, of the nearest of 50 quantiles of the window. They
// sit at levels 0, 0.02, ..., 0.98, so the maximum is not itself a level.
std::int64_t k_quantize(Column& s, double* out) {
    constexpr int codes = 50;
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& sorted = s.sorted();
    double edges[codes];
    for (int k = 0; k < codes; ++k) {
        const double level = static_cast<double>(k) / codes;
        // The level is scaled to percent and back. This can change its last bit, so shortening the
        // expression could shift an edge slightly.
        edges[k] = quantile_sorted(sorted, level * 100.0 / 100.0);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = s.values[i];
        int best = 0;
        double best_distance = std::abs(edges[0] - x);
        // Subtracting equal infinities gives NaN, with which no later distance would compare as
        // smaller; the code is set to 0 directly.
        if (std::isnan(best_distance)) {
            out[i] = 0;
            continue;
        }
        for (int k = 1; k < codes; ++k) {
            const double d = std::abs(edges[k] - x);
            // Strict, so among equally near edges the lowest code wins. A constant window
            // therefore maps to 0 throughout.
            if (d < best_distance) {
                best_distance = d;
                best = k;
            }
        }
        out[i] = best;
    }
    return n;
}

// The power transform with exponent 1, which comes to x - 1 apart from rounding: 5 gives about 4.
// Values below kLeps are raised to it first, so zero and negative input gives about -1.
std::int64_t k_box_cox(Column& s, double* out) {
    return transform(s, out, [](double x) { return (std::exp(std::log(kLeps > x ? kLeps : x) * 1) - 1) / 1; });
}

// Yields one value fewer than the window holds. A single value returns a count of 0 with nothing
// written, while an empty window writes one NaN.
std::int64_t k_differencing(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    for (std::int64_t i = 1; i < n; ++i) out[i - 1] = s.values[i] - s.values[i - 1];
    return n - 1;
}

std::int64_t k_relative_differencing(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    // Magnitudes up to kLeps, zero included, become +kLeps, so the division below has a nonzero
    // divisor.
    auto guarded = [](double x) { return std::abs(x) > kLeps ? x : kLeps; };
    // The first value has no predecessor; writing 0 for it keeps the output as long as the window.
    out[0] = 0.0;
    for (std::int64_t i = 1; i < n; ++i) {
        const double previous = guarded(s.values[i - 1]);
        const double rate = (guarded(s.values[i]) - previous) / previous;
        // A step from 2 to 3 gives 0.5, while one from 0 to 5 gives about 5e20 and is cut to 1e8.
        // NaN bypasses std::clamp, which relies on ordered values.
        out[i] = std::isnan(rate) ? rate : std::clamp(rate, -1.0e8, 1.0e8);
    }
    return n;
}

// Finite for values strictly between 0 and 1: 0.8 gives log(4), about 1.386. 0 and 1 give minus
// and plus infinity, and values outside give NaN.
std::int64_t k_logit(Column& s, double* out) {
    return transform(s, out, [](double x) { return std::log(x / (1 - x)); });
}

std::int64_t k_anscombe(Column& s, double* out) {
    return transform(s, out, [](double x) { return 2 * std::sqrt(x + 3.0 / 8.0); });
}

// atanh is infinite at -1 and 1 and NaN beyond them, so input is first pulled just inside. The
// largest possible result is about 9.56.
std::int64_t k_fisher(Column& s, double* out) {
    constexpr double eps = 1e-8;
    return transform(s, out, [](double x) { return std::atanh(std::clamp(x, eps - 1, 1 - eps)); });
}

std::int64_t k_z_score(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    // Tested on the values themselves: the mean of equal values may be off by a rounding error,
    // leaving a tiny nonzero deviation that would turn noise into scores.
    const bool constant =
        std::all_of(s.values.begin(), s.values.end(), [&](double x) { return x == s.values.front(); });
    const double mean = s.mean();
    const double sd = s.std();
    for (std::int64_t i = 0; i < n; ++i) out[i] = constant ? kNaN : (s.values[i] - mean) / sd;
    return n;
}

}  // namespace

// Maps a function to its kernel and returns nullptr for those not handled here, as
// statistics_kernel does, so callers must test the pointer before calling it.
Kernel shape_kernel(BatchFunction f) {
    using F = BatchFunction;
    switch (f) {
        case F::AutocorrelationLength: return &k_autocor_length;
        case F::Amplitude: return &k_amplitude;
        case F::PercentAmplitude: return &k_percent_amplitude;
        // The arguments bound the middle share named by the case: 40 to 60 percent spans 20, and
        // 32.5 to 67.5 spans 35.
        case F::FluxPercentileRatioMid20: return &k_flux_ratio<400, 600>;
        case F::FluxPercentileRatioMid35: return &k_flux_ratio<325, 675>;
        case F::FluxPercentileRatioMid50: return &k_flux_ratio<250, 750>;
        case F::FluxPercentileRatioMid65: return &k_flux_ratio<175, 825>;
        case F::FluxPercentileRatioMid80: return &k_flux_ratio<100, 900>;
        case F::PercentDifferenceFluxPercentile: return &k_percent_difference_flux;
        case F::MedianBufferRangePercentage: return &k_median_buffer_range;
        case F::MedianAbsDeviation: return &k_median_abs_dev;
        case F::PairSlopeTrend: return &k_pair_slope_trend;
        case F::RateOfCumulativeSum: return &k_rate_of_cumulative_sum;
        case F::MeanVariance: return &k_mean_variance;
        case F::SmallKurtosis: return &k_small_kurtosis;
        case F::AndersonDarling: return &k_anderson_darling;
        case F::GSkew: return &k_g_skew;
        case F::OutlierSegmentCount: return &k_outlier_segment_count;
        case F::Lumpiness: return &k_tiles<2>;
        case F::Stability: return &k_tiles<1>;
        case F::FlatSpots: return &k_flat_spots;
        case F::HighLowMu: return &k_high_low_mu;
        case F::MedianCrossingPoints: return &k_crossings<true>;
        case F::MeanCrossingPoints: return &k_crossings<false>;
        case F::Burstiness: return &k_burstiness;
        case F::ImprovedBurstiness: return &k_improved_burstiness;
        case F::PearsonSkewness: return &k_pearson_skewness;
        case F::BowleySkewness: return &k_bowley_skewness;
        case F::HistogramMode: return &k_histogram_mode;
        case F::Moments: return &k_moments;
        case F::MeanOutlierTest: return &k_outlier_test<false>;
        case F::StdOutlierTest: return &k_outlier_test<true>;
        case F::PiecewiseAggregateMean: return &k_piecewise<false>;
        case F::PiecewiseAggregateMedian: return &k_piecewise<true>;
        case F::PLeft: return &k_p_left;
        case F::ProportionValuesPositive: return &k_proportion_positive;
        case F::ProportionValuesZero: return &k_proportion_zero;
        case F::MeanAbsDeviation: return &k_mean_abs_dev;
        case F::TrimmedMean: return &k_trimmed_mean;
        case F::ProportionWithinStdMean: return &k_within_std_mean;
        case F::ProportionWithinStdMedian: return &k_within_std_median;
        case F::CoefficientVariation: return &k_coefficient_variation;
        case F::MleGaussian: return &k_mle_gaussian;
        case F::MleUniform: return &k_mle_uniform;
        case F::SumLogValues: return &k_sum_log_values;
        case F::ModeAbsChange: return &k_mode_abs_change;
        case F::GeometricMean: return &k_geometric_mean;
        case F::CumulativeSum: return &k_cumsum;
        case F::Quantize: return &k_quantize;
        case F::BoxCox: return &k_box_cox;
        case F::Differencing: return &k_differencing;
        case F::RelativeDifferencing: return &k_relative_differencing;
        case F::Logit: return &k_logit;
        case F::Anscombe: return &k_anscombe;
        case F::Fisher: return &k_fisher;
        case F::ZScore: return &k_z_score;
        default: return nullptr;
    }
}

}  // namespace divevi::features::batch
