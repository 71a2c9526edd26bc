/*
 * Compares points by brute force: one function sums Gaussian kernels at every point, the other
 * marks the points within a radius of chosen centers. Both work on squared distances, which spares
 * the square root, and split the points among parallel tasks that write only their own entries.
 */
#include "divevi/mining/density.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace divevi::mining {

double squared_distance(const double* a, const double* b, std::size_t d) {
    double s = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
        const double t = a[k] - b[k];
        s += t * t;
    }
    return s;
}

std::vector<double> gaussian_density(const Points& points, double h) {
    // Written as !(h > 0.0) so that NaN is rejected too.
    if (!(h > 0.0) || !std::isfinite(h)) throw std::invalid_argument("bandwidth must be positive and finite");
    const std::size_t n = points.n;
    std::vector<double> out(n);
    const double scale = -0.5 / (h * h);
    // The factors (2 pi)^(-d/2) and h^(-d) are combined as logarithms, so that neither overflows
    // or underflows alone in high dimensions when their product is representable.
    const double log_norm = -0.5 * static_cast<double>(points.d) * std::log(2.0 * std::numbers::pi) -
                            static_cast<double>(points.d) * std::log(h);
    const double norm = std::exp(log_norm);
    constexpr std::size_t block = 512;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        Eigen::ArrayXd buffer(static_cast<Eigen::Index>(block));
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const double* xi = points.row(i);
            double total = 0.0;
            // Exponents are gathered in blocks so that Eigen can evaluate exp over an array; 1000
            // points give blocks of 512 and 488.
            for (std::size_t j0 = 0; j0 < n; j0 += block) {
                const std::size_t m = std::min(block, n - j0);
                for (std::size_t j = 0; j < m; ++j)
                    buffer[static_cast<Eigen::Index>(j)] = scale * squared_distance(xi, points.row(j0 + j), points.d);
                total += buffer.head(static_cast<Eigen::Index>(m)).exp().sum();
            }
            // The sum includes the point itself, which adds exp(0) = 1, and is not divided by n.
            out[i] = norm * total;
        }
    });
    return out;
}

void mark_within(const Points& points, std::span<const std::int64_t> centers, double radius,
                 std::span<std::uint8_t> mask) {
    if (mask.size() != points.n) throw std::invalid_argument("mask and points differ in length");
    // All centers are checked before any mark is written.
    for (const auto c : centers) {
        if (c < 0 || static_cast<std::size_t>(c) >= points.n) throw std::out_of_range("center row out of range");
    }
    const double r2 = radius * radius;
    // The test needs radius itself, since r2 has lost the sign: -2 would act like 2.
    if (!(radius >= 0.0)) return;  // a negative or NaN radius holds no row
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            const double* xj = points.row(j);
            for (const auto c : centers) {
                // Points exactly at the radius count. Entries are only ever set to 1, so marks
                // already in the mask remain.
                if (squared_distance(points.row(static_cast<std::size_t>(c)), xj, points.d) <= r2) {
                    mask[j] = 1;
                    break;
                }
            }
        }
    });
}

}  // namespace divevi::mining
