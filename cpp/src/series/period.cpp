/*
 * Computes centred running medians and scores how well a series repeats at given periods. The
 * median splits its output into blocks; each block ranks its own values once, then slides a window
 * over a tree of present ranks. The period score folds the series by phase, keeps running sums per
 * phase and adds the phase errors pairwise. Blocks and periods may run on TBB threads, each
 * writing its own output slots.
 */
#include "divevi/series/period.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace divevi::series {

namespace {

// Counts of present ranks, with the k-th smallest present rank found by binary lifting.
class RankCounter {
public:
    // Slot 0 of the tree stays unused, since the index arithmetic works from 1. top_ is the
    // largest power of two within size, so 10 gives 8.
    explicit RankCounter(std::size_t size) : tree_(size + 1, 0), top_(std::bit_floor(std::max<std::size_t>(size, 1))) {}

    void add(std::size_t rank, int delta) {
        // The step adds the lowest set bit of i, visiting the nodes that cover this rank: with
        // size 10, rank 4 updates positions 5, 6 and 8.
        for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }

    // The rank holding the k-th smallest present element (k counted from 1).
    std::size_t kth(std::int64_t k) const {
        std::size_t pos = 0;
        // Finds the longest prefix holding fewer than k elements. With ranks 1 and 3 present out
        // of 4 and k = 2, step 4 is refused (count 2), step 2 is taken (count 1, k becomes 1) and
        // step 1 is taken (count 0), giving rank 3. k must not exceed the number present.
        for (std::size_t step = top_; step != 0; step >>= 1) {
            const std::size_t next = pos + step;
            if (next < tree_.size() && tree_[next] < k) {
                pos = next;
                k -= tree_[next];
            }
        }
        return pos;  // ranks are 0-based: tree position pos + 1 holds rank pos
    }

private:
    std::vector<std::int64_t> tree_;
    std::size_t top_;
};

// Medians of the windows centred at first .. last-1 (positions of x), written to out[c - half].
void median_block(std::span<const double> x, std::size_t half, std::size_t first, std::size_t last,
                  double* out) {
    const std::size_t lo = first - half;
    const std::size_t hi = last + half;  // exclusive
    const std::size_t span = hi - lo;
    std::vector<std::size_t> order;
    order.reserve(span);
    for (std::size_t i = lo; i < hi; ++i) {
        // NaN has no place in the ordering the sort needs, so it gets no rank; its entry in rank
        // stays 0 and is not read.
        if (!std::isnan(x[i])) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<std::size_t> rank(span, 0);
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r] - lo] = r;

    RankCounter counter(order.size());
    std::size_t missing = 0;
    auto enter = [&](std::size_t i) {
        if (std::isnan(x[i])) ++missing;
        else counter.add(rank[i - lo], 1);
    };
    auto leave = [&](std::size_t i) {
        if (std::isnan(x[i])) --missing;
        else counter.add(rank[i - lo], -1);
    };
    for (std::size_t i = first - half; i <= first + half; ++i) enter(i);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t c = first; c < last; ++c) {
        if (c > first) {
            leave(c - half - 1);
            enter(c + half);
        }
        // A full window holds 2 * half + 1 values, so the median is the (half + 1)-th smallest:
        // the third of five for half = 2. A NaN in the window leaves too few ranks for that, hence
        // the check on missing first.
        out[c - half] = missing ? nan : x[order[counter.kth(static_cast<std::int64_t>(half) + 1)]];
    }
}

}  // namespace

std::vector<double> running_median(std::span<const double> x, std::size_t half) {
    const std::size_t n = x.size();
    // Testing half > n / 2 first keeps the unsigned n - 2 * half from wrapping. For n = 5, half =
    // 2 leaves one median and half = 3 returns empty.
    if (half > n / 2 || n - 2 * half == 0) return {};
    const std::size_t first = half;
    const std::size_t last = n - half;
    std::vector<double> out(last - first);
    // Each block sorts its own stretch of values, so blocks run independently and the memory
    // stays within twice the input whatever the number of blocks.
    const std::size_t block = std::max<std::size_t>(8192, 2 * half);
    // Rounds up so that a short last block is counted: 25000 medians in blocks of 10000 make
    // three, the last with 5000.
    const std::size_t blocks = (last - first + block - 1) / block;
    auto run = [&](std::size_t b) {
        const std::size_t a = first + b * block;
        median_block(x, half, a, std::min(last, a + block), out.data());
    };
    if (blocks == 1) {
        run(0);
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t b = r.begin(); b < r.end(); ++b) run(b);
        });
    }
    return out;
}

double pairwise_sum(const double* a, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    // A left part that is a multiple of 8 leaves no remainder for the one-by-one tail: 200 splits
    // into 96 and 104.
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

namespace {

PhaseMeanFit phase_mean(std::span<const double> x, std::size_t period, bool keep_means) {
    if (period == 0) throw std::invalid_argument("period must be at least 1");
    std::vector<double> cycles(period, 0.0), sum_y(period, 0.0), sum_y2(period, 0.0);
    std::size_t idx = 0;
    for (const double y : x) {
        sum_y[idx] += y;
        const double square = y * y;
        sum_y2[idx] += square;
        cycles[idx] += 1.0;
        if (++idx == period) idx = 0;
    }
    std::vector<double> terms(period);
    for (std::size_t i = 0; i < period; ++i) {
        // The term is the phase's squared error when each value is predicted by the mean of the
        // others. Values 1 and 3 give sse = 10 - 16 / 2 = 2 and ratio 2, so 8, which is 2 squared
        // twice. A phase with fewer than two values makes the score non-finite.
        const double sse = sum_y2[i] - (sum_y[i] * sum_y[i]) / cycles[i];
        const double ratio = cycles[i] / (cycles[i] - 1.0);
        terms[i] = (ratio * ratio) * sse;
    }
    PhaseMeanFit fit{pairwise_sum(terms.data(), period) / static_cast<double>(x.size()), {}};
    if (keep_means) {
        fit.means.resize(period);
        for (std::size_t i = 0; i < period; ++i) fit.means[i] = sum_y[i] / cycles[i];
    }
    return fit;
}

}  // namespace

PhaseMeanFit phase_mean_fit(std::span<const double> x, std::size_t period) { return phase_mean(x, period, true); }

std::vector<double> phase_mean_scores(std::span<const double> x, std::span<const std::int64_t> periods) {
    // Checked before the cast to an unsigned type, where a negative period would become a huge
    // one.
    for (const auto p : periods) {
        if (p < 1) throw std::invalid_argument("period must be at least 1");
    }
    std::vector<double> scores(periods.size());
    auto one = [&](std::size_t k) { scores[k] = phase_mean(x, static_cast<std::size_t>(periods[k]), false).score; };
    if (periods.size() * x.size() < (std::size_t{1} << 15)) {
        for (std::size_t k = 0; k < periods.size(); ++k) one(k);
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, periods.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k < r.end(); ++k) one(k);
                          });
    }
    return scores;
}

}  // namespace divevi::series
