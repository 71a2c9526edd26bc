/*
 * Provides the numeric steps for scoring rows of a multi-column series against a fitted model. One
 * path cuts the centred series into segments of `window` rows, learns an orthonormal basis of the
 * shapes they share, and returns what that basis leaves unexplained. The other computes squared
 * Mahalanobis distances from a given location and precision, and a separate search finds a robust
 * location and covariance from the rows with the smallest covariance determinant. The basis must
 * be applied with the window, rank and column means it was built with. Matrices cross the
 * interface as flat row-major vectors, except the basis, which is stored one vector after another.
 */
#include "divevi/anomaly/subspace_scores.hpp"

#include <Eigen/Dense>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

namespace divevi::anomaly {

namespace {

using Matrix = Eigen::MatrixXd;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The zero test must come first because the next one divides by rows. That division rules out a
// product that would wrap around and match the size by accident.
void check_shape(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
    if (rows == 0 || columns == 0) throw std::invalid_argument("the series must have at least one row and one column");
    if (columns > std::numeric_limits<std::size_t>::max() / rows || values.size() != rows * columns)
        throw std::invalid_argument("values do not hold rows x columns numbers");
}

// Rounds up without forming rows + window, which could overflow: 10 rows with window 4 give 3
// segments.
std::size_t segment_count(std::size_t rows, std::size_t window) { return rows / window + (rows % window != 0); }

// Segment s of every column at once: rows s * window ... of the centred series as a
// (window x columns) block, padded by the last row.
void segment_block(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                   const Eigen::Map<const Eigen::RowVectorXd>& mean, std::size_t window, std::size_t s, RowMatrix& out) {
    const auto p = static_cast<Eigen::Index>(columns);
    const std::size_t first = s * window;
    // The last segment may be short: with 10 rows and window 4, segment 2 starts at row 8 and has
    // 2 real rows. The padding then repeats row 9 twice. Callers must pass s below segment_count,
    // so at least one real row exists to repeat.
    const std::size_t whole = std::min(window, rows - first);
    out.topRows(static_cast<Eigen::Index>(whole)) =
        Eigen::Map<const RowMatrix>(values.data() + first * columns, static_cast<Eigen::Index>(whole), p).rowwise() - mean;
    for (std::size_t t = whole; t < window; ++t)
        out.row(static_cast<Eigen::Index>(t)) = out.row(static_cast<Eigen::Index>(whole - 1));
}

}  // namespace

std::vector<double> page_basis(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                               const std::vector<double>& mean, std::size_t window, std::size_t rank) {
    check_shape(values, rows, columns);
    if (window < 1) throw std::invalid_argument("window must be at least 1");
    if (rank < 1 || rank > window) throw std::invalid_argument("rank must lie in [1, window]");
    if (mean.size() != columns) throw std::invalid_argument("mean must hold one value per column");
    const std::size_t segments = segment_count(rows, window);
    const auto w = static_cast<Eigen::Index>(window);
    // The page matrix is window x pages with window small: its left singular
    // vectors are the eigenvectors of the window x window Gram matrix.
    const Eigen::Map<const Eigen::RowVectorXd> m(mean.data(), static_cast<Eigen::Index>(columns));
    // Each column of each segment is one page, so block * block^T adds `columns` pages at once.
    // Each running sum is passed by value and starts from a zero matrix, so parallel ranges never
    // share an accumulator. The full page matrix is never stored.
    const Matrix gram = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, segments, 64), Matrix(Matrix::Zero(w, w)),
        [&](const tbb::blocked_range<std::size_t>& r, Matrix acc) {
            RowMatrix block(w, static_cast<Eigen::Index>(columns));
            for (std::size_t s = r.begin(); s != r.end(); ++s) {
                segment_block(values, rows, columns, m, window, s, block);
                acc.noalias() += block * block.transpose();
            }
            return acc;
        },
        [](const Matrix& a, const Matrix& b) { return Matrix(a + b); });
    Eigen::SelfAdjointEigenSolver<Matrix> solver(gram);
    if (solver.info() != Eigen::Success) throw std::runtime_error("the page matrix decomposition did not converge");
    std::vector<double> basis(window * rank);
    for (std::size_t q = 0; q < rank; ++q) {
        // Eigenvalues come in ascending order, so counting back from the last column puts the
        // strongest direction first.
        Eigen::VectorXd v = solver.eigenvectors().col(w - 1 - static_cast<Eigen::Index>(q));
        Eigen::Index top = 0;
        v.cwiseAbs().maxCoeff(&top);
        // An eigenvector is defined only up to its sign. Making the entry of largest size positive
        // fixes it, so (0.6, -0.8) is stored as (-0.6, 0.8).
        if (v(top) < 0) v = -v;
        // Vector q fills entries q * window onwards, which is the column-major layout
        // page_residuals maps.
        std::copy(v.data(), v.data() + w, basis.begin() + static_cast<std::ptrdiff_t>(q * window));
    }
    return basis;
}

std::vector<double> page_residuals(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                                   const std::vector<double>& mean, const std::vector<double>& basis,
                                   std::size_t window, std::size_t rank) {
    check_shape(values, rows, columns);
    if (window < 1 || rank < 1 || rank > window || basis.size() != window * rank)
        throw std::invalid_argument("basis must be a window x rank matrix with 1 <= rank <= window");
    if (mean.size() != columns) throw std::invalid_argument("mean must hold one value per column");
    const std::size_t segments = segment_count(rows, window);
    const auto w = static_cast<Eigen::Index>(window);
    // The default column-major Matrix matches the layout written by page_basis. The projection
    // below is valid only if these columns are orthonormal.
    const Eigen::Map<const Matrix> b(basis.data(), w, static_cast<Eigen::Index>(rank));
    std::vector<double> out(rows * columns);
    const auto p = static_cast<Eigen::Index>(columns);
    const Eigen::Map<const Eigen::RowVectorXd> m(mean.data(), p);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, segments, 64), [&](const tbb::blocked_range<std::size_t>& r) {
        RowMatrix block(w, p);
        Matrix coefficients(static_cast<Eigen::Index>(rank), p);
        for (std::size_t s = r.begin(); s != r.end(); ++s) {
            segment_block(values, rows, columns, m, window, s, block);
            coefficients.noalias() = b.transpose() * block;
            // Subtracts b * b^T * block, the projection onto the basis, and leaves the residual.
            // With rank equal to window the basis spans everything, so only rounding error
            // remains.
            block.noalias() -= b * coefficients;
            // Padded rows take part in the projection but are not written back, so the output has
            // exactly one row per input row. Segments cover disjoint rows of `out`, so the tasks
            // need no locking.
            const std::size_t whole = std::min(window, rows - s * window);
            Eigen::Map<RowMatrix>(out.data() + s * window * columns, static_cast<Eigen::Index>(whole), p) =
                block.topRows(static_cast<Eigen::Index>(whole));
        }
    });
    return out;
}

// Computes (x - location) * precision * (x - location)^T for each row and returns it without a
// square root. A deviation of (1, 2) with an identity precision gives 5. The precision is the
// inverse covariance, not the covariance itself.
std::vector<double> mahalanobis_sq(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                                   const std::vector<double>& location, const std::vector<double>& precision) {
    check_shape(values, rows, columns);
    if (location.size() != columns || precision.size() != columns * columns)
        throw std::invalid_argument("location and precision must match the number of columns");
    const auto p = static_cast<Eigen::Index>(columns);
    const Eigen::Map<const RowMatrix> x(values.data(), static_cast<Eigen::Index>(rows), p);
    const Eigen::Map<const RowMatrix> precision_m(precision.data(), p, p);
    const Eigen::Map<const Eigen::RowVectorXd> loc(location.data(), p);
    std::vector<double> out(rows);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 512), [&](const tbb::blocked_range<std::size_t>& r) {
        const auto begin = static_cast<Eigen::Index>(r.begin());
        const auto count = static_cast<Eigen::Index>(r.end() - r.begin());
        const RowMatrix centred = x.middleRows(begin, count).rowwise() - loc;
        // Multiplying the whole range by the precision first leaves just one dot product per row.
        const RowMatrix projected = centred * precision_m;
        for (Eigen::Index i = 0; i < count; ++i)
            out[static_cast<std::size_t>(begin + i)] = centred.row(i).dot(projected.row(i));
    });
    return out;
}

namespace {

// Estimate from one set of rows. A log_det of minus infinity marks a covariance that must not be
// passed to closest, which needs its Cholesky factor.
struct Subset {
    Eigen::RowVectorXd location;
    Matrix covariance;
    double log_det;
};

// Mean, biased covariance and log-determinant of the chosen rows (-inf when singular).
Subset subset_estimate(const Eigen::Map<const RowMatrix>& x, const std::vector<std::size_t>& chosen) {
    const auto p = x.cols();
    Subset out{Eigen::RowVectorXd::Zero(p), Matrix::Zero(p, p), 0.0};
    for (const auto i : chosen) out.location += x.row(static_cast<Eigen::Index>(i));
    out.location /= static_cast<double>(chosen.size());
    for (const auto i : chosen) {
        const Eigen::RowVectorXd d = x.row(static_cast<Eigen::Index>(i)) - out.location;
        out.covariance.selfadjointView<Eigen::Lower>().rankUpdate(d.transpose());
    }
    // The rank updates fill only the lower triangle; this mirrors it so that the matrix can be
    // copied out whole.
    out.covariance = out.covariance.selfadjointView<Eigen::Lower>();
    out.covariance /= static_cast<double>(chosen.size());
    const Eigen::LLT<Matrix> llt(out.covariance);
    if (llt.info() != Eigen::Success) {
        out.log_det = -std::numeric_limits<double>::infinity();
        return out;
    }
    // The determinant is the squared product of the factor's diagonal. For a diagonal covariance
    // of 4 and 9 the factor holds 2 and 3, giving 2 * (ln 2 + ln 3) = ln 36. Summing logs avoids
    // overflow of the product itself.
    out.log_det = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
    if (!std::isfinite(out.log_det)) out.log_det = -std::numeric_limits<double>::infinity();
    return out;
}

// The `support` rows closest to the subset's estimate, in increasing order of row.
std::vector<std::size_t> closest(const Eigen::Map<const RowMatrix>& x, const Subset& s, std::size_t support,
                                 std::vector<double>& distance, std::vector<std::size_t>& order) {
    const Eigen::LLT<Matrix> llt(s.covariance);
    const RowMatrix centred = x.rowwise() - s.location;
    // Solving with the factor L turns the Mahalanobis distance into a plain squared length, so the
    // covariance is never inverted.
    const Matrix solved = llt.matrixL().solve(centred.transpose());
    for (Eigen::Index i = 0; i < x.rows(); ++i) distance[static_cast<std::size_t>(i)] = solved.col(i).squaredNorm();
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only the split into nearest and remaining rows is needed, so a full sort is avoided.
    // Breaking ties by row index makes the selected set unique even when distances are equal.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(support - 1), order.end(),
                     [&](std::size_t a, std::size_t b) { return distance[a] < distance[b] || (distance[a] == distance[b] && a < b); });
    std::vector<std::size_t> chosen(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(support));
    // Row order makes two selections of the same rows compare equal, which the caller's stopping
    // test relies on.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

// Runs several random starts, improves each by repeatedly refitting to its `support` closest rows,
// and keeps the one with the smallest log-determinant. The returned covariance is that of the
// winning subset, with no rescaling.
McdEstimate mcd_concentration(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                              std::size_t support, std::size_t starts, std::uint64_t seed) {
    check_shape(values, rows, columns);
    // A covariance of p columns needs at least p + 1 rows to be regular. The check also ensures
    // that the first draw of columns + 1 rows fits within both support and rows.
    if (support <= columns || support > rows) throw std::invalid_argument("support must lie in (columns, rows]");
    if (starts < 1) throw std::invalid_argument("starts must be at least 1");
    const Eigen::Map<const RowMatrix> x(values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
    constexpr int kMaxSteps = 100;
    std::vector<Subset> best(starts);
    std::vector<std::vector<std::size_t>> chosen_of(starts);
    tbb::parallel_for(std::size_t{0}, starts, [&](std::size_t start) {
        // The seed depends on the start's index, not on the thread that runs it, so each start
        // draws the same rows under any scheduling. The unsigned arithmetic may wrap.
        std::mt19937_64 gen(seed + 0x9E3779B97F4A7C15ULL * (start + 1));
        std::vector<std::size_t> order(rows), draw(rows);
        std::iota(draw.begin(), draw.end(), std::size_t{0});
        std::vector<double> distance(rows);
        // A random subset of columns + 1 rows, grown until its covariance is regular.
        std::size_t take = columns + 1;
        // Partial shuffle: position k swaps with a random position from k onwards, so the first
        // `take` entries are distinct rows.
        for (std::size_t k = 0; k < take && k < rows; ++k)
            std::swap(draw[k], draw[k + std::uniform_int_distribution<std::size_t>(0, rows - 1 - k)(gen)]);
        std::vector<std::size_t> chosen(draw.begin(), draw.begin() + static_cast<std::ptrdiff_t>(take));
        Subset current = subset_estimate(x, chosen);
        while (!std::isfinite(current.log_det) && take < support) {
            ++take;
            // Continues the same shuffle by one position, keeping the rows already drawn. With 10
            // rows and take now 4, position 3 swaps with one of positions 3 to 9.
            std::swap(draw[take - 1], draw[take - 1 + std::uniform_int_distribution<std::size_t>(0, rows - take)(gen)]);
            chosen.assign(draw.begin(), draw.begin() + static_cast<std::ptrdiff_t>(take));
            current = subset_estimate(x, chosen);
        }
        // A subset still singular here has already grown to `support` rows, so it skips refinement
        // and is kept as it is.
        if (std::isfinite(current.log_det)) {
            for (int step = 0; step < kMaxSteps; ++step) {
                auto next_rows = closest(x, current, support, distance, order);
                if (next_rows == chosen) break;
                Subset next = subset_estimate(x, next_rows);
                const bool better = next.log_det < current.log_det;
                chosen = std::move(next_rows);
                current = std::move(next);
                // A refit should not raise the determinant, so no strict drop means the search has
                // settled. The finite test stops before closest would have to factor a singular
                // covariance.
                if (!better || !std::isfinite(current.log_det)) break;
            }
        }
        // Each start writes only its own slots, so the results can be compared in order once all
        // tasks have finished.
        best[start] = std::move(current);
        chosen_of[start] = std::move(chosen);
    });
    std::size_t winner = 0;
    // Minus infinity is below every finite value, so a start that ended singular wins over regular
    // ones. The strict comparison gives ties to the lowest index.
    for (std::size_t s = 1; s < starts; ++s)
        if (best[s].log_det < best[winner].log_det) winner = s;
    McdEstimate out;
    out.location.assign(best[winner].location.data(), best[winner].location.data() + columns);
    out.covariance.resize(columns * columns);
    Eigen::Map<RowMatrix>(out.covariance.data(), static_cast<Eigen::Index>(columns), static_cast<Eigen::Index>(columns)) =
        best[winner].covariance;
    // One flag per input row: 1 for rows in the winning subset and 0 for the rest, which makes
    // exactly `support` ones.
    out.support.assign(rows, 0);
    for (const auto i : chosen_of[winner]) out.support[i] = 1;
    out.log_det = best[winner].log_det;
    return out;
}

}  // namespace divevi::anomaly
