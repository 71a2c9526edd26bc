/*
 * Copies chosen cells out of windows or a table into dense buffers that the caller provides.
 * pick_cells takes the same list of cells from each window. plan_grouped_windows validates a
 * grouped row order and lists the last table row of each window; its count gives the number of
 * windows that gather_grouped_windows then writes, in the same order. The gathering step repeats
 * none of those checks, so it relies on arguments the plan has accepted. Both copying functions
 * split their windows over threads through for_range.
 */
#include "divevi/window/window_cells.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace divevi::window {
namespace {

constexpr std::size_t parallel_threshold = std::size_t{1} << 20;

template <class Body>
void for_range(std::int64_t count, std::size_t bytes, Body&& body) {
    // The limit counts output bytes: 131072 doubles make exactly 1 MiB and go parallel, one fewer
    // stays on this thread.
    if (bytes < parallel_threshold) {
        body(0, count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace

void pick_cells(const double* windows, std::int64_t W, std::int64_t L, std::int64_t F,
                std::span<const std::int64_t> rows, std::span<const std::int64_t> cols, double* out) {
    if (rows.size() != cols.size()) throw std::invalid_argument("rows and cols differ in length");
    // All pairs are checked before the first copy, so a throw leaves out untouched. Negative
    // indices are refused, not counted from the end.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] < 0 || rows[k] >= L) {
            throw std::out_of_range("index " + std::to_string(rows[k]) +
                                    " is out of bounds for axis 0 with size " + std::to_string(L));
        }
        if (cols[k] < 0 || cols[k] >= F) {
            throw std::out_of_range("index " + std::to_string(cols[k]) +
                                    " is out of bounds for axis 1 with size " + std::to_string(F));
        }
    }
    const auto K = static_cast<std::int64_t>(rows.size());
    std::vector<std::int64_t> offsets(rows.size());
    // rows and cols pair up by position into one flat offset: with F 3, the cells (0, 1) and (2,
    // 0) become 1 and 6. The offsets hold for each window, so they are worked out once.
    for (std::size_t k = 0; k < rows.size(); ++k) offsets[k] = rows[k] * F + cols[k];
    const std::int64_t window_size = L * F;
    for_range(W, static_cast<std::size_t>(W * K) * sizeof(double), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t w = begin; w < end; ++w) {
            const double* src = windows + w * window_size;
            double* dst = out + w * K;
            for (std::int64_t k = 0; k < K; ++k) dst[k] = src[offsets[static_cast<std::size_t>(k)]];
        }
    });
}

GroupedWindows plan_grouped_windows(const TableView& table, std::span<const std::int64_t> order,
                                    std::span<const std::int64_t> offsets,
                                    std::span<const std::int64_t> columns, std::int64_t lookback) {
    if (lookback < 1) throw std::invalid_argument("lookback must be at least 1");
    if (offsets.empty()) throw std::invalid_argument("offsets must hold at least one entry");
    for (const auto c : columns) {
        if (c < 0 || c >= table.cols) {
            throw std::out_of_range("index " + std::to_string(c) + " is out of bounds for axis 1 with size " +
                                    std::to_string(table.cols));
        }
    }
    for (const auto r : order) {
        if (r < 0 || r >= table.rows) {
            throw std::out_of_range("index " + std::to_string(r) + " is out of bounds for axis 0 with size " +
                                    std::to_string(table.rows));
        }
    }
    const auto n_order = static_cast<std::int64_t>(order.size());
    // Together with the ascending check below, bounding the two ends bounds each offset between
    // them. Equal neighbours are allowed and mean an empty group.
    if (offsets.front() < 0 || offsets.back() > n_order) throw std::invalid_argument("offsets outside order");
    for (std::size_t g = 1; g < offsets.size(); ++g) {
        if (offsets[g] < offsets[g - 1]) throw std::invalid_argument("offsets must ascend");
    }
    GroupedWindows plan;
    // A group of m rows gives m - lookback + 1 windows, or none if it is shorter than lookback.
    // Offsets {0, 5, 7} with lookback 3 give windows ending at positions 2, 3 and 4 of order; the
    // second group has two rows and gives none. No window crosses a group border.
    for (std::size_t g = 0; g + 1 < offsets.size(); ++g) {
        const std::int64_t start = offsets[g];
        const std::int64_t m = offsets[g + 1] - start;
        for (std::int64_t i = lookback; i <= m; ++i) {
            plan.last_rows.push_back(order[static_cast<std::size_t>(start + i - 1)]);
        }
    }
    plan.count = static_cast<std::int64_t>(plan.last_rows.size());
    return plan;
}

void gather_grouped_windows(const TableView& table, std::span<const std::int64_t> order,
                            std::span<const std::int64_t> offsets, std::span<const std::int64_t> columns,
                            std::int64_t lookback, std::byte* out) {
    // Window starts: position in `order` of each window's first row.
    std::vector<std::int64_t> starts;
    // Must visit windows exactly as the plan does, so that output window w belongs to
    // last_rows[w]. Here the first position is kept: the last one, start + i - 1, less lookback -
    // 1.
    for (std::size_t g = 0; g + 1 < offsets.size(); ++g) {
        const std::int64_t start = offsets[g];
        const std::int64_t m = offsets[g + 1] - start;
        for (std::int64_t i = lookback; i <= m; ++i) starts.push_back(start + i - lookback);
    }
    const std::size_t item = table.item_size;
    const std::size_t F = columns.size();
    const std::size_t window_bytes = static_cast<std::size_t>(lookback) * F * item;
    const auto N = static_cast<std::int64_t>(starts.size());
    for_range(N, static_cast<std::size_t>(N) * window_bytes, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t w = begin; w < end; ++w) {
            std::byte* dst = out + static_cast<std::size_t>(w) * window_bytes;
            const std::int64_t first = starts[static_cast<std::size_t>(w)];
            for (std::int64_t r = 0; r < lookback; ++r) {
                // Strides are added to a byte pointer and so count bytes, which lets the table be
                // stored by row or by column.
                const std::byte* row = table.data + order[static_cast<std::size_t>(first + r)] * table.row_stride;
                for (const auto c : columns) {
                    // Cells are copied as raw bytes, so the element type does not matter, and dst
                    // simply runs on through the window.
                    std::memcpy(dst, row + c * table.col_stride, item);
                    dst += item;
                }
            }
        }
    });
}

}  // namespace divevi::window
