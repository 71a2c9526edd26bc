#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <unsupported/Eigen/FFT>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

namespace {

std::vector<double> detrended(const std::vector<double>& y) {
    const std::size_t n = y.size();
    const double tm = double(n - 1) / 2.0;
    const double ym = std::accumulate(y.begin(), y.end(), 0.0) / double(n);
    double sxy = 0, sxx = 0;
    for (std::size_t t = 0; t < n; ++t) {
        sxy += (double(t) - tm) * (y[t] - ym);
        sxx += (double(t) - tm) * (double(t) - tm);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0.0;
    std::vector<double> r(n);
    for (std::size_t t = 0; t < n; ++t) r[t] = y[t] - ym - slope * (double(t) - tm);
    return r;
}

// Periodogram powers of x at the frequencies of Lanes periods at once. Each period's phase
// turns by a fixed rotation per step, re-anchored every 1024 steps; the rotations of the
// periods run side by side, which hides the latency of each one's recurrence (every period
// gets the very operations it would get alone).
template <std::size_t kLanes>
void powers_at(const std::vector<double>& x, const double* periods, double* out) {
    double w[kLanes], c[kLanes], s[kLanes], re[kLanes], im[kLanes], cr[kLanes], ci[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
        w[k] = 2.0 * M_PI / periods[k];
        c[k] = std::cos(w[k]);
        s[k] = std::sin(w[k]);
        re[k] = im[k] = ci[k] = 0.0;
        cr[k] = 1.0;
    }
    for (std::size_t t = 0; t < x.size(); ++t) {
        if ((t & 1023) == 0) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                cr[k] = std::cos(w[k] * double(t));
                ci[k] = std::sin(w[k] * double(t));
            }
        }
        const double v = x[t];
        for (std::size_t k = 0; k < kLanes; ++k) {
            re[k] += v * cr[k];
            im[k] -= v * ci[k];
            const double nr = cr[k] * c[k] - ci[k] * s[k];
            ci[k] = ci[k] * c[k] + cr[k] * s[k];
            cr[k] = nr;
        }
    }
    for (std::size_t k = 0; k < kLanes; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

// Periodogram power of x at each of the whole periods (in their order).
std::vector<double> powers_at(const std::vector<double>& x, const std::vector<std::int64_t>& periods) {
    std::vector<double> out(periods.size());
    constexpr std::size_t kWide = 8, kNarrow = 4;
    for (std::size_t i = 0; i < periods.size();) {
        const std::size_t group = periods.size() - i >= kWide ? kWide : kNarrow;
        double lanes[kWide], powers[kWide];
        // A last group of fewer periods repeats its last one in the spare lanes.
        for (std::size_t k = 0; k < group; ++k) lanes[k] = double(periods[std::min(i + k, periods.size() - 1)]);
        if (group == kWide) powers_at<kWide>(x, lanes, powers);
        else powers_at<kNarrow>(x, lanes, powers);
        for (std::size_t k = 0; k < group && i + k < periods.size(); ++k) out[i + k] = powers[k];
        i += group;
    }
    return out;
}

// Autocorrelation at `lag`, each lag's products averaged over their own count.
double acf(const std::vector<double>& x, std::int64_t lag) {
    const std::size_t n = x.size(), l = std::size_t(lag);
    if (l >= n) return 0.0;
    double num = 0, den = 0;
    for (std::size_t t = 0; t < n; ++t) den += x[t] * x[t];
    for (std::size_t t = l; t < n; ++t) num += x[t] * x[t - l];
    return den > 0 ? (num / double(n - l)) / (den / double(n)) : 0.0;
}

// A season repeats: the autocorrelation at its period is positive and clearly
// higher than at half the period (which rules out the slow drift of red noise).
bool repeats(const std::vector<double>& x, std::int64_t period) {
    const double at = acf(x, period);
    return at > 0.0 && at - acf(x, std::max<std::int64_t>(1, period / 2)) >= 0.1;
}

void remove_profile(std::vector<double>& x, std::int64_t m) {
    std::vector<double> sum(std::size_t(m), 0.0), cnt(std::size_t(m), 0.0);
    for (std::size_t t = 0; t < x.size(); ++t) {
        sum[t % std::size_t(m)] += x[t];
        cnt[t % std::size_t(m)] += 1;
    }
    for (std::size_t t = 0; t < x.size(); ++t) x[t] -= sum[t % std::size_t(m)] / cnt[t % std::size_t(m)];
}

}  // namespace

std::vector<std::int64_t> SeasonSelector::multi_season_length(std::int64_t num_seasons,
                                                              const std::vector<double>& y) const {
    std::vector<std::int64_t> out;
    const std::size_t n = y.size();
    if (num_seasons <= 0 || n < 8) return out;
    for (double v : y)
        if (!std::isfinite(v)) throw std::invalid_argument("season selection needs finite values");
    const auto x = detrended(y);

    // Periodogram over the zero-padded series.
    std::size_t nfft = 1;
    while (nfft < 2 * n) nfft <<= 1;
    // Hann taper against the leakage of strong peaks, then zero padding. For series of up to
    // kKeptLength values the taper of the last length seen and the transform's plans (twiddle
    // factors) are kept per thread (series of one length recur); longer ones keep nothing.
    struct Kept {
        std::vector<double> taper;
        Eigen::FFT<double> fft;
    };
    constexpr std::size_t kKeptLength = std::size_t{1} << 15;
    thread_local Kept kept;
    Kept own;
    auto& [taper, fft] = n <= kKeptLength ? kept : own;
    if (taper.size() != n) {
        taper.resize(n);
        for (std::size_t t = 0; t < n; ++t) taper[t] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(t) / double(n - 1));
    }
    std::vector<double> padded(nfft, 0.0);
    for (std::size_t t = 0; t < n; ++t) padded[t] = x[t] * taper[t];
    std::vector<std::complex<double>> spectrum;
    fft.fwd(spectrum, padded);
    std::vector<double> power(nfft / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);
    // Noise level from the median (robust to the peaks); a peak must stand out as a
    // maximum of that many exponential ordinates rarely would.
    std::vector<double> sorted(power.begin() + 1, power.end());
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double noise = sorted[sorted.size() / 2] / std::log(2.0);
    const double strongest = *std::max_element(power.begin() + 1, power.end());
    const double threshold = std::max(noise * (std::log(double(n) / 2.0) + 3.0), 0.01 * strongest);

    // Local maxima with periods between 2 and n / 2; the strongest kMaxPeaks of them are examined.
    constexpr std::size_t kMaxPeaks = 16;
    struct Peak {
        double power;
        std::int64_t period;
        double raw_period;
        std::size_t bin;
    };
    std::vector<Peak> peaks;
    for (std::size_t k = 1; k + 1 < power.size(); ++k) {
        if (power[k] < power[k - 1] || power[k] < power[k + 1] || power[k] < threshold) continue;
        const double period = double(nfft) / double(k);
        if (period < 2.0 || period > double(n) / 2.0) continue;
        peaks.push_back({power[k], 0, period, k});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.power > b.power; });
    if (peaks.size() > kMaxPeaks) peaks.resize(kMaxPeaks);
    // The whole period within half a bin of a peak whose own frequency carries the most power: a
    // coarse pass over at most 32 periods, then the periods around its best. Worked out for a peak
    // only when the selection reaches it (it stops at the seasons asked for).
    const auto whole_period = [&](const Peak& p) {
        const double k = double(p.bin);
        const auto lo = std::max<std::int64_t>(2, std::int64_t(std::floor(double(nfft) / (k + 0.5))));
        const auto hi = std::min<std::int64_t>(std::int64_t(n / 2), std::int64_t(std::ceil(double(nfft) / (k - 0.5))));
        const std::int64_t stride = std::max<std::int64_t>(1, (hi - lo) / 32);
        std::int64_t lag = std::int64_t(std::llround(p.raw_period));
        double best = -1.0;
        auto scan = [&](std::int64_t from, std::int64_t to, std::int64_t by) {
            std::vector<std::int64_t> periods;
            for (auto l = std::max(from, lo); l <= std::min(to, hi); l += by) periods.push_back(l);
            if (periods.empty()) return;
            const auto powers = powers_at(x, periods);
            for (std::size_t i = 0; i < periods.size(); ++i) {
                if (powers[i] > best) {
                    best = powers[i];
                    lag = periods[i];
                }
            }
        };
        scan(lo, hi, stride);
        if (stride > 1) scan(lag - stride, lag + stride, 1);
        return lag;
    };

    const double tol = std::max(0.02, delta_ / 100.0);
    std::vector<double> raw, rest(x);
    for (auto p : peaks) {
        p.period = whole_period(p);
        if (p.period < 2) continue;
        // A period within 2 % of a whole multiple of an accepted season is that multiple.
        for (auto s : out) {
            const auto mult = std::llround(double(p.period) / double(s));
            if (mult >= 2 && std::abs(double(p.period - mult * s)) <= std::max(1.0, 0.02 * double(p.period)))
                p.period = mult * s;
        }
        if (std::find(out.begin(), out.end(), p.period) != out.end()) continue;
        bool harmonic = false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto s = out[i];
            // Side lobes of a stronger peak lie close to its period.
            if (std::abs(double(p.period - s)) <= 0.15 * double(s)) {
                harmonic = true;
                break;
            }
            // A shorter peak at a whole fraction of a stronger season is its harmonic.
            const double ratio = raw[i] / p.raw_period;
            const double near = std::round(ratio);
            if (ratio > 1.5 && std::abs(ratio - near) <= tol * near) harmonic = true;
            if (harmonic) break;
        }
        // What the accepted seasons leave must repeat at this period: a longer season
        // must add a pattern of its own to the shorter ones it contains.
        if (harmonic || !repeats(rest, p.period)) continue;
        remove_profile(rest, p.period);
        out.push_back(p.period);
        raw.push_back(p.raw_period);
        if (std::int64_t(out.size()) >= num_seasons) break;
    }
    return out;
}

std::int64_t SeasonSelector::season_length(const std::vector<double>& y) const {
    const auto seasons = multi_season_length(1, y);
    return seasons.empty() ? -1 : seasons.front();
}

}  // namespace divevi::forecast
