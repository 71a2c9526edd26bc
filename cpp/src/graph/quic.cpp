#include "divevi/graph/quic.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace divevi::graph {

namespace {

using Index = Eigen::Index;

double soft_threshold(double z, double r) {
    const double sign = std::isnan(z) ? z : (z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0));
    const double shrunk = std::fabs(z) - r;
    return sign * (std::isnan(shrunk) || shrunk > 0.0 ? shrunk : 0.0);
}

// printf-style formatting as the interpreter's % operator gives it (a NaN prints as "nan").
std::string progress_line(long long iteration, double cost, double difference) {
    if (std::isnan(cost)) cost = std::fabs(cost);
    if (std::isnan(difference)) difference = std::fabs(difference);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "[graph_quic] Iteration % 3lli, cost % 3.2e, difference %.3e", iteration,
                  cost, difference);
    return buffer;
}

}  // namespace

double quic_cost(ConstRef S, ConstRef P, ConstRef L, double lambda) {
    double cost = P.cwiseProduct(S.transpose()).sum();
    cost = cost - 2.0 * L.diagonal().array().log().sum();
    cost += lambda * P.cwiseAbs().sum();
    return cost;
}

Matrix quic_newton_direction(ConstRef X, ConstRef W, ConstRef S, long long sweeps, double lambda,
                             double inner_tol, const FpWatch& watch) {
    const Index p = S.cols();
    Matrix D = Matrix::Zero(p, p);
    if (sweeps <= 0) return D;
    Matrix U = Matrix::Zero(p, p);
    const Matrix Wt = W.transpose();  // row i of Wt is column i of W
    const Matrix gradient = S - W;
    const double threshold = lambda - inner_tol;
    std::vector<std::pair<Index, Index>> free;
    for (Index i = 0; i < p; ++i) {
        for (Index j = i; j < p; ++j) {
            if (greater(std::fabs(gradient(i, j)), threshold) || X(i, j) != 0.0) free.emplace_back(i, j);
        }
    }
    // b = w_i·u_j with U = D·W equals u_i·w_j, D being symmetric: column i of U is kept in a
    // contiguous copy while row i is swept (a step changes two of its entries), so every step
    // reads and writes contiguous rows only. A step of zero changes neither D nor U (when W is
    // finite, adding 0·W leaves U as it is), and a sweep whose steps are all zero leaves every
    // later sweep the same: both are skipped.
    const bool finite_w = W.allFinite();
    Eigen::VectorXd column(p);
    for (long long sweep = 0; sweep < sweeps; ++sweep) {
        bool moved = false;
        Index row = -1;
        for (const auto& [i, j] : free) {
            if (i != row) {
                row = i;
                column = U.col(i);
            }
            double a = W(i, j) * W(i, j);
            if (i != j) a += W(i, i) * W(j, j);
            const double b = S(i, j) - W(i, j) + column.dot(Wt.row(j).transpose());
            const double c = X(i, j) + D(i, j);
            const double mu = -c + soft_threshold(c - (b * 1.0) / a, (lambda * 1.0) / a);
            if (mu == 0.0 && finite_w) continue;
            moved = true;
            if (i != j) {
                D(i, j) += mu;
                D(j, i) += mu;
                U.row(i) += mu * W.row(j);
                U.row(j) += mu * W.row(i);
                column[j] = U(j, i);
            } else {
                D(i, i) += mu;
                U.row(i) += mu * W.row(i);
            }
            column[i] = U(i, i);
        }
        watch.check();
        if (!moved) break;
    }
    return D;
}

QuicStep quic_armijo_step(ConstRef S, ConstRef X, ConstRef W, ConstRef D, double current_cost, double lambda,
                          double beta, double sigma, Lines& out, const FpWatch& watch) {
    const double l1 = X.cwiseAbs().sum();
    const double delta = (S - W).cwiseProduct(D.transpose()).sum() + lambda * (X + D).cwiseAbs().sum() - lambda * l1;
    if (!D.allFinite() || std::isnan(delta) || std::isnan(current_cost) || current_cost == -INFINITY) {
        throw LinAlgError("Armijo line search: no step is acceptable along a direction or cost that is not finite");
    }
    for (long long i = 0;; ++i) {
        const double alpha = std::pow(beta, static_cast<double>(i));
        Matrix new_x = X + alpha * D;
        std::optional<Matrix> factor = cholesky_lower(new_x);
        if (!factor) {
            out.emplace_back("error: Matrix is not positive definite");
        } else if (positive_diagonal(*factor, 0.0)) {
            const double new_cost = quic_cost(S, new_x, *factor, lambda);
            if (alpha == 0.0 || less_equal(new_cost, current_cost + alpha * sigma * delta)) {
                Matrix inverse_factor;
                {
                    FpQuiet quiet;
                    inverse_factor = factor->triangularView<Eigen::Lower>().solve(
                        Matrix::Identity(new_x.rows(), new_x.cols()));
                }
                Matrix new_w = inverse_factor.transpose() * inverse_factor;
                return {std::move(new_x), std::move(new_w), std::move(*factor), new_cost};
            }
        }
        if (alpha == 0.0) throw LinAlgError("Armijo line search: no step keeps the precision positive definite");
        watch.check();
    }
}

QuicResult quic_solve(ConstRef S, ConstRef X0, ConstRef W0, double cost, double lambda, double tol,
                      double inner_tol, long long max_iter, long long sweeps, bool verbose, Lines& out,
                      const FpWatch& watch) {
    QuicResult result{X0, W0, {cost}, 0};
    for (long long iteration = 0; iteration < max_iter; ++iteration) {
        result.iteration = iteration;
        const Matrix D = quic_newton_direction(result.X, result.W, S, sweeps, lambda, inner_tol, watch);
        QuicStep step = quic_armijo_step(S, result.X, result.W, D, cost, lambda, 0.5, 0.499, out, watch);
        result.X = std::move(step.X);
        result.W = std::move(step.W);
        cost = step.cost;
        result.costs.push_back(cost);
        const double difference = cost - result.costs[static_cast<std::size_t>(iteration)];
        if (verbose) out.push_back(progress_line(iteration, cost, difference));
        if (less(std::fabs(difference), tol * std::fabs(cost))) break;
    }
    return result;
}

}  // namespace divevi::graph
