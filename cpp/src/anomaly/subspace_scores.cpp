#include "divevi/anomaly/subspace_scores.hpp"

#include <Eigen/Dense>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::anomaly {

namespace {

using Matrix = Eigen::MatrixXd;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void check_shape(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
    if (rows == 0 || columns == 0) throw std::invalid_argument("the series must have at least one row and one column");
    if (columns > std::numeric_limits<std::size_t>::max() / rows || values.size() != rows * columns)
        throw std::invalid_argument("values do not hold rows x columns numbers");
}

std::size_t segment_count(std::size_t rows, std::size_t window) { return rows / window + (rows % window != 0); }

// Segment s of every column at once: rows s * window ... of the centred series as a
// (window x columns) block, padded by the last row.
void segment_block(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                   const Eigen::Map<const Eigen::RowVectorXd>& mean, std::size_t window, std::size_t s, RowMatrix& out) {
    const auto p = static_cast<Eigen::Index>(columns);
    const std::size_t first = s * window;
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
        Eigen::VectorXd v = solver.eigenvectors().col(w - 1 - static_cast<Eigen::Index>(q));
        Eigen::Index top = 0;
        v.cwiseAbs().maxCoeff(&top);
        if (v(top) < 0) v = -v;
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
            block.noalias() -= b * coefficients;
            const std::size_t whole = std::min(window, rows - s * window);
            Eigen::Map<RowMatrix>(out.data() + s * window * columns, static_cast<Eigen::Index>(whole), p) =
                block.topRows(static_cast<Eigen::Index>(whole));
        }
    });
    return out;
}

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
        const RowMatrix projected = centred * precision_m;
        for (Eigen::Index i = 0; i < count; ++i)
            out[static_cast<std::size_t>(begin + i)] = centred.row(i).dot(projected.row(i));
    });
    return out;
}

}  // namespace divevi::anomaly
