/*
 * Computes the autocovariances of a series and, from such a sequence, its partial autocorrelations
 * by the Levinson-Durbin recursion. The first step picks between direct sums and a Fourier
 * transform by the amount of work; the two agree up to rounding. Its result, indexed by lag from
 * 0, has the form the recursion takes.
 */
#include "divevi/features/autocovariance.hpp"

#include <complex>
#include <stdexcept>
#include <unsupported/Eigen/FFT>

#include "divevi/features/delay_embedding.hpp"

namespace divevi::features {

namespace {

// Direct sums cost n x (lags + 1) products; above this the transform is cheaper.
constexpr std::int64_t kDirectWork = std::int64_t{1} << 22;

// Smallest power of two that is at least 2n, for example 256 for n = 100. The zero padding keeps
// the circular correlation from wrapping the end of the series onto its start.
std::int64_t transform_length(std::int64_t n) {
    std::int64_t size = 1;
    while (size < 2 * n) size *= 2;
    return size;
}

}  // namespace

std::vector<double> autocovariance(const double* x, std::int64_t n, std::int64_t max_lag, bool adjusted) {
    // Keeping max_lag below n also keeps the adjusted divisor n - k at 1 or more.
    if (n < 1 || max_lag < 0 || max_lag >= n) throw std::invalid_argument("autocovariance: lag outside the series");
    const double mean = pairwise_sum(x, n) / static_cast<double>(n);
    std::vector<double> xo(static_cast<std::size_t>(n));
    for (std::int64_t t = 0; t < n; ++t) xo[t] = x[t] - mean;
    std::vector<double> acov(static_cast<std::size_t>(max_lag + 1));
    if (n * (max_lag + 1) <= kDirectWork || n < 64) {
        for (std::int64_t k = 0; k <= max_lag; ++k) {
            double total = 0.0;
            for (std::int64_t t = 0; t + k < n; ++t) total += xo[t + k] * xo[t];
            acov[k] = total;
        }
    } else {
        const std::int64_t size = transform_length(n);
        std::vector<double> padded(static_cast<std::size_t>(size), 0.0);
        std::copy(xo.begin(), xo.end(), padded.begin());
        Eigen::FFT<double> fft;
        std::vector<std::complex<double>> spectrum;
        fft.fwd(spectrum, padded);
        // The inverse transform of the squared magnitudes is the sum of lagged products; Eigen's
        // inverse divides by the length by default, so no scaling is needed.
        for (auto& c : spectrum) c = std::norm(c);
        std::vector<double> back;
        fft.inv(back, spectrum);
        for (std::int64_t k = 0; k <= max_lag; ++k) acov[k] = back[static_cast<std::size_t>(k)];
    }
    // For 1, 2, 3 the lag 2 sum is -1: adjusted divides by the one product, giving -1, otherwise
    // by 3.
    for (std::int64_t k = 0; k <= max_lag; ++k) acov[k] /= static_cast<double>(adjusted ? n - k : n);
    return acov;
}

std::vector<double> levinson_durbin_pacf(const std::vector<double>& acov, std::int64_t nlags) {
    if (nlags < 1 || static_cast<std::int64_t>(acov.size()) <= nlags) {
        throw std::invalid_argument("levinson_durbin_pacf: too few autocovariances");
    }
    const auto order = static_cast<std::size_t>(nlags);
    // phi[k] holds the coefficients phi[1..k] of the order-k fit.
    std::vector<double> previous(order + 1, 0.0);
    std::vector<double> current(order + 1, 0.0);
    std::vector<double> pacf(order + 1, 0.0);
    pacf[0] = 1.0;
    // acov[0] must not be zero. Autocovariances 1, 0.5, 0.25 give 0.5 here and sig 0.75; at k = 2
    // dot is 0.25, so the partial autocorrelation is 0.
    previous[1] = acov[1] / acov[0];
    pacf[1] = previous[1];
    double sig = acov[0] - previous[1] * acov[1];
    for (std::size_t k = 2; k <= order; ++k) {
        double dot = 0.0;
        for (std::size_t j = 1; j < k; ++j) dot += previous[j] * acov[k - j];
        const double phi_kk = (acov[k] - dot) / sig;
        // Reads previous from both ends, so updating in place would mix old and new coefficients.
        for (std::size_t j = 1; j < k; ++j) current[j] = previous[j] - phi_kk * previous[k - j];
        current[k] = phi_kk;
        pacf[k] = phi_kk;
        sig = sig * (1 - phi_kk * phi_kk);
        // The old coefficients left in current are overwritten before the next order reads them.
        std::swap(previous, current);
    }
    return pacf;
}

}  // namespace divevi::features
