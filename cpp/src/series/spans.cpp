/*
 * Enlarges the row-to-row steps inside given spans, in place, by adding g times each step to its
 * value. Spans are applied in the order given, so a later span that overlaps or follows an earlier
 * one reads the changed values.
 */
#include "divevi/series/spans.hpp"

#include <stdexcept>

namespace divevi::series {

template <typename T>
void amplify_spans(std::span<T> x, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, T g) {
    if (starts.size() != ends.size()) throw std::invalid_argument("starts and ends differ in length");
    const auto n = static_cast<std::int64_t>(x.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int64_t start = starts[k];
        const std::int64_t end = ends[k];
        // Empty or reversed spans are skipped before the range check, so their bounds are not
        // tested.
        if (end <= start) continue;
        if (start < 0 || end > n) throw std::out_of_range("span outside the series");
        // Walk forward keeping the predecessor's value from before this span;
        // row 0 has no predecessor and takes the step 0.
        T before = start > 0 ? x[static_cast<std::size_t>(start - 1)] : T(0);
        for (std::int64_t i = start; i < end; ++i) {
            // With 10, 12, 15, span [1, 3) and g = 1, the steps 2 and 3 give 14 and 18.
            const T old = x[static_cast<std::size_t>(i)];
            const T step = i == 0 ? T(0) : old - before;
            const T moved = g * step;
            x[static_cast<std::size_t>(i)] = old + moved;
            before = old;
        }
    }
}

template void amplify_spans<float>(std::span<float>, std::span<const std::int64_t>, std::span<const std::int64_t>, float);
template void amplify_spans<double>(std::span<double>, std::span<const std::int64_t>, std::span<const std::int64_t>, double);

}  // namespace divevi::series
