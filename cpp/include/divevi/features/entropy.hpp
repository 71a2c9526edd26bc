// Approximate entropy of a series: template matching at two template lengths.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace divevi::features {

// Raised when a template length leaves no templates and its normaliser
// (n - k + 1) is exactly zero, so its reciprocal does not exist.
class ZeroNormaliser : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

// Average log-frequency of matching templates of length k:
//
//   (n - k + 1)^-1 * sum_i log(C_i),   C_i = #{j : dist(y_i, y_j) <= r} / (n - k + 1)
//
// over the N = n - k + 1 templates y_i = (x_i, ..., x_{i+k-1}) (none when N <= 0),
// self-matches included. dist is the Chebyshev distance taken as a running
// maximum that starts at the first difference and only moves to a strictly
// greater one, so a NaN first difference never matches and a later NaN
// difference is passed over. The logarithms are summed one after another in
// template order.
//
// Throws std::invalid_argument when k <= 0 while templates exist (empty
// templates have no distance) and ZeroNormaliser when n - k + 1 == 0.
double approximate_entropy_phi(std::span<const double> x, std::int64_t k, double r);

// |phi(m + 1) - phi(m)|, phi(m + 1) evaluated first. The caller handles the
// empty series.
double approximate_entropy(std::span<const double> x, std::int64_t m, double r);

}  // namespace divevi::features
