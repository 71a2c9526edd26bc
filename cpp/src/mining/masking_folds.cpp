#include "divevi/mining/masking_folds.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace divevi::mining::masking {

namespace {

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw std::length_error("masking folds: too many cells");
    return out;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) throw std::length_error("masking folds: matrix too large");
    return out;
}

}  // namespace

std::vector<std::int64_t> known_cells(const Matrix& x, double missing_value,
                                      const std::vector<std::uint8_t>& row_excluded,
                                      const std::vector<std::uint8_t>& col_excluded) {
    if (x.rows < 0 || x.cols < 0) throw std::invalid_argument("known_cells: negative extent");
    if (static_cast<std::int64_t>(row_excluded.size()) != x.rows ||
        static_cast<std::int64_t>(col_excluded.size()) != x.cols)
        throw std::invalid_argument("known_cells: one flag per row and per column expected");
    checked_mul(x.rows, x.cols);
    // v != missing_value is true for every v when the marker is NaN, as in numpy.
    auto known = [&](std::int64_t r, std::int64_t c) {
        const double v = x.data[r * x.cols + c];
        return !row_excluded[static_cast<std::size_t>(r)] && !col_excluded[static_cast<std::size_t>(c)] && v == v &&
               v != missing_value;
    };
    // Counted first, so that the list is allocated once at its size.
    std::size_t count = 0;
    for (std::int64_t r = 0; r < x.rows; ++r)
        for (std::int64_t c = 0; c < x.cols; ++c) count += static_cast<std::size_t>(known(r, c));
    std::vector<std::int64_t> out;
    out.reserve(count);
    for (std::int64_t r = 0; r < x.rows; ++r)
        for (std::int64_t c = 0; c < x.cols; ++c)
            if (known(r, c)) out.push_back(r * x.cols + c);
    return out;
}

Cells expand_runs(std::span<const std::int64_t> candidates, std::int64_t cols, std::span<const std::int64_t> picks,
                  std::span<const std::int64_t> lengths, RunOrder order, std::int64_t row_limit) {
    if (cols < 1) throw std::invalid_argument("expand_runs: a matrix of at least one column expected");
    if (lengths.size() != picks.size()) throw std::invalid_argument("expand_runs: one length per pick expected");
    const auto n_candidates = static_cast<std::int64_t>(candidates.size());
    std::int64_t total = 0, longest = 0;
    std::vector<std::int64_t> start_row(picks.size()), start_col(picks.size());
    for (std::size_t k = 0; k < picks.size(); ++k) {
        if (picks[k] < 0 || picks[k] >= n_candidates) throw std::out_of_range("expand_runs: pick outside the candidates");
        const std::int64_t flat = candidates[static_cast<std::size_t>(picks[k])];
        start_row[k] = flat / cols;
        start_col[k] = flat % cols;
        const std::int64_t len = std::max<std::int64_t>(lengths[k], 1);
        total = checked_add(total, len);
        longest = std::max(longest, len);
    }
    Cells out;
    out.rows.reserve(static_cast<std::size_t>(total));
    out.cols.reserve(static_cast<std::size_t>(total));
    auto add = [&](std::int64_t row, std::int64_t col) {
        if (row < row_limit) {
            out.rows.push_back(row);
            out.cols.push_back(col);
        }
    };
    for (std::size_t k = 0; k < picks.size(); ++k) add(start_row[k], start_col[k]);
    if (order == RunOrder::by_offset) {
        for (std::int64_t i = 1; i < longest; ++i)
            for (std::size_t k = 0; k < picks.size(); ++k)
                if (i < lengths[k]) add(start_row[k] + i, start_col[k]);
    } else {
        for (std::size_t k = 0; k < picks.size(); ++k)
            for (std::int64_t i = 1; i < lengths[k]; ++i) add(start_row[k] + i, start_col[k]);
    }
    return out;
}

void masked_copy(const Matrix& x, std::span<const std::int64_t> rows, std::span<const std::int64_t> cols,
                 double missing_value, double* out) {
    if (rows.size() != cols.size()) throw std::invalid_argument("masked_copy: unpaired cells");
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k] < 0 || rows[k] >= x.rows || cols[k] < 0 || cols[k] >= x.cols)
            throw std::out_of_range("masked_copy: cell outside the matrix");
    const std::int64_t size = checked_mul(x.rows, x.cols);
    if (size > 0) std::memcpy(out, x.data, static_cast<std::size_t>(size) * sizeof(double));
    for (std::size_t k = 0; k < rows.size(); ++k) out[rows[k] * x.cols + cols[k]] = missing_value;
}

}  // namespace divevi::mining::masking
