/*
 * Tests the three steps of building masked copies of a matrix: known_cells lists the cells that
 * may be hidden, expand_runs turns picks from such a list into runs down a column, and masked_copy
 * writes the marker at given cells. Cells are flat row-major indices in the first step and row and
 * column pairs afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/mining/masking_folds.hpp"

using namespace divevi::mining::masking;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(MaskingFolds, KnownCellsSkipMissingExcludedRowsAndColumns) {
    // 3 x 3: NaN at (0, 1), marker -1 at (2, 0).
    const std::vector<double> x{1, kNaN, 3, 4, 5, 6, -1, 8, 9};
    const Matrix m{x.data(), 3, 3};
    // Flat index 1 is the NaN and 6 is the marker, so both drop out of 0 to 8.
    EXPECT_EQ(known_cells(m, -1.0, {0, 0, 0}, {0, 0, 0}), (std::vector<std::int64_t>{0, 2, 3, 4, 5, 7, 8}));
    // A NaN marker: only NaN cells are missing.
    EXPECT_EQ(known_cells(m, kNaN, {1, 0, 0}, {0, 0, 1}), (std::vector<std::int64_t>{3, 4, 6, 7}));
    // The row flags must match the row count of 3.
    EXPECT_THROW(known_cells(m, kNaN, {0, 0}, {0, 0, 0}), std::invalid_argument);
}

TEST(MaskingFolds, RunsByOffsetAndByRunAgreeWithANaiveListing) {
    std::mt19937 rng(5);
    const std::int64_t rows = 40, cols = 3;
    std::vector<std::int64_t> candidates;
    // Taking even indices makes candidate p the flat cell 2 * p, so mixing up a pick with a cell
    // index gives a wrong answer.
    for (std::int64_t f = 0; f < rows * cols; f += 2) candidates.push_back(f);
    std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(candidates.size()) - 1), len(0, 4);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::int64_t> picks(12), lengths(12);
        for (std::size_t k = 0; k < picks.size(); ++k) picks[k] = pick(rng), lengths[k] = len(rng);
        // The limit stays below the 40 rows, so some runs and even some starting cells fall past
        // it and are dropped.
        const std::int64_t limit = 30 + trial % 10;
        for (RunOrder order : {RunOrder::by_offset, RunOrder::by_run}) {
            Cells expected;
            auto add = [&](std::int64_t r, std::int64_t c) {
                if (r < limit) expected.rows.push_back(r), expected.cols.push_back(c);
            };
            // Starting cells come first in both orders and do not depend on the length, so lengths
            // 0 and 1 both give one cell.
            for (auto p : picks) add(candidates[p] / cols, candidates[p] % cols);
            if (order == RunOrder::by_offset) {
                // Lengths go up to 4, so offsets end at 3. For picks A and B of lengths 3 and 2,
                // by_offset continues with A+1, B+1, A+2, while by_run gives A+1, A+2, B+1.
                for (std::int64_t i = 1; i < 4; ++i)
                    for (std::size_t k = 0; k < picks.size(); ++k)
                        if (i < lengths[k]) add(candidates[picks[k]] / cols + i, candidates[picks[k]] % cols);
            } else {
                for (std::size_t k = 0; k < picks.size(); ++k)
                    for (std::int64_t i = 1; i < lengths[k]; ++i)
                        add(candidates[picks[k]] / cols + i, candidates[picks[k]] % cols);
            }
            const Cells got = expand_runs(candidates, cols, picks, lengths, order, limit);
            EXPECT_EQ(got.rows, expected.rows);
            EXPECT_EQ(got.cols, expected.cols);
        }
    }
    const std::vector<std::int64_t> past{static_cast<std::int64_t>(candidates.size())}, one{1};
    EXPECT_THROW(expand_runs(candidates, cols, past, one, RunOrder::by_run, rows), std::out_of_range);
}

TEST(MaskingFolds, MaskedCopyWritesTheMarkerAndChecksCells) {
    const std::vector<double> x{1, 2, 3, 4, 5, 6};
    const Matrix m{x.data(), 2, 3};
    std::vector<double> out(6);
    // Cell (1, 0) is listed twice, which must be harmless.
    const std::vector<std::int64_t> rows{0, 1, 1}, cols{2, 0, 0};
    masked_copy(m, rows, cols, -7.0, out.data());
    EXPECT_EQ(out, (std::vector<double>{1, 2, -7, -7, 5, 6}));
    // Column 3 of row 0 would be flat index 3, a real cell of row 1, so rows and columns have to
    // be checked separately.
    const std::vector<std::int64_t> two{2}, zero{0}, three{3};
    EXPECT_THROW(masked_copy(m, two, zero, 0.0, out.data()), std::out_of_range);
    EXPECT_THROW(masked_copy(m, zero, three, 0.0, out.data()), std::out_of_range);
}
