// L0-sparse multivariate Hawkes process fitted by majorisation-minimisation (MM).
//
// Events n = 0 ... N with times t_n (non-decreasing) and types d_n in [0, D). Event 0 opens the
// sequence and only acts as a cause. The intensity at event n >= 1 of type e = d_n is
//
//     lambda_n = mu_e + sum_{i < min(n, Nh)} A[e, c_i] * phi_e(t_n - t_{n-1-i}),  c_i = d_{n-1-i}
//
// with the decay of the effect type e, normalised to unit mass:
//     exponential  phi(x) = beta * exp(-beta * x)
//     power        phi(x) = (eta - 1) * beta * (1 + beta * x)^(-eta)      (eta > 1)
//
// Each kernel is taken to spend its whole mass before the end of the sequence, so the
// compensator is T * sum(mu) + sum_{e,c} A[e, c] * H_c, T = t_N - t_0 and H_c the number of
// events of type c among events 0 ... N-1. The objective that the iterations maximise is
//
//     J = sum_n ln lambda_n - compensator + log-priors of mu and beta
//         - nu_A / 2 * |A|^2 - tau * #{A[e, c] > epsilon}
//
// Priors of mu and beta: Gauss (-nu/2 x^2), Gamma ((a-1) ln x - b x) or both. Every element of A
// is either inactive, held at the floor epsilon without penalty, or active above it at the cost
// tau. One MM iteration: the E-step gives each event its triggering probabilities (self and each
// history event), then mu, beta and every element of A are maximised in closed form on the
// minorising surrogate (the power decay's log term is bounded by its tangent), A element-wise by
// comparing the floor with the best active value. J never decreases.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::causal {

enum class HawkesPrior { gauss, gamma, gauss_gamma };

struct HawkesSettings {
    std::int64_t history = 1;  // Nh
    bool power_decay = true;
    double eta = 2.0;
    HawkesPrior prior = HawkesPrior::gauss_gamma;
    std::int64_t max_iterations = 50;
    double tolerance = 1e-4;  // on the relative change of J between iterations
    double nu_mu = 0.1, nu_beta = 0.1, nu_A = 0.1;
    double epsilon = 0.01;
    double tau = 0.0;
    double a_mu = 1.001, b_mu = 0.01, a_beta = 1.01, b_beta = 0.01;
};

struct HawkesFit {
    std::int64_t types = 0;           // D
    std::int64_t history = 0;         // Nh
    std::vector<double> mu, beta;     // D each
    std::vector<double> A_epsilon;    // D x D, row-major, row = effect, column = cause
    std::vector<double> objective;    // J after each iteration
    std::vector<double> residual;     // relative change of J at each iteration
    std::vector<double> q_self;       // N + 1, entry 0 NaN
    std::vector<double> q_history;    // (N + 1) x Nh, row-major; row 0 NaN, unused cells 0
};

// Checks its arguments (std::invalid_argument) and fits; `types` holds type indices in [0, D).
HawkesFit fit_hawkes(const double* times, const std::int64_t* types, std::int64_t events, std::int64_t type_count,
                     const HawkesSettings& settings);

// The maximiser of c ln x - l x - nu/2 x^2 over x > 0 (c >= 0, l >= 0, nu >= 0); 0 when c = 0,
// +inf when l = nu = 0 < c.
double log_linear_quadratic_argmax(double c, double l, double nu);

}  // namespace divevi::causal
