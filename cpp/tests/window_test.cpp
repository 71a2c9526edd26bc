/*
 * Checks how a table is cut into lookback windows, the targets that follow them and look-ahead
 * columns over the target steps. The helper run() follows the order the library expects: resolve
 * the specification against the column count, compute the shapes, size the buffers from them, then
 * gather into raw bytes. A specification lists feature, target and look-ahead columns, then
 * lookback, prediction window and skip. With a prediction window p of at least 1, the count is
 * rows - skip - lookback - p + 1, or 0 when that is not positive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <climits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "divevi/window/forecasting_windows.hpp"

using divevi::window::TableView;
using divevi::window::WindowSpec;

namespace {

// The view only points into values, so the vector must stay alive and keep its size while the view
// is in use.
template <class T>
TableView view(const std::vector<T>& values, std::int64_t rows, std::int64_t cols) {
    // Strides are in bytes: six rows of three doubles have a row stride of 24 and a column stride
    // of 8.
    return TableView{reinterpret_cast<const std::byte*>(values.data()), rows, cols,
                     static_cast<std::int64_t>(cols * sizeof(T)), static_cast<std::int64_t>(sizeof(T)),
                     sizeof(T)};
}

// Straightforward reference: element (r, c) of a row-major table.
template <class T>
struct Result {
    std::vector<T> windows, targets, ahead;
};

// The specification is taken by value, so resolving it here leaves the caller's copy as it was.
template <class T>
Result<T> run(const TableView& t, WindowSpec spec) {
    divevi::window::resolve(spec, t.cols);
    const auto s = divevi::window::shapes(spec, t.rows);
    auto size = [](const std::vector<std::int64_t>& shape) {
        // The 64-bit start value keeps the product in 64 bits, and a zero dimension yields an
        // empty vector, as for the shape {4, 0, 1}.
        return static_cast<std::size_t>(std::accumulate(shape.begin(), shape.end(), std::int64_t{1},
                                                        std::multiplies<>()));
    };
    Result<T> r{std::vector<T>(size(s.window_shape)), std::vector<T>(size(s.target_shape)),
                std::vector<T>(size(s.look_ahead_shape))};
    divevi::window::gather(t, spec, reinterpret_cast<std::byte*>(r.windows.data()),
                           reinterpret_cast<std::byte*>(r.targets.data()),
                           reinterpret_cast<std::byte*>(r.ahead.data()));
    return r;
}

// Six rows, three columns: 10..15, 1..6, 100..105.
std::vector<double> example_table() {
    std::vector<double> v;
    for (int r = 0; r < 6; ++r) {
        v.push_back(10 + r);
        v.push_back(1 + r);
        v.push_back(100 + r);
    }
    return v;
}

}  // namespace

TEST(ForecastingWindows, WorkedExampleOneStep) {
    const auto table = example_table();
    // Six rows give 6 - 2 - 1 + 1 = 4 windows. The first covers rows 0 and 1, and its target and
    // look-ahead value come from row 2.
    const auto r = run<double>(view(table, 6, 3), WindowSpec{{0, 1}, {0}, {2}, 2, 1, 0});
    EXPECT_EQ(r.windows, (std::vector<double>{10, 1, 11, 2, 11, 2, 12, 3, 12, 3, 13, 4, 13, 4, 14, 5}));
    EXPECT_EQ(r.targets, (std::vector<double>{12, 13, 14, 15}));
    EXPECT_EQ(r.ahead, (std::vector<double>{102, 103, 104, 105}));
}

TEST(ForecastingWindows, WorkedExampleTwoSteps) {
    const auto table = example_table();
    // A second step costs one window, leaving 3. The first now has targets from rows 2 and 3,
    // which are 12 and 13.
    WindowSpec spec{{0, 1}, {0}, {2}, 2, 2, 0};
    const auto s = divevi::window::shapes(spec, 6);
    EXPECT_EQ(s.windows, 3);
    EXPECT_EQ(s.target_shape, (std::vector<std::int64_t>{3, 2, 1}));
    const auto r = run<double>(view(table, 6, 3), spec);
    EXPECT_EQ(r.targets, (std::vector<double>{12, 13, 13, 14, 14, 15}));
    EXPECT_EQ(r.ahead, (std::vector<double>{102, 103, 103, 104, 104, 105}));
}

TEST(ForecastingWindows, SkipMovesTheFirstWindow) {
    const auto table = example_table();
    // Skipping one row starts the first window at row 1 and leaves 3 windows of 2 x 2 values, so
    // the first target is row 3's 13.
    const auto r = run<double>(view(table, 6, 3), WindowSpec{{0, 1}, {0}, {}, 2, 1, 1});
    ASSERT_EQ(r.windows.size(), 12u);
    EXPECT_EQ(r.windows[0], 11);
    EXPECT_EQ(r.targets, (std::vector<double>{13, 14, 15}));
}

TEST(ForecastingWindows, RepeatedAndReorderedColumnsOnStridedInput) {
    // Column-major storage of a 4 x 2 int64 table: strides are transposed.
    const std::vector<std::int64_t> col_major{1, 2, 3, 4, 10, 20, 30, 40};
    // Neighbouring rows are 8 bytes apart and neighbouring columns 4 * 8 = 32, so code that
    // assumed row-major order would read the wrong cells.
    const TableView t{reinterpret_cast<const std::byte*>(col_major.data()), 4, 2, 8, 32, 8};
    // Column 1 is gathered twice and the order is kept, so row 0 becomes 10, 1, 10. The target -1
    // counts from the end and also means column 1.
    const auto r = run<std::int64_t>(t, WindowSpec{{1, 0, 1}, {-1}, {}, 2, 1, 0});
    EXPECT_EQ(r.windows, (std::vector<std::int64_t>{10, 1, 10, 20, 2, 20, 20, 2, 20, 30, 3, 30}));
    EXPECT_EQ(r.targets, (std::vector<std::int64_t>{30, 40}));
}

TEST(ForecastingWindows, TooFewRowsGiveNoWindow) {
    // 6 - 1 - 3 - 2 + 1 = 1 window just fits, and one row fewer leaves none.
    EXPECT_EQ(divevi::window::window_count(WindowSpec{{0}, {0}, {}, 3, 2, 1}, 6), 1);
    EXPECT_EQ(divevi::window::window_count(WindowSpec{{0}, {0}, {}, 3, 2, 1}, 5), 0);
    // Adding the other sizes to INT64_MAX would overflow, so each field is tried at the limit and
    // must still give 0 windows.
    constexpr std::int64_t huge = INT64_MAX;
    EXPECT_EQ(divevi::window::window_count(WindowSpec{{0}, {0}, {}, huge, 1, 0}, 6), 0);
    EXPECT_EQ(divevi::window::window_count(WindowSpec{{0}, {0}, {}, 1, huge, 0}, 6), 0);
    EXPECT_EQ(divevi::window::window_count(WindowSpec{{0}, {0}, {}, 2, 1, huge}, 6), 0);
}

TEST(ForecastingWindows, PredictionWindowZeroPairsEachWindowWithItsLastRow) {
    // Six rows, lookback 2, skip 1: windows end at rows 3..6, i.e. cover rows k+1..k+2.
    const auto table = example_table();
    // With no prediction steps only lookback and skip use up rows: 6 - 1 - 2 + 1 = 4 windows.
    // Targets lose their step axis and come from each window's last row, row 2 with 12 and 102 for
    // the first, while look-ahead keeps a step axis of length 0.
    WindowSpec spec{{1}, {0, 2}, {2}, 2, 0, 1};
    const auto s = divevi::window::shapes(spec, 6);
    EXPECT_EQ(s.windows, 4);
    EXPECT_EQ(s.target_shape, (std::vector<std::int64_t>{4, 2}));
    EXPECT_EQ(s.look_ahead_shape, (std::vector<std::int64_t>{4, 0, 1}));
    const auto r = run<double>(view(table, 6, 3), spec);
    EXPECT_EQ(r.windows, (std::vector<double>{2, 3, 3, 4, 4, 5, 5, 6}));
    EXPECT_EQ(r.targets, (std::vector<double>{12, 102, 13, 103, 14, 104, 15, 105}));
    EXPECT_TRUE(r.ahead.empty());
}

TEST(ForecastingWindows, RejectsBadSpecifications) {
    // With three columns, 3 is the first index past the end and -4 the first one too far back from
    // it. Bad columns raise out_of_range, while bad sizes below raise invalid_argument.
    WindowSpec out_of_range{{3}, {0}, {}, 1, 1, 0};
    EXPECT_THROW(divevi::window::resolve(out_of_range, 3), std::out_of_range);
    WindowSpec negative_out_of_range{{0}, {-4}, {}, 1, 1, 0};
    EXPECT_THROW(divevi::window::resolve(negative_out_of_range, 3), std::out_of_range);
    // A lookback of 0 is refused, but for the prediction window and the skip only negative values
    // are, since 0 is valid for both.
    for (auto bad : {WindowSpec{{0}, {0}, {}, 0, 1, 0}, WindowSpec{{0}, {0}, {}, 1, -1, 0},
                     WindowSpec{{0}, {0}, {}, 1, 1, -1}}) {
        EXPECT_THROW(divevi::window::resolve(bad, 3), std::invalid_argument);
    }
}

TEST(ForecastingWindows, LargeInputTakesTheParallelPathAndMatches) {
    const std::int64_t rows = 20000, cols = 5;
    std::vector<float> table(static_cast<std::size_t>(rows * cols));
    // Each cell holds its own index r * 5 + c. The largest, 99999, is below 2^24, so every value
    // is exact in a float and a misplaced cell cannot match by chance.
    std::iota(table.begin(), table.end(), 0.0f);
    WindowSpec spec{{0, 2, 4}, {1, 3}, {4}, 16, 3, 2};
    const auto r = run<float>(view(table, rows, cols), spec);
    const auto W = divevi::window::window_count(spec, rows);
    // There are 19980 windows, and a stride of 997 samples 21 of them across the whole range, the
    // last at 19940.
    for (std::int64_t k = 0; k < W; k += 997) {
        // i is the first row after window k, past the 2 skipped rows and the 16 of the lookback.
        const std::int64_t i = 16 + 2 + k;
        for (std::int64_t l = 0; l < 16; ++l) {
            for (std::size_t f = 0; f < 3; ++f) {
                const auto col = spec.feature_columns[f];
                EXPECT_EQ(r.windows[static_cast<std::size_t>((k * 16 + l) * 3) + f],
                          table[static_cast<std::size_t>((i - 16 + l) * cols + col)]);
            }
        }
        // This picks the last of 3 steps and the second of 2 targets, so it must equal column 3
        // two rows after i.
        EXPECT_EQ(r.targets[static_cast<std::size_t>(k * 3 * 2 + 2 * 2 + 1)],
                  table[static_cast<std::size_t>((i + 2) * cols + 3)]);
        EXPECT_EQ(r.ahead[static_cast<std::size_t>(k * 3 + 1)], table[static_cast<std::size_t>((i + 1) * cols + 4)]);
    }
}
