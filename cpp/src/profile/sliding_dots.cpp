/*
 * Transforms the series once, then gets each query's dot products by multiplying spectra and
 * inverting.
 */
#include "sliding_dots.hpp"

#include <algorithm>

namespace divevi::profile::detail {

SlidingDots::SlidingDots(const Prepared& p) : p_(p) {
    // The full convolution has n + m - 1 terms, so this length keeps its tail from wrapping onto
    // the start.
    nfft_ = 1;
    while (nfft_ < p.n + p.m) nfft_ <<= 1;
    std::vector<double> padded(nfft_, 0.0);
    std::copy(p.t.begin(), p.t.end(), padded.begin());
    fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    fft_.fwd(series_, padded);
}

void SlidingDots::operator()(std::size_t query, RowScratch& s) const {
    s.rev.assign(nfft_, 0.0);
    for (std::size_t q = 0; q < p_.m; ++q) s.rev[q] = p_.t[query + p_.m - 1 - q];
    s.fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    s.fft.fwd(s.spec, s.rev);
    for (std::size_t k = 0; k < s.spec.size(); ++k) s.spec[k] *= series_[k];
    s.fft.inv(s.conv, s.spec, nfft_);
    s.qt.resize(p_.l);
    // With m = 4, conv[j + 3] sums t[query + 3 - q] * t[j + 3 - q] over q = 0 .. 3.
    for (std::size_t j = 0; j < p_.l; ++j) s.qt[j] = s.conv[j + p_.m - 1];
}

}  // namespace divevi::profile::detail
