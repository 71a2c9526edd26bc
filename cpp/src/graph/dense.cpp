#include "divevi/graph/dense.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace divevi::graph {

namespace {

using Index = Eigen::Index;

// Σ a_k·b_k over the first n entries of two rows, in order (the rows are short).
double row_dot(const double* a, const double* b, Index n) {
    double sum = 0.0;
    for (Index k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// A buffer of n indices, kept by the thread from call to call.
std::vector<Index>& envelope_starts(Index n) {
    thread_local std::vector<Index> starts;
    starts.resize(static_cast<std::size_t>(n));
    return starts;
}

}  // namespace

int fp_raised() {
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    int flags = 0;
    if (raised & FE_DIVBYZERO) flags |= kFpDivide;
    if (raised & FE_OVERFLOW) flags |= kFpOverflow;
    if (raised & FE_UNDERFLOW) flags |= kFpUnderflow;
    if (raised & FE_INVALID) flags |= kFpInvalid;
    return flags;
}

void fp_clear() { std::feclearexcept(FE_ALL_EXCEPT); }

Factorised cholesky_lower_into(const Matrix& m, Matrix& factor) {
    FpQuiet quiet;
    const Index n = m.rows();
    factor.setZero(n, n);
    // Row i of the factor is zero left of the first entry of row i of M that is not zero (the
    // row's envelope), so every sum runs over the overlap of two envelopes only.
    std::vector<Index>& start = envelope_starts(n);
    for (Index i = 0; i < n; ++i) {
        Index first = 0;
        while (first < i && m(i, first) == 0.0) ++first;
        start[static_cast<std::size_t>(i)] = first;
        double* li = &factor(i, 0);
        for (Index j = first; j < i; ++j) {
            const double* lj = &factor(j, 0);
            const Index k = std::max(first, start[static_cast<std::size_t>(j)]);
            li[j] = (m(i, j) - row_dot(li + k, lj + k, j - k)) / lj[j];
        }
        const double pivot = m(i, i) - row_dot(li + first, li + first, i - first);
        if (pivot <= 0.0) return Factorised::kFailed;  // NaN goes on
        li[i] = std::sqrt(pivot);
    }
    return Factorised::kDone;
}

double log_det_or_minus_inf(const Matrix& m) {
    Matrix factor;
    Factorised outcome;
    return log_det_or_minus_inf(m, factor, outcome);
}

double log_det_or_minus_inf(const Matrix& m, Matrix& factor, Factorised& outcome) {
    outcome = Factorised::kNotTried;
    // A symmetric positive-definite matrix: its Cholesky factor gives the determinant at half the
    // cost of an LU factorisation; every other matrix takes the LU way.
    if (m == m.transpose()) {
        outcome = cholesky_lower_into(m, factor);
        if (outcome == Factorised::kDone) {
            const auto diagonal = factor.diagonal();
            if (diagonal.allFinite()) {
                FpQuiet quiet;
                return 2.0 * diagonal.array().log().sum();
            }
        }
    }
    FpQuiet quiet;
    const Eigen::PartialPivLU<Matrix> lu(m);
    const auto& factors = lu.matrixLU();
    double sign = lu.permutationP().determinant();
    double log_abs = 0.0;
    for (Eigen::Index i = 0; i < factors.rows(); ++i) {
        const double u = factors(i, i);
        if (!(u != 0.0)) return -INFINITY;  // zero, or NaN: no positive determinant
        if (u < 0.0) sign = -sign;
        log_abs += std::log(std::fabs(u));
    }
    return sign > 0.0 ? log_abs : -INFINITY;
}

Matrix inverse(const Matrix& m) {
    FpQuiet quiet;
    const Eigen::PartialPivLU<Matrix> lu(m);
    const auto& factors = lu.matrixLU();
    for (Eigen::Index i = 0; i < factors.rows(); ++i) {
        if (factors(i, i) == 0.0) throw LinAlgError("Singular matrix");
    }
    return lu.inverse();
}

std::optional<Matrix> cholesky_lower(const Matrix& m) {
    FpQuiet quiet;
    const Eigen::LLT<Matrix, Eigen::Lower> llt(m);  // a pivot <= 0 fails; a NaN pivot does not
    if (llt.info() != Eigen::Success) return std::nullopt;
    return Matrix(llt.matrixL());
}

bool positive_diagonal(const Matrix& factor, double floor) {
    for (Eigen::Index i = 0; i < factor.rows(); ++i) {
        if (!greater(factor(i, i), floor)) return false;
    }
    return true;
}

}  // namespace divevi::graph
