// Ordinal patterns of delay windows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "divevi/features/delay_embedding.hpp"

namespace divevi::features {

// Code of the ordinal pattern of every row of `windows` (rows = windows,
// cols = order): the row's positions sorted by value (ties keep their order, NaN
// after every number) are s0 .. s(m-1), and the code is sum s_k * m^k in 64-bit
// two's-complement arithmetic. Returns the counts of the distinct codes, the
// codes taken in ascending signed order.
std::vector<std::int64_t> ordinal_pattern_counts(const MatrixView& windows);

// The same for order 3 over the windows x[r], x[r + 1], x[r + 2] (r < rows): table[code] is the
// number of windows with that code (codes 0 .. 26).
void ordinal_pattern_table3(const double* x, std::int64_t rows, std::array<std::int64_t, 27>& table);

}  // namespace divevi::features
