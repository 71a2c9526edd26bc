/*
 * Splits a dense matrix into a low-rank part plus a sparse part with an augmented Lagrangian
 * iteration. Each pass shrinks singular values to renew the low-rank part, soft-thresholds entries
 * to renew the sparse part, then adds the remaining misfit to a dual matrix, and the penalty mu
 * grows between passes up to a cap. Singular values come from the eigenvalues of a columns x
 * columns Gram matrix, so the input is first turned to have at least as many rows as columns. Row
 * work runs in parallel over fixed blocks that write disjoint rows or slots.
 */
#include "divevi/anomaly/robust_pca.hpp"

#include <Eigen/Dense>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace divevi::anomaly {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Matrix = Eigen::MatrixXd;

// Rows per block of every row-parallel step; fixed, so sums never depend on the thread count.
constexpr Eigen::Index kBlock = 128;

// Rounds up, so 300 rows give 3 blocks.
Eigen::Index block_count(Eigen::Index rows) { return (rows + kBlock - 1) / kBlock; }

// Calls f(begin, size) once per block, possibly on several threads at once, so f may write only to
// what belongs to its own rows. For 300 rows the sizes are 128, 128 and 44.
template <class F>
void for_blocks(Eigen::Index rows, F&& f) {
    tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, block_count(rows)), [&](const tbb::blocked_range<Eigen::Index>& r) {
        for (Eigen::Index b = r.begin(); b != r.end(); ++b) {
            const Eigen::Index begin = b * kBlock;
            f(begin, std::min(kBlock, rows - begin));
        }
    });
}

// M^T M of a tall matrix: partial Gram matrices of groups of blocks, added in group order.
Matrix gram(const RowMatrix& m) {
    const Eigen::Index n = m.cols();
    const Eigen::Index blocks = block_count(m.rows());
    // At most 16 partial matrices, and no more of them than the data could fill.
    const Eigen::Index groups = std::max<Eigen::Index>(1, std::min<Eigen::Index>({blocks, 16, m.rows() / std::max<Eigen::Index>(n, 1)}));
    std::vector<Matrix> parts(static_cast<std::size_t>(groups), Matrix::Zero(n, n));
    tbb::parallel_for(Eigen::Index{0}, groups, [&](Eigen::Index g) {
        // Group g takes every groups-th block starting at g: 8 blocks in 2 groups split into 0, 2,
        // 4, 6 and 1, 3, 5, 7. Each task updates only its own partial matrix, so no lock is
        // needed.
        for (Eigen::Index b = g; b < blocks; b += groups) {
            const Eigen::Index begin = b * kBlock;
            const Eigen::Index size = std::min(kBlock, m.rows() - begin);
            // Only the lower triangle is filled and the upper one stays zero in the returned
            // matrix. Callers must treat it as self-adjoint, as Eigen's solver does by reading the
            // lower half.
            parts[static_cast<std::size_t>(g)].selfadjointView<Eigen::Lower>().rankUpdate(m.middleRows(begin, size).transpose());
        }
    });
    Matrix total = parts[0];
    for (std::size_t g = 1; g < parts.size(); ++g) total += parts[g];
    return total;
}

// Singular value thresholding of a tall matrix: the sum over the singular triplets with
// sigma > tau of (sigma - tau) u v^T, written into `out`. Returns the number kept.
std::size_t shrink_singular_values(const RowMatrix& m, double tau, RowMatrix& out) {
    const Eigen::SelfAdjointEigenSolver<Matrix> eigen(gram(m));
    if (eigen.info() != Eigen::Success) throw std::runtime_error("the eigen-decomposition did not converge");
    const auto& values = eigen.eigenvalues();  // ascending
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = values.size() - 1; i >= 0; --i) {
        // Rounding can push a zero eigenvalue slightly below zero; the clamp keeps the root from
        // becoming NaN.
        const double sigma = std::sqrt(std::max(values[i], 0.0));
        // The loop walks from the largest value down, so the first one at or below tau ends the
        // search.
        if (!(sigma > tau)) break;
        kept.push_back(i);
    }
    const auto k = static_cast<Eigen::Index>(kept.size());
    Matrix v(m.cols(), k);
    Eigen::VectorXd weights(k);
    for (Eigen::Index j = 0; j < k; ++j) {
        v.col(j) = eigen.eigenvectors().col(kept[static_cast<std::size_t>(j)]);
        const double sigma = std::sqrt(values[kept[static_cast<std::size_t>(j)]]);
        // M v has length sigma, and this factor brings it to sigma - tau: with sigma 5 and tau 2
        // the weight is 0.6 and the length becomes 3.
        weights[j] = (sigma - tau) / sigma;
    }
    // L = M V diag(w) V^T, block by block: M V = U Sigma on the kept components.
    const Matrix vt_weighted = weights.asDiagonal() * v.transpose();
    for_blocks(m.rows(), [&](Eigen::Index begin, Eigen::Index size) {
        // `out` still holds the previous pass's matrix, so it must be cleared when nothing is
        // kept.
        if (k == 0) {
            out.middleRows(begin, size).setZero();
            return;
        }
        const RowMatrix projected = m.middleRows(begin, size) * v;
        out.middleRows(begin, size).noalias() = projected * vt_weighted;
    });
    return kept.size();
}

double frobenius(const RowMatrix& m) {
    std::vector<double> sums(static_cast<std::size_t>(block_count(m.rows())), 0.0);
    for_blocks(m.rows(), [&](Eigen::Index begin, Eigen::Index size) {
        // begin / kBlock recovers the block index, giving each block its own slot; the slots are
        // then added in a fixed order.
        sums[static_cast<std::size_t>(begin / kBlock)] = m.middleRows(begin, size).squaredNorm();
    });
    double total = 0.0;
    for (const double s : sums) total += s;
    return std::sqrt(total);
}

}  // namespace

RobustPcaResult robust_pca(std::span<const double> data, std::size_t rows, std::size_t columns,
                           const RobustPcaSettings& settings) {
    if (rows == 0 || columns == 0) throw std::invalid_argument("the data need at least one row and one column");
    // The division test comes first: once it passes, rows * columns is at most data.size() and
    // cannot overflow.
    if (rows > data.size() / columns || rows * columns != data.size())
        throw std::invalid_argument("the data do not hold rows x columns values");
    if (!(settings.rho > 1.0)) throw std::invalid_argument("rho must be above 1");
    if (!(settings.tol > 0.0)) throw std::invalid_argument("tol must be positive");
    if (settings.max_iter == 0) throw std::invalid_argument("max_iter must be at least 1");
    if (!std::all_of(data.begin(), data.end(), [](double x) { return std::isfinite(x); }))
        throw std::invalid_argument("the data must be finite");

    // Solve in the tall orientation; the problem is the same for the transpose.
    const Eigen::Map<const RowMatrix> given(data.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
    const bool transposed = rows < columns;
    const RowMatrix d = transposed ? RowMatrix(given.transpose()) : RowMatrix(given);
    const Eigen::Index m = d.rows(), n = d.cols();

    RobustPcaResult result;
    // A setting of zero or below selects the default, which is 0.1 for 100 x 25 data.
    const double lambda = settings.lambda > 0.0 ? settings.lambda
                                                : 1.0 / std::sqrt(static_cast<double>(std::max(rows, columns)));
    RowMatrix low_rank = RowMatrix::Zero(m, n), sparse = RowMatrix::Zero(m, n);

    const Eigen::SelfAdjointEigenSolver<Matrix> top(gram(d), Eigen::EigenvaluesOnly);
    const double norm_two = std::sqrt(std::max(top.eigenvalues()[n - 1], 0.0));
    const double d_norm = frobenius(d);
    if (norm_two > 0.0 && d_norm > 0.0) {
        const double norm_inf = d.cwiseAbs().maxCoeff() / lambda;
        // Dividing by the larger of the two norms starts the dual with spectral norm at most 1 and
        // entries at most lambda in size.
        RowMatrix dual = d / std::max(norm_two, norm_inf);
        double mu = settings.mu > 0.0 ? settings.mu : 1.25 / norm_two;
        const double mu_bar = mu * 1e7;
        RowMatrix work(m, n), residual(m, n);
        for (std::size_t iteration = 1; iteration <= settings.max_iter; ++iteration) {
            const double inv_mu = 1.0 / mu;
            for_blocks(m, [&](Eigen::Index begin, Eigen::Index size) {
                work.middleRows(begin, size) = (d.middleRows(begin, size) - sparse.middleRows(begin, size)) +
                                               dual.middleRows(begin, size) / mu;
            });
            // The low-rank part is renewed from the previous sparse part and dual, and the entry
            // loop below then needs this new value, so the two steps cannot be swapped. The rank
            // is overwritten each pass and ends up describing the returned matrix.
            result.rank = shrink_singular_values(work, inv_mu, low_rank);
            const double cut = lambda / mu;
            for_blocks(m, [&](Eigen::Index begin, Eigen::Index size) {
                for (Eigen::Index i = begin; i < begin + size; ++i)
                    for (Eigen::Index j = 0; j < n; ++j) {
                        const double t = (d(i, j) - low_rank(i, j)) + dual(i, j) / mu;
                        const double shrunk = std::max(std::abs(t) - cut, 0.0);
                        // Moves t towards zero by cut: with cut 0.5, t = -2 becomes -1.5 and t =
                        // 0.3 becomes 0.
                        const double s = t > 0.0 ? shrunk : (t < 0.0 ? -shrunk : 0.0);
                        sparse(i, j) = s;
                        const double z = (d(i, j) - low_rank(i, j)) - s;
                        residual(i, j) = z;
                        // Uses mu before it grows below. The new value equals mu * (t - s), so
                        // apart from rounding it stays within lambda in size.
                        dual(i, j) = dual(i, j) + mu * z;
                    }
            });
            mu = std::min(mu * settings.rho, mu_bar);
            result.iterations = iteration;
            // The misfit is measured relative to the data. If max_iter runs out first, the loop
            // ends without setting converged and the last iterates are still returned.
            if (frobenius(residual) / d_norm < settings.tol) {
                result.converged = true;
                break;
            }
        }
    } else {
        result.converged = true;  // a zero matrix is its own low-rank part
    }

    // Undoes the initial transposition, so both parts come back row-major in the caller's rows x
    // columns layout.
    auto write = [&](const RowMatrix& part, std::vector<double>& out) {
        out.resize(rows * columns);
        Eigen::Map<RowMatrix> target(out.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
        if (transposed)
            target = part.transpose();
        else
            target = part;
    };
    write(low_rank, result.low_rank);
    write(sparse, result.sparse);
    return result;
}

}  // namespace divevi::anomaly
