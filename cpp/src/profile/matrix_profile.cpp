#include "divevi/profile/matrix_profile.hpp"

#include "diagonals.hpp"
#include "sliding_dots.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>


namespace divevi::profile {

namespace {

using namespace detail;

Prepared prepare(const double* raw, std::size_t n, std::size_t m) {
    if (m < 2) throw std::invalid_argument("the subsequence length must be at least 2");
    if (n < m) throw std::invalid_argument("the series is shorter than the subsequence length");
    Prepared p;
    p.n = n;
    p.m = m;
    p.l = n - m + 1;
    p.t.resize(n);
    std::vector<unsigned char> bad(n);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(raw[i])) {
            sum += raw[i];
            ++count;
        } else {
            bad[i] = 1;
        }
    }
    const double centre = count ? sum / static_cast<double>(count) : 0.0;
    for (std::size_t i = 0; i < n; ++i) p.t[i] = bad[i] ? 0.0 : raw[i] - centre;
    std::vector<std::size_t> bad_prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) bad_prefix[i + 1] = bad_prefix[i] + bad[i];
    p.penalised = bad_prefix[n] > 0;

    p.mu.assign(p.l, 0.0);
    p.inv.assign(p.l, 0.0);
    p.pen.assign(p.l, 0.0);
    std::vector<unsigned char> constant(p.l, 0);
    const double md = static_cast<double>(m);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, p.l, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            if (bad_prefix[i + m] != bad_prefix[i]) {
                p.pen[i] = kNegInf;
                continue;
            }
            double s = 0.0;
            for (std::size_t q = 0; q < m; ++q) s += p.t[i + q];
            const double mean = s / md;
            double ss = 0.0;
            for (std::size_t q = 0; q < m; ++q) {
                const double d = p.t[i + q] - mean;
                ss += d * d;
            }
            const double sd = std::sqrt(ss / md);
            p.mu[i] = mean;
            if (sd <= 1e-12 * std::max(1.0, std::fabs(mean))) {
                constant[i] = 1;
            } else {
                p.inv[i] = 1.0 / (sd * std::sqrt(md));
            }
        }
    });
    for (std::size_t i = 0; i < p.l; ++i)
        if (constant[i]) p.constants.push_back(i);
    return p;
}

// Best correlation per subsequence (larger is nearer) and the neighbour that gives it.
struct Accumulator {
    std::vector<double> r;
    std::vector<std::int64_t> idx;
    explicit Accumulator(std::size_t l = 0) : r(l, kNegInf), idx(l, -1) {}
    void offer(std::size_t i, double value, std::int64_t j) {
        if (value > r[i]) {
            r[i] = value;
            idx[i] = j;
        }
    }
};

// The profile every thread writes into: stripes of entries, each under its own lock, so that threads
// keep only small buffers of their own. A merge keeps the larger correlation and, between equal
// ones, the smaller neighbour, so the result does not depend on the order of the merges.
class SharedAccumulator {
public:
    explicit SharedAccumulator(std::size_t l) : acc(l), locks_((l + kStripe - 1) / kStripe + 1) {}

    // Entries first .. first + count - 1 against the candidates r[k], idx[k].
    void merge(std::size_t first, const double* r, const std::int64_t* idx, std::size_t count) {
        std::size_t k = 0;
        while (k < count) {
            const std::size_t at = first + k, stripe = at / kStripe;
            const std::size_t end = std::min(count, (stripe + 1) * kStripe - first);
            std::lock_guard<std::mutex> hold(locks_[stripe]);
            for (; k < end; ++k) raise_best(acc.r[first + k], acc.idx[first + k], r[k], idx[k]);
        }
    }

    // The candidates of `points`, in increasing order of entry.
    void merge(const Points& points) {
        std::size_t k = 0;
        while (k < points.count) {
            const std::size_t stripe = points.at[k] / kStripe;
            std::lock_guard<std::mutex> hold(locks_[stripe]);
            for (; k < points.count && points.at[k] / kStripe == stripe; ++k)
                raise_best(acc.r[points.at[k]], acc.idx[points.at[k]], points.r[k], points.idx[k]);
        }
    }

    // Every entry's best correlation so far, for peek().
    const double* bests() const { return acc.r.data(); }

    Accumulator acc;

private:
    static constexpr std::size_t kStripe = 4096;
    std::vector<std::mutex> locks_;
};

double correlation(const Prepared& p, std::size_t i, std::size_t j, double qt) {
    return (qt - static_cast<double>(p.m) * p.mu[i] * p.mu[j]) * p.inv[i] * p.inv[j] + p.pen[i] + p.pen[j];
}

// Rows ia .. ib - 1 of the diagonals k0 .. k0 + B - 1 (B <= kBlock) of the tile that starts at row
// i0, into the tile's rows from ia on and its columns from ia + k0 on (which hold only rows before
// ia, if any); tile.qt holds the dot products of row ia (computed here when ia = i0). A row's best
// is its largest correlation and, among equal ones, the first; it is looked for only when it may
// beat (or equal) the row's best so far (`bests`, peeked). Columns keep the first row among equal
// correlations.
void diagonal_rows(const Prepared& p, std::size_t k0, std::size_t B, std::size_t i0, std::size_t ia, std::size_t ib,
                   const double* bests, Tile& tile) {
    const std::size_t m = p.m, l = p.l;
    const double* t = p.t.data();
    const double md = static_cast<double>(m);
    double* qt = tile.qt;
    double r[kBlock];
    for (std::size_t i = ia; i < ib; ++i) {
        const std::size_t width = std::min(B, l - k0 - i);
        if (i == i0) {
            first_dots(p, i, k0, width, qt);
        } else {
            const double out = t[i - 1], in = t[i + m - 1];
            const double* out_j = t + i - 1 + k0;
            const double* in_j = t + i + m - 1 + k0;
            for (std::size_t b = 0; b < width; ++b) qt[b] += in * in_j[b] - out * out_j[b];
        }
        const double mi = md * p.mu[i], ii = p.inv[i], pi = p.pen[i];
        const std::size_t j0 = i + k0;
        const double* mu_j = p.mu.data() + j0;
        const double* inv_j = p.inv.data() + j0;
        const double* pen_j = p.pen.data() + j0;
        for (std::size_t b = 0; b < width; ++b) r[b] = (qt[b] - mi * mu_j[b]) * ii * inv_j[b] + pi + pen_j[b];
        // The columns' bests without branches (one vector select per element), then the row's: the
        // largest correlation over eight independent lanes, and its first position.
        double* col_r = tile.col_r.data() + (i - ia);
        std::int64_t* col_i = tile.col_i.data() + (i - ia);
        const auto row = static_cast<std::int64_t>(i);
        for (std::size_t b = 0; b < width; ++b) {
            const bool better = r[b] > col_r[b];
            col_r[b] = better ? r[b] : col_r[b];
            col_i[b] = better ? row : col_i[b];
        }
        for (std::size_t b = width; b < kBlock; ++b) r[b] = kNegInf;
        double lanes[8] = {kNegInf, kNegInf, kNegInf, kNegInf, kNegInf, kNegInf, kNegInf, kNegInf};
        for (std::size_t b = 0; b < kBlock; b += 8) {
            for (std::size_t q = 0; q < 8; ++q) lanes[q] = r[b + q] > lanes[q] ? r[b + q] : lanes[q];
        }
        double top = lanes[0];
        for (std::size_t q = 1; q < 8; ++q) top = lanes[q] > top ? lanes[q] : top;
        if (top > kNegInf && top >= peek(bests[i])) {
            std::size_t b = 0;
            while (r[b] != top) ++b;
            tile.row_r[i - ia] = top;
            tile.row_i[i - ia] = static_cast<std::int64_t>(j0 + b);
        }
    }
}

// Diagonals k0 .. k0 + B - 1 of the upper triangle (j = i + k), rows i0 .. i0 + kRefresh - 1 (a tile
// starts where the dot products are recomputed exactly), merged into `shared`.
void diagonal_tile(const Prepared& p, std::size_t k0, std::size_t B, std::size_t i0, Tile& tile,
                   SharedAccumulator& shared) {
    const std::size_t l = p.l;
    const std::size_t rows = std::min(l - k0, i0 + kRefresh);  // the block's longest diagonal ends at l - k0
    if (i0 >= rows) return;
    // The eight-lane kernel takes the rows where every diagonal of the block is inside the triangle
    // (i + k0 + kBlock <= l), the portable one the rest.
    std::size_t done = B == kBlock && wide_lanes() ? std::min(rows, l - k0 - kBlock + 1) : i0;
    if (done < i0) done = i0;
    tile.reset(rows - done, rows - done + B - 1);
    if (done > i0) {
        diagonal_rows_wide(p, k0, i0, done, shared.bests(), tile);
        shared.merge(tile.rows);
        shared.merge(tile.cols);
    }
    diagonal_rows(p, k0, B, i0, done, rows, shared.bests(), tile);
    shared.merge(done, tile.row_r.data(), tile.row_i.data(), rows - done);
    const std::size_t col_count = std::min(rows - done + B - 1, l - (done + k0));
    shared.merge(done + k0, tile.col_r.data(), tile.col_i.data(), col_count);
}

// Every tile of the diagonals from `first` on: blocks of kBlock diagonals by kRefresh rows, in the
// order `blocks_order` gives the blocks (empty: in order), while `go()` allows. The threads take the
// tiles one by one in that order: the nearest diagonals of every row come first, and what they find
// spares the later tiles most of their candidates.
template <class Go>
void diagonal_tiles(const Prepared& p, std::size_t first, const std::vector<std::size_t>& blocks_order,
                    SharedAccumulator& shared, Go&& go) {
    if (first >= p.l) return;
    const std::size_t blocks = (p.l - first + kBlock - 1) / kBlock;
    const std::size_t tiles = (p.l - first + kRefresh - 1) / kRefresh;  // row tiles of the longest block
    const std::size_t total = blocks * tiles;
    std::atomic<std::size_t> next{0};
    tbb::enumerable_thread_specific<Tile> buffers;
    tbb::parallel_for(0, tbb::this_task_arena::max_concurrency(), [&](int) {
        auto& tile = buffers.local();
        for (std::size_t task = next++; task < total; task = next++) {
            if (!go()) return;
            const std::size_t b = blocks_order.empty() ? task / tiles : blocks_order[task / tiles];
            const std::size_t k0 = first + b * kBlock;
            diagonal_tile(p, k0, std::min(kBlock, p.l - k0), (task % tiles) * kRefresh, tile, shared);
        }
    });
}

// Pairs with a constant subsequence: the kernels score them as uncorrelated; their true values are
// correlation 1 (both constant) and 1/2 (one constant). Only the best such pair of each subsequence
// matters, and the first or last constant (or varying) subsequence is the one farthest from it, so a
// check of the two ends of each list finds a partner outside the exclusion zone when there is one.
void constant_pairs(const Prepared& p, std::int64_t excl, Accumulator& acc) {
    if (p.constants.empty()) return;
    std::vector<std::size_t> varying;
    std::vector<unsigned char> is_constant(p.l, 0);
    for (auto c : p.constants) is_constant[c] = 1;
    for (std::size_t j = 0; j < p.l; ++j)
        if (!is_constant[j] && p.pen[j] != kNegInf) varying.push_back(j);
    auto partner = [excl](const std::vector<std::size_t>& list, std::size_t i) -> std::int64_t {
        if (list.empty()) return -1;
        const auto si = static_cast<std::int64_t>(i);
        if (static_cast<std::int64_t>(list.front()) < si - excl) return static_cast<std::int64_t>(list.front());
        if (static_cast<std::int64_t>(list.back()) > si + excl) return static_cast<std::int64_t>(list.back());
        return -1;
    };
    for (auto c : p.constants) {
        const auto other = partner(p.constants, c);
        if (other >= 0) {
            acc.offer(c, 1.0, other);
        } else {
            const auto v = partner(varying, c);
            if (v >= 0) acc.offer(c, 0.5, v);
        }
    }
    for (auto j : varying) {
        const auto c = partner(p.constants, j);
        if (c >= 0) acc.offer(j, 0.5, c);
    }
}

Profile finish(const Prepared& p, const Accumulator& acc) {
    Profile out;
    out.distances.resize(p.l);
    out.indices = acc.idx;
    const double md = static_cast<double>(p.m);
    for (std::size_t i = 0; i < p.l; ++i) {
        if (acc.idx[i] < 0 || !(acc.r[i] > kNegInf)) {
            out.distances[i] = std::numeric_limits<double>::infinity();
            out.indices[i] = -1;
        } else {
            out.distances[i] = std::sqrt(std::max(0.0, 2.0 * md * (1.0 - std::min(acc.r[i], 1.0))));
        }
    }
    return out;
}

template <class F>
void in_arena(int threads, F&& f) {
    if (threads > 0) {
        tbb::task_arena arena(threads);
        arena.execute(f);
    } else {
        f();
    }
}

// All threads' scratch memory together stays below this (or one thread's, when that is more): the
// number of threads that compute distance profiles at once follows the size of the series, not the
// number of cores.
constexpr std::size_t kScratchBudget = std::size_t(256) << 20;

int threads_within_budget(int threads, std::size_t per_thread) {
    const int cores = threads > 0 ? threads : tbb::this_task_arena::max_concurrency();
    const auto fit = static_cast<int>(std::max<std::size_t>(1, kScratchBudget / std::max<std::size_t>(per_thread, 1)));
    return std::max(1, std::min(cores, fit));
}

// Row i's nearest neighbour: its correlation, position (-1: none) and dot product.
struct RowBest {
    double r = kNegInf;
    std::int64_t j = -1;
    double dot = 0.0;
};

// Row i against every subsequence: the dot products in s.qt become correlations (the exclusion zone
// left out), every column takes row i as a candidate, and so does row i its best neighbour.
RowBest offer_row(const Prepared& p, std::size_t i, std::int64_t excl, RowScratch& s, SharedAccumulator& shared) {
    RowBest best;
    for (std::size_t j = 0; j < p.l; ++j) {
        const auto gap = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i);
        if ((gap < 0 ? -gap : gap) <= excl) {
            s.qt[j] = kNegInf;
            continue;
        }
        const double r = correlation(p, i, j, s.qt[j]);
        if (r > best.r) best = {r, static_cast<std::int64_t>(j), s.qt[j]};
        s.qt[j] = r;
    }
    s.run_i.assign(p.l, static_cast<std::int64_t>(i));
    shared.merge(0, s.qt.data(), s.run_i.data(), p.l);
    if (best.j >= 0) shared.merge(i, &best.r, &best.j, 1);
    return best;
}

std::vector<std::size_t> shuffled(std::size_t count, std::uint64_t seed) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

std::size_t exclusion_of(std::size_t m) { return static_cast<std::size_t>(default_exclusion(static_cast<std::int64_t>(m))); }

}  // namespace

std::int64_t default_exclusion(std::int64_t m) { return m / 4 + (m % 4 > 0 ? 1 : 0); }

namespace {
// Positions lo .. hi within `zone` of c in a profile of `size` entries, for any zone >= 0.
std::pair<std::size_t, std::size_t> zone_around(std::size_t c, std::int64_t zone, std::size_t size) {
    const auto z = static_cast<std::uint64_t>(std::max<std::int64_t>(zone, 0));
    const std::size_t lo = z >= c ? 0 : c - z;
    const std::size_t hi = z >= size - 1 - c ? size - 1 : c + z;
    return {lo, hi};
}
}  // namespace

Profile stomp(const double* t, std::size_t n, std::size_t m, int threads) {
    const Prepared p = prepare(t, n, m);
    const std::size_t first = exclusion_of(m) + 1;
    SharedAccumulator shared(p.l);
    in_arena(threads, [&] { diagonal_tiles(p, first, {}, shared, [] { return true; }); });
    constant_pairs(p, static_cast<std::int64_t>(first - 1), shared.acc);
    return finish(p, shared.acc);
}

Profile stamp(const double* t, std::size_t n, std::size_t m, double sampling, int threads, std::uint64_t seed) {
    if (!(sampling > 0.0)) throw std::invalid_argument("the sampling share must be above 0");
    const Prepared p = prepare(t, n, m);
    const auto excl = default_exclusion(static_cast<std::int64_t>(m));
    const std::size_t rows = sampling >= 1.0
        ? p.l
        : std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(sampling * static_cast<double>(p.l))));
    auto order = shuffled(p.l, seed);
    order.resize(rows);
    const SlidingDots dots(p);
    SharedAccumulator shared(p.l);
    in_arena(threads_within_budget(threads, dots.scratch_bytes()), [&] {
        tbb::enumerable_thread_specific<RowScratch> scratch;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 4), [&](const tbb::blocked_range<std::size_t>& r) {
            auto& local = scratch.local();
            for (std::size_t s = r.begin(); s < r.end(); ++s) {
                dots(order[s], local);
                offer_row(p, order[s], excl, local, shared);
            }
        });
    });
    constant_pairs(p, excl, shared.acc);
    return finish(p, shared.acc);
}

Profile scrimp_plus_plus(const double* t, std::size_t n, std::size_t m, double relative_step, double budget_seconds,
                         int threads, std::uint64_t seed) {
    if (std::isnan(relative_step)) throw std::invalid_argument("the relative step must be a number");
    if (std::isnan(budget_seconds)) throw std::invalid_argument("the time budget must be a number");
    const Prepared p = prepare(t, n, m);
    const auto excl = default_exclusion(static_cast<std::int64_t>(m));
    // A budget beyond a million seconds (or infinite) is no budget; the deadline stays representable.
    const bool budgeted = budget_seconds > 0.0 && budget_seconds < 1e6;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(budgeted ? budget_seconds : 0.0));
    std::atomic<bool> out_of_time{false};
    auto expired = [&] {
        if (!budgeted) return false;
        if (out_of_time.load(std::memory_order_relaxed)) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            out_of_time.store(true, std::memory_order_relaxed);
            return true;
        }
        return false;
    };

    // The coarse step in rows, between 1 and the profile's length whatever the relative step.
    const double stepd = std::floor(relative_step * static_cast<double>(m));
    const std::size_t step = stepd >= static_cast<double>(p.l) ? p.l : (stepd >= 1.0 ? static_cast<std::size_t>(stepd) : 1);
    const std::size_t first = static_cast<std::size_t>(excl) + 1;
    const SlidingDots dots(p);
    SharedAccumulator shared(p.l);
    // Coarse pass: every step-th row, each refined along the diagonal of its best neighbour.
    in_arena(threads_within_budget(threads, dots.scratch_bytes(4 * step)), [&] {
        tbb::enumerable_thread_specific<RowScratch> scratch;
        const std::size_t coarse = (p.l + step - 1) / step;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, coarse, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            auto& local = scratch.local();
            for (std::size_t s = r.begin(); s < r.end(); ++s) {
                if (expired()) return;
                const std::size_t i = s * step;
                dots(i, local);
                const RowBest best = offer_row(p, i, excl, local, shared);
                if (best.j < 0) continue;
                const auto j0 = static_cast<std::size_t>(best.j);
                // Along the diagonal of (i, j0), step - 1 rows each way: rows i - d .. i + d against
                // columns j0 - d .. j0 + d, gathered as two runs and merged at once.
                const std::size_t back = std::min({step - 1, i, j0});
                const std::size_t ahead = std::min({step - 1, p.l - 1 - i, p.l - 1 - j0});
                const std::size_t len = back + ahead + 1;
                local.run_r.assign(len, kNegInf);
                local.run_i.assign(2 * len, -1);
                std::int64_t* rows_i = local.run_i.data();       // row i - back + k: its neighbour
                std::int64_t* cols_i = local.run_i.data() + len;  // column j0 - back + k: its neighbour
                double q = best.dot;
                for (std::size_t d = 1; d <= ahead; ++d) {
                    q += p.t[i + d + m - 1] * p.t[j0 + d + m - 1] - p.t[i + d - 1] * p.t[j0 + d - 1];
                    local.run_r[back + d] = correlation(p, i + d, j0 + d, q);
                    rows_i[back + d] = static_cast<std::int64_t>(j0 + d);
                    cols_i[back + d] = static_cast<std::int64_t>(i + d);
                }
                q = best.dot;
                for (std::size_t d = 1; d <= back; ++d) {
                    q += p.t[i - d] * p.t[j0 - d] - p.t[i - d + m] * p.t[j0 - d + m];
                    local.run_r[back - d] = correlation(p, i - d, j0 - d, q);
                    rows_i[back - d] = static_cast<std::int64_t>(j0 - d);
                    cols_i[back - d] = static_cast<std::int64_t>(i - d);
                }
                // the pair (i, j0) itself was offered with the row
                shared.merge(i - back, local.run_r.data(), rows_i, len);
                shared.merge(j0 - back, local.run_r.data(), cols_i, len);
            }
        });
    });
    // Exact pass: blocks of diagonals in random order while time remains.
    in_arena(threads, [&] {
        if (first < p.l) diagonal_tiles(p, first, shuffled((p.l - first + kBlock - 1) / kBlock, seed), shared,
                                        [&] { return !expired(); });
    });
    constant_pairs(p, excl, shared.acc);
    return finish(p, shared.acc);
}

std::vector<double> distance_profile(const double* t, std::size_t n, std::size_t m, std::size_t query) {
    const Prepared p = prepare(t, n, m);
    if (query >= p.l) throw std::out_of_range("the query subsequence lies outside the series");
    const SlidingDots dots(p);
    RowScratch scratch;
    dots(query, scratch);
    const std::vector<double>& qt = scratch.qt;
    std::vector<double> out(p.l);
    const double md = static_cast<double>(m);
    const bool query_constant = p.inv[query] == 0.0;
    for (std::size_t j = 0; j < p.l; ++j) {
        if (p.pen[query] == kNegInf || p.pen[j] == kNegInf) {
            out[j] = std::numeric_limits<double>::infinity();
            continue;
        }
        double r;
        const bool other_constant = p.inv[j] == 0.0;
        if (query_constant || other_constant) {
            r = query_constant && other_constant ? 1.0 : 0.5;
        } else {
            r = std::min(correlation(p, query, j, qt[j]), 1.0);
        }
        out[j] = std::sqrt(std::max(0.0, 2.0 * md * (1.0 - r)));
    }
    return out;
}

std::vector<std::size_t> discords(const std::vector<double>& mp, std::int64_t exclusion, std::size_t k, std::size_t m) {
    const std::int64_t zone = exclusion < 0 ? default_exclusion(static_cast<std::int64_t>(m)) : exclusion;
    std::vector<unsigned char> taken(mp.size(), 0);
    std::vector<std::size_t> out;
    while (out.size() < k) {
        std::size_t best = mp.size();
        for (std::size_t i = 0; i < mp.size(); ++i) {
            if (taken[i] || !std::isfinite(mp[i])) continue;
            if (best == mp.size() || mp[i] > mp[best]) best = i;
        }
        if (best == mp.size()) break;
        out.push_back(best);
        const auto [lo, hi] = zone_around(best, zone, mp.size());
        for (std::size_t i = lo; i <= hi; ++i) taken[i] = 1;
    }
    return out;
}

std::vector<Motif> motifs(const double* t, std::size_t n, const std::vector<double>& mp,
                          const std::vector<std::int64_t>& mpi, std::size_t max_motifs, double radius,
                          std::int64_t n_neighbors, double exclusion) {
    if (mp.size() != mpi.size()) throw std::invalid_argument("the profile and its index differ in length");
    if (mp.empty() || mp.size() > n) throw std::invalid_argument("the profile does not fit the series");
    const std::size_t l = mp.size();
    const std::size_t m = n - l + 1;
    // A zone wider than the profile (or infinite) covers all of it.
    const std::int64_t zone = exclusion > 0.0 ? (exclusion >= static_cast<double>(l) ? static_cast<std::int64_t>(l)
                                                                                      : static_cast<std::int64_t>(exclusion))
                                              : default_exclusion(static_cast<std::int64_t>(m));
    std::vector<unsigned char> taken(l, 0);
    auto take_zone = [&](std::size_t c) {
        const auto [lo, hi] = zone_around(c, zone, l);
        for (std::size_t i = lo; i <= hi; ++i) taken[i] = 1;
    };
    std::vector<Motif> out;
    while (out.size() < max_motifs) {
        std::size_t seed = l;
        for (std::size_t i = 0; i < l; ++i) {
            if (taken[i] || !std::isfinite(mp[i]) || mpi[i] < 0) continue;
            if (seed == l || mp[i] < mp[seed]) seed = i;
        }
        if (seed == l) break;
        const double pair = mp[seed];
        const auto dp = distance_profile(t, n, m, seed);
        std::vector<std::size_t> candidates;
        for (std::size_t j = 0; j < l; ++j)
            if (j != seed && !taken[j] && std::isfinite(dp[j]) && dp[j] <= radius * pair) candidates.push_back(j);
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return dp[a] < dp[b]; });
        Motif motif{{seed}, pair};
        auto clear_of_members = [&](std::size_t j) {
            for (auto c : motif.members) {
                const auto gap = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(c);
                if ((gap < 0 ? -gap : gap) <= zone) return false;
            }
            return true;
        };
        for (auto j : candidates) {
            if (n_neighbors >= 0 && static_cast<std::int64_t>(motif.members.size()) - 1 >= n_neighbors) break;
            if (clear_of_members(j)) motif.members.push_back(j);
        }
        for (auto c : motif.members) take_zone(c);
        out.push_back(std::move(motif));
    }
    return out;
}

std::vector<double> fluss(const std::vector<std::int64_t>& mpi, std::int64_t m) {
    const std::size_t l = mpi.size();
    std::vector<double> marks(l + 1, 0.0);
    for (std::size_t i = 0; i < l; ++i) {
        const std::int64_t j = mpi[i];
        if (j < 0 || static_cast<std::size_t>(j) >= l) continue;
        const auto a = std::min(i, static_cast<std::size_t>(j));
        const auto b = std::max(i, static_cast<std::size_t>(j));
        marks[a] += 1.0;
        marks[b] -= 1.0;
    }
    std::vector<double> cac(l, 1.0);
    double arcs = 0.0;
    const double ld = static_cast<double>(l);
    for (std::size_t i = 0; i < l; ++i) {
        arcs += marks[i];
        const double id = static_cast<double>(i);
        const double ideal = 2.0 * id * (ld - id) / ld;
        cac[i] = ideal > 0.0 ? std::min(arcs / ideal, 1.0) : 1.0;
    }
    if (m > 0) {
        const auto edge = m >= static_cast<std::int64_t>(l / 5 + 1) ? l : std::min(l, static_cast<std::size_t>(5 * m));
        for (std::size_t i = 0; i < edge; ++i) {
            cac[i] = 1.0;
            cac[l - 1 - i] = 1.0;
        }
    }
    return cac;
}

}  // namespace divevi::profile
