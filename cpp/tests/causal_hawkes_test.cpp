/*
 * Tests the Hawkes fit through properties that must hold for any data, not through stored results.
 * The closed-form argmax is put back into its own stationary equation. The fit then runs on random
 * events for both decay kinds and three priors, checking that the objective does not fall and that
 * each event's cause probabilities add up to one. The last test changes one argument at a time and
 * ends with a valid call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/causal/hawkes.hpp"

using namespace divevi::causal;

namespace {

// Events of D types at random times (no triggering).
void random_events(std::int64_t n, std::int64_t D, std::vector<double>& t, std::vector<std::int64_t>& d) {
    std::mt19937_64 rng(7);
    std::exponential_distribution<double> gap(1.0);
    std::uniform_int_distribution<std::int64_t> type(0, D - 1);
    t.assign(static_cast<std::size_t>(n), 0.0);
    d.assign(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < n; ++i) {
        // Times are running sums of non-negative gaps from 0, which gives the sorted order
        // fit_hawkes demands.
        t[i] = i == 0 ? 0.0 : t[i - 1] + gap(rng);
        d[i] = type(rng);
    }
}

}  // namespace

TEST(CausalHawkes, ArgmaxSolvesTheStationaryEquation) {
    // c / x - l - nu x = 0 at the maximiser.
    for (const auto& [c, l, nu] : std::vector<std::tuple<double, double, double>>{
             {3.0, 2.0, 0.5}, {1e-8, 5.0, 1e-3}, {10.0, 0.0, 2.0}, {4.0, 2.0, 0.0}}) {
        const double x = log_linear_quadratic_argmax(c, l, nu);
        // The tolerance grows with c / x, the size of the terms that cancel. For c = 4, l = 2, nu
        // = 0 the root is x = 2.
        EXPECT_NEAR(c / x - l - nu * x, 0.0, 1e-9 * (1.0 + c / x));
    }
    EXPECT_EQ(log_linear_quadratic_argmax(0.0, 1.0, 1.0), 0.0);
    // With l and nu both zero nothing holds back c log x, so the maximiser is infinite.
    EXPECT_TRUE(std::isinf(log_linear_quadratic_argmax(1.0, 0.0, 0.0)));
}

TEST(CausalHawkes, ObjectiveNeverDecreasesAndProbabilitiesSumToOne) {
    std::vector<double> t;
    std::vector<std::int64_t> d;
    random_events(500, 3, t, d);
    for (bool power : {true, false}) {
        for (auto prior : {HawkesPrior::gauss, HawkesPrior::gamma, HawkesPrior::gauss_gamma}) {
            HawkesSettings s;
            s.history = 20;
            s.power_decay = power;
            s.prior = prior;
            // Zero tolerance keeps the fit from stopping early, so the objective has exactly 30
            // entries.
            s.tolerance = 0.0;
            s.max_iterations = 30;
            s.tau = std::log(3.0);
            const auto fit = fit_hawkes(t.data(), d.data(), 500, 3, s);
            ASSERT_EQ(fit.objective.size(), 30u);
            for (std::size_t k = 1; k < fit.objective.size(); ++k)
                EXPECT_GE(fit.objective[k], fit.objective[k - 1] - 1e-9 * std::fabs(fit.objective[k - 1]));
            EXPECT_TRUE(std::isnan(fit.q_self[0]));
            for (std::int64_t n = 1; n < 500; ++n) {
                double total = fit.q_self[n];
                for (std::int64_t i = 0; i < 20; ++i) {
                    const double q = fit.q_history[n * 20 + i];
                    // Row n holds 20 slots, but event n has only n predecessors: event 3 can use
                    // slots 0 to 2 and the rest must be exactly zero.
                    if (i >= n) {
                        EXPECT_EQ(q, 0.0);
                    }
                    total += q;
                }
                EXPECT_NEAR(total, 1.0, 1e-12);
            }
            for (double a : fit.A_epsilon) EXPECT_GE(a, s.epsilon);
        }
    }
}

TEST(CausalHawkes, RejectsInvalidArguments) {
    std::vector<double> t{0.0, 1.0, 0.5};
    std::vector<std::int64_t> d{0, 1, 0};
    HawkesSettings s;
    EXPECT_THROW(fit_hawkes(t.data(), d.data(), 3, 2, s), std::invalid_argument);  // not sorted
    t = {0.0, 1.0, 2.0};
    EXPECT_THROW(fit_hawkes(t.data(), d.data(), 3, 1, s), std::invalid_argument);  // type out of range
    s.history = 3;
    EXPECT_THROW(fit_hawkes(t.data(), d.data(), 3, 2, s), std::invalid_argument);  // Nh > N
    // History returns to a valid 2 so that eta alone causes the next refusal.
    s.history = 2;
    s.eta = 1.0;
    EXPECT_THROW(fit_hawkes(t.data(), d.data(), 3, 2, s), std::invalid_argument);
    s.eta = 2.0;
    EXPECT_NO_THROW(fit_hawkes(t.data(), d.data(), 3, 2, s));
    t = {1.0, 1.0, 1.0};
    EXPECT_THROW(fit_hawkes(t.data(), d.data(), 3, 2, s), std::invalid_argument);  // no time span
}
