/*
 * Fits a Hawkes process over several event types: a base rate and a decay rate for each type, and
 * a matrix of influences between types whose weak entries are held at a small floor. After
 * checking the input and tabulating the lags to preceding events, it alternates two steps until
 * the objective settles. The first shares each event out between the base rate and its recent
 * history; the second updates the parameters in closed form from the summed shares. Blocks of
 * events run in parallel, and their sums are complete before any parameter changes.
 */
#include "divevi/causal/hawkes.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace divevi::causal {

// Finds the x that maximises c ln x - l x - nu/2 x^2. With c = 2, l = 1 and nu = 1 the result is 4
// / (1 + 3) = 1. If c is not positive, the logarithm no longer pulls x away from zero and the
// result is 0.
double log_linear_quadratic_argmax(double c, double l, double nu) {
    if (c <= 0.0) return 0.0;
    // Root of nu x^2 + l x - c = 0 in the form that keeps precision when nu is small.
    const double denominator = l + std::sqrt(l * l + 4.0 * nu * c);
    // With l = 0 and nu = 0 nothing holds x back, and c ln x grows without bound.
    if (denominator <= 0.0) return std::numeric_limits<double>::infinity();
    return 2.0 * c / denominator;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require(bool ok, const std::string& message) {
    if (!ok) throw std::invalid_argument("hawkes: " + message);
}

bool has_gauss(HawkesPrior p) { return p != HawkesPrior::gamma; }
bool has_gamma(HawkesPrior p) { return p != HawkesPrior::gauss; }

// Closed-form update of a rate x under the prior: maximises c ln x - l x plus the log-prior.
double prior_update(double c, double l, double nu, double a, double b, HawkesPrior prior, double old) {
    if (has_gamma(prior)) {
        // The logarithm of a Gamma prior has the same two terms as the objective, so it only
        // shifts c and l and the closed form still applies.
        c += a - 1.0;
        l += b;
    }
    const double x = log_linear_quadratic_argmax(c, l, has_gauss(prior) ? nu : 0.0);
    // An update without a finite maximum leaves the parameter as it was.
    return std::isfinite(x) ? x : old;
}

// Constants that do not depend on x are left out, so the result is a log density only up to an
// offset.
double log_prior(double x, double nu, double a, double b, HawkesPrior prior) {
    double v = 0.0;
    if (has_gamma(prior)) v += (a - 1.0) * std::log(x) - b * x;
    if (has_gauss(prior)) v -= 0.5 * nu * x * x;
    return v;
}

// Integer exponents of the power decay are taken by multiplication.
struct PowerDecay {
    double eta;
    int int_eta;
    explicit PowerDecay(double e) : eta(e), int_eta(0) {
        // int_eta stays 0 for a fractional exponent or one outside 1 to 16, which sends
        // inverse_power to std::pow.
        if (e == std::floor(e) && e >= 1.0 && e <= 16.0) int_eta = static_cast<int>(e);
    }
    double inverse_power(double base) const {
        if (int_eta == 0) return std::pow(base, -eta);
        double p = base;
        for (int k = 1; k < int_eta; ++k) p *= base;
        return 1.0 / p;
    }
};

// Partial sums of one block of events.
struct Partial {
    double log_likelihood = 0.0;
    // The first three hold one entry per event type; q_a is D x D, with the row for the later
    // event's type and the column for the type that preceded it.
    std::vector<double> q_mu, s0, s1, q_a;
    void reset(std::int64_t d) {
        log_likelihood = 0.0;
        q_mu.assign(static_cast<std::size_t>(d), 0.0);
        s0.assign(static_cast<std::size_t>(d), 0.0);
        s1.assign(static_cast<std::size_t>(d), 0.0);
        q_a.assign(static_cast<std::size_t>(d * d), 0.0);
    }
};

}  // namespace

HawkesFit fit_hawkes(const double* times, const std::int64_t* types, std::int64_t events, std::int64_t type_count,
                     const HawkesSettings& s) {
    require(events >= 2, "at least two events are needed");
    require(type_count >= 1, "at least one event type is needed");
    // The first event only starts the clock and serves as history, so N events are left to be
    // scored.
    const std::int64_t N = events - 1;
    const std::int64_t D = type_count;
    const std::int64_t Nh = s.history;
    require(Nh >= 0 && Nh <= N, "the history length must lie in [0, N]");
    require(s.max_iterations >= 1, "at least one iteration is needed");
    require(s.epsilon > 0.0 && std::isfinite(s.epsilon), "epsilon must be positive");
    require(s.tau >= 0.0 && std::isfinite(s.tau), "tau must be non-negative");
    require(s.nu_A >= 0.0 && s.nu_mu >= 0.0 && s.nu_beta >= 0.0, "regularisation strengths must be non-negative");
    require(!s.power_decay || s.eta > 1.0, "the power decay needs eta > 1");
    if (has_gamma(s.prior)) {
        require(s.a_mu > 1.0 && s.a_beta > 1.0, "Gamma shapes must exceed 1");
        require(s.b_mu > 0.0 && s.b_beta > 0.0, "Gamma rates must be positive");
    }
    std::int64_t cells = 0, table = 0;
    require(!__builtin_mul_overflow(D, D, &cells) && !__builtin_mul_overflow(events, Nh, &table),
            "problem too large");
    // The types are used as indexes without further checks below, and ordered times keep each lag
    // from being negative.
    for (std::int64_t n = 0; n < events; ++n) {
        require(std::isfinite(times[n]), "timestamps must be finite");
        require(types[n] >= 0 && types[n] < D, "event type index out of range");
        if (n > 0) require(times[n] >= times[n - 1], "timestamps must be non-decreasing");
    }
    const double T = times[N] - times[0];
    require(T > 0.0, "the events must span a positive time");

    // History tables: lag and cause type of the i-th preceding event, most recent first.
    std::vector<double> lag(static_cast<std::size_t>(table), 0.0);
    std::vector<std::int32_t> cause(static_cast<std::size_t>(table), 0);
    std::vector<double> H(static_cast<std::size_t>(D), 0.0), count(static_cast<std::size_t>(D), 0.0);
    tbb::parallel_for(std::int64_t{1}, events, [&](std::int64_t n) {
        const std::int64_t h = std::min(n, Nh);
        for (std::int64_t i = 0; i < h; ++i) {
            // Row n starts at n * Nh: with Nh = 3, event 5 stores events 4, 3 and 2. Early events
            // have fewer predecessors, and readers stop at the same h so that the unused zeros are
            // never taken for lags.
            lag[static_cast<std::size_t>(n * Nh + i)] = times[n] - times[n - 1 - i];
            cause[static_cast<std::size_t>(n * Nh + i)] = static_cast<std::int32_t>(types[n - 1 - i]);
        }
    });
    // H counts how often each type can act as a cause; the last event has none after it and is
    // left out.
    if (Nh > 0)
        for (std::int64_t n = 0; n < N; ++n) H[static_cast<std::size_t>(types[n])] += 1.0;
    for (std::int64_t n = 1; n < events; ++n) count[static_cast<std::size_t>(types[n])] += 1.0;

    HawkesFit fit;
    fit.types = D;
    fit.history = Nh;
    fit.mu.resize(static_cast<std::size_t>(D));
    fit.beta.assign(static_cast<std::size_t>(D), static_cast<double>(N) / T);
    // Half the observed rate is the start, and counting at least one event keeps it positive for a
    // type that has none.
    for (std::int64_t d = 0; d < D; ++d) fit.mu[static_cast<std::size_t>(d)] = 0.5 * std::max(count[d], 1.0) / T;
    // The start lies above the floor for each entry, at no less than twice epsilon.
    fit.A_epsilon.assign(static_cast<std::size_t>(cells), std::max(0.5 / static_cast<double>(D), 2.0 * s.epsilon));
    fit.q_self.assign(static_cast<std::size_t>(events), 0.0);
    fit.q_history.assign(static_cast<std::size_t>(table), 0.0);
    // The first event is never shared out, so its places are marked NaN.
    fit.q_self[0] = kNaN;
    for (std::int64_t i = 0; i < Nh; ++i) fit.q_history[static_cast<std::size_t>(i)] = kNaN;

    // Blocks of events whose partial sums are added in a fixed order: the result does not depend
    // on the number of threads. Their count is bounded so that the partial D x D sums stay small.
    const std::int64_t per_block_cells = cells + 3 * D + 1;
    std::int64_t blocks = std::min<std::int64_t>(64, (N + 1023) / 1024);
    // The block count depends on N and D but not on the threads. With D = 1000 a block needs
    // 1003001 cells, so 4194304 / 1003001 allows at most 4 blocks.
    blocks = std::max<std::int64_t>(1, std::min(blocks, (std::int64_t{1} << 22) / per_block_cells));
    const std::int64_t block_size = (N + blocks - 1) / blocks;
    std::vector<Partial> partial(static_cast<std::size_t>(blocks));
    const PowerDecay power(s.eta);

    // Handles events `first` to `last` - 1. It only reads the parameters, writes the shares of its
    // own events and sums into its own `acc`, which is why blocks can run at the same time.
    auto e_step = [&](Partial& acc, std::int64_t first, std::int64_t last) {
        acc.reset(D);
        const double* A = fit.A_epsilon.data();
        for (std::int64_t n = first; n < last; ++n) {
            const std::int64_t e = types[n];
            const double beta = fit.beta[static_cast<std::size_t>(e)];
            const std::int64_t h = std::min(n, Nh);
            const std::size_t row = static_cast<std::size_t>(n * Nh);
            double* q = fit.q_history.data() + row;
            double lambda = fit.mu[static_cast<std::size_t>(e)];
            for (std::int64_t i = 0; i < h; ++i) {
                const double x = lag[row + i];
                // Both decay forms integrate to 1 over all later time, so the size of an influence
                // lies in A alone and beta sets only its speed.
                const double phi = s.power_decay ? (s.eta - 1.0) * beta * power.inverse_power(1.0 + beta * x)
                                                 : beta * std::exp(-beta * x);
                q[i] = A[e * D + cause[row + i]] * phi;
                lambda += q[i];
            }
            acc.log_likelihood += std::log(lambda);
            const double inv = 1.0 / lambda;
            // Dividing by lambda makes the shares of an event add up to 1: a base rate of 0.5 with
            // history terms 1.0 and 0.5 gives lambda 2 and shares 0.25, 0.5 and 0.25.
            const double qs = fit.mu[static_cast<std::size_t>(e)] * inv;
            fit.q_self[static_cast<std::size_t>(n)] = qs;
            acc.q_mu[e] += qs;
            double s0 = 0.0, s1 = 0.0;
            for (std::int64_t i = 0; i < h; ++i) {
                q[i] *= inv;
                const double x = lag[row + i];
                s0 += q[i];
                // s1 becomes the linear coefficient in the update of beta. For the power decay,
                // eta ln(1 + beta x) is replaced by its tangent at the current beta, with slope
                // eta x / (1 + beta x); as the logarithm is concave, the tangent lies on or above
                // it, so the surrogate does not exceed the true objective.
                s1 += s.power_decay ? s.eta * q[i] * x / (1.0 + beta * x) : q[i] * x;
                acc.q_a[e * D + cause[row + i]] += q[i];
            }
            acc.s0[e] += s0;
            acc.s1[e] += s1;
        }
    };

    double previous = 0.0;
    Partial total;
    for (std::int64_t k = 0;; ++k) {
        tbb::parallel_for(std::int64_t{0}, blocks, [&](std::int64_t b) {
            const std::int64_t first = 1 + b * block_size;
            e_step(partial[static_cast<std::size_t>(b)], std::min(first, events),
                   std::min(first + block_size, events));
        });
        total.reset(D);
        for (const auto& p : partial) {
            total.log_likelihood += p.log_likelihood;
            for (std::int64_t d = 0; d < D; ++d) {
                total.q_mu[d] += p.q_mu[d];
                total.s0[d] += p.s0[d];
                total.s1[d] += p.s1[d];
            }
            for (std::int64_t c = 0; c < cells; ++c) total.q_a[c] += p.q_a[c];
        }
        // Objective of the current parameters.
        double J = total.log_likelihood;
        for (std::int64_t d = 0; d < D; ++d) {
            J -= T * fit.mu[d];
            J += log_prior(fit.mu[d], s.nu_mu, s.a_mu, s.b_mu, s.prior);
            J += log_prior(fit.beta[d], s.nu_beta, s.a_beta, s.b_beta, s.prior);
        }
        for (std::int64_t c = 0; c < cells; ++c) {
            const double a = fit.A_epsilon[c];
            // Entries are stored by row of the affected type, so c % D is the type of the cause,
            // and each of its H events adds an expected a follow-ups.
            J -= a * H[c % D] + 0.5 * s.nu_A * a * a;
            if (a > s.epsilon) J -= s.tau;
        }
        // The first pass only rates the starting values, as there is nothing to compare them with.
        // Leaving here, before the update, keeps the returned parameters, shares and last
        // objective value in step with each other.
        if (k > 0) {
            const double residual = std::fabs(J - previous) / std::max(std::fabs(previous), 1.0);
            fit.objective.push_back(J);
            fit.residual.push_back(residual);
            if (residual < s.tolerance || k >= s.max_iterations) break;
        }
        previous = J;

        // M-step on the surrogate.
        for (std::int64_t d = 0; d < D; ++d) {
            fit.mu[d] = prior_update(total.q_mu[d], T, s.nu_mu, s.a_mu, s.b_mu, s.prior, fit.mu[d]);
            // Without a prior term this is s0 / s1, which for the exponential decay is the inverse
            // of the average lag weighted by the shares.
            fit.beta[d] = prior_update(total.s0[d], total.s1[d], s.nu_beta, s.a_beta, s.b_beta, s.prior, fit.beta[d]);
        }
        for (std::int64_t c = 0; c < cells; ++c) {
            // Element-wise L0-L2 step: g(x) = Q ln x - H x - nu/2 x^2, floor epsilon (free) or an
            // active value above it (cost tau); a tie stays at the floor.
            const double Q = total.q_a[c], h = H[c % D], eps = s.epsilon;
            auto g = [&](double x) { return (Q > 0.0 ? Q * std::log(x) : 0.0) - h * x - 0.5 * s.nu_A * x * x; };
            const double x = log_linear_quadratic_argmax(Q, h, s.nu_A);
            const double best = std::isfinite(x) ? x : fit.A_epsilon[c];
            // An entry leaves the floor only if the gain exceeds tau. With Q = 10, h = 10, no
            // quadratic term and epsilon 0.01, x is 1, g(1) = -10 and g(0.01) is about -46.15, so
            // the entry is active for tau below about 36.15.
            fit.A_epsilon[c] = (best > eps && g(best) - s.tau > g(eps)) ? best : eps;
        }
    }
    return fit;
}

}  // namespace divevi::causal
