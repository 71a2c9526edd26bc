/*
 * Scores each row by the largest two-sided cumulative sum that any column reaches at that row,
 * after centring and scaling the column with the values given. Columns are independent, so threads
 * share them out, keep row maxima of their own, and merge these at the end.
 */
#include "divevi/anomaly/cusum.hpp"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <stdexcept>

namespace divevi::anomaly {

std::vector<double> cusum_scores(std::span<const double> data, std::size_t rows, std::size_t columns,
                                 std::span<const double> means, std::span<const double> scales, double drift) {
    // Dividing first keeps a rows * columns that overflows from matching data.size() by accident.
    if (columns == 0 ? !data.empty() : (rows > data.size() / columns || rows * columns != data.size()))
        throw std::invalid_argument("the data do not hold rows x columns values");
    if (means.size() != columns || scales.size() != columns)
        throw std::invalid_argument("means and scales need one value per column");

    tbb::combinable<std::vector<double>> best([rows] { return std::vector<double>(rows, 0.0); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns), [&](const tbb::blocked_range<std::size_t>& r) {
        auto& out = best.local();
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            double up = 0.0, down = 0.0;
            for (std::size_t i = 0; i < rows; ++i) {
                const double z = (data[i * columns + j] - means[j]) / scales[j];
                // Both sums restart at zero: with drift 0.5, z values 2, 1, -3 take up through
                // 1.5, 2, 0 and down through 0, 0, 2.5.
                up = std::max(0.0, up + z - drift);
                down = std::max(0.0, down - z - drift);
                out[i] = std::max(out[i], std::max(up, down));
            }
        }
    });
    std::vector<double> scores(rows, 0.0);
    // The maximum is the same whichever thread saw which column.
    best.combine_each([&](const std::vector<double>& part) {
        for (std::size_t i = 0; i < rows; ++i) scores[i] = std::max(scores[i], part[i]);
    });
    return scores;
}

}  // namespace divevi::anomaly
