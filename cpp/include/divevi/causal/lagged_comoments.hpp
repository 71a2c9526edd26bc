// Co-moments of the lagged copies of one series, shared by the lagged partial-correlation tests
// run on it.
//
// At lag tau, the copy (v, s) of variable v, s = 0 ... tau, is v at t - s over t = tau ... T - 1.
// The lagged test of x against y given z (see parcorr.hpp) reads the co-moments (sums of products
// of centred values) of the copies (x, tau), (y, 0), (y, 1 ... tau) and (c, 1 ... tau) for c in z.
// Each co-moment is summed from the series when a test first needs it and kept for the later tests
// at the same lag, so a battery of tests on one series costs one pass per pair of copies it
// touches instead of one pass over its whole design per test. Every co-moment is summed the same
// way whichever test asks for it first: a test's result does not depend on the tests before it.
#pragma once

#include "divevi/causal/parcorr.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace divevi::causal {

class LaggedComoments {
public:
    // Copies the T x N row-major series (rows are time points).
    LaggedComoments(const double* data, std::int64_t T, std::int64_t N);

    std::int64_t rows() const { return T_; }
    std::int64_t cols() const { return N_; }

    // Whether `data` (T x N, row-major) has this object's shape and the very values it copied.
    bool holds(const double* data, std::int64_t T, std::int64_t N) const;

    // The lagged test of x at t - tau against y at t given y at t - 1 ... t - tau and every
    // variable of z at t - 1 ... t - tau, over t = tau ... T - 1. Safe to call from several
    // threads at once. Throws std::out_of_range for a variable outside the series and
    // std::invalid_argument for tau < 1 or fewer than 3 + tau * (1 + z.size()) rows after the lag.
    PartialCorrelation test(std::int64_t x, std::int64_t y, const std::vector<std::int64_t>& z, std::int64_t tau);

    // Largest number of co-moments kept per lag (copies squared); above it each test sums its own.
    static constexpr std::int64_t kMaxKept = std::int64_t{1} << 22;
    // Largest number of lags kept at once; a further lag starts the tables afresh.
    static constexpr std::size_t kMaxLags = 4;

private:
    struct Lag {
        std::int64_t copies = 0;          // N * (tau + 1); copy (v, s) has index v * (tau + 1) + s
        std::vector<double> means;        // per copy
        std::vector<double> comoments;    // copies x copies, lower triangle used; empty if not kept
        std::vector<std::uint8_t> known;  // per kept entry: summed yet
    };

    Lag& lag(std::int64_t tau);
    double comoment(std::int64_t tau, const Lag& l, std::int64_t a, std::int64_t b) const;

    std::int64_t T_, N_;
    std::vector<double> series_;  // column-major: variable v's values at series_[v * T_ ...]
    std::map<std::int64_t, Lag> lags_;
    std::mutex mutex_;
};

}  // namespace divevi::causal
