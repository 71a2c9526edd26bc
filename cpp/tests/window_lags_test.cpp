/*
 * Checks the lagged and leading columns built from a table, the choice of rows whose window and
 * targets are complete, and the segments that are rolled forward step by step. A shift of s makes
 * row r read row r - s, and cells outside the table become NaN unless a fill is applied. Lag
 * matrices are laid out by time or by series, and column_fill and filled must be given the same
 * shifts and layout because the fill refers to columns by position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "divevi/window/lag_rows.hpp"
#include "divevi/window/segment_roll.hpp"

namespace lags = divevi::window::lags;
namespace segments = divevi::window::segments;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Two series a = 1..5 and b = 10..50, row by row.
std::vector<double> two_series() { return {1, 10, 2, 20, 3, 30, 4, 40, 5, 50}; }

// NaN never compares equal to itself, so expected NaN cells are tested with isnan. A size mismatch
// ends only this helper, and the calling test goes on.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
        else EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
    }
}

}  // namespace

TEST(LagRows, ShiftedLayouts) {
    const auto x = two_series();
    const lags::Table t{x.data(), 5, 2};
    // Shifts run from the oldest lag to the current row, so each window reads in time order.
    const auto shifts = lags::window_shifts(3);
    EXPECT_EQ(shifts, (std::vector<std::int64_t>{2, 1, 0}));
    std::vector<double> out(5 * 6);
    // Time-major rows keep both series together for each shift. Row 1 has nothing two steps back,
    // hence NaN, NaN, followed by 1, 10 and 2, 20.
    lags::shifted(t, shifts, lags::Layout::time_major, out.data());
    expect_same({out.begin(), out.begin() + 18},
                {NaN, NaN, NaN, NaN, 1, 10, NaN, NaN, 1, 10, 2, 20, 1, 10, 2, 20, 3, 30});
    // Series-major rows list all lags of a before those of b, so row 2 reads 1, 2, 3, 10, 20, 30.
    lags::shifted(t, shifts, lags::Layout::series_major, out.data());
    expect_same({out.begin() + 12, out.begin() + 18}, {1, 2, 3, 10, 20, 30});
    // Negative shifts look ahead: row 3 finds 5, 50 one step on, but two steps on lies past the
    // end.
    const std::vector<std::int64_t> ahead{-1, -2};
    std::vector<double> lead(5 * 4);
    lags::shifted(t, ahead, lags::Layout::time_major, lead.data());
    expect_same({lead.begin() + 12, lead.end()}, {5, 50, NaN, NaN, NaN, NaN, NaN, NaN});
}

TEST(LagRows, MeanFillDropsColumnsWithoutValues) {
    const auto x = two_series();
    const lags::Table t{x.data(), 5, 2};
    const auto shifts = lags::window_shifts(3);
    const auto fill = lags::column_fill(t, shifts, lags::Layout::series_major);
    ASSERT_EQ(fill.columns.size(), 6u);
    EXPECT_DOUBLE_EQ(fill.means[0], 2.0);   // (1 + 2 + 3) / 3
    EXPECT_DOUBLE_EQ(fill.means[1], 2.5);   // (1 + 2 + 3 + 4) / 4
    std::vector<double> out(5 * 6);
    lags::filled(t, shifts, lags::Layout::series_major, fill, out.data());
    // In row 0 the two older lags of each series are missing and take their column means, 2 and
    // 2.5 for a, while the current value 1 stays as it is.
    expect_same({out.begin(), out.begin() + 6}, {2, 2.5, 1, 20, 25, 10});

    // three rows, a window of five: the two oldest lags never hold a value
    const lags::Table short_table{x.data(), 3, 2};
    const auto wide = lags::window_shifts(5);
    // Shifts 4 and 3 reach before the first of three rows everywhere. In time-major order they
    // occupy columns 0 to 3, so only 4 to 9 keep a mean.
    const auto partial = lags::column_fill(short_table, wide, lags::Layout::time_major);
    EXPECT_EQ(partial.columns, (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9}));
}

TEST(LagRows, CompleteRowsSkipGapsInWindowsAndTargets) {
    std::vector<double> x{1, 2, 3, NaN, 5, 6, 7, 8};
    const lags::Table t{x.data(), 8, 1};
    // With the gap at row 3, row 2 loses its target and rows 3 and 4 lose their window. Row 0 has
    // no full window and row 7 no target, which leaves 1, 5 and 6.
    EXPECT_EQ(lags::complete_rows(t, 2, t, 1), (std::vector<std::int64_t>{1, 5, 6}));
    // Every step up to the horizon must be present: row 1 drops out because its second target is
    // row 3.
    EXPECT_EQ(lags::complete_rows(t, 1, t, 2), (std::vector<std::int64_t>{0, 4, 5}));
    std::vector<double> y(8, 0.0);
    const lags::Table yt{y.data(), 8, 1};
    // Targets without gaps bring row 2 back, since its own window of rows 1 and 2 is complete.
    EXPECT_EQ(lags::complete_rows(t, 2, yt, 1), (std::vector<std::int64_t>{1, 2, 5, 6}));
    const std::vector<std::int64_t> rows{1, 5};
    std::vector<double> f(4), l(2);
    // The listed rows are where windows end: row 5 gives the lags 5, 6 and the lead 7.
    lags::lag_rows(t, 2, lags::Layout::time_major, rows, f.data());
    lags::lead_rows(t, 1, rows, l.data());
    expect_same(f, {1, 2, 5, 6});
    expect_same(l, {3, 7});
}

TEST(LagRows, SizesBeyondTheTableLeaveNoCompleteRow) {
    std::vector<double> x{1, 2, 3, 4, 5};
    const lags::Table t{x.data(), 5, 1};
    // Adding a row index to a size this large would overflow, so these sizes probe the bounds
    // arithmetic as well as the empty result.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t horizon : {top, top - 1, std::int64_t{5}})
        EXPECT_TRUE(lags::complete_rows(t, 2, t, horizon).empty()) << horizon;
    EXPECT_TRUE(lags::complete_rows(t, top, t, 1).empty());
    // Horizon 4 is the largest that fits five rows, and only row 0 has all four later rows.
    EXPECT_EQ(lags::complete_rows(t, 1, t, 4), (std::vector<std::int64_t>{0}));
}

TEST(SegmentRoll, PresentRowsFillAndScale) {
    // two segments of three rows and two columns
    std::vector<double> seg{NaN, NaN, 1, 10, 2, 20, 1, 10, 2, 20, 3, 30};
    const segments::Segments s{seg.data(), 2, 3, 2};
    segments::RowModel model;
    model.lookback = 2;
    model.present = 1;
    model.ahead_columns = {1};
    std::vector<double> out(2 * 5);
    // Each output row holds the two lookback rows followed by column 1 of the present row: 1, 10,
    // 2, 20 and then 30 for the second segment.
    segments::present_rows(s, model, out.data());
    expect_same(out, {NaN, NaN, 1, 10, 20, 1, 10, 2, 20, 30});
    // Missing cells are filled before scaling, so the first one becomes (7 - 1) / 2 = 3. The zeros
    // in the fill go unused because those columns have no NaN.
    model.fill = {7, 8, 0, 0, 0};
    model.scale = segments::Scale::standard;
    model.a = {1, 1, 1, 1, 1};
    model.b = {2, 2, 2, 2, 2};
    segments::present_rows(s, model, out.data());
    expect_same(out, {3, 3.5, 0, 4.5, 9.5, 0, 4.5, 0.5, 9.5, 14.5});
}

TEST(SegmentRoll, RollMovesPredictionsAndExogenousValues) {
    // two segments, two rows, columns (target, exogenous)
    std::vector<double> seg{1, 100, 2, 200, 2, 200, 3, 300};
    const segments::Segments s{seg.data(), 2, 2, 2};
    const std::vector<std::int64_t> targets{0}, exog{1};
    const std::vector<double> predictions{9, 8}, future{400};
    // The segments are rewritten in place: the oldest row drops out and the prediction enters the
    // newest. Its exogenous value comes from the next segment's newest row, 300 for the first
    // segment, and the last segment takes 400 from future.
    segments::roll(s, 1, targets, predictions.data(), 1, exog, future.data());
    expect_same(seg, {2, 200, 9, 300, 3, 300, 8, 400});
}
