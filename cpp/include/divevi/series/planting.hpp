// Planting of synthetic anomalies into a copy of a table of series: level
// shifts, changes of variance, trends and localized extremes, one pass per round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace divevi::series {

enum class PlantKind : int { LevelShift = 0, Variance = 1, Trend = 2, LocalizedExtreme = 3 };

// One round of planting. `x` is a row-major table of `rows` x `cols` values; the
// result `out` (same shape) is a copy of it with anomalies planted in the columns
// `columns`, and `labels` (one per row) is -1 where a row was altered in some
// column and 1 elsewhere.
//
// Column k of `columns` (with scale sigma[k] > 0) receives, at the positions
// positions[k * per_column .. (k+1) * per_column - 1], each with sign signs[...]:
//   LevelShift:  rows p .. p+length-1 shifted by sign * factor * sigma;
//   Variance:    rows p .. p+length-1 moved away from their mean m (over the
//                finite values of the segment) to m + factor * (x - m);
//   Trend:       row p+j (j < length) raised by sign * factor * sigma * (j+1) / length;
//   LocalizedExtreme: row p (length 1) moved by sign * factor * s, s the standard
//                deviation (ddof 0) of the finite values of rows p-window .. p+window
//                of the input column (sigma when s is 0 or undefined).
// Positions must satisfy p + length <= rows. Rows are copied in parallel.
struct PlantSpec {
    PlantKind kind = PlantKind::LevelShift;
    std::size_t length = 1;
    std::size_t per_column = 1;
    std::size_t window = 5;
    double factor = 1.0;
};

void plant(const double* x, std::size_t rows, std::size_t cols, std::span<const std::int64_t> columns,
           std::span<const std::int64_t> positions, std::span<const double> signs, std::span<const double> sigma,
           const PlantSpec& spec, double* out, std::int64_t* labels);

}  // namespace divevi::series
