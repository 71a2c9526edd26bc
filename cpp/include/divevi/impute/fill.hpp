// Filling chosen columns of a table with the previous known value.
//
// A cell is missing when it is NaN or, with a marker that is a number, equal to
// the marker. Each missing cell of a chosen column takes the nearest known value
// above it in that column; cells with no known value above them take the
// column's default. Known cells are left as they are.
#pragma once

#include <cstdint>
#include <span>

namespace divevi::impute {

struct Table {
    double* values = nullptr;  // cell (r, c) at values[r * row_stride + c * column_stride]
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::int64_t row_stride = 0;     // in elements
    std::int64_t column_stride = 1;  // in elements
};

struct Marker {
    double value = 0.0;
    bool is_nan = true;  // NaN marks missing cells either way; a number marks its equals too
};

// Fills, in place, the columns `chosen` (positions of `table`, each below its
// column count) with their `defaults` (one per chosen column). Throws
// std::invalid_argument for a position outside the table or a length mismatch.
void fill_previous(const Table& table, std::span<const std::int64_t> chosen, std::span<const double> defaults,
                   Marker marker);

}  // namespace divevi::impute
