#include "divevi/metrics/conditional_divergence.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <vector>

namespace divevi::metrics {
namespace {

// Above this many features the features are shared out among threads.
constexpr std::int64_t kParallelFeatures = 96;

// u·S[R,R]·u with u = P[f,R]: the row vector times the matrix first, then the inner product.
// `row` is scratch space of n elements.
double quadratic_form(MatrixView prec, MatrixView cov, std::int64_t f, std::int64_t n, std::vector<double>& row) {
    std::fill(row.begin(), row.end(), 0.0);
    for (std::int64_t k = 0; k < n; ++k) {
        if (k == f) continue;
        const double u = prec(f, k);
        const double* s = cov.data + k * cov.stride;
        for (std::int64_t j = 0; j < n; ++j) row[j] += u * s[j];
    }
    double total = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
        if (j != f) total += row[j] * prec(f, j);
    }
    return total;
}

// The divergence of feature f with `cov_ref`, `prec_ref` as the reference model.
double directed(MatrixView cov_ref, MatrixView prec_ref, MatrixView prec_other, std::int64_t f, std::int64_t n,
                std::vector<double>& row) {
    double cross = 0.0;
    for (std::int64_t j = 0; j < n; ++j) {
        if (j != f) cross += cov_ref(f, j) * (prec_other(f, j) - prec_ref(f, j));
    }
    const double diag_ref = prec_ref(f, f), diag_other = prec_other(f, f);
    return cross + quadratic_form(prec_other, cov_ref, f, n, row) / (2 * diag_other) -
           quadratic_form(prec_ref, cov_ref, f, n, row) / (2 * diag_ref) + std::log(diag_ref / diag_other) / 2 +
           cov_ref(f, f) * (diag_other - diag_ref) / 2;
}

void features(MatrixView cov_a, MatrixView prec_a, MatrixView cov_b, MatrixView prec_b, std::int64_t n,
              std::int64_t begin, std::int64_t end, double* out) {
    std::vector<double> row(static_cast<std::size_t>(n));
    for (std::int64_t f = begin; f < end; ++f) {
        const double a = directed(cov_a, prec_a, prec_b, f, n, row);
        const double b = directed(cov_b, prec_b, prec_a, f, n, row);
        out[f] = (std::isnan(a) || std::isnan(b)) ? std::nan("") : (a < b ? b : a);
    }
}

}  // namespace

void conditional_kl_divergences(MatrixView cov_a, MatrixView prec_a, MatrixView cov_b, MatrixView prec_b,
                                std::int64_t n, double* out) {
    if (n < kParallelFeatures) {
        features(cov_a, prec_a, cov_b, prec_b, n, 0, n, out);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, n, 8), [&](const tbb::blocked_range<std::int64_t>& r) {
        features(cov_a, prec_a, cov_b, prec_b, n, r.begin(), r.end(), out);
    });
}

}  // namespace divevi::metrics
