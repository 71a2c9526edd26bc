#include "divevi/graph/dense.hpp"

#include <cmath>

namespace divevi::graph {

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

double log_det_or_minus_inf(const Matrix& m) {
    FpQuiet quiet;
    // A symmetric positive-definite matrix: its Cholesky factor gives the determinant at half the
    // cost of an LU factorisation; every other matrix takes the LU way.
    if (m == m.transpose()) {
        const Eigen::LLT<Matrix, Eigen::Lower> llt(m);
        if (llt.info() == Eigen::Success) {
            const auto diagonal = llt.matrixLLT().diagonal();
            if (diagonal.allFinite()) return 2.0 * diagonal.array().log().sum();
        }
    }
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
