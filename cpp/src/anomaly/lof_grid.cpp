/*
 * Finds the k nearest other rows of each row of a table by Euclidean distance and turns that graph
 * into negated local outlier factors. nearest_neighbours checks the shape and chooses between a
 * blockwise scan and a k-d tree; both pass (squared distance, row) pairs through offer and store,
 * so equal distances are settled by the lower row number in either search. Parallel tasks keep
 * their own heap and write separate rows of the graph, which is sized beforehand.
 * negative_outlier_factors reads the finished graph and relies on its neighbours being in
 * ascending order.
 */
#include "divevi/anomaly/lof_grid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace divevi::anomaly {
namespace {

// Reference rows compared with one query row at a time: the running sums stay in the L1 cache.
constexpr std::size_t kBlock = 2048;


using Candidate = std::pair<double, std::int64_t>;  // (squared distance, row), ordered lexicographically

// Keeps the k best candidates in a max-heap; `worst` is the bound a candidate must not exceed.
void offer(std::vector<Candidate>& heap, std::size_t k, const Candidate& candidate) {
    // A full heap has its worst pair at the front. With k = 2 and (1, 4), (4, 7) held, the pair
    // (4, 5) replaces (4, 7), while (4, 9) is refused. k must be at least 1, or front() would read
    // an empty heap.
    if (heap.size() < k) {
        heap.push_back(candidate);
        std::push_heap(heap.begin(), heap.end());
    } else if (candidate < heap.front()) {
        // The worst pair moves to the back and is overwritten there, so the heap stays at k
        // entries.
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = candidate;
        std::push_heap(heap.begin(), heap.end());
    }
}

// Needs a heap of at least k pairs, which holds because k is below the number of rows and a query
// leaves out just itself. Sorting puts the neighbours in ascending order but ends the heap order,
// so the caller clears the heap before the next row. The square root is taken here, after the
// comparisons on squared distances.
void store(NeighbourGraph& graph, std::size_t row, std::vector<Candidate>& heap) {
    const std::size_t k = graph.k;
    std::sort_heap(heap.begin(), heap.end());
    for (std::size_t j = 0; j < k; ++j) {
        graph.distances[row * k + j] = std::sqrt(heap[j].first);
        graph.indices[row * k + j] = heap[j].second;
    }
}

// Sizes both arrays up front, row after row with k slots each, so parallel tasks can write their
// slots without a reallocation.
NeighbourGraph empty_graph(std::size_t rows, std::size_t k) {
    NeighbourGraph graph;
    graph.rows = rows;
    graph.k = k;
    graph.distances.resize(rows * k);
    graph.indices.resize(rows * k);
    return graph;
}

NeighbourGraph brute_force(std::span<const double> data, std::size_t rows, std::size_t columns, std::size_t k) {
    // Column by column, so the inner loop runs over contiguous reference rows.
    std::vector<double> by_column(data.size());
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < columns; ++c) by_column[c * rows + i] = data[i * columns + c];

    NeighbourGraph graph = empty_graph(rows, k);

    // Each task has its own sums and heap and shares the input, the transposed copy and the graph,
    // where it writes just the slots of its own rows.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<double> sums(kBlock);
        std::vector<Candidate> heap;  // max-heap of the k best candidates so far
        heap.reserve(k + 1);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            heap.clear();
            const double* query = data.data() + i * columns;
            for (std::size_t start = 0; start < rows; start += kBlock) {
                // The last block may be shorter: 5000 rows give widths 2048, 2048 and 904.
                const std::size_t width = std::min(kBlock, rows - start);
                double* s = sums.data();
                std::fill(s, s + width, 0.0);
                // The squares are added in column order, as KdTree::search does, so the scan and
                // the tree sum a pair of rows in the same order.
                for (std::size_t c = 0; c < columns; ++c) {
                    const double q = query[c];
                    const double* column = by_column.data() + c * rows + start;
                    for (std::size_t j = 0; j < width; ++j) {
                        const double d = q - column[j];
                        s[j] += d * d;
                    }
                }
                for (std::size_t j = 0; j < width; ++j) {
                    const auto row = static_cast<std::int64_t>(start + j);
                    // The query is left out by its row number, not by a zero distance, so an
                    // identical row still counts as a neighbour.
                    if (start + j == i) continue;
                    offer(heap, k, Candidate{s[j], row});
                }
            }
            store(graph, i, heap);
        }
    });
    return graph;
}


// An exact k-d tree: nodes split at the median of their widest column, every node holds the tight
// box of its rows. A node is skipped only when the squared distance from the query to its box
// exceeds the current k-th best: that bound is summed in column order from gaps no larger than
// the differences to any row inside, so (rounding being monotone) it never exceeds a row's own
// squared distance, and the search finds the same k best (squared distance, row) pairs as a scan
// of every row.
class KdTree {
public:
    // Makes a complete binary tree stored in one array, with all leaves at depth levels_. For 1000
    // rows the halving stops at 1000 >> 5 = 31, so levels_ is 5 and there are 63 nodes, of which
    // the last 32 are leaves.
    KdTree(std::span<const double> data, std::size_t rows, std::size_t columns)
        : rows_(rows), columns_(columns), order_(rows) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        while ((rows_ >> levels_) > kLeaf) ++levels_;
        const std::size_t nodes = (std::size_t{2} << levels_) - 1;
        begin_.resize(nodes);
        end_.resize(nodes);
        lower_.resize(nodes * columns_);
        upper_.resize(nodes * columns_);
        build(data, 0, 0, rows_, 0);
        // The copy has to wait until build has finished permuting order_; after it, the rows of a
        // leaf lie next to each other.
        points_.resize(rows_ * columns_);
        for (std::size_t p = 0; p < rows_; ++p)
            std::copy_n(data.data() + order_[p] * columns_, columns_, points_.data() + p * columns_);
    }

    // Queries run by tree position p, but store gets the row order_[p], so the graph comes out in
    // the order of the input.
    NeighbourGraph graph(std::size_t k) const {
        NeighbourGraph graph = empty_graph(rows_, k);
        // Queries in tree order: neighbouring queries walk the same nodes.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows_, 64), [&](const tbb::blocked_range<std::size_t>& r) {
            std::vector<Candidate> heap;
            heap.reserve(k + 1);
            std::vector<std::pair<double, std::size_t>> stack;  // (bound, node)
            // Each step down takes one node off and puts two on, so at most levels_ + 1 entries
            // wait at once and the reservation suffices.
            stack.reserve(2 * levels_ + 2);
            for (std::size_t p = r.begin(); p != r.end(); ++p) {
                heap.clear();
                search(points_.data() + p * columns_, order_[p], k, heap, stack);
                store(graph, order_[p], heap);
            }
        });
        return graph;
    }

private:
    // The shift in the constructor rounds down, so a leaf can hold one row more than this: 65 rows
    // split into leaves of 32 and 33.
    static constexpr std::size_t kLeaf = 32;

    // Records the range and box of a non-empty node, then splits its part of order_ between the
    // children 2 * node + 1 and 2 * node + 2.
    void build(std::span<const double> data, std::size_t node, std::size_t begin, std::size_t end, std::size_t level) {
        begin_[node] = begin;
        end_[node] = end;
        double* lo = lower_.data() + node * columns_;
        double* hi = upper_.data() + node * columns_;
        std::copy_n(data.data() + order_[begin] * columns_, columns_, lo);
        std::copy_n(lo, columns_, hi);
        for (std::size_t p = begin + 1; p < end; ++p) {
            const double* x = data.data() + order_[p] * columns_;
            for (std::size_t c = 0; c < columns_; ++c) {
                lo[c] = std::min(lo[c], x[c]);
                hi[c] = std::max(hi[c], x[c]);
            }
        }
        // Stopping by depth rather than by row count puts the leaves at the end of the numbering,
        // which is how search recognises them.
        if (level == levels_) return;
        std::size_t widest = 0;
        for (std::size_t c = 1; c < columns_; ++c)
            if (hi[c] - lo[c] > hi[widest] - lo[widest]) widest = c;
        const std::size_t middle = begin + (end - begin) / 2;
        // Rows equal to the median in this column may land on both sides. That does no harm,
        // because search prunes by the boxes and not by a splitting value.
        std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                         order_.begin() + static_cast<std::ptrdiff_t>(middle),
                         order_.begin() + static_cast<std::ptrdiff_t>(end), [&](std::size_t a, std::size_t b) {
                             return data[a * columns_ + widest] < data[b * columns_ + widest];
                         });
        const auto left = [&] { build(data, 2 * node + 1, begin, middle, level + 1); };
        const auto right = [&] { build(data, 2 * node + 2, middle, end, level + 1); };
        // The two halves touch disjoint ranges of order_ and different nodes, so they can be built
        // at the same time without a lock.
        if (end - begin > 65536)
            tbb::parallel_invoke(left, right);
        else {
            left();
            right();
        }
    }

    // A column adds nothing when the query lies within the box. For a box from 2 to 5, a query at
    // 1 has gap 1, at 7 gap 2 and at 3 gap 0.
    double bound(const double* query, std::size_t node) const {
        const double* lo = lower_.data() + node * columns_;
        const double* hi = upper_.data() + node * columns_;
        double s = 0.0;
        for (std::size_t c = 0; c < columns_; ++c) {
            const double q = query[c];
            const double gap = q < lo[c] ? lo[c] - q : (q > hi[c] ? q - hi[c] : 0.0);
            s += gap * gap;
        }
        return s;
    }

    // Walks the tree depth first on an explicit stack. The heap must come in empty and leaves with
    // the k best pairs, not yet sorted.
    void search(const double* query, std::size_t self, std::size_t k, std::vector<Candidate>& heap,
                std::vector<std::pair<double, std::size_t>>& stack) const {
        const std::size_t first_leaf = (std::size_t{1} << levels_) - 1;
        stack.clear();
        stack.emplace_back(0.0, 0);
        while (!stack.empty()) {
            const auto [limit, node] = stack.back();
            stack.pop_back();
            // The comparison is strict because a box exactly at the k-th distance may hold a row
            // with that distance and a lower number. The bound was stored when the node was
            // pushed, but it is tested against the worst pair held now.
            if (heap.size() == k && limit > heap.front().first) continue;
            if (node >= first_leaf) {
                for (std::size_t p = begin_[node]; p < end_[node]; ++p) {
                    if (order_[p] == self) continue;
                    const double* x = points_.data() + p * columns_;
                    double s = 0.0;
                    for (std::size_t c = 0; c < columns_; ++c) {
                        const double d = query[c] - x[c];
                        s += d * d;
                    }
                    // The pair carries the original row number, not the tree position, since ties
                    // are decided by it.
                    offer(heap, k, Candidate{s, static_cast<std::int64_t>(order_[p])});
                }
                continue;
            }
            const std::size_t left = 2 * node + 1, right = left + 1;
            const double to_left = bound(query, left), to_right = bound(query, right);
            // The nearer child is searched first: it goes on the stack last.
            if (to_left <= to_right) {
                stack.emplace_back(to_right, right);
                stack.emplace_back(to_left, left);
            } else {
                stack.emplace_back(to_left, left);
                stack.emplace_back(to_right, right);
            }
        }
    }

    std::size_t rows_, columns_, levels_ = 0;
    std::vector<std::size_t> order_;          // tree position -> row
    std::vector<double> points_;              // the rows in tree order
    std::vector<std::size_t> begin_, end_;    // per node, the tree positions it holds
    std::vector<double> lower_, upper_;       // per node, its box
};

}  // namespace

// Requiring k below the number of rows guarantees k other rows for each query, which store depends
// on.
NeighbourGraph nearest_neighbours(std::span<const double> data, std::size_t rows, std::size_t columns,
                                  std::size_t k, NeighbourSearch search) {
    if (columns == 0) throw std::invalid_argument("the data need at least one column");
    // The division comes first so that the product cannot overflow. It rounds down, so the product
    // is still needed: 3 rows of 3 columns pass the first test against 10 values and fail the
    // second.
    if (rows > data.size() / columns || rows * columns != data.size())
        throw std::invalid_argument("the data do not hold rows x columns values");
    if (k == 0 || k >= rows) throw std::invalid_argument("k must be at least 1 and below the number of rows");
    // An explicit choice of search is kept. The automatic one takes the tree for few columns and a
    // k below half the rows, rounded down: with 9 rows k may be at most 3.
    if (search == NeighbourSearch::automatic)
        search = columns <= kTreeMaxColumns && k < rows / 2 ? NeighbourSearch::kd_tree : NeighbourSearch::brute_force;
    return search == NeighbourSearch::kd_tree ? KdTree(data, rows, columns).graph(k) : brute_force(data, rows, columns, k);
}

// Works with any k up to the one the graph was built for, since the first k neighbours of a row
// are its k nearest. The densities of all rows must be complete before the second loop, which
// reads those of the neighbours.
std::vector<double> negative_outlier_factors(const NeighbourGraph& graph, std::size_t k) {
    if (k == 0 || k > graph.k) throw std::invalid_argument("k must be at least 1 and at most the graph's k");
    const std::size_t rows = graph.rows, width = graph.k;
    const double* distance = graph.distances.data();
    const std::int64_t* index = graph.indices.data();
    const auto count = static_cast<double>(k);

    std::vector<double> lrd(rows), factors(rows);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < k; ++j) {
                const auto neighbour = static_cast<std::size_t>(index[i * width + j]);
                // A neighbour counts as no nearer than its own k-th distance: at distance 1 from a
                // row whose k-th neighbour is 3 away, 3 is added. The column is k - 1, not width -
                // 1, because the graph may be wider.
                sum += std::max(distance[i * width + j], distance[neighbour * width + k - 1]);
            }
            // The small addend keeps the density finite when the distances are all zero, as among
            // duplicate rows.
            lrd[i] = 1.0 / (sum / count + 1e-10);
        }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            double sum = 0.0;
            // Own density 1 and neighbours of density 2 and 4 give -3. A row as dense as its
            // neighbours gets about -1, and a more isolated one a lower value.
            for (std::size_t j = 0; j < k; ++j) sum += lrd[static_cast<std::size_t>(index[i * width + j])] / lrd[i];
            factors[i] = -(sum / count);
        }
    });
    return factors;
}

}  // namespace divevi::anomaly
