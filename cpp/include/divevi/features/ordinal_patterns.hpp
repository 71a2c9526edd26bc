// Ordinal patterns of delay windows.
#pragma once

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

}  // namespace divevi::features
