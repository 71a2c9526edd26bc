#include "divevi/graph/l0.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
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

// Sort keys of the projection: the bits of a magnitude (non-negative doubles order as their
// bits; NaN, all of whose bits are set here, after every number), then the flat position.
struct Key {
    std::uint64_t magnitude;
    std::int64_t position;
    bool operator<(const Key& o) const {
        return magnitude != o.magnitude ? magnitude < o.magnitude : position < o.position;
    }
};

struct Cell {
    Index i, j;
};

// What the projections, objectives and factorisations of one solve reuse from call to call.
struct Workspace {
    Matrix trial, A, factor;
    std::vector<Key> keys;
    Positions support;
    std::vector<Cell> candidates;
};

// Projects X into w.A and w.support (see l0_projection). Only the entries that are not zero (or
// NaN) are ranked: a zero comes before every other magnitude, so zeros are kept only when fewer
// other entries than the budget exist, those of the largest positions first. With `candidates`,
// only those cells are looked at for entries that are not zero: X must be zero off them.
void project(const Matrix& X, double sparsity, Workspace& w, const std::vector<Cell>* candidates = nullptr) {
    const Index n = X.rows();
    const std::int64_t cells = static_cast<std::int64_t>(n) * n;
    const double cut = std::trunc(static_cast<double>(cells) - sparsity);
    const std::int64_t start = cut <= 0.0 ? 0 : (cut >= static_cast<double>(cells) ? cells : static_cast<std::int64_t>(cut));
    const std::size_t keep = static_cast<std::size_t>(cells - start);
    const auto bits = [](double v) {
        constexpr std::uint64_t kInfinity = 0x7FF0000000000000;
        const std::uint64_t m = std::bit_cast<std::uint64_t>(std::fabs(v));
        return m > kInfinity ? ~std::uint64_t{0} : m;  // every NaN as one, after every number
    };
    // X with its diagonal zeroed as x − x (infinite or NaN diagonal entries give NaN)
    const auto off = [&X](Index i, Index j) { return i == j ? X(i, i) - X(i, i) : X(i, j); };
    std::vector<Key>& keys = w.keys;
    if (keys.size() < static_cast<std::size_t>(cells)) keys.resize(static_cast<std::size_t>(cells));
    std::size_t count = 0;  // keys[0, count) are ranked
    if (candidates != nullptr) {
        for (const Cell& cell : *candidates) {
            const std::uint64_t m = bits(off(cell.i, cell.j));
            keys[count] = {m, static_cast<std::int64_t>(cell.i) * n + cell.j};
            count += m != 0;
        }
    } else {
        for (Index i = 0; i < n; ++i) {
            const std::int64_t row = static_cast<std::int64_t>(i) * n;
            for (Index j = 0; j < n; ++j) {
                const std::uint64_t m = bits(off(i, j));
                keys[count] = {m, row + j};
                count += m != 0;
            }
        }
    }
    for (std::int64_t p = cells - 1; count < keep && p >= 0; --p) {
        if (bits(off(static_cast<Index>(p / n), static_cast<Index>(p % n))) == 0) keys[count++] = {0, p};
    }
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(count);
    const auto first = end - static_cast<std::ptrdiff_t>(std::min(keep, count));
    if (first != keys.begin()) std::nth_element(keys.begin(), first, end);
    std::sort(first, end);
    w.support.clear();
    w.A.setZero(n, n);
    for (auto k = first; k != end; ++k) {
        const std::int64_t p = k->position;
        w.support.push_back(p);
        w.A.data()[p] = off(static_cast<Index>(p / n), static_cast<Index>(p % n));
    }
    w.A.diagonal() += X.diagonal();
}

// The objective with the transpose of S given: tr(S·X) = Σ_ij Sᵀ_ij·X_ij reads both by rows.
// The Cholesky factor of a symmetric X is left in w.factor, `outcome` telling how it went.
double objective_transposed(ConstRef St, const Matrix& X, double reg, Workspace& w, Factorised& outcome) {
    const double trace = St.cwiseProduct(X).sum();
    const double log_det = log_det_or_minus_inf(X, w.factor, outcome);
    const double ridge = (0.5 * reg) * X.squaredNorm();  // tr(Xᵀ·X)
    return (trace - log_det) + ridge;
}

// Backtracking from α = 1 (see l0_line_search), with the buffers of `w`.
L0Search search(ConstRef St, const Matrix& X, const Matrix& D, double q, double f, double sparsity, double reg,
                double eta, double alpha_min, double gamma, const FpWatch& watch, Workspace& w) {
    double alpha = 1.0;
    double f_new = 0.0;
    bool tried = false;
    const double required = eta * q;
    // Every trial X + α·D is zero where X and D both are (α·±0 added to ±0 is zero): the cells
    // where either is not zero, and the diagonal, are the only ones a projection has to rank.
    w.candidates.clear();
    for (Index i = 0; i < X.rows(); ++i) {
        for (Index j = 0; j < X.cols(); ++j) {
            if (i == j || X(i, j) != 0.0 || D(i, j) != 0.0) w.candidates.push_back({i, j});
        }
    }
    while (alpha > alpha_min) {
        w.trial.noalias() = X + alpha * D;
        project(w.trial, sparsity, w, &w.candidates);
        Factorised outcome;
        f_new = objective_transposed(St, w.A, reg, w, outcome);
        tried = true;
        if (less(f_new - f, required)) {
            // The objective factorised a symmetric trial already; the lower triangle of any other
            // is factorised here.
            if (outcome == Factorised::kNotTried) outcome = cholesky_lower_into(w.A, w.factor);
            if (outcome == Factorised::kDone && positive_diagonal(w.factor, 1e-12)) break;
        }
        alpha = gamma * alpha;
        watch.check();
    }
    if (!tried) return {};
    return {w.A, f_new, alpha, w.support};
}

}  // namespace

double l0_objective(ConstRef S, ConstRef X, double reg) {
    Workspace w;
    Factorised outcome;
    return objective_transposed(S.transpose(), X, reg, w, outcome);
}

L0Gradient l0_objective_g(ConstRef S, ConstRef X, double reg) {
    Matrix inv = inverse(X);
    inv = (0.5 * (inv + inv.transpose())).eval();
    Matrix grad = (S - inv) + reg * X;
    return {std::move(grad), std::move(inv)};
}

L0Projection l0_projection(ConstRef X, double sparsity) {
    Workspace w;
    project(X, sparsity, w);
    return {std::move(w.A), std::move(w.support)};
}

// (W·(M·W)) at the free positions, zero elsewhere, for an M that is zero off them (flat,
// row-major). With a finite W only the free entries of M and of the result are worked out
// (O(|free|·n) instead of two dense products); the products are associated as written. The
// buffers are kept from one application to the next.
class RestrictedSandwich {
public:
    RestrictedSandwich(const std::vector<char>& free, const Matrix& W) : free_(free), W_(W), n_(W.rows()) {
        finite_w_ = W.allFinite();
        for (Index i = 0; i < n_; ++i) {
            for (Index j = 0; j < n_; ++j) {
                if (free[static_cast<std::size_t>(i * n_ + j)]) {
                    rows_.push_back(i);
                    cols_.push_back(j);
                }
            }
        }
        MW_.resize(n_, n_);
        MW_columns_.resize(n_, n_);
    }

    std::size_t size() const { return rows_.size(); }
    Index row(std::size_t t) const { return rows_[t]; }
    Index col(std::size_t t) const { return cols_[t]; }

    // Writes the result into `out` (n² entries).
    void apply(const double* M, Vector& out) {
        const Index n = n_;
        out.setZero(n * n);
        if (!finite_w_) {  // 0·inf is NaN: only the dense products give the dense result
            const Matrix dense = W_ * (Eigen::Map<const Matrix>(M, n, n) * W_);
            for (Index p = 0; p < n * n; ++p) {
                if (free_[static_cast<std::size_t>(p)]) out[p] = dense.data()[p];
            }
            return;
        }
        MW_.setZero();
        for (std::size_t t = 0; t < rows_.size(); ++t) {
            const Index k = rows_[t], l = cols_[t];
            const double m = M[k * n + l];
            if (m != 0.0) MW_.row(k) += m * W_.row(l);
        }
        MW_columns_ = MW_;  // column-major: column j is contiguous
        for (std::size_t t = 0; t < rows_.size(); ++t) {
            const Index i = rows_[t], j = cols_[t];
            out[i * n + j] = Eigen::Map<const Vector>(W_.data() + i * n, n).dot(MW_columns_.col(j));
        }
    }

private:
    const std::vector<char>& free_;
    const Matrix& W_;
    Index n_;
    bool finite_w_;
    std::vector<Index> rows_, cols_;
    Matrix MW_;
    Eigen::MatrixXd MW_columns_;
};

L0Direction l0_cg(const std::vector<char>& free, ConstRef invX, ConstRef grad, double reg, double K, double eps_r) {
    const Index n = grad.rows();
    const Index cells = n * n;
    const Matrix W = invX;
    const Matrix G = grad;
    RestrictedSandwich sandwich(free, W);
    const Vector g = restrict_to(free, flat(G));
    Vector x = Vector::Zero(cells);
    Vector r = -1.0 * g;
    Vector q = r;
    Vector y(cells), r_next(cells);
    const double passes = less(static_cast<double>(cells), K) ? static_cast<double>(cells) : K;  // min(K, n²)
    for (double k = 0; less_equal(k, passes) && greater(signed_max(r), eps_r); k += 1) {
        sandwich.apply(q.data(), y);
        y = y + reg * q;
        const double rtr = r.dot(r);
        const double qty = q.dot(y);
        const double alpha = rtr / qty;
        x = x + alpha * q;
        r_next = r - alpha * y;
        const double beta = r_next.dot(r_next) / rtr;
        q = r_next + beta * q;
        r.swap(r_next);
    }
    Matrix D = Eigen::Map<const Matrix>(x.data(), n, n);
    Vector prod(cells);
    sandwich.apply(x.data(), prod);
    double trace_dp = 0.0;  // tr(D·P) = Σ_ij D_ij·P_ji over the free positions, where D lives
    for (std::size_t t = 0; t < sandwich.size(); ++t) {
        const Index i = sandwich.row(t), j = sandwich.col(t);
        trace_dp += x[i * n + j] * prod[j * n + i];
    }
    const double model = g.dot(x) + 0.5 * trace_dp + 0.5 * reg * x.squaredNorm();
    return {std::move(D), model};
}

L0Search l0_line_search(ConstRef S, ConstRef X, ConstRef D, double q, double f, double sparsity, double reg,
                        double eta, double alpha_min, double gamma, const FpWatch& watch) {
    Workspace w;
    return search(S.transpose(), X, D, q, f, sparsity, reg, eta, alpha_min, gamma, watch, w);
}

L0Result l0_orthant(ConstRef X0, ConstRef S, double sparsity, const L0Options& o, Lines& out, const FpWatch& watch) {
    const Index n = X0.rows();
    const double floor = static_cast<double>(n + 2);
    const double halves = 2.0 * ((sparsity - static_cast<double>(n)) / 2.0);
    const double budget = greater(halves, floor) ? halves : floor;

    Workspace w;
    project(X0, budget, w);
    Matrix X = w.A;
    Positions old_support = w.support;
    const std::complex<double> least = least_eigenvalue(X);
    if (least.real() < 0.0 || (least.real() == 0.0 && least.imag() <= 0.0)) {
        out.emplace_back("Correcting spectrum.");
        X += (std::abs(least) + o.eps_outer) * Matrix::Identity(n, n);
    }
    const Matrix St = S.transpose();
    Factorised outcome;
    double f = objective_transposed(St, X, o.reg, w, outcome);

    const std::size_t cells = static_cast<std::size_t>(n * n);
    for (double itr = 1;; itr += 1) {
        const L0Gradient gradient = l0_objective_g(S, X, o.reg);
        std::vector<char> free(cells, 0);
        for (const std::int64_t p : old_support) free[static_cast<std::size_t>(p)] = 1;
        project(gradient.grad, budget, w);
        for (const std::int64_t p : w.support) free[static_cast<std::size_t>(p)] = 1;
        Matrix step = X - gradient.grad;
        step = (0.5 * (step + step.transpose())).eval();
        project(step, budget, w);
        for (const std::int64_t p : w.support) free[static_cast<std::size_t>(p)] = 1;
        L0Direction direction = l0_cg(free, gradient.inv, gradient.grad, o.reg, 10, o.eps_cg);
        const Matrix D = 0.5 * (direction.D + direction.D.transpose());
        L0Search found = search(St, X, D, direction.q, f, budget, o.reg, o.eta, o.alpha_min, o.gamma, watch, w);
        const double alpha = found.alpha;
        bool stop = itr >= o.outer_maxiter;
        const bool stop_quad = !stop && less(std::fabs(direction.q), o.eps_outer);
        double alpha2 = 1.0;
        if ((alpha <= o.alpha_min && !stop) || stop_quad) {
            found = search(St, X, -1.0 * gradient.grad, 0.0, f, budget, o.reg, 0.0, o.alpha_min, o.gamma, watch, w);
            alpha2 = found.alpha;
        }
        if (alpha <= o.alpha_min && alpha2 <= o.alpha_min) {
            stop = true;
        } else if (less(std::fabs(f - found.f), o.eps_outer) && itr > 1) {
            stop = true;
        }
        if (alpha2 > o.alpha_min) {
            X = (found.X + found.X.transpose()) / 2.0;
            f = found.f;
            old_support = std::move(found.support);
        }
        watch.check();
        if (stop) break;
    }
    return {std::move(X), f};
}

}  // namespace divevi::graph
