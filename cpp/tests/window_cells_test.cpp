/*
 * Tests copying chosen cells out of a stack of windows, and cutting sliding windows from a table
 * whose rows belong to groups. Grouped windows take two steps: plan_grouped_windows checks the
 * input and counts the windows, then gather_grouped_windows fills a buffer the caller has sized
 * from that count. The table is seen through a byte view, so the vector behind it has to stay
 * alive and unresized while the view is used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "divevi/window/window_cells.hpp"

namespace {

using divevi::window::TableView;

TEST(PickCells, ChosenCellsOfEveryWindow) {
    // Two windows of 3 rows x 2 columns: value = 100 * w + 10 * r + c.
    std::vector<double> windows;
    for (int w = 0; w < 2; ++w)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) windows.push_back(100.0 * w + 10.0 * r + c);
    const std::vector<std::int64_t> rows{1, 2, 2, 0}, cols{0, 0, 1, 1};
    // Two windows times four picked cells.
    std::vector<double> out(8);
    divevi::window::pick_cells(windows.data(), 2, 3, 2, rows, cols, out.data());
    // The row and column lists are read in pairs: (1,0), (2,0), (2,1), (0,1) give 10, 20, 21, 1,
    // and the second window adds 100 to each.
    EXPECT_EQ(out, (std::vector<double>{10, 20, 21, 1, 110, 120, 121, 101}));
    const std::vector<std::int64_t> outside{3}, zero{0}, wide{2};
    // Row 3 is one past the last of three rows; in the next call column 2 is one past the last of
    // two.
    EXPECT_THROW(divevi::window::pick_cells(windows.data(), 2, 3, 2, outside, zero, out.data()), std::out_of_range);
    EXPECT_THROW(divevi::window::pick_cells(windows.data(), 2, 3, 2, zero, wide, out.data()), std::out_of_range);
}

TEST(GroupedWindows, WindowsStayInsideTheirGroup) {
    // Table of 7 rows x 2 int32 columns; row r holds (r, 10 + r).
    std::vector<std::int32_t> values;
    for (int r = 0; r < 7; ++r) {
        values.push_back(r);
        values.push_back(10 + r);
    }
    // Sizes are in bytes: two int32 cells make a row 8 bytes long.
    const TableView table{reinterpret_cast<const std::byte*>(values.data()), 7, 2, 8, 4, 4};
    // Group A: rows 0, 2, 4, 6; group B: rows 1, 3; group C: row 5 (too short).
    const std::vector<std::int64_t> order{0, 2, 4, 6, 1, 3, 5}, offsets{0, 4, 6, 7}, columns{1, 0};
    const auto plan = divevi::window::plan_grouped_windows(table, order, offsets, columns, 2);
    // A group of k rows yields k - 2 + 1 windows of length 2: three for A, one for B and none for
    // C.
    EXPECT_EQ(plan.count, 4);
    EXPECT_EQ(plan.last_rows, (std::vector<std::int64_t>{2, 4, 6, 3}));
    // Room for count windows of 2 rows by 2 columns, which is why the plan has to come first.
    std::vector<std::int32_t> out(static_cast<std::size_t>(plan.count) * 2 * 2);
    divevi::window::gather_grouped_windows(table, order, offsets, columns, 2, reinterpret_cast<std::byte*>(out.data()));
    // Columns follow the requested order 1, 0, so row 0 appears as 10, 0. The last window pairs
    // rows 1 and 3 of group B, with no window mixing rows 6 and 1.
    EXPECT_EQ(out, (std::vector<std::int32_t>{10, 0, 12, 2, 12, 2, 14, 4, 14, 4, 16, 6, 11, 1, 13, 3}));
}

TEST(GroupedWindows, RejectsBadPlans) {
    std::vector<double> values(6, 0.0);
    const TableView table{reinterpret_cast<const std::byte*>(values.data()), 3, 2, 16, 8, 8};
    const std::vector<std::int64_t> order{0, 1, 2}, offsets{0, 3}, column{0}, bad_column{2}, bad_order{0, 3, 1};
    const std::vector<std::int64_t> descending{0, 2, 1};
    EXPECT_THROW(divevi::window::plan_grouped_windows(table, order, offsets, column, 0), std::invalid_argument);
    EXPECT_THROW(divevi::window::plan_grouped_windows(table, order, offsets, bad_column, 1), std::out_of_range);
    EXPECT_THROW(divevi::window::plan_grouped_windows(table, bad_order, offsets, column, 1), std::out_of_range);
    // Offsets 0, 2, 1 would give the second group a negative size.
    EXPECT_THROW(divevi::window::plan_grouped_windows(table, order, descending, column, 1), std::invalid_argument);
    // A window longer than the group is not an error; the plan is just empty.
    EXPECT_EQ(divevi::window::plan_grouped_windows(table, order, offsets, column, 4).count, 0);
}

}  // namespace
