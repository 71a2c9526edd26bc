// Term counts of documents built from windows around anchors: the counting behind the TF-IDF model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::cluster {

// Adds to `counts` (row-major, documents x terms) the terms of the observations whose ticks lie in
// [anchor - left, anchor + right] around each anchor, under the anchor's document. `ticks` must be sorted.
// Anchors are taken in tick order (stable); without replacement an observation counts only for the first
// anchor whose window holds it.
void count_window_terms(const std::vector<std::int64_t>& ticks, const std::vector<std::int32_t>& terms,
                        const std::vector<std::int64_t>& anchor_ticks, const std::vector<std::int32_t>& anchor_docs,
                        std::int64_t left, std::int64_t right, bool with_replacement, std::size_t n_terms,
                        std::vector<double>& counts);

}  // namespace divevi::cluster
