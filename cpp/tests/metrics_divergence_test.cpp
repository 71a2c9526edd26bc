/*
 * Checks conditional_kl_divergences, which takes a covariance and a precision matrix for each of
 * two models and writes one divergence per feature. Random positive definite matrices test
 * symmetry and the zero case, a one-feature case is worked out by hand, and the last test covers
 * row strides and a zero precision.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "divevi/metrics/conditional_divergence.hpp"

using namespace divevi::metrics;
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

namespace {

// The view holds a pointer into m, so m must outlive it. The row step equals the column count
// because Matrix is row major.
MatrixView view(const Matrix& m) { return {m.data(), m.cols()}; }

Matrix spd(int n, unsigned seed) {
    std::srand(seed);
    // A product a * a' cannot have negative eigenvalues, and adding 0.1 on the diagonal lifts them
    // to at least 0.1, so the inverse exists.
    Matrix a = Matrix::Random(n, 2 * n);
    return a * a.transpose() / (2.0 * n) + Matrix::Identity(n, n) * 0.1;
}

std::vector<double> divergences(const Matrix& sa, const Matrix& pa, const Matrix& sb, const Matrix& pb) {
    std::vector<double> out(static_cast<std::size_t>(sa.rows()));
    conditional_kl_divergences(view(sa), view(pa), view(sb), view(pb), sa.rows(), out.data());
    return out;
}

}  // namespace

TEST(ConditionalDivergence, ZeroForEqualModelsAndSymmetricInTheModels) {
    for (int n : {1, 5, 120}) {
        const Matrix sa = spd(n, 1), sb = spd(n, 2);
        const Matrix pa = sa.inverse(), pb = sb.inverse();
        for (double d : divergences(sa, pa, sa, pa)) EXPECT_NEAR(d, 0.0, 1e-12);
        const auto ab = divergences(sa, pa, sb, pb), ba = divergences(sb, pb, sa, pa);
        // Exact equality is meant: swapping the models must not change even the rounding.
        EXPECT_EQ(ab, ba);
        for (double d : ab) EXPECT_GT(d, 0.0);
    }
}

TEST(ConditionalDivergence, OneFeatureIsTheLargerOfTheTwoScalarDivergences) {
    Matrix sa(1, 1), pa(1, 1), sb(1, 1), pb(1, 1);
    sa << 2.0;
    pa << 0.4;
    sb << 0.5;
    pb << 3.0;
    // The precisions are not the inverses of the covariances, so both inputs must be read as
    // given. The two directions come to about 1.593 and 0.357, and the first is expected.
    const double d1 = std::log(0.4 / 3.0) / 2 + 2.0 * (3.0 - 0.4) / 2;
    const double d2 = std::log(3.0 / 0.4) / 2 + 0.5 * (0.4 - 3.0) / 2;
    EXPECT_DOUBLE_EQ(divergences(sa, pa, sb, pb)[0], std::max(d1, d2));
}

TEST(ConditionalDivergence, LeadingBlockAndNonFiniteEntries) {
    const Matrix sa = spd(4, 3), sb = spd(4, 4);
    const Matrix pa = sa.inverse(), pb = sb.inverse();
    Matrix wide = Matrix::Constant(4, 6, 99.0);
    // Rows are now 6 apart, and the 99s in the last two columns would show up in the result if
    // they were read.
    wide.leftCols(4) = pb;
    std::vector<double> out(4);
    conditional_kl_divergences(view(sa), view(pa), view(sb), {wide.data(), 6}, 4, out.data());
    EXPECT_EQ(out, divergences(sa, pa, sb, pb));

    Matrix zero = pb;
    zero(2, 2) = 0.0;  // no conditional variance: infinite or undefined, never an error
    const auto d = divergences(sa, pa, sb, zero);
    EXPECT_FALSE(std::isfinite(d[2]));
    EXPECT_TRUE(std::isfinite(d[0]));
}
