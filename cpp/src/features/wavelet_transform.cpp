/*
 * Convolves every series with every kernel and keeps the central part, so each output is as long
 * as its series. Values beyond the ends of a series count as zero. Results lie in out by series,
 * then kernel, then position, which needs series * kernels * length elements that do not overlap
 * data.
 */
#include "divevi/features/wavelet_transform.hpp"

#include <algorithm>
#include <stdexcept>

#include "divevi/features/parallel.hpp"

namespace divevi::features {

void convolve_same(const double* data, std::int64_t series, std::int64_t length,
                   const std::vector<std::vector<double>>& kernels, double* out, int threads) {
    if (series < 0 || length < 1) throw std::invalid_argument("the series need at least one value");
    for (const auto& kernel : kernels)
        if (kernel.empty() || static_cast<std::int64_t>(kernel.size()) > length)
            throw std::invalid_argument("every kernel needs 1 to length values");
    const auto count = static_cast<std::int64_t>(kernels.size());
    for_ranges(series, 1, threads, [&](const tbb::blocked_range<std::int64_t>& range) {
        for (std::int64_t s = range.begin(); s != range.end(); ++s) {
            const double* x = data + s * length;
            for (std::int64_t k = 0; k < count; ++k) {
                const auto& v = kernels[static_cast<std::size_t>(k)];
                const auto m = static_cast<std::int64_t>(v.size());
                // Offset of the kept part within the full convolution: 2 for 5 kernel values, 1
                // for 4.
                const std::int64_t shift = (m - 1) / 2;
                double* y = out + (s * count + k) * length;
                std::fill(y, y + length, 0.0);
                // One kernel value at a time over every output it reaches: the inner loop is a
                // contiguous multiply-add.
                for (std::int64_t t = 0; t < m; ++t) {
                    const double weight = v[static_cast<std::size_t>(t)];
                    // Clips the outputs to those whose source index i + shift - t lies inside the
                    // series. With shift 1, t = 0 covers outputs 0 .. length - 2 and reads from
                    // x[1]. As no kernel is longer than the series, the range is never empty.
                    const std::int64_t first = std::max<std::int64_t>(0, t - shift);
                    const std::int64_t last = std::min<std::int64_t>(length, length + t - shift);
                    const double* source = x + (first + shift - t);
                    double* target = y + first;
                    for (std::int64_t i = 0; i < last - first; ++i) target[i] += weight * source[i];
                }
            }
        }
    });
}

}  // namespace divevi::features
