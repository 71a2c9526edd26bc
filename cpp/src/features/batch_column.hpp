// Internal to the window-feature engine: the scratch of one window column and
// the kernel groups.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <span>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "array_reductions.hpp"
#include "divevi/features/band_statistics.hpp"
#include "divevi/features/batch.hpp"

namespace divevi::features::batch {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thrown by a kernel whose library function cannot be followed on these values
// (it raises, or the work would be out of proportion): the window is handed back
// to the caller.
struct Defer {};

// The scratch space of one window column, with the statistics several
// features share computed once.
struct Column {
    std::span<const double> all;     // the window column, missing values included
    std::span<const double> values;  // the values present, in order
    std::vector<double> rows;        // storage of `all` when it is not the caller's memory
    std::vector<double> present;     // storage of `values` when it is not `all`
    std::vector<double> work;
    std::vector<double> work2;
    std::vector<double> squares;  // np_var's work space
    std::vector<std::int64_t> sizes;
    BandWork band;
    std::vector<double> fft_in;
    std::vector<std::complex<double>> fft_out;
    std::vector<std::complex<double>> complex_in;
    std::vector<std::complex<double>> complex_out;
    std::vector<std::complex<double>> dct_turns;
    std::vector<double> hann;     // the periodic Hann window of the spectral segments, kept per length
    double hann_energy = 0.0;     // the sum of its squares
    std::vector<double> psd;      // the spectral density of the values
    Eigen::FFT<double> fft;
    std::int64_t lag = -1;        // the lag of the lag features; below 0: half the values present
    bool normalize = false;       // cid_ce: the differences of the z-scores in place of the values'

    void reset() {
        sorted_ready_ = mean_ready_ = var_ready_ = spectrum_ready_ = false;
    }
    std::int64_t m() const { return static_cast<std::int64_t>(values.size()); }
    std::int64_t lag_or_half() const { return lag < 0 ? m() / 2 : lag; }
    const std::vector<double>& sorted();
    double mean();
    double var();  // population variance
    double std();
    double median();
    // Magnitudes of the one-sided discrete Fourier transform of the values present.
    const std::vector<double>& spectrum_magnitudes();
    // The one-sided transform of `in` into `fft_out` (a single value is its own transform).
    void rfft(std::span<const double> in);

private:
    std::vector<double> sorted_;
    std::vector<double> magnitudes_;
    std::vector<double> median_work_;
    bool sorted_ready_ = false;
    bool mean_ready_ = false;
    bool var_ready_ = false;
    bool spectrum_ready_ = false;
    double mean_ = 0.0;
    double var_ = 0.0;
};

// Fills the column's work spaces with the squared deviations from the mean (`work`) and their
// product with the deviation (order 3, `work2`) or their squares (order 4).
void deviation_powers(Column& s, int order);

// Writes the single value of a one-value feature; returns its width, 1.
inline std::int64_t one(double value, double* out) {
    out[0] = value;
    return 1;
}

// Writes the values of one feature of the column; returns how many it wrote
// (the width for the values present). Throws Defer.
using Kernel = std::int64_t (*)(Column& c, double* out);

// Kernel groups, each in a source of its own; nullptr for a function of another group.
Kernel statistics_kernel(BatchFunction f);
Kernel shape_kernel(BatchFunction f);
Kernel dynamics_kernel(BatchFunction f);

}  // namespace divevi::features::batch
