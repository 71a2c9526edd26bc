/*
 * Provides the steps for hiding known matrix cells: listing them, drawing positions at random,
 * extending start cells down their columns into runs, and copying the matrix with the chosen cells
 * overwritten. A cell is a flat row-major index, row * cols + column, until expand_runs splits it
 * into the paired row and column lists that masked_copy takes. Draws advance the state of the
 * HostGenerator, so the same starting state gives the same sample only if the calls come in the
 * same order.
 */
#include "divevi/mining/masking_folds.hpp"

#include "divevi/memory/huge_pages.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace divevi::mining::masking {

namespace {

// Throws instead of wrapping, since signed overflow is undefined and the sum decides how much
// memory is requested.
std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw std::length_error("masking folds: too many cells");
    return out;
}

// Rows per block of the parallel scan for known cells (at most 256 blocks).
constexpr std::int64_t kRowsPerBlock = 4096;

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
    // Called only for its overflow check: once the product fits, so does every index r * x.cols +
    // c below.
    checked_mul(x.rows, x.cols);
    // v != missing_value is true for every v when the marker is NaN, as in numpy.
    auto known = [&](std::int64_t r, std::int64_t c) {
        const double v = x.data[r * x.cols + c];
        // v == v is false for NaN, so NaN cells are left out whatever the marker is.
        return !row_excluded[static_cast<std::size_t>(r)] && !col_excluded[static_cast<std::size_t>(c)] && v == v &&
               v != missing_value;
    };
    // Counted by blocks of rows first, so that the list is allocated once and each block filled
    // at its own offset.
    const std::int64_t blocks = std::max<std::int64_t>(1, std::min<std::int64_t>(256, x.rows / kRowsPerBlock));
    const auto block_start = [&](std::int64_t b) { return x.rows * b / blocks; };
    // Block b stores its count at b + 1, so the running sum turns entry b into the place where
    // block b starts writing and the last entry into the total: counts 3, 0, 2 become 0, 3, 3, 5.
    std::vector<std::size_t> offset(static_cast<std::size_t>(blocks) + 1, 0);
    tbb::parallel_for(std::int64_t{0}, blocks, [&](std::int64_t b) {
        std::size_t count = 0;
        for (std::int64_t r = block_start(b); r < block_start(b + 1); ++r)
            for (std::int64_t c = 0; c < x.cols; ++c) count += static_cast<std::size_t>(known(r, c));
        offset[static_cast<std::size_t>(b) + 1] = count;
    });
    for (std::size_t b = 0; b < static_cast<std::size_t>(blocks); ++b) offset[b + 1] += offset[b];
    auto out = memory::large_buffer<std::int64_t>(offset.back());
    // The elements must exist before the parallel pass, which writes through raw pointers and
    // can't append.
    out.resize(offset.back());
    tbb::parallel_for(std::int64_t{0}, blocks, [&](std::int64_t b) {
        // Blocks follow row order and their output ranges don't overlap, so the list is ascending,
        // as from a serial scan. Both passes must use the same test, or a block would run into the
        // next one's range.
        std::int64_t* next = out.data() + offset[static_cast<std::size_t>(b)];
        for (std::int64_t r = block_start(b); r < block_start(b + 1); ++r)
            for (std::int64_t c = 0; c < x.cols; ++c)
                if (known(r, c)) *next++ = r * x.cols + c;
    });
    return out;
}

// Picks are positions in the candidate list, not cells: with candidates 4, 9, 12, a pick of 2
// starts at cell 12. Repeated picks give repeated starts.
Cells expand_runs(std::span<const std::int64_t> candidates, std::int64_t cols, std::span<const std::int64_t> picks,
                  std::span<const std::int64_t> lengths, RunOrder order, std::int64_t row_limit) {
    const auto n_candidates = static_cast<std::int64_t>(candidates.size());
    std::vector<std::int64_t> starts(picks.size());
    for (std::size_t k = 0; k < picks.size(); ++k) {
        if (picks[k] < 0 || picks[k] >= n_candidates) throw std::out_of_range("expand_runs: pick outside the candidates");
        starts[k] = candidates[static_cast<std::size_t>(picks[k])];
    }
    return expand_runs(starts, cols, lengths, order, row_limit);
}

Cells expand_runs(std::span<const std::int64_t> starts, std::int64_t cols, std::span<const std::int64_t> lengths,
                  RunOrder order, std::int64_t row_limit) {
    // Also guards the division and remainder by cols below.
    if (cols < 1) throw std::invalid_argument("expand_runs: a matrix of at least one column expected");
    if (lengths.size() != starts.size()) throw std::invalid_argument("expand_runs: one length per start expected");
    std::int64_t total = 0, longest = 0;
    std::vector<std::int64_t> start_row(starts.size()), start_col(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        if (starts[k] < 0) throw std::out_of_range("expand_runs: negative start cell");
        // With 5 columns, cell 13 is row 2, column 3.
        start_row[k] = starts[k] / cols;
        start_col[k] = starts[k] % cols;
        // The start cell is added whatever its length, so a length of 0 or less still counts as 1.
        const std::int64_t len = std::max<std::int64_t>(lengths[k], 1);
        total = checked_add(total, len);
        longest = std::max(longest, len);
    }
    // The total is an upper bound, as cells at or below row_limit are dropped later.
    Cells out{memory::large_buffer<std::int64_t>(static_cast<std::size_t>(total)),
              memory::large_buffer<std::int64_t>(static_cast<std::size_t>(total))};
    // A run is cut at row_limit and doesn't wrap into the next column. Overlapping runs keep their
    // duplicate cells.
    auto add = [&](std::int64_t row, std::int64_t col) {
        if (row < row_limit) {
            out.rows.push_back(row);
            out.cols.push_back(col);
        }
    };
    for (std::size_t k = 0; k < starts.size(); ++k) add(start_row[k], start_col[k]);
    // Both orders list the start cells first and differ in the rest. For runs A of length 3 and B
    // of length 2, by_offset gives A0 B0 A1 B1 A2, and the other order A0 B0 A1 A2 B1.
    if (order == RunOrder::by_offset) {
        for (std::int64_t i = 1; i < longest; ++i)
            for (std::size_t k = 0; k < starts.size(); ++k)
                if (i < lengths[k]) add(start_row[k] + i, start_col[k]);
    } else {
        for (std::size_t k = 0; k < starts.size(); ++k)
            for (std::int64_t i = 1; i < lengths[k]; ++i) add(start_row[k] + i, start_col[k]);
    }
    return out;
}

void masked_copy(const Matrix& x, std::span<const std::int64_t> rows, std::span<const std::int64_t> cols,
                 double missing_value, double* out) {
    if (rows.size() != cols.size()) throw std::invalid_argument("masked_copy: unpaired cells");
    // Every cell is checked before out is touched, so a throw leaves it unchanged.
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k] < 0 || rows[k] >= x.rows || cols[k] < 0 || cols[k] >= x.cols)
            throw std::out_of_range("masked_copy: cell outside the matrix");
    const std::int64_t size = checked_mul(x.rows, x.cols);
    // Copied by blocks in parallel; then the cells, some of which may repeat (each write stores the same value).
    constexpr std::int64_t kBlock = std::int64_t{1} << 16;
    // The block count is rounded up and the last block cut at size: 100,000 cells give 2 blocks,
    // the second of 34,464.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, (size + kBlock - 1) / kBlock),
                      [&](const tbb::blocked_range<std::int64_t>& r) {
                          const std::int64_t begin = r.begin() * kBlock, end = std::min(size, r.end() * kBlock);
                          std::memcpy(out + begin, x.data + begin, static_cast<std::size_t>(end - begin) * sizeof(double));
                      });
    // Must come after the copy has finished, or a block could put an original value back over a
    // marker. The stores are atomic because a repeated cell may fall to two tasks at once.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k)
            std::atomic_ref<double>(out[rows[k] * x.cols + cols[k]]).store(missing_value, std::memory_order_relaxed);
    });
}

// Hands out the state words one by one and twists the whole state once they are used up; a
// position at the end therefore causes a twist before the first draw.
std::uint32_t HostGenerator::next() {
    if (position >= words.size()) {
        divevi::random::mt19937::twist(words.data());
        position = 0;
    }
    return divevi::random::mt19937::temper(words[position++]);
}

// Takes the top bits of a word and redraws values of n or more, which keeps the result uniform
// where a remainder would favor small values. For n = 5 it takes 3 bits and rejects 5, 6 and 7.
// The number of words used therefore varies, and n must be at least 1.
std::uint32_t HostGenerator::below(std::uint32_t n) {
    const int bits = std::bit_width(n);  // 1..32 for n >= 1
    std::uint32_t r = next() >> (32 - bits);
    while (r >= n) r = next() >> (32 - bits);
    return r;
}

// Draws k distinct positions below n, in draw order. The two methods use the generator
// differently, so pool must stay the same for a sample to be repeated.
std::vector<std::int64_t> host_sample(HostGenerator& g, std::int64_t n, std::int64_t k, bool pool) {
    if (k < 0 || k > n || n >= (std::int64_t{1} << 32))
        throw std::invalid_argument("host_sample: needs 0 <= k <= n < 2^32");
    std::vector<std::int64_t> out(static_cast<std::size_t>(k));
    if (pool) {
        std::vector<std::int64_t> items(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = i;
        for (std::int64_t i = 0; i < k; ++i) {
            const std::size_t j = g.below(static_cast<std::uint32_t>(n - i));
            out[static_cast<std::size_t>(i)] = items[j];
            // The last unpicked item fills the gap, so the first n - i - 1 entries are those still
            // available. With n = 5 and draws 1 and 1, the output is 1 and then 4.
            items[j] = items[static_cast<std::size_t>(n - i - 1)];
        }
        return out;
    }
    // One bit per position marks what is taken, far less memory than the pool's list. Taken
    // positions are drawn again, which becomes frequent as k nears n; k <= n ensures that a free
    // one is left.
    std::vector<std::uint64_t> selected((static_cast<std::size_t>(n) + 63) / 64, 0);
    for (std::int64_t i = 0; i < k; ++i) {
        std::uint32_t j = g.below(static_cast<std::uint32_t>(n));
        while ((selected[j / 64] >> (j % 64)) & 1U) j = g.below(static_cast<std::uint32_t>(n));
        selected[j / 64] |= std::uint64_t{1} << (j % 64);
        out[static_cast<std::size_t>(i)] = j;
    }
    return out;
}

}  // namespace divevi::mining::masking
