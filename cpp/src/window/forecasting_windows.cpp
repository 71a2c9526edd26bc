/*
 * Cuts a table into sliding windows with their targets and look-ahead rows, moving raw bytes
 * without regard to the element type. Call resolve first: it validates the settings and makes
 * column indexes non-negative. shapes then tells the caller how large the outputs are, and gather
 * fills them. Both rely on window_count, so they agree on the number of windows. Window k has its
 * own slice at k times the bytes per window in each output, which lets windows be copied in
 * parallel.
 */
#include "divevi/window/forecasting_windows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace divevi::window {
namespace {

void resolve_columns(std::vector<std::int64_t>& columns, std::int64_t cols) {
    for (auto& c : columns) {
        // Negative indexes count from the end: with 5 columns -1 becomes 4, while -6 becomes -1
        // and is rejected. Resolved indexes pass through unchanged if resolved again.
        const std::int64_t resolved = c < 0 ? c + cols : c;
        // c is overwritten only after this check, so the message shows the index as the caller
        // gave it.
        if (resolved < 0 || resolved >= cols) {
            throw std::out_of_range("index " + std::to_string(c) +
                                    " is out of bounds for axis 1 with size " +
                                    std::to_string(cols));
        }
        c = resolved;
    }
}

// Column byte offsets, and whether the columns form one ascending run of
// adjacent elements (so a row segment is one memcpy).
struct ColumnPlan {
    std::vector<std::int64_t> offsets;
    bool contiguous = false;
};

ColumnPlan plan_columns(const TableView& t, const std::vector<std::int64_t>& columns) {
    ColumnPlan plan;
    plan.offsets.reserve(columns.size());
    for (auto c : columns) plan.offsets.push_back(c * t.col_stride);
    plan.contiguous = t.col_stride == static_cast<std::int64_t>(t.item_size);
    // Columns 2, 3, 4 qualify when elements are densely packed; 2, 4 and 3, 2 do not. An empty
    // list can also count as contiguous, which is why copy_rows returns on zero width before it
    // calls offsets.front().
    for (std::size_t k = 1; plan.contiguous && k < columns.size(); ++k) {
        plan.contiguous = columns[k] == columns[k - 1] + 1;
    }
    return plan;
}

// Copies rows [first, first + count) of the planned columns to `out`.
// ItemHint is the element size when known at compile time, 0 to read it from `t`.
template <std::size_t ItemHint>
std::byte* copy_rows(const TableView& t, const ColumnPlan& plan, std::int64_t first,
                     std::int64_t count, std::byte* out) {
    // A size fixed at compile time lets the compiler replace the small memcpy calls with plain
    // loads and stores.
    const std::size_t item = ItemHint != 0 ? ItemHint : t.item_size;
    const std::size_t width = plan.offsets.size();
    if (width == 0) return out;
    const std::byte* row = t.data + first * t.row_stride;
    if (plan.contiguous) {
        const std::size_t bytes = width * item;
        const std::byte* start = row + plan.offsets.front();
        // If the selected columns fill the whole row stride, no gap separates one row's segment
        // from the next, and the block is one copy. Three 8-byte columns with a row stride of 24
        // qualify; with a stride of 32 the rows are copied one by one.
        if (t.row_stride == static_cast<std::int64_t>(bytes)) {
            std::memcpy(out, start, bytes * static_cast<std::size_t>(count));
            return out + bytes * static_cast<std::size_t>(count);
        }
        for (std::int64_t r = 0; r < count; ++r, start += t.row_stride, out += bytes) {
            std::memcpy(out, start, bytes);
        }
        return out;
    }
    for (std::int64_t r = 0; r < count; ++r, row += t.row_stride) {
        for (auto off : plan.offsets) {
            // memcpy puts no alignment demand on the source or the destination, so strided tables
            // need no special case here.
            std::memcpy(out, row + off, item);
            out += item;
        }
    }
    return out;
}

template <std::size_t ItemHint>
void gather_typed(const TableView& t, const WindowSpec& s, std::byte* windows_out,
                  std::byte* targets_out, std::byte* look_ahead_out) {
    const std::size_t item = ItemHint != 0 ? ItemHint : t.item_size;
    const std::int64_t W = window_count(s, t.rows);
    // Leaves before the table or an output pointer is touched, so a table too short for one window
    // writes nothing.
    if (W == 0) return;
    const ColumnPlan features = plan_columns(t, s.feature_columns);
    const ColumnPlan targets = plan_columns(t, s.target_columns);
    const ColumnPlan look_ahead = plan_columns(t, s.look_ahead_columns);
    const std::size_t window_bytes = static_cast<std::size_t>(s.lookback) * features.offsets.size() * item;
    // Horizons 0 and 1 both produce one target row, in line with the target shape that has no
    // horizon axis.
    const std::int64_t target_rows = s.pred_win > 1 ? s.pred_win : 1;
    const std::size_t target_bytes = static_cast<std::size_t>(target_rows) * targets.offsets.size() * item;
    const std::size_t ahead_bytes = static_cast<std::size_t>(s.pred_win) * look_ahead.offsets.size() * item;
    const bool with_ahead = look_ahead_out != nullptr && !s.look_ahead_columns.empty();

    auto body = [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t k = begin; k < end; ++k) {
            // The first skip rows are passed over. With lookback 3, skip 1 and k = 0 the end is 4,
            // so the window covers rows 1 to 3; with pred_win 2 the targets are rows 4 and 5.
            const std::int64_t i = s.lookback + s.skip + k;  // window end (exclusive)
            const auto uk = static_cast<std::size_t>(k);
            copy_rows<ItemHint>(t, features, i - s.lookback, s.lookback, windows_out + uk * window_bytes);
            // P > 1: rows i .. i+P-1; P = 1: row i; P = 0: the window's own last row i-1.
            const std::int64_t first_target = s.pred_win > 1 ? i : i + s.pred_win - 1;
            copy_rows<ItemHint>(t, targets, first_target, target_rows, targets_out + uk * target_bytes);
            if (with_ahead) copy_rows<ItemHint>(t, look_ahead, i, s.pred_win, look_ahead_out + uk * ahead_bytes);
        }
    };

    const std::size_t total = static_cast<std::size_t>(W) * (window_bytes + target_bytes + ahead_bytes);
    constexpr std::size_t parallel_threshold = std::size_t{1} << 20;  // 1 MiB of output
    if (total < parallel_threshold) {
        body(0, W);
        return;
    }
    const std::size_t per_window = window_bytes + target_bytes + ahead_bytes + 1;
    // Aims at about 64 KiB of output per chunk, and falls back to one window per chunk when a
    // single window is larger.
    const auto grain = static_cast<std::int64_t>(std::max<std::size_t>(1, (std::size_t{64} << 10) / per_window));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, W, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace

// gather multiplies column indexes straight into byte offsets without checking them, so a negative
// or too large index has to be dealt with here. The scalar settings are checked before the columns
// are rewritten.
void resolve(WindowSpec& spec, std::int64_t cols) {
    if (spec.lookback <= 0) throw std::invalid_argument("lookback must be at least 1");
    if (spec.pred_win < 0) throw std::invalid_argument("pred_win must not be negative");
    if (spec.skip < 0) throw std::invalid_argument("skip_observation must not be negative");
    resolve_columns(spec.feature_columns, cols);
    resolve_columns(spec.target_columns, cols);
    resolve_columns(spec.look_ahead_columns, cols);
}

std::int64_t window_count(const WindowSpec& spec, std::int64_t rows) {
    // rows + 1 - (L + P + S), with every step checked: settings too large for 64 bits cut no window.
    std::int64_t used = 0;
    // The builtin returns true when the sum does not fit, and the count is then 0.
    if (__builtin_add_overflow(spec.lookback, spec.pred_win, &used) ||
        __builtin_add_overflow(used, spec.skip, &used)) {
        return 0;
    }
    // With 10 rows, lookback 3, pred_win 2 and skip 1, used is 6 and 5 windows fit. The last one,
    // k = 4, ends at row 8 and takes rows 8 and 9 as targets, exactly the end of the table.
    const std::int64_t w = rows - used + 1;
    return w > 0 ? w : 0;
}

WindowShapes shapes(const WindowSpec& spec, std::int64_t rows) {
    WindowShapes out;
    const std::int64_t W = window_count(spec, rows);
    const auto F = static_cast<std::int64_t>(spec.feature_columns.size());
    const auto T = static_cast<std::int64_t>(spec.target_columns.size());
    const auto A = static_cast<std::int64_t>(spec.look_ahead_columns.size());
    out.windows = W;
    out.window_shape = {W, spec.lookback, F};
    // The horizon axis exists only for more than one step; otherwise targets are a plain windows
    // by columns matrix.
    out.target_shape = spec.pred_win > 1 ? std::vector<std::int64_t>{W, spec.pred_win, T}
                                         : std::vector<std::int64_t>{W, T};
    out.look_ahead_shape = {W, spec.pred_win, A};
    return out;
}

void gather(const TableView& table, const WindowSpec& spec, std::byte* windows_out,
            std::byte* targets_out, std::byte* look_ahead_out) {
    // The common element sizes get copies specialised at compile time. Other sizes, such as 12
    // bytes, take the version that reads item_size at run time and gives the same layout.
    switch (table.item_size) {
        case 1: return gather_typed<1>(table, spec, windows_out, targets_out, look_ahead_out);
        case 2: return gather_typed<2>(table, spec, windows_out, targets_out, look_ahead_out);
        case 4: return gather_typed<4>(table, spec, windows_out, targets_out, look_ahead_out);
        case 8: return gather_typed<8>(table, spec, windows_out, targets_out, look_ahead_out);
        case 16: return gather_typed<16>(table, spec, windows_out, targets_out, look_ahead_out);
        default: return gather_typed<0>(table, spec, windows_out, targets_out, look_ahead_out);
    }
}

}  // namespace divevi::window
