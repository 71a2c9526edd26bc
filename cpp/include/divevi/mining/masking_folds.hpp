// Fold builders of the masking cross-validators: folds that hide known cells of a data matrix.
//
// A matrix is row-major, `rows` × `cols` doubles. A known cell holds neither NaN nor the
// missing-value marker; with a NaN marker only NaN cells count as missing. Cells are listed by
// their flat position row * cols + col, so row-major order is ascending order.
//
// The random draws are made by the caller (which positions of the candidate list start a run, the
// lengths of variable runs); these routines turn the draws into cells and copies.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "divevi/random/mersenne_twister.hpp"

namespace divevi::mining::masking {

struct Matrix {
    const double* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
};

// Flat positions of the known cells, row-major, leaving out the rows and columns flagged in
// `row_excluded` (one flag per row) and `col_excluded` (one flag per column).
std::vector<std::int64_t> known_cells(const Matrix& x, double missing_value,
                                      const std::vector<std::uint8_t>& row_excluded,
                                      const std::vector<std::uint8_t>& col_excluded);

// Hidden cells as two parallel lists (rows, columns).
struct Cells {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
};

// How the cells of the runs are listed after their start cells.
enum class RunOrder {
    by_offset,  // every start moved down 1 row, then every start moved down 2 rows, ...
    by_run,     // the further cells of the first run, then those of the second run, ...
};

// Runs of consecutive rows from drawn start cells. `candidates` are flat positions (of a matrix
// with `cols` columns); `picks` index into them, in draw order; `lengths` holds one run length per
// pick (a length of 1 or less adds no further cell). The start cells come first, in draw order,
// then the further cells in `order`. Cells whose row is not below `row_limit` are dropped, the
// order of the others kept. Throws std::out_of_range for a pick outside the candidates,
// std::length_error when the list would not fit in memory.
Cells expand_runs(std::span<const std::int64_t> candidates, std::int64_t cols, std::span<const std::int64_t> picks,
                  std::span<const std::int64_t> lengths, RunOrder order, std::int64_t row_limit);

// The same from the start cells' flat positions themselves (std::out_of_range for a negative one).
Cells expand_runs(std::span<const std::int64_t> starts, std::int64_t cols, std::span<const std::int64_t> lengths,
                  RunOrder order, std::int64_t row_limit);

// A copy of `x` with `missing_value` written into every listed cell (`rows`[k], `cols`[k]; cells may repeat). Throws
// std::out_of_range for a cell outside the matrix; `out` must hold rows * cols doubles.
void masked_copy(const Matrix& x, std::span<const std::int64_t> rows, std::span<const std::int64_t> cols,
                 double missing_value, double* out);

// The host interpreter's generator (`random.Random`, a Mersenne Twister), word for word: draws
// made here from a state taken from the host equal the host's own, and the state moves on as the
// host's would, so it can be handed back.
struct HostGenerator {
    std::array<std::uint32_t, random::mt19937::kWords> words{};
    std::size_t position = random::mt19937::kWords;  // the next word to hand out; at the end: renewed first

    std::uint32_t next();                  // one tempered 32-bit word
    std::uint32_t below(std::uint32_t n);  // uniform in [0, n) by rejection of the top bits, n >= 1
};

// The host's `sample(range(n), k)` drawn from `g`: with `pool` the host's road through a list
// of the n numbers (which it takes when n is at most its set-size bound), else its road through
// a set of the numbers drawn so far. Needs 0 <= k <= n < 2^32 (std::invalid_argument otherwise).
std::vector<std::int64_t> host_sample(HostGenerator& g, std::int64_t n, std::int64_t k, bool pool);

}  // namespace divevi::mining::masking
