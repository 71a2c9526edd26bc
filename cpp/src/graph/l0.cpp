#include "divevi/graph/l0.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numeric>
#include <utility>

namespace divevi::graph {

namespace {

using Index = Eigen::Index;
using Vector = Eigen::VectorXd;

Eigen::Map<const Vector> flat(const Matrix& m) { return {m.data(), m.size()}; }

// The largest entry as signed numbers; NaN when any entry is NaN.
double signed_max(const Vector& v) {
    double best = -INFINITY;
    for (Index i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) return v[i];
        if (v[i] > best) best = v[i];
    }
    return best;
}

// Keeps the entries of `v` on the working set, zero elsewhere.
Vector restrict_to(const std::vector<char>& free, Eigen::Map<const Vector> v) {
    Vector out = Vector::Zero(v.size());
    for (Index i = 0; i < v.size(); ++i) {
        if (free[static_cast<std::size_t>(i)]) out[i] = v[i];
    }
    return out;
}

// The least eigenvalue of X in numpy's order (complex values by real part, then imaginary).
std::complex<double> least_eigenvalue(const Matrix& X) {
    FpQuiet quiet;
    if (!X.allFinite()) throw LinAlgError("Array must not contain infs or NaNs");
    const Eigen::EigenSolver<Eigen::MatrixXd> solver(Eigen::MatrixXd(X), false);
    if (solver.info() != Eigen::Success) throw LinAlgError("Eigenvalues did not converge");
    const Eigen::VectorXcd values = solver.eigenvalues();
    bool complex = false;
    for (Index i = 0; i < values.size(); ++i) complex = complex || values[i].imag() != 0.0;
    std::complex<double> least = values[0];
    for (Index i = 1; i < values.size(); ++i) {
        const auto v = values[i];
        const bool smaller = complex ? (v.real() < least.real() || (v.real() == least.real() && v.imag() < least.imag()))
                                     : v.real() < least.real();
        if (smaller) least = v;
    }
    return complex ? least : std::complex<double>(least.real(), 0.0);
}

// The objective with the transpose of S given: tr(S·X) = Σ_ij Sᵀ_ij·X_ij reads both by rows.
double objective_transposed(ConstRef St, ConstRef X, double reg) {
    const double trace = St.cwiseProduct(X).sum();
    const double log_det = log_det_or_minus_inf(X);
    const double ridge = (0.5 * reg) * X.squaredNorm();  // tr(Xᵀ·X)
    return (trace - log_det) + ridge;
}

}  // namespace

double l0_objective(ConstRef S, ConstRef X, double reg) { return objective_transposed(S.transpose(), X, reg); }

L0Gradient l0_objective_g(ConstRef S, ConstRef X, double reg) {
    Matrix inv = inverse(X);
    inv = (0.5 * (inv + inv.transpose())).eval();
    Matrix grad = (S - inv) + reg * X;
    return {std::move(grad), std::move(inv)};
}

L0Projection l0_projection(ConstRef X, double sparsity) {
    const Index n = X.rows();
    const std::int64_t cells = static_cast<std::int64_t>(n) * n;
    Matrix off = X;
    off.diagonal() -= X.diagonal();
    const double cut = std::trunc(static_cast<double>(cells) - sparsity);
    const std::int64_t start = cut <= 0.0 ? 0 : (cut >= static_cast<double>(cells) ? cells : static_cast<std::int64_t>(cut));
    // Sort keys: the bits of a magnitude (non-negative doubles order as their bits; NaN, all of
    // whose bits are set here, after every number), then the position.
    struct Key {
        std::uint64_t magnitude;
        std::int64_t position;
        bool operator<(const Key& o) const {
            return magnitude != o.magnitude ? magnitude < o.magnitude : position < o.position;
        }
    };
    std::vector<Key> keys(static_cast<std::size_t>(cells));
    for (std::int64_t p = 0; p < cells; ++p) {
        const double m = std::fabs(off.data()[p]);
        keys[static_cast<std::size_t>(p)] = {std::isnan(m) ? ~std::uint64_t{0} : std::bit_cast<std::uint64_t>(m), p};
    }
    if (start > 0 && start < cells) std::nth_element(keys.begin(), keys.begin() + start, keys.end());
    std::sort(keys.begin() + start, keys.end());
    Positions support;
    support.reserve(static_cast<std::size_t>(cells - start));
    for (auto k = keys.begin() + start; k != keys.end(); ++k) support.push_back(k->position);
    Matrix A = Matrix::Zero(n, n);
    for (const std::int64_t p : support) A.data()[p] = off.data()[p];
    A.diagonal() += X.diagonal();
    return {std::move(A), std::move(support)};
}

// (W·(M·W)) at the positions of `free`, zero elsewhere, for an M that is zero off `free` (flat,
// row-major). With a finite W only the free entries of M and of the result are worked out
// (O(|free|·n) instead of two dense products); the products are associated as written.
Vector restricted_sandwich(const std::vector<char>& free, const Positions& positions, const Matrix& W,
                           const double* M, bool finite_w) {
    const Index n = W.rows();
    if (!finite_w) {  // 0·inf is NaN: only the dense products give the dense result
        const Matrix dense = W * (Eigen::Map<const Matrix>(M, n, n) * W);
        return restrict_to(free, flat(dense));
    }
    Matrix MW = Matrix::Zero(n, n);
    for (const std::int64_t p : positions) {
        const Index k = static_cast<Index>(p / n), l = static_cast<Index>(p % n);
        if (M[p] != 0.0) MW.row(k) += M[p] * W.row(l);
    }
    const Eigen::MatrixXd MW_columns = MW;  // column-major: column j is contiguous
    const Eigen::MatrixXd W_rows = W.transpose();  // column i of W_rows is row i of W
    Vector out = Vector::Zero(n * n);
    for (const std::int64_t p : positions) {
        const Index i = static_cast<Index>(p / n), j = static_cast<Index>(p % n);
        out[p] = W_rows.col(i).dot(MW_columns.col(j));
    }
    return out;
}

L0Direction l0_cg(const std::vector<char>& free, ConstRef invX, ConstRef grad, double reg, double K, double eps_r) {
    const Index n = grad.rows();
    const Index cells = n * n;
    const Matrix W = invX;
    const Matrix G = grad;
    const bool finite_w = W.allFinite();
    Positions positions;
    for (Index p = 0; p < cells; ++p) {
        if (free[static_cast<std::size_t>(p)]) positions.push_back(p);
    }
    const Vector g = restrict_to(free, flat(G));
    Vector x = Vector::Zero(cells);
    Vector r = -1.0 * g;
    Vector q = r;
    const double passes = less(static_cast<double>(cells), K) ? static_cast<double>(cells) : K;  // min(K, n²)
    for (double k = 0; less_equal(k, passes) && greater(signed_max(r), eps_r); k += 1) {
        Vector y = restricted_sandwich(free, positions, W, q.data(), finite_w);
        y = y + reg * q;
        const double rtr = r.dot(r);
        const double qty = q.dot(y);
        const double alpha = rtr / qty;
        x = x + alpha * q;
        Vector r_next = r - alpha * y;
        const double beta = r_next.dot(r_next) / rtr;
        q = r_next + beta * q;
        r = std::move(r_next);
    }
    Matrix D = Eigen::Map<const Matrix>(x.data(), n, n);
    const Vector prod = restricted_sandwich(free, positions, W, x.data(), finite_w);
    const Eigen::Map<const Matrix> P(prod.data(), n, n);
    double trace_dp = 0.0;  // tr(D·P) = Σ_ij D_ij·P_ji over the free positions, where D lives
    for (const std::int64_t p : positions) trace_dp += x[p] * P(p % n, p / n);
    const double model = g.dot(x) + 0.5 * trace_dp + 0.5 * reg * x.squaredNorm();
    return {std::move(D), model};
}

L0Search l0_line_search(ConstRef S, ConstRef X, ConstRef D, double q, double f, double sparsity, double reg,
                        double eta, double alpha_min, double gamma, const FpWatch& watch) {
    const Matrix St = S.transpose();
    double alpha = 1.0;
    L0Search last{};
    const double required = eta * q;
    while (alpha > alpha_min) {
        L0Projection trial = l0_projection(X + alpha * D, sparsity);
        const double f_new = objective_transposed(St, trial.A, reg);
        if (less(f_new - f, required)) {
            const std::optional<Matrix> factor = cholesky_lower(trial.A);
            if (factor && positive_diagonal(*factor, 1e-12)) {
                return {std::move(trial.A), f_new, alpha, std::move(trial.support)};
            }
        }
        last = {std::move(trial.A), f_new, alpha, std::move(trial.support)};
        alpha = gamma * alpha;
        last.alpha = alpha;
        watch.check();
    }
    return last;
}

L0Result l0_orthant(ConstRef X0, ConstRef S, double sparsity, const L0Options& o, Lines& out, const FpWatch& watch) {
    const Index n = X0.rows();
    const double floor = static_cast<double>(n + 2);
    const double halves = 2.0 * ((sparsity - static_cast<double>(n)) / 2.0);
    const double budget = greater(halves, floor) ? halves : floor;

    L0Projection start = l0_projection(X0, budget);
    Matrix X = std::move(start.A);
    Positions old_support = std::move(start.support);
    const std::complex<double> least = least_eigenvalue(X);
    if (least.real() < 0.0 || (least.real() == 0.0 && least.imag() <= 0.0)) {
        out.emplace_back("Correcting spectrum.");
        X += (std::abs(least) + o.eps_outer) * Matrix::Identity(n, n);
    }
    double f = l0_objective(S, X, o.reg);

    const std::size_t cells = static_cast<std::size_t>(n * n);
    for (double itr = 1;; itr += 1) {
        const L0Gradient gradient = l0_objective_g(S, X, o.reg);
        const Positions grad_support = l0_projection(gradient.grad, budget).support;
        Matrix step = X - gradient.grad;
        step = (0.5 * (step + step.transpose())).eval();
        const Positions step_support = l0_projection(step, budget).support;
        std::vector<char> free(cells, 0);
        for (const Positions* set : std::initializer_list<const Positions*>{&step_support, &old_support, &grad_support}) {
            for (const std::int64_t p : *set) free[static_cast<std::size_t>(p)] = 1;
        }
        L0Direction direction = l0_cg(free, gradient.inv, gradient.grad, o.reg, 10, o.eps_cg);
        const Matrix D = 0.5 * (direction.D + direction.D.transpose());
        L0Search search = l0_line_search(S, X, D, direction.q, f, budget, o.reg, o.eta, o.alpha_min, o.gamma, watch);
        const double alpha = search.alpha;
        bool stop = itr >= o.outer_maxiter;
        const bool stop_quad = !stop && less(std::fabs(direction.q), o.eps_outer);
        double alpha2 = 1.0;
        if ((alpha <= o.alpha_min && !stop) || stop_quad) {
            search = l0_line_search(S, X, -1.0 * gradient.grad, 0.0, f, budget, o.reg, 0.0, o.alpha_min, o.gamma,
                                    watch);
            alpha2 = search.alpha;
        }
        if (alpha <= o.alpha_min && alpha2 <= o.alpha_min) {
            stop = true;
        } else if (less(std::fabs(f - search.f), o.eps_outer) && itr > 1) {
            stop = true;
        }
        if (alpha2 > o.alpha_min) {
            X = (search.X + search.X.transpose()) / 2.0;
            f = search.f;
            old_support = std::move(search.support);
        }
        watch.check();
        if (stop) break;
    }
    return {std::move(X), f};
}

}  // namespace divevi::graph
