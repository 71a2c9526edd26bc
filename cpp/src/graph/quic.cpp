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

// Σ a_k·b_k, vectorised with several partial sums, so that the sum is not one chain of dependent
// additions (a step's slope waits on this sum).
double dot(const double* a, const double* b, Index n) {
    return Eigen::Map<const Eigen::VectorXd>(a, n).dot(Eigen::Map<const Eigen::VectorXd>(b, n));
}

// y += mu·x
void axpy(double mu, const double* x, double* y, Index n) {
    for (Index k = 0; k < n; ++k) y[k] += mu * x[k];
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
                             double inner_tol, const FpWatch& watch, bool skip_settled) {
    const Index p = S.cols();
    Matrix D = Matrix::Zero(p, p);
    if (sweeps <= 0) return D;
    Matrix U = Matrix::Zero(p, p);
    const Matrix Wr = W;              // rows contiguous
    const Matrix Wt = W.transpose();  // row i of Wt is column i of W
    const auto w_row = [&Wr, p](Index k) { return Wr.data() + k * p; };
    const Matrix gradient = S - W;
    const double threshold = lambda - inner_tol;
    // The free coordinates in visiting order, one array per field so that a sweep streams
    // through them.
    std::vector<Index> rows, cols;
    std::vector<double> base, x, curvature, shrink;
    for (Index i = 0; i < p; ++i) {
        for (Index j = i; j < p; ++j) {
            if (greater(std::fabs(gradient(i, j)), threshold) || X(i, j) != 0.0) {
                double a = W(i, j) * W(i, j);
                if (i != j) a += W(i, i) * W(j, j);
                rows.push_back(i);
                cols.push_back(j);
                base.push_back(gradient(i, j));
                x.push_back(X(i, j));
                curvature.push_back(a);
                shrink.push_back((lambda * 1.0) / a);
            }
        }
    }
    const std::size_t count = rows.size();
    // b = w_i·u_j with U = D·W equals u_i·w_j, D being symmetric: column i of U is kept in a
    // contiguous copy while row i is swept (a step changes two of its entries), so every step
    // reads and writes contiguous rows only. A step of zero changes neither D nor U (when W is
    // finite, adding 0·W leaves U as it is), and a sweep whose steps are all zero leaves every
    // later sweep the same: both are skipped.
    //
    // A coordinate with X_ij + D_ij = 0 stays at 0 while |b| <= λ. Since its last step b has
    // moved by at most max|W_·i|·max|W_·j| times the sum of |changes| of D's entries (the drift),
    // so while |b| + that bound stays below λ, with room for rounding, its step is zero again and
    // it is passed over without computing b. That holds while the drift stays at or below the
    // coordinate's `limit`, worked out when it settled (minus one for a coordinate that has not).
    const bool finite_w = W.allFinite();
    Eigen::VectorXd column_max(p), column_l1(p);
    for (Index k = 0; k < p; ++k) {
        column_max[k] = Wt.row(k).cwiseAbs().maxCoeff();
        column_l1[k] = Wt.row(k).cwiseAbs().sum();
    }
    constexpr double kRoom = 1e-9;  // relative room for the rounding of b, of the drift and of U
    constexpr double kNever = -1.0;
    // The bound is only worked out from numbers whose products and quotients stay far from
    // overflow and underflow, so that it raises no floating-point flag of its own.
    const auto moderate = [](double v) { return v >= 1e-70 && v <= 1e70; };
    const auto settle_limit = [&](Index i, Index j, double b, double drift, double column_abs_max) {
        if (!(moderate(column_max[i]) && moderate(column_max[j]) && column_abs_max <= 1e140 &&
              column_l1[j] <= 1e140 && drift <= 1e140 && std::fabs(lambda) <= 1e140 && std::fabs(b) <= 1e140)) {
            return kNever;
        }
        const double bound = column_max[i] * column_max[j];
        const double margin = kRoom * (std::fabs(S(i, j)) + std::fabs(W(i, j)) + column_abs_max * column_l1[j]);
        const double room = lambda * (1 - kRoom) - std::fabs(b) - margin + bound * drift * (1 + kRoom);
        return room >= 0.0 ? room / (bound * (1 + 2 * kRoom)) : kNever;
    };
    std::vector<double> limit(count, kNever);
    double drift = 0.0;
    Eigen::VectorXd column(p);
    double column_abs_max = 0.0;
    for (long long sweep = 0; sweep < sweeps; ++sweep) {
        bool moved = false;
        Index row = -1;
        for (std::size_t t = 0; t < count; ++t) {
            if (drift <= limit[t]) continue;
            const Index i = rows[t], j = cols[t];
            if (i != row) {
                row = i;
                column = U.col(i);
                column_abs_max = column.cwiseAbs().maxCoeff();
            }
            const double b = base[t] + dot(column.data(), &Wt(j, 0), p);
            const double c = x[t] + D(i, j);
            const double mu = -c + soft_threshold(c - (b * 1.0) / curvature[t], shrink[t]);
            const bool settled = skip_settled && finite_w && c == 0.0 && mu == 0.0 && std::isfinite(b);
            limit[t] = settled ? settle_limit(i, j, b, drift, column_abs_max) : kNever;
            if (mu == 0.0 && finite_w) continue;
            moved = true;
            if (i != j) {
                D(i, j) += mu;
                D(j, i) += mu;
                axpy(mu, w_row(j), &U(i, 0), p);
                axpy(mu, w_row(i), &U(j, 0), p);
                column[j] = U(j, i);
                column_abs_max = std::max(column_abs_max, std::fabs(column[j]));
                drift += 2 * std::fabs(mu);
            } else {
                D(i, i) += mu;
                axpy(mu, w_row(i), &U(i, 0), p);
                drift += std::fabs(mu);
            }
            column[i] = U(i, i);
            column_abs_max = std::max(column_abs_max, std::fabs(column[i]));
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
