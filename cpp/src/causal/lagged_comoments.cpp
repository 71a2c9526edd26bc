/*
 * Computes lagged partial correlations between columns of one T x N series while reusing the means
 * and co-moments that different tests share. The constructor keeps a variable-by-variable copy of
 * the data; test() lists the design's columns as copy indices, fills a covariance matrix from kept
 * or freshly summed entries and hands it to partial_correlation_from_cov. The kept sums live per
 * tau in lags_, and test() holds mutex_ while it reads or extends them.
 */
#include "divevi/causal/lagged_comoments.hpp"

#include <Eigen/Dense>

#include <cstring>
#include <stdexcept>

namespace divevi::causal {

namespace {

// Sum of term(i) over i < n in a fixed order (eight running sums, then the rest), whatever the
// alignment of the memory read: the same copies give the same bits in every object.
template <class Term>
double fixed_order_sum(std::int64_t n, Term term) {
    constexpr int kLanes = 8;
    double lane[kLanes] = {};
    std::int64_t i = 0;
    // Lane k takes terms k, k + 8, k + 16 and so on; for n = 19 the lanes cover terms 0 to 15, and
    // terms 16 to 18 go to rest.
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k) lane[k] += term(i + k);
    double rest = 0.0;
    for (; i < n; ++i) rest += term(i);
    return (((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]))) + rest;
}

double centred_dot(const double* a, double ma, const double* b, double mb, std::int64_t n) {
    return fixed_order_sum(n, [=](std::int64_t i) { return (a[i] - ma) * (b[i] - mb); });
}

double mean(const double* a, std::int64_t n) {
    return fixed_order_sum(n, [=](std::int64_t i) { return a[i]; }) / static_cast<double>(n);
}

}  // namespace

LaggedComoments::LaggedComoments(const double* data, std::int64_t T, std::int64_t N) : T_(T), N_(N) {
    if (T < 0 || N < 0) throw std::invalid_argument("the series' shape must not be negative");
    series_.resize(static_cast<std::size_t>(T) * static_cast<std::size_t>(N));
    // Turns t * N + v into v * T + t, so that a lagged copy of a variable is just a pointer into
    // its contiguous run.
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t v = 0; v < N; ++v)
            series_[static_cast<std::size_t>(v * T + t)] = data[static_cast<std::size_t>(t * N + v)];
}

bool LaggedComoments::holds(const double* data, std::int64_t T, std::int64_t N) const {
    if (T != T_ || N != N_) return false;
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t v = 0; v < N; ++v) {
            const double a = data[static_cast<std::size_t>(t * N + v)];
            const double b = series_[static_cast<std::size_t>(v * T + t)];
            // Bits are compared, not values: a NaN matches the same NaN, while 0.0 and -0.0
            // differ.
            if (std::memcmp(&a, &b, sizeof(double)) != 0) return false;
        }
    return true;
}

// The caller must hold the mutex, and the reference is good only until a later call clears lags_.
LaggedComoments::Lag& LaggedComoments::lag(std::int64_t tau) {
    const auto found = lags_.find(tau);
    if (found != lags_.end()) return found->second;
    if (lags_.size() >= kMaxLags) lags_.clear();
    Lag l;
    // Copy v * (tau + 1) + s is variable v shifted back by s: with tau = 2, variable 1 owns copies
    // 3, 4 and 5.
    l.copies = N_ * (tau + 1);
    const std::int64_t rows = T_ - tau;
    l.means.resize(static_cast<std::size_t>(l.copies));
    // The copy at lag s starts at row tau - s, so every copy has T - tau rows and row r of each
    // belongs to the same present time tau + r.
    for (std::int64_t v = 0; v < N_; ++v)
        for (std::int64_t s = 0; s <= tau; ++s)
            l.means[static_cast<std::size_t>(v * (tau + 1) + s)] = mean(series_.data() + v * T_ + tau - s, rows);
    // Above kMaxKept the square is left empty, which test() takes as the sign to sum every entry
    // anew.
    if (l.copies * l.copies <= kMaxKept) {
        l.comoments.assign(static_cast<std::size_t>(l.copies * l.copies), 0.0);
        l.known.assign(l.comoments.size(), 0);
    }
    return lags_.emplace(tau, std::move(l)).first->second;
}

double LaggedComoments::comoment(std::int64_t tau, const Lag& l, std::int64_t a, std::int64_t b) const {
    // The lower index first, so that (a, b) and (b, a) are one and the same sum.
    if (a > b) std::swap(a, b);
    const std::int64_t rows = T_ - tau;
    const auto start = [&](std::int64_t copy) {
        const std::int64_t v = copy / (tau + 1), s = copy % (tau + 1);
        return series_.data() + v * T_ + tau - s;
    };
    return centred_dot(start(a), l.means[static_cast<std::size_t>(a)], start(b), l.means[static_cast<std::size_t>(b)],
                       rows);
}

PartialCorrelation LaggedComoments::test(std::int64_t x, std::int64_t y, const std::vector<std::int64_t>& z,
                                         std::int64_t tau) {
    check_lagged_test(T_, N_, x, y, z, tau);
    // The design's columns as copies: x at lag tau, y now, y's lags, then each z's lags.
    std::vector<std::int64_t> copy;
    copy.reserve(2 + static_cast<std::size_t>(tau) * (1 + z.size()));
    copy.push_back(x * (tau + 1) + tau);
    copy.push_back(y * (tau + 1));
    for (std::int64_t s = 1; s <= tau; ++s) copy.push_back(y * (tau + 1) + s);
    for (auto c : z)
        for (std::int64_t s = 1; s <= tau; ++s) copy.push_back(c * (tau + 1) + s);
    const auto k = static_cast<Eigen::Index>(copy.size());
    // At least one degree of freedom: the k columns and the mean.
    if (T_ - tau < k + 1)
        throw std::invalid_argument("the lagged test needs more rows than 2 + the conditioning columns (T - tau_max)");
    Matrix cov(k, k);
    {
        // The lock spans the whole fill, because another test could clear lags_ while l is in use.
        // The factorisation needs only the local cov and runs outside it.
        const std::lock_guard<std::mutex> guard(mutex_);
        Lag& l = lag(tau);
        const bool kept = !l.comoments.empty();
        for (Eigen::Index i = 0; i < k; ++i) {
            for (Eigen::Index j = 0; j <= i; ++j) {
                const std::int64_t a = std::max(copy[static_cast<std::size_t>(i)], copy[static_cast<std::size_t>(j)]);
                const std::int64_t b = std::min(copy[static_cast<std::size_t>(i)], copy[static_cast<std::size_t>(j)]);
                double value;
                if (kept) {
                    const auto at = static_cast<std::size_t>(a * l.copies + b);
                    if (!l.known[at]) {
                        l.comoments[at] = comoment(tau, l, a, b);
                        l.known[at] = 1;
                    }
                    value = l.comoments[at];
                } else {
                    value = comoment(tau, l, a, b);
                }
                cov(i, j) = cov(j, i) = value;
            }
        }
    }
    return partial_correlation_from_cov(cov, T_ - tau);
}

}  // namespace divevi::causal
