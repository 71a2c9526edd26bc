// Internal to the matrix profile: the dot products of one subsequence with every subsequence, through
// the FFT. In a file of its own, so that the FFT compiles the same whatever changes around it (its
// last bits follow the compiler's inlining of the FFT).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "diagonals.hpp"

namespace divevi::profile::detail {

// Buffers of one thread's distance profiles through the FFT (the plan, the reversed query, its
// spectrum, the convolution and the dot products).
struct RowScratch {
    Eigen::FFT<double> fft;
    std::vector<double> rev, conv, qt;
    std::vector<std::complex<double>> spec;
    std::vector<double> run_r;  // a stretch of a diagonal, and its neighbours
    std::vector<std::int64_t> run_i;
};

// Sliding dot products of one subsequence with the whole series through the FFT.
class SlidingDots {
public:
    explicit SlidingDots(const Prepared& p);
    // s.qt[j] = dot(t[query ..], t[j ..]) for every subsequence j.
    void operator()(std::size_t query, RowScratch& s) const;
    // Bytes one thread's RowScratch takes (its plan's tables included), for `extra` more doubles.
    std::size_t scratch_bytes(std::size_t extra = 0) const {
        return nfft_ * (3 * sizeof(double) + 2 * sizeof(std::complex<double>)) + (p_.l + extra) * 16;
    }

private:
    const Prepared& p_;
    std::size_t nfft_;
    Eigen::FFT<double> fft_;
    std::vector<std::complex<double>> series_;
};

}  // namespace divevi::profile::detail
