/*
 * Checks two sparse estimators of an inverse covariance matrix, an L1-penalised Newton method
 * (quic) and one limited by a count of entries (l0), along with the dense Cholesky they are tested
 * beside. Building blocks such as cost, direction, projection and line search are checked on small
 * matrices with known answers, and then the full solvers are run. X denotes the estimate and W its
 * inverse, and the two must be passed as a matching pair except where a test breaks that on
 * purpose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "divevi/graph/l0.hpp"
#include "divevi/graph/quic.hpp"

using namespace divevi::graph;

namespace {

Matrix diagonal(std::initializer_list<double> values) {
    Matrix m = Matrix::Zero(static_cast<Eigen::Index>(values.size()), static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double v : values) m(i, i) = v, ++i;
    return m;
}

// A product of a matrix with its own transpose has no negative eigenvalues, and the added 0.1 on
// the diagonal keeps them at 0.1 or more. Matrix::Random draws from std::rand, so seeding with
// srand makes the matrix repeatable.
Matrix spd(int n, unsigned seed) {
    std::srand(seed);
    const Matrix a = Matrix::Random(n, 2 * n);
    return a * a.transpose() / (2.0 * n) + 0.1 * Matrix::Identity(n, n);
}

}  // namespace

TEST(Quic, CostPenalisesTheDiagonal) {
    const Matrix I = Matrix::Identity(3, 3);
    // Trace 3, minus log-determinant 0, plus 0.5 times the absolute sum 3 gives 4.5; leaving the
    // diagonal out of the penalty would give 3.
    EXPECT_DOUBLE_EQ(quic_cost(I, I, I, 0.5), 4.5);
    const Matrix P = diagonal({2.0, 3.0});
    const Matrix L = diagonal({std::sqrt(2.0), std::sqrt(3.0)});
    EXPECT_NEAR(quic_cost(Matrix::Identity(2, 2), P, L, 0.5), 5.0 - std::log(6.0) + 2.5, 1e-14);
}

TEST(Quic, NewtonDirectionOfOneVariableIsTheNewtonStep) {
    const double x = 2.0, s = 0.3;
    for (long long sweeps : {1, 4}) {
        const Matrix D = quic_newton_direction(Matrix::Constant(1, 1, x), Matrix::Constant(1, 1, 1 / x),
                                               Matrix::Constant(1, 1, s), sweeps, 0.0, 0.0, FpWatch{});
        // For x = 2 and s = 0.3 the step is 2 - 0.3 * 4 = 0.8. One sweep already solves a single
        // variable, so four must give the same.
        EXPECT_DOUBLE_EQ(D(0, 0), x - s * x * x);
    }
    const Matrix S = spd(5, 1);
    const Matrix W = S, X = inverse(S);
    EXPECT_TRUE(quic_newton_direction(X, W, S, 0, 0.1, 1e-5, FpWatch{}).isZero());
    const Matrix D = quic_newton_direction(X, W, S, 10, 0.1, 1e-5, FpWatch{});
    EXPECT_EQ(D, D.transpose());
}

TEST(Quic, PassingOverSettledEntriesChangesNothing) {
    for (int n : {3, 12, 40, 100}) {  // 100: settled entries released by the drift and kept by the finer bound
        for (unsigned seed = 1; seed <= (n < 100 ? 4u : 1u); ++seed) {
            const Matrix S = spd(n, seed);
            // Shrinking only the off-diagonal entries gives 0.95 S plus 0.05 times its diagonal,
            // which is still positive definite, so the inverse exists.
            Matrix W0 = 0.95 * S;
            W0.diagonal() = S.diagonal();
            Matrix X = inverse(W0), W = W0;
            double cost = 0.0;
            Lines out;
            for (int iteration = 0; iteration < 3; ++iteration) {  // dense, then sparse iterates
                const Matrix fast = quic_newton_direction(X, W, S, 100, 0.15, 1e-5, FpWatch{}, true);
                const Matrix plain = quic_newton_direction(X, W, S, 100, 0.15, 1e-5, FpWatch{}, false);
                // Equality is exact: the last argument may change how much work is done but not a
                // single bit of the direction.
                ASSERT_EQ(fast, plain) << "n " << n << " seed " << seed << " iteration " << iteration;
                // There is no earlier cost before the first step, so it starts from 1e300; later
                // steps use the cost returned by the one before.
                cost = iteration == 0 ? 1e300 : cost;
                QuicStep step = quic_armijo_step(S, X, W, fast, cost, 0.15, 0.5, 0.499, out, FpWatch{});
                X = step.X, W = step.W, cost = step.cost;
            }
        }
    }
}

TEST(Quic, SolvesADiagonalCovarianceInClosedForm) {
    // With a diagonal S the solution is diagonal, 1 / (S_ii + λ): the penalty covers the diagonal.
    const Matrix S = diagonal({1.0, 2.0, 4.0});
    Matrix W0 = S;
    Lines out;
    const QuicResult r = quic_solve(S, inverse(W0), W0, 0.0, 0.5, 1e-14, 1e-5, 50, 100, true, out, FpWatch{});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.X(i, i), 1.0 / (S(i, i) + 0.5), 1e-10);
    EXPECT_TRUE((r.X - Matrix(r.X.diagonal().asDiagonal())).isZero());
    // One line is logged per iteration, counting iteration 0, hence the extra one.
    EXPECT_EQ(out.size(), static_cast<std::size_t>(r.iteration + 1));
    EXPECT_EQ(out[0].rfind("[graph_quic] Iteration   0, cost ", 0), 0u);
}

TEST(Quic, ArmijoStepRejectsTrialsThatAreNotPositiveDefinite) {
    const Matrix S = diagonal({4.0, 1.0}), I = Matrix::Identity(2, 2);
    Lines out;
    // The full step would make the first entry 1 - 1.5 = -0.5, which is logged and rejected. The
    // half step gives 0.25, and the cost falls from 5.2 to about 3.51, so it is accepted.
    const QuicStep step = quic_armijo_step(S, I, I, diagonal({-1.5, 0.0}), 5.2, 0.1, 0.5, 0.499, out, FpWatch{});
    EXPECT_EQ(step.X, diagonal({0.25, 1.0}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "error: Matrix is not positive definite");
    EXPECT_TRUE((step.W * step.X).isApprox(I, 1e-12));
    Matrix bad = I;
    bad(0, 0) = NAN;
    // Halving cannot repair a NaN direction, so the search throws instead of going on.
    EXPECT_THROW(quic_armijo_step(S, I, I, bad, 5.2, 0.1, 0.5, 0.499, out, FpWatch{}), LinAlgError);
}

TEST(Quic, WatchedFlagsEndTheComputation) {
    // A zero W makes the direction divide by zero, which raises the flag under test.
    const Matrix S = Matrix::Identity(2, 2), W = Matrix::Zero(2, 2);
    fp_clear();
    EXPECT_THROW(quic_newton_direction(S, W, S, 3, 0.1, 1e-5, FpWatch{kFpDivide}), FpStop);
    // The flags are sticky, so each case starts by clearing them, and the final clear keeps this
    // test's flag from reaching later ones.
    fp_clear();
    EXPECT_NO_THROW(quic_newton_direction(S, W, S, 3, 0.1, 1e-5, FpWatch{kFpOverflow}));
    EXPECT_TRUE(fp_raised() & kFpDivide);
    fp_clear();
}

TEST(Dense, CholeskyOverRowEnvelopes) {
    // Sparse rows whose first entries lie at different columns, with fill-in inside the
    // envelopes: the factor equals the dense one, zeros left of each row's first entry.
    Matrix m = 4.0 * Matrix::Identity(6, 6);
    // Rows 2 and 3 both have an entry in column 1, so the factor gets a nonzero at (3, 2) where m
    // has none.
    for (const auto& [i, j, v] : {std::tuple{3, 1, 1.0}, {5, 0, -1.5}, {4, 3, 0.7}, {5, 3, 0.4}, {2, 1, 0.9}}) {
        m(i, j) = m(j, i) = v;
    }
    Matrix factor;
    ASSERT_EQ(cholesky_lower_into(m, factor), Factorised::kDone);
    const Matrix dense = Eigen::LLT<Matrix>(m).matrixL();
    EXPECT_LT((factor - dense).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_TRUE(factor.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
    EXPECT_NEAR(log_det_or_minus_inf(m), std::log(m.determinant()), 1e-13);
    // Only the lower triangle is read; the first pivot that is not positive ends it; a NaN pivot
    // does not.
    Matrix lower = m.triangularView<Eigen::Lower>();
    ASSERT_EQ(cholesky_lower_into(lower, factor), Factorised::kDone);
    EXPECT_LT((factor - dense).cwiseAbs().maxCoeff(), 1e-15);
    // Eliminating the 0.7 at (4, 3) takes about 0.131 off this diagonal entry, so 0.1 leaves a
    // negative pivot.
    m(4, 4) = 0.1;
    EXPECT_EQ(cholesky_lower_into(m, factor), Factorised::kFailed);
    m(4, 4) = NAN;
    EXPECT_EQ(cholesky_lower_into(m, factor), Factorised::kDone);
    EXPECT_TRUE(std::isnan(factor(4, 4)));
    // Since a NaN pivot still reports kDone, a caller that needs a usable factor has to check the
    // diagonal too.
    EXPECT_FALSE(positive_diagonal(factor, 0.0));
}

TEST(L0, ProjectionKeepsLargestEntriesWithTiesByPosition) {
    Matrix X(3, 3);
    X << 1.0, 0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5, 1.0;
    const L0Projection p = l0_projection(X, 3);
    // The six off-diagonal entries tie at 0.5, and the highest positions win. The diagonal stays
    // in A without using up the count, which is why 0, 4 and 8 are absent.
    EXPECT_EQ(p.support, (Positions{5, 6, 7}));
    EXPECT_EQ(p.A(1, 2), 0.5);
    EXPECT_EQ(p.A(0, 1), 0.0);
    EXPECT_EQ(l0_projection(X, 0).A, Matrix(X.diagonal().asDiagonal()));
    EXPECT_EQ(l0_projection(X, 50).A, X);  // more than n² keeps everything
    EXPECT_EQ(l0_projection(X, 50).support.size(), 9u);
    // A fractional count is rounded up, so 2.5 keeps three entries.
    EXPECT_EQ(l0_projection(X, 2.5).support.size(), 3u);
}

TEST(L0, ObjectiveOfMatricesWithoutPositiveDeterminant) {
    EXPECT_EQ(l0_objective(Matrix::Identity(2, 2), diagonal({1.0, -1.0}), 0.0), INFINITY);
    // The determinant of diag(-1, -1) is 1, so the objective is finite although the matrix is not
    // positive definite; only the sign of the determinant is judged here.
    EXPECT_EQ(l0_objective(Matrix::Zero(2, 2), diagonal({-1.0, -1.0}), 0.0), 0.0);
    EXPECT_THROW(l0_objective_g(Matrix::Identity(2, 2), Matrix::Ones(2, 2), 0.0), LinAlgError);
}

TEST(L0, ConjugateGradientWithoutWork) {
    const Matrix W = Matrix::Identity(3, 3);
    const L0Direction none = l0_cg(std::vector<char>(9, 0), W, -Matrix::Ones(3, 3), 0.0, 10, 1e-4);
    EXPECT_TRUE(none.D.isZero());
    EXPECT_EQ(none.q, 0.0);
    // W = I and the full support: one pass solves D = −grad exactly, q = −½‖grad‖²
    const Matrix grad = spd(3, 2);
    const L0Direction all = l0_cg(std::vector<char>(9, 1), W, grad, 0.0, 10, 1e-4);
    EXPECT_TRUE(all.D.isApprox(-grad, 1e-12));
    EXPECT_NEAR(all.q, -0.5 * grad.squaredNorm(), 1e-12);
}

TEST(L0, LineSearchWithoutAcceptableStepReturnsTheLastTrial) {
    const Matrix I = Matrix::Identity(2, 2);
    const double f = l0_objective(I, I, 0.0);
    // A zero direction never lowers the objective, so each trial fails and the step is halved
    // until it drops below 1e-8. That happens at 2^-27, about 7.45e-9.
    const L0Search r = l0_line_search(I, I, Matrix::Zero(2, 2), 0.0, f, 2, 0.0, 0.0, 1e-8, 0.5, FpWatch{});
    EXPECT_EQ(r.alpha, 7.450580596923828e-09);
    EXPECT_EQ(r.X, I);
}

TEST(L0, OrthantMethodCorrectsTheStartingSpectrum) {
    Lines out;
    const Matrix S = spd(4, 3);
    // The entry -2 is a negative eigenvalue, which triggers the correction before the search. The
    // limit 12 equals the number of off-diagonal entries of a 4 by 4 matrix.
    const L0Result r = l0_orthant(diagonal({1.0, -2.0, 0.5, 1.0}), S, 12, L0Options{}, out, FpWatch{});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "Correcting spectrum.");
    EXPECT_EQ(r.X, r.X.transpose());
    EXPECT_TRUE(std::isfinite(r.f));
    EXPECT_NEAR(r.f, l0_objective(S, r.X, 0.0), 1e-6);
}
