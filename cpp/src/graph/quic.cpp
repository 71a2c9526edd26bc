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

// Σ a_k·b_k with four partial sums (the compiler may not reorder one running sum).
double dot(const double* a, const double* b, Index n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    Index k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k) s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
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
    struct Coordinate {
        Index i, j;
        double a = 0.0;         // the curvature W_ij² (+ W_ii·W_jj off the diagonal)
        double shrink = 0.0;    // λ / a
        bool settled = false;  // at its last step X_ij + D_ij was 0 and stayed 0
        double b = 0.0;        // b at that step
        double drift = 0.0;    // the drift of D at that step
        double margin = 0.0;   // a bound on the rounding of b
    };
    std::vector<Coordinate> free;
    for (Index i = 0; i < p; ++i) {
        for (Index j = i; j < p; ++j) {
            if (greater(std::fabs(gradient(i, j)), threshold) || X(i, j) != 0.0) {
                double a = W(i, j) * W(i, j);
                if (i != j) a += W(i, i) * W(j, j);
                free.push_back({i, j, a, (lambda * 1.0) / a});
            }
        }
    }
    // b = w_i·u_j with U = D·W equals u_i·w_j, D being symmetric: column i of U is kept in a
    // contiguous copy while row i is swept (a step changes two of its entries), so every step
    // reads and writes contiguous rows only. A step of zero changes neither D nor U (when W is
    // finite, adding 0·W leaves U as it is), and a sweep whose steps are all zero leaves every
    // later sweep the same: both are skipped.
    //
    // A coordinate with X_ij + D_ij = 0 stays at 0 while |b| <= λ. Since its last step b has
    // moved by at most max|W_·i|·max|W_·j| times the sum of |changes| of D's entries (the drift),
    // so while |b| + that bound stays below λ, with room for rounding, its step is zero again and
    // it is passed over without computing b.
    const bool finite_w = W.allFinite();
    Eigen::VectorXd column_max(p), column_l1(p);
    for (Index k = 0; k < p; ++k) {
        column_max[k] = Wt.row(k).cwiseAbs().maxCoeff();
        column_l1[k] = Wt.row(k).cwiseAbs().sum();
    }
    constexpr double kRoom = 1e-9;  // relative room for the rounding of b, of the drift and of U
    double drift = 0.0;
    Eigen::VectorXd column(p);
    double column_abs_max = 0.0;
    for (long long sweep = 0; sweep < sweeps; ++sweep) {
        bool moved = false;
        Index row = -1;
        for (Coordinate& t : free) {
            const Index i = t.i, j = t.j;
            if (i != row) {
                row = i;
                column = U.col(i);
                column_abs_max = column.cwiseAbs().maxCoeff();
            }
            if (t.settled) {
                const double moved_by = (drift - t.drift) * column_max[i] * column_max[j];
                const double bound = std::fabs(t.b) + moved_by * (1 + kRoom) + t.margin + kRoom * drift * column_max[i] * column_max[j];
                if (bound <= lambda * (1 - kRoom)) continue;
            }
            const double b = S(i, j) - W(i, j) + dot(column.data(), &Wt(j, 0), p);
            const double c = X(i, j) + D(i, j);
            const double mu = -c + soft_threshold(c - (b * 1.0) / t.a, t.shrink);
            t.settled = skip_settled && finite_w && c == 0.0 && mu == 0.0 && std::isfinite(b);
            if (t.settled) {
                t.b = b;
                t.drift = drift;
                t.margin = kRoom * (std::fabs(S(i, j)) + std::fabs(W(i, j)) + column_abs_max * column_l1[j]);
            }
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
