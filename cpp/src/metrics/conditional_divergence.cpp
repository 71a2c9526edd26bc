#include "divevi/metrics/conditional_divergence.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <vector>

namespace divevi::metrics {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Block = Eigen::Map<const RowMatrix, Eigen::Unaligned, Eigen::OuterStride<>>;

Block block(MatrixView m, std::int64_t n) { return Block(m.data, n, n, Eigen::OuterStride<>(m.stride)); }

// P[f,R]·S[R,R]·P[f,R] for every f, where row f of `products` is P[f,R]·S[R,:] (the row vector
// times the matrix first): the inner product with P[f,R], leaving out column f.
void quadratic_forms(const RowMatrix& products, std::int64_t offset, MatrixView prec, std::int64_t n, double* out) {
    for (std::int64_t f = 0; f < n; ++f) {
        const double* row = products.data() + (offset + f) * n;
        double total = 0.0;
        for (std::int64_t j = 0; j < n; ++j) {
            if (j != f) total += row[j] * prec(f, j);
        }
        out[f] = total;
    }
}

// Same forms one at a time, skipping row f of S as well: for an S holding infinities or NaN,
// whose row f must not enter the products even multiplied by 0.
void quadratic_forms_skipping(MatrixView prec, MatrixView cov, std::int64_t n, double* out) {
    std::vector<double> row(static_cast<std::size_t>(n));
    for (std::int64_t f = 0; f < n; ++f) {
        std::fill(row.begin(), row.end(), 0.0);
        for (std::int64_t k = 0; k < n; ++k) {
            if (k == f) continue;
            const double u = prec(f, k);
            for (std::int64_t j = 0; j < n; ++j) row[j] += u * cov(k, j);
        }
        double total = 0.0;
        for (std::int64_t j = 0; j < n; ++j) {
            if (j != f) total += row[j] * prec(f, j);
        }
        out[f] = total;
    }
}

// The four quadratic forms of every feature under one covariance: (P_A form, P_B form).
void forms_under(MatrixView cov, MatrixView prec_a, MatrixView prec_b, std::int64_t n, double* form_a,
                 double* form_b) {
    const Block s = block(cov, n);
    if (!s.allFinite()) {
        quadratic_forms_skipping(prec_a, cov, n, form_a);
        quadratic_forms_skipping(prec_b, cov, n, form_b);
        return;
    }
    // Both precisions without their diagonals, stacked, times S in one product: the diagonal
    // entry multiplies row f of S by exactly 0, which leaves the finite sums unchanged.
    RowMatrix rows(2 * n, n);
    rows.topRows(n) = block(prec_a, n);
    rows.bottomRows(n) = block(prec_b, n);
    for (std::int64_t f = 0; f < n; ++f) {
        rows(f, f) = 0.0;
        rows(n + f, f) = 0.0;
    }
    const RowMatrix products = rows * s;
    quadratic_forms(products, 0, prec_a, n, form_a);
    quadratic_forms(products, n, prec_b, n, form_b);
}

double cross_term(MatrixView cov, MatrixView prec_ref, MatrixView prec_other, std::int64_t f, std::int64_t n) {
    double cross = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
        if (j != f) cross += cov(f, j) * (prec_other(f, j) - prec_ref(f, j));
    }
    return cross;
}

// The divergence of feature f with the model of `cov` and `prec_ref` as the reference.
double directed(MatrixView cov, MatrixView prec_ref, MatrixView prec_other, std::int64_t f, std::int64_t n,
                double form_other, double form_ref) {
    const double diag_ref = prec_ref(f, f), diag_other = prec_other(f, f);
    return cross_term(cov, prec_ref, prec_other, f, n) + form_other / (2 * diag_other) - form_ref / (2 * diag_ref) +
           std::log(diag_ref / diag_other) / 2 + cov(f, f) * (diag_other - diag_ref) / 2;
}

}  // namespace

void conditional_kl_divergences(MatrixView cov_a, MatrixView prec_a, MatrixView cov_b, MatrixView prec_b,
                                std::int64_t n, double* out) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> a_under_a(size), b_under_a(size), a_under_b(size), b_under_b(size);
    forms_under(cov_a, prec_a, prec_b, n, a_under_a.data(), b_under_a.data());
    forms_under(cov_b, prec_a, prec_b, n, a_under_b.data(), b_under_b.data());
    for (std::int64_t f = 0; f < n; ++f) {
        const double a = directed(cov_a, prec_a, prec_b, f, n, b_under_a[f], a_under_a[f]);
        const double b = directed(cov_b, prec_b, prec_a, f, n, a_under_b[f], b_under_b[f]);
        out[f] = (std::isnan(a) || std::isnan(b)) ? std::numeric_limits<double>::quiet_NaN() : (a < b ? b : a);
    }
}

}  // namespace divevi::metrics
