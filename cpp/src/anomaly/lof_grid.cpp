#include "divevi/anomaly/lof_grid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace divevi::anomaly {
namespace {

// Reference rows compared with one query row at a time: the running sums stay in the L1 cache.
constexpr std::size_t kBlock = 2048;

using Candidate = std::pair<double, std::int64_t>;  // (squared distance, row), ordered lexicographically

}  // namespace

NeighbourGraph nearest_neighbours(std::span<const double> data, std::size_t rows, std::size_t columns,
                                  std::size_t k) {
    if (columns == 0) throw std::invalid_argument("the data need at least one column");
    if (rows > data.size() / columns || rows * columns != data.size())
        throw std::invalid_argument("the data do not hold rows x columns values");
    if (k == 0 || k >= rows) throw std::invalid_argument("k must be at least 1 and below the number of rows");

    // Column by column, so the inner loop runs over contiguous reference rows.
    std::vector<double> by_column(data.size());
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < columns; ++c) by_column[c * rows + i] = data[i * columns + c];

    NeighbourGraph graph;
    graph.rows = rows;
    graph.k = k;
    graph.distances.resize(rows * k);
    graph.indices.resize(rows * k);

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<double> sums(kBlock);
        std::vector<Candidate> heap;  // max-heap of the k best candidates so far
        heap.reserve(k + 1);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            heap.clear();
            const double* query = data.data() + i * columns;
            for (std::size_t start = 0; start < rows; start += kBlock) {
                const std::size_t width = std::min(kBlock, rows - start);
                double* s = sums.data();
                std::fill(s, s + width, 0.0);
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
                    if (start + j == i) continue;
                    const Candidate candidate{s[j], row};
                    if (heap.size() < k) {
                        heap.push_back(candidate);
                        std::push_heap(heap.begin(), heap.end());
                    } else if (candidate < heap.front()) {
                        std::pop_heap(heap.begin(), heap.end());
                        heap.back() = candidate;
                        std::push_heap(heap.begin(), heap.end());
                    }
                }
            }
            std::sort_heap(heap.begin(), heap.end());
            for (std::size_t j = 0; j < k; ++j) {
                graph.distances[i * k + j] = std::sqrt(heap[j].first);
                graph.indices[i * k + j] = heap[j].second;
            }
        }
    });
    return graph;
}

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
                sum += std::max(distance[i * width + j], distance[neighbour * width + k - 1]);
            }
            lrd[i] = 1.0 / (sum / count + 1e-10);
        }
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < k; ++j) sum += lrd[static_cast<std::size_t>(index[i * width + j])] / lrd[i];
            factors[i] = -(sum / count);
        }
    });
    return factors;
}

}  // namespace divevi::anomaly
