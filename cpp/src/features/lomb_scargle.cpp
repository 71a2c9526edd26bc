/*
 * Computes a normalised periodogram of unevenly spaced samples by fast Fourier transform instead
 * of a direct sum per frequency. extirpolate spreads each sample over nearby points of a regular
 * grid; lomb_scargle does this for the centred values and again for unit weights at the doubled
 * positions, then transforms both grids. The two spectra are combined frequency by frequency into
 * powers, from which the peak and its false-alarm probability follow. Both position arrays must
 * already be scaled to lie in [0, ndim).
 */
#include "divevi/features/lomb_scargle.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tbb/parallel_invoke.h>

#include <unsupported/Eigen/FFT>

namespace divevi::features {

namespace {

// Entry m holds (m - 1)!, the Lagrange denominator of the highest of m nodes; entry 0 is a filler,
// as m starts at 1.
constexpr double kFactorials[11] = {0, 1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880};

double sign(double v) {
    if (std::isnan(v)) return v;
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

// Elements 1 .. nout of the unnormalised inverse transform of the real grid:
// for real values the sums with exp(+2 pi i p k / n) are the complex conjugates of
// the forward transform's, so the real-input forward transform serves.
std::vector<std::complex<double>> transformed(Eigen::FFT<double>& fft, std::vector<double>& grid,
                                              std::int64_t nout) {
    std::vector<std::complex<double>> out;
    fft.fwd(out, grid);
    std::vector<std::complex<double>> kept(static_cast<std::size_t>(nout));
    for (std::int64_t k = 0; k < nout; ++k) kept[static_cast<std::size_t>(k)] = std::conj(out[static_cast<std::size_t>(k + 1)]);
    return kept;
}

}  // namespace

// Reverse Lagrange interpolation: value is split into m weights such that summing a smooth
// function over the grid gives nearly value times the function at position.
void extirpolate(double value, double* grid, std::int64_t n, double position, int m) {
    if (m < 1 || m > 10) throw std::invalid_argument("the number of extirpolation nodes must lie in 1 .. 10");
    if (n < m) throw std::invalid_argument("the grid holds fewer points than the extirpolation nodes");
    // Written as a negated range test so that a NaN position is refused too.
    if (!(position >= 0.0 && position < static_cast<double>(n))) {
        throw std::out_of_range("the grid position lies outside the grid");
    }
    const auto ix = static_cast<std::int64_t>(position);
    // A whole position takes the full value on one point; below, it would divide by position - j =
    // 0.
    if (position == static_cast<double>(ix)) {
        grid[ix] += value;
        return;
    }
    // Centres the nodes on the position and shifts them inward at the edges, without wrapping:
    // position 5.3 with m = 4 gives nodes 4 .. 7, and 9.5 on a grid of 10 gives 8, moved back to
    // 6.
    auto ilo = static_cast<std::int64_t>(position - 0.5 * m + 1.0);
    ilo = std::min(std::max(ilo, std::int64_t{0}), n - m);
    const std::int64_t ihi = ilo + m - 1;
    double nden = kFactorials[m];
    double fac = position - static_cast<double>(ilo);
    for (std::int64_t j = ilo + 1; j <= ihi; ++j) fac *= position - static_cast<double>(j);
    grid[ihi] += value * fac / (nden * (position - static_cast<double>(ihi)));
    for (std::int64_t j = ihi - 1; j >= ilo; --j) {
        // Turns the denominator of node j + 1 into that of node j without a fresh product: for m =
        // 4 it runs 6, -2, 2, -6.
        nden = (nden / static_cast<double>(j + 1 - ilo)) * static_cast<double>(j - ihi);
        grid[j] += value * fac / (nden * (position - static_cast<double>(j)));
    }
}

LombScargleResult lomb_scargle(const double* positions, const double* doubled, const double* centred,
                               std::int64_t n, std::int64_t ndim, std::int64_t nout, int macc, double var,
                               double ofac) {
    if (ndim > kLombScargleMaxGrid || nout < 1 || nout >= ndim) {
        throw std::invalid_argument("unsupported periodogram grid");
    }
    if (macc < 1 || macc > 10) throw std::invalid_argument("the number of extirpolation nodes must lie in 1 .. 10");
    if (ndim < macc) {
        throw std::invalid_argument("a periodogram grid of " + std::to_string(ndim) + " points is smaller than its " +
                                    std::to_string(macc) + " extirpolation nodes");
    }
    // The two grids are independent: extirpolate and transform them side by side.
    std::vector<std::complex<double>> first;
    std::vector<std::complex<double>> second;
    // Null values mean that every sample weighs unit. Each call has its own FFT object and grid,
    // so the two tasks share no mutable state.
    auto build = [&](const double* at, const double* values, double unit, std::vector<std::complex<double>>& out) {
        Eigen::FFT<double> fft;
        fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
        std::vector<double> grid(static_cast<std::size_t>(ndim));
        for (std::int64_t j = 0; j < n; ++j) extirpolate(values ? values[j] : unit, grid.data(), ndim, at[j], macc);
        out = transformed(fft, grid, nout);
    };
    tbb::parallel_invoke([&] { build(positions, centred, 0.0, first); },
                         [&] { build(doubled, nullptr, 1.0, second); });

    LombScargleResult result{std::vector<double>(static_cast<std::size_t>(nout)), 0, 0.0};
    const double nd = static_cast<double>(n);
    for (std::int64_t k = 0; k < nout; ++k) {
        const double rwk1 = first[k].real();
        const double iwk1 = first[k].imag();
        const double rwk2 = second[k].real();
        const double iwk2 = second[k].imag();
        // Half-angle formulas give the phase shift without trigonometric calls: for second[k] = 3
        // + 4i, hc2wt = 0.3 and hs2wt = 0.4, so cwt = sqrt(0.8) and swt = sqrt(0.2).
        const double hypo2 = 2.0 * std::abs(second[k]);
        const double hc2wt = rwk2 / hypo2;
        const double hs2wt = iwk2 / hypo2;
        const double cwt = std::sqrt(0.5 + hc2wt);
        const double swt = sign(hs2wt) * std::sqrt(0.5 - hc2wt);
        // Equals n / 2 + |second[k]| / 2, the sum of the squared shifted cosines; nd - den is the
        // same for the sines.
        const double den = 0.5 * nd + hc2wt * rwk2 + hs2wt * iwk2;
        const double c = cwt * rwk1 + swt * iwk1;
        const double s = cwt * iwk1 - swt * rwk1;
        result.power[k] = (c * c / den + s * s / (nd - den)) / (2.0 * var);
    }
    double pmax = result.power[0];
    // The first NaN power becomes the peak and ends the search, so prob is NaN as well.
    for (std::int64_t k = 0; k < nout && !std::isnan(pmax); ++k) {
        const double p = result.power[k];
        if (std::isnan(p) || p > pmax) {
            pmax = p;
            result.jmax = k;
        }
    }
    const double expy = std::exp(-pmax);
    const double effm = 2.0 * static_cast<double>(nout) / ofac;
    result.prob = effm * expy;
    // The product is accurate only for small probabilities, where the full formula would lose
    // digits to cancellation. With effm = 50, a peak of 5 gives 0.337 by the product and is
    // replaced by 0.287.
    if (result.prob > 0.01) result.prob = 1.0 - std::pow(1.0 - expy, effm);
    return result;
}

}  // namespace divevi::features
