/*
 * Counts how often each term falls in a tick window around the anchors, adding to a documents x
 * terms matrix that the caller provides. The arguments are checked before counts is touched; then
 * the anchors are visited by ascending tick, and two binary searches in the sorted ticks find each
 * window. Anchors of the same document add to the same row.
 */
#include "divevi/cluster/tfidf.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace divevi::cluster {

void count_window_terms(const std::vector<std::int64_t>& ticks, const std::vector<std::int32_t>& terms,
                        const std::vector<std::int64_t>& anchor_ticks, const std::vector<std::int32_t>& anchor_docs,
                        std::int64_t left, std::int64_t right, bool with_replacement, std::size_t n_terms,
                        std::vector<double>& counts) {
    if (ticks.size() != terms.size()) throw std::invalid_argument("ticks and terms differ in length");
    if (anchor_ticks.size() != anchor_docs.size()) throw std::invalid_argument("anchor ticks and documents differ in length");
    if (!std::is_sorted(ticks.begin(), ticks.end())) throw std::invalid_argument("ticks must be sorted");
    for (auto t : terms)
        if (t < 0 || static_cast<std::size_t>(t) >= n_terms) throw std::out_of_range("a term code is out of range");
    for (auto d : anchor_docs)
        if (d < 0 || (n_terms && static_cast<std::size_t>(d) * n_terms >= counts.size()))
            throw std::out_of_range("a document code is out of range");
    std::vector<std::size_t> order(anchor_ticks.size());
    std::iota(order.begin(), order.end(), 0);
    // Without replacement, the earliest anchor claims an event that several windows share; the
    // stable sort lets input order decide between equal ticks.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return anchor_ticks[a] < anchor_ticks[b]; });
    std::vector<unsigned char> claimed(with_replacement ? 0 : ticks.size(), 0);
    for (auto a : order) {
        const std::int64_t lo_tick = anchor_ticks[a] - left, hi_tick = anchor_ticks[a] + right;
        // A negative left or right can turn the window inside out, which counts as empty.
        if (hi_tick < lo_tick) continue;
        // Both ends are included: anchor 10 with left 3 and right 2 covers ticks 7 to 12.
        const auto lo = std::lower_bound(ticks.begin(), ticks.end(), lo_tick) - ticks.begin();
        const auto hi = std::upper_bound(ticks.begin(), ticks.end(), hi_tick) - ticks.begin();
        double* row = counts.data() + static_cast<std::size_t>(anchor_docs[a]) * n_terms;
        for (auto i = lo; i < hi; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!with_replacement) {
                if (claimed[k]) continue;
                claimed[k] = 1;
            }
            row[static_cast<std::size_t>(terms[k])] += 1.0;
        }
    }
}

}  // namespace divevi::cluster
