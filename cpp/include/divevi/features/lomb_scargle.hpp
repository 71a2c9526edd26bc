// Fast Lomb-Scargle periodogram of an irregularly sampled series: every sample is
// extirpolated onto two regular grids (Lagrange weights over `macc` nodes), one
// unnormalised inverse FFT of each grid replaces the trigonometric sums, and the
// normalised power is formed at `nout` equally spaced frequencies.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace divevi::features {

// Largest grid the periodogram builds (two real grids of this many points are
// held at once, each with its transform).
inline constexpr std::int64_t kLombScargleMaxGrid = std::int64_t{1} << 25;

// Adds `value` into `grid` (n points) at the real position `position`, spread
// over the `m` nodes around it with Lagrange weights; an integer position
// receives the whole value. `m` must lie in 1 .. 10 (std::invalid_argument
// otherwise) and the position in [0, n) (std::out_of_range otherwise).
void extirpolate(double value, double* grid, std::int64_t n, double position, int m);

struct LombScargleResult {
    std::vector<double> power;  // nout values, for frequencies 1 .. nout grid steps
    std::int64_t jmax;          // index of the largest power (of the first NaN, if any)
    double prob;                // false-alarm probability of that power
};

// `positions` and `doubled` are the n grid positions of the samples and the
// positions of their doubled frequencies, `centred` the values less their mean,
// `var` the sample variance of the values, `ofac` the oversampling factor.
// Requires 1 <= nout < ndim <= kLombScargleMaxGrid (std::invalid_argument).
LombScargleResult lomb_scargle(const double* positions, const double* doubled, const double* centred,
                               std::int64_t n, std::int64_t ndim, std::int64_t nout, int macc, double var,
                               double ofac);

}  // namespace divevi::features
