/*
 * Turns segments, each a block of length x cols doubles laid end to end, into flat model rows, and
 * moves the same segments on by one step in place. present_rows checks the model's sizes, then
 * builds an output row per segment: lagged rows, look-ahead cells, NaN fill, scaling, in that
 * order. roll shifts the rows of a segment up by one, writes predictions into the present row and
 * refills exogenous cells of the last row. Both finish their checks before writing, and both hand
 * disjoint segment ranges to over_segments, which uses TBB once the work is large enough.
 */
#include "divevi/window/segment_roll.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace divevi::window::segments {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class Body>
void over_segments(std::int64_t count, std::int64_t work_per_segment, Body&& body) {
    // Under 65536 units of work the body runs on the calling thread. A count of 0 also ends here,
    // with the empty range (0, 0).
    if (count * work_per_segment < (std::int64_t{1} << 16) || count < 2) {
        body(std::int64_t{0}, count);
        return;
    }
    // The grain aims at 16384 units of work per chunk: 100 per segment gives 163 segments. The
    // outer max keeps it at 1 for larger segments, as blocked_range needs a positive grain.
    const std::int64_t grain = std::max<std::int64_t>(1, (std::int64_t{1} << 14) / std::max<std::int64_t>(work_per_segment, 1));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

// The scalers' own arithmetic, one rounded operation at a time as numpy applies
// it (ISO C++ mode: the compiler fuses no multiply-add).
void scale_row(double* row, std::int64_t width, const RowModel& m) {
    // In standard scaling an empty a or b skips that step. Min-max indexes both without asking, so
    // present_rows must refuse empty ones first.
    const bool has_a = !m.a.empty(), has_b = !m.b.empty();
    if (m.scale == Scale::standard) {
        for (std::int64_t k = 0; k < width; ++k) {
            double v = row[k];
            if (has_a) v -= m.a[static_cast<std::size_t>(k)];
            if (has_b) v /= m.b[static_cast<std::size_t>(k)];
            row[k] = v;
        }
    } else if (m.scale == Scale::min_max) {
        for (std::int64_t k = 0; k < width; ++k) {
            const double product = row[k] * m.a[static_cast<std::size_t>(k)];
            double v = product + m.b[static_cast<std::size_t>(k)];
            // NaN survives the clamp: each comparison with it is false, and std::max and std::min
            // then return their first argument.
            if (m.clip) v = std::min(std::max(v, m.low), m.high);
            row[k] = v;
        }
    }
}

}  // namespace

void present_rows(const Segments& seg, const RowModel& model, double* out) {
    const std::int64_t F = seg.cols, len = seg.length, L = model.lookback;
    const std::int64_t width = model.width(F);
    if (!model.fill.empty() && static_cast<std::int64_t>(model.fill.size()) != width)
        throw std::invalid_argument("one fill value per model column is needed");
    if (model.scale != Scale::none) {
        const auto bad = [width](const std::vector<double>& v) { return !v.empty() && static_cast<std::int64_t>(v.size()) != width; };
        if (bad(model.a) || bad(model.b)) throw std::invalid_argument("one scale value per model column is needed");
        if (model.scale == Scale::min_max && (model.a.empty() || model.b.empty()))
            throw std::invalid_argument("min-max scaling needs a scale and an offset");
    }
    // Checked up front because the loop below reads base at these columns without a bounds test.
    for (const auto c : model.ahead_columns)
        if (c < 0 || c >= F) throw std::out_of_range("look-ahead column outside the segment");

    over_segments(seg.count, width, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t s = begin; s < end; ++s) {
            const double* base = seg.data + s * len * F;
            double* row = out + s * width;
            for (std::int64_t k = 0; k < L; ++k) {
                // Lags run oldest first and end on the present row: present 4 with L 3 copies rows
                // 2, 3, 4. With present 1 the rows are -1, 0, 1, and the first becomes NaN.
                const std::int64_t r = model.present - (L - 1) + k;
                if (r >= 0 && r < len) std::memcpy(row + k * F, base + r * F, static_cast<std::size_t>(F) * sizeof(double));
                else std::fill(row + k * F, row + (k + 1) * F, kNaN);
            }
            // Look-ahead cells come from the row after the present one, so they are NaN when
            // present is the segment's last row.
            const std::int64_t ahead = model.present + 1;
            double* tail = row + L * F;
            for (std::size_t i = 0; i < model.ahead_columns.size(); ++i)
                tail[i] = (ahead >= 0 && ahead < len) ? base[ahead * F + model.ahead_columns[i]] : kNaN;
            // Filling precedes scaling, so fill values are in the unscaled units of the data. NaNs
            // already in the segment are replaced too.
            if (!model.fill.empty())
                for (std::int64_t k = 0; k < width; ++k)
                    if (std::isnan(row[k])) row[k] = model.fill[static_cast<std::size_t>(k)];
            scale_row(row, width, model);
        }
    });
}

void roll(const Segments& seg, std::int64_t present, std::span<const std::int64_t> target_positions,
          const double* predictions, std::int64_t targets, std::span<const std::int64_t> exogenous_positions,
          const double* future_row) {
    const std::int64_t n = seg.count, len = seg.length, F = seg.cols;
    if (len < 1 || n < 1) return;
    if (present < 0 || present >= len) throw std::out_of_range("present row outside the segment");
    const auto T = static_cast<std::int64_t>(target_positions.size());
    if (T > 0 && targets != T && targets != 1)
        throw std::invalid_argument("one prediction per target position (or a single one) is needed");
    for (const auto p : target_positions)
        if (p < 0 || p >= F) throw std::out_of_range("target position outside the segment");
    for (const auto p : exogenous_positions)
        if (p < 0 || p >= F) throw std::out_of_range("exogenous position outside the segment");
    const auto E = static_cast<std::int64_t>(exogenous_positions.size());
    if (E > 0 && future_row == nullptr) throw std::invalid_argument("future exogenous values are needed");

    // The exogenous values of every last row, as they stand before this roll.
    std::vector<double> last_exog(static_cast<std::size_t>(n * E));
    // Copied before any shift, because segment s reads from segment s + 1, which another thread
    // may already have moved.
    for (std::int64_t s = 0; s < n; ++s) {
        const double* last = seg.data + (s * len + len - 1) * F;
        for (std::int64_t e = 0; e < E; ++e) last_exog[static_cast<std::size_t>(s * E + e)] = last[exogenous_positions[static_cast<std::size_t>(e)]];
    }
    over_segments(n, len * F, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t s = begin; s < end; ++s) {
            double* base = seg.data + s * len * F;
            // Source and target overlap, hence memmove. The last row keeps its old values until
            // the exogenous cells are overwritten below.
            std::memmove(base, base + F, static_cast<std::size_t>((len - 1) * F) * sizeof(double));
            if (T > 0) {
                // Written after the shift, so present counts rows of the moved segment: with
                // present 3, the targets of the former row 4 are replaced.
                double* row = base + present * F;
                const double* p = predictions + s * targets;
                for (std::int64_t t = 0; t < T; ++t) row[target_positions[static_cast<std::size_t>(t)]] = p[targets == 1 ? 0 : t];
            }
            if (E > 0) {
                double* last = base + (len - 1) * F;
                // The final segment has no successor and takes future_row instead.
                const double* from = s + 1 < n ? last_exog.data() + (s + 1) * E : future_row;
                for (std::int64_t e = 0; e < E; ++e) last[exogenous_positions[static_cast<std::size_t>(e)]] = from[e];
            }
        }
    });
}

}  // namespace divevi::window::segments
