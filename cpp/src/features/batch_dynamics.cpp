// Window-feature kernels: autocorrelation, lag products, energy and mass,
// Langevin drift, spectra, fractal dimensions and entropies.
#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <span>

#include "batch_column.hpp"
#include "divevi/features/autocovariance.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/entropy.hpp"
#include "divevi/features/ordinal_patterns.hpp"

namespace divevi::features::batch {

namespace {

std::int64_t k_discrete_cosine(Column& s, double* out) {
    // Unnormalised type-II transform y[k] = 2 sum_j x[j] cos(pi k (2j + 1) / (2n)),
    // from one complex transform of the even values followed by the odd ones reversed.
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    auto& reordered = s.complex_in;
    reordered.resize(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; 2 * j < n; ++j) reordered[j] = s.values[2 * j];
    for (std::int64_t j = 0; 2 * j + 1 < n; ++j) reordered[n - 1 - j] = s.values[2 * j + 1];
    auto& spectrum = s.complex_out;
    if (n == 1) {
        spectrum = reordered;
    } else {
        s.fft.fwd(spectrum, reordered);
    }
    // The turns exp(-i pi k / (2n)), kept while the windows keep their length.
    auto& turns = s.dct_turns;
    if (static_cast<std::int64_t>(turns.size()) != n) {
        turns.resize(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) {
            turns[k] = std::polar(1.0, -M_PI * static_cast<double>(k) / (2.0 * static_cast<double>(n)));
        }
    }
    for (std::int64_t k = 0; k < n; ++k) out[k] = 2.0 * (spectrum[k] * turns[k]).real();
    return n;
}

std::int64_t k_auto_covariance(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto acov = autocovariance(s.values.data(), n, n - 1, false);
    std::copy(acov.begin(), acov.end(), out);
    return n;
}

std::int64_t k_approximate_entropy(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(approximate_entropy(std::span<const double>(s.values), 1, 0.2), out);
}

std::int64_t k_auto_correlation(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const std::int64_t lag = s.lag_or_half();
    const double mean = s.mean();
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(n - lag));
    for (std::int64_t t = 0; t < n - lag; ++t) w[t] = (s.values[t] - mean) * (s.values[t + lag] - mean);
    const double v = s.var();
    if (std::abs(v) <= 1e-8) return one(kNaN, out);
    return one(psum(w) / (static_cast<double>(n - lag) * v), out);
}

// Mean of a lag product over the positions t < n - 2 lag (lag n / 2 unless set); 0 when there is none.
template <bool Asymmetry>
std::int64_t k_lag_product(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(0.0, out);
    const std::int64_t lag = s.lag_or_half();
    if (2 * lag >= n) return one(0.0, out);
    const auto& x = s.values;
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(n - 2 * lag));
    for (std::int64_t t = 0; t < n - 2 * lag; ++t) {
        const double a = x[t + 2 * lag];
        const double b = x[t + lag];
        w[t] = Asymmetry ? a * a * b - b * x[t] * x[t] : a * b * x[t];
    }
    return one(psum(w) / static_cast<double>(w.size()), out);
}

// The length of the vector of successive differences, summed in index order (the order of the
// dot product the function takes); with `normalize`, of the z-scores (x - mean) / std formed one
// by one as the array library forms them, mean and deviation in its pairwise order.
std::int64_t k_cid_ce(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const auto& x = s.values;
    double total = 0.0;
    if (s.normalize) {
        const double deviation = s.std();
        // A constant series: the function answers 0.0 in a type of its own.
        if (deviation == 0.0) throw Defer{};
        const double mean = s.mean();
        double previous = (x[0] - mean) / deviation;
        for (std::int64_t i = 1; i < n; ++i) {
            const double z = (x[i] - mean) / deviation;
            const double d = z - previous;
            total += d * d;
            previous = z;
        }
    } else {
        for (std::int64_t i = 1; i < n; ++i) {
            const double d = x[i] - x[i - 1];
            total += d * d;
        }
    }
    return one(std::sqrt(total), out);
}

std::int64_t k_ar_coefficient(Column&, double* out) { return one(1.0, out); }

enum class Aggregate { Var, Median, Mean, Std };

// An aggregate of the autocorrelations at lags 1 .. lag (n / 2 unless set).
template <Aggregate A>
std::int64_t k_agg_autocorrelation(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const std::int64_t lag = s.lag_or_half();
    auto& a = s.work;
    a.assign(static_cast<std::size_t>(lag), 0.0);
    const double var = s.var();
    if (!(var == 0 || n == 1)) {
        const auto acov = autocovariance(s.values.data(), n, lag, false);
        for (std::int64_t k = 1; k <= lag; ++k) a[k - 1] = acov[k] / acov[0];
    }
    if (a.empty()) return one(kNaN, out);
    const auto count = static_cast<std::int64_t>(a.size());
    switch (A) {
        case Aggregate::Mean:
            return one(np_mean(a.data(), count), out);
        case Aggregate::Var:
            return one(np_var(a.data(), count, np_mean(a.data(), count), 0.0, s.squares), out);
        case Aggregate::Std:
            return one(std::sqrt(np_var(a.data(), count, np_mean(a.data(), count), 0.0, s.squares)), out);
        case Aggregate::Median:
            std::sort(a.begin(), a.end());
            return one(median_sorted(a.data(), count), out);
    }
    return one(kNaN, out);
}

std::int64_t k_energy_ratio_by_chunks(Column& s, double* out) {
    constexpr std::int64_t segments = 10;
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    auto& squares = s.work;
    squares.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) squares[i] = s.values[i] * s.values[i];
    const double full = psum(squares);
    const std::int64_t each = n / segments;
    const std::int64_t extras = n % segments;
    const std::int64_t start = each + (extras > 0 ? 1 : 0);
    const std::int64_t size = each + (extras > 1 ? 1 : 0);
    return one(psum(squares.data() + start, size) / full, out);
}

std::int64_t k_index_mass_quantile(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    auto& cumulative = s.work;
    cumulative.resize(static_cast<std::size_t>(n));
    double running = 0.0;
    for (std::int64_t i = 0; i < n; ++i) cumulative[i] = running += std::abs(s.values[i]);
    const double total = cumulative.back();
    if (total == 0) return one(kNaN, out);
    std::int64_t at = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (cumulative[i] / total >= 0.5) {
            at = i;
            break;
        }
    }
    return one(static_cast<double>(at + 1) / static_cast<double>(n), out);
}

// Coefficients (highest power first) of the quadratic fitted to the mean change
// per quartile bin of the level; NaN when the levels do not give four distinct
// bin edges.
Eigen::Vector3d drift_polynomial(Column& s) {
    const Eigen::Vector3d undefined = Eigen::Vector3d::Constant(kNaN);
    const auto n = s.m();
    if (n < 2) return undefined;
    const auto& x = s.values;
    std::vector<double> levels(x.begin(), x.end() - 1);
    std::sort(levels.begin(), levels.end());
    double edges[5];
    for (int i = 0; i < 5; ++i) edges[i] = quantile_sorted(levels, i * 0.25);
    for (int i = 0; i + 1 < 5; ++i) {
        if (edges[i] == edges[i + 1]) return undefined;
    }
    // Compensated sums per bin, as the data-frame library's group means add.
    double sums[2][4] = {};
    double carries[2][4] = {};
    std::int64_t counts[4] = {};
    auto add = [&](int which, int bin, double value) {
        const double y = value - carries[which][bin];
        const double t = sums[which][bin] + y;
        carries[which][bin] = (t - sums[which][bin]) - y;
        sums[which][bin] = t;
    };
    for (std::int64_t t = 0; t + 1 < n; ++t) {
        auto id = std::lower_bound(edges, edges + 5, x[t]) - edges;
        if (x[t] == edges[0]) id = 1;
        const int bin = static_cast<int>(id) - 1;
        add(0, bin, x[t]);
        add(1, bin, x[t + 1] - x[t]);
        ++counts[bin];
    }
    std::vector<double> xs;
    std::vector<double> ys;
    for (int b = 0; b < 4; ++b) {
        if (counts[b] == 0) continue;
        xs.push_back(sums[0][b] / static_cast<double>(counts[b]));
        ys.push_back(sums[1][b] / static_cast<double>(counts[b]));
    }
    // Least squares on the column-scaled Vandermonde matrix, singular values
    // below len(x) * eps of the largest dropped (the minimum-norm solution).
    const auto k = static_cast<Eigen::Index>(xs.size());
    Eigen::MatrixXd lhs(k, 3);
    Eigen::VectorXd rhs(k);
    for (Eigen::Index i = 0; i < k; ++i) {
        lhs(i, 0) = xs[i] * xs[i];
        lhs(i, 1) = xs[i];
        lhs(i, 2) = 1.0;
        rhs(i) = ys[i];
    }
    const Eigen::RowVector3d scale = lhs.colwise().norm();
    lhs.array().rowwise() /= scale.array();
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(lhs, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Fewer bin means than coefficients, or nearly dependent columns (bin means
    // close together far from 0), leave a fit that follows the rounding of the
    // decomposition: such windows go back to the library's own fit.
    const auto& sigma = svd.singularValues();
    if (k < 3 || sigma(sigma.size() - 1) <= 1e-7 * sigma(0)) throw Defer{};
    svd.setThreshold(static_cast<double>(k) * std::numeric_limits<double>::epsilon());
    Eigen::Vector3d c = svd.solve(rhs);
    return c.array() / scale.transpose().array();
}

std::int64_t k_friedrich_coefficient(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    return one(drift_polynomial(s)(1), out);
}

std::int64_t k_max_langevin_fixed_point(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const Eigen::Vector3d c = drift_polynomial(s);
    if (!c.allFinite()) return one(kNaN, out);
    // A quadratic term lost in rounding (bin means on a line) leaves a root far
    // out whose place and sign follow the rounding of the fit itself: such
    // windows go back to the library's own fit.
    double reach = 0.0;
    for (std::int64_t t = 0; t < s.m(); ++t) reach = std::max(reach, std::abs(s.values[t]));
    if (std::abs(c(0)) * reach * reach <= 1e-9 * (std::abs(c(1)) * reach + std::abs(c(2)))) throw Defer{};
    // Roots as the companion matrix's eigenvalues, after stripping leading
    // zeros; trailing zeros are roots at 0.
    std::vector<double> p(c.data(), c.data() + 3);
    while (!p.empty() && p.front() == 0.0) p.erase(p.begin());
    std::int64_t zero_roots = 0;
    while (!p.empty() && p.back() == 0.0) {
        p.pop_back();
        ++zero_roots;
    }
    std::vector<double> real_parts(static_cast<std::size_t>(zero_roots), 0.0);
    const auto degree = static_cast<Eigen::Index>(p.size()) - 1;
    if (degree >= 1) {
        Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(degree, degree);
        for (Eigen::Index j = 0; j < degree; ++j) companion(0, j) = -p[j + 1] / p[0];
        for (Eigen::Index i = 1; i < degree; ++i) companion(i, i - 1) = 1.0;
        const Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
        for (Eigen::Index i = 0; i < degree; ++i) real_parts.push_back(solver.eigenvalues()(i).real());
    }
    if (real_parts.empty()) return one(kNaN, out);
    return one(*std::max_element(real_parts.begin(), real_parts.end()), out);
}

// Magnitude-weighted moment sum_k y_k k^p / sum_k y_k of the bin indices.
double spectral_moment(const std::vector<double>& y, int power, double total) {
    const auto size = static_cast<std::int64_t>(y.size());
    const double largest = std::pow(static_cast<double>(size - 1), power);
    const bool as_integers = !(size > 1 && largest > 9.2233720368547758e18);
    double dot = 0.0;
    for (std::int64_t k = 0; k < size; ++k) {
        double weight;
        if (as_integers) {
            std::int64_t w = 1;
            for (int i = 0; i < power; ++i) w *= k;
            weight = static_cast<double>(w);
        } else {
            weight = std::pow(static_cast<double>(k), power);
        }
        dot += y[k] * weight;
    }
    return dot / total;
}

template <int Which>  // 0 centroid, 1 variance, 2 skew, 3 kurtosis
std::int64_t k_fft_aggregated(Column& s, double* out) {
    if (s.m() < 1) return one(kNaN, out);
    const auto& y = s.spectrum_magnitudes();
    const double total = psum(y);
    const double centroid = spectral_moment(y, 1, total);
    if (Which == 0) return one(centroid, out);
    const double m2 = spectral_moment(y, 2, total);
    const double variance = m2 - centroid * centroid;
    if (Which == 1) return one(variance, out);
    if (variance < 0.5) return one(kNaN, out);
    const double m3 = spectral_moment(y, 3, total);
    if (Which == 2) {
        return one((m3 - 3 * centroid * variance - std::pow(centroid, 3)) / std::pow(variance, 1.5), out);
    }
    const double m4 = spectral_moment(y, 4, total);
    return one((m4 - 4 * centroid * m3 + 6 * m2 * (centroid * centroid) - 3 * std::pow(centroid, 4)) /
                   (variance * variance),
               out);
}

std::int64_t k_petrosian_fd(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    std::int64_t changes = 0;
    for (std::int64_t i = 0; i + 3 < n; ++i) {
        const double d0 = s.values[i + 1] - s.values[i];
        const double d1 = s.values[i + 2] - s.values[i + 1];
        changes += d1 * d0 < 0;
    }
    const double nd = static_cast<double>(n);
    const double logn = std::log10(nd);
    return one(logn / (logn + std::log10(nd / (nd + 0.4 * static_cast<double>(changes)))), out);
}

std::int64_t k_katz_fd(Column& s, double* out) {
    const auto n = s.m();
    if (n < 2) return one(kNaN, out);
    auto& d = s.work;
    d.resize(static_cast<std::size_t>(n - 1));
    double farthest = 0.0;
    for (std::int64_t i = 1; i < n; ++i) {
        d[i - 1] = std::abs(s.values[i] - s.values[i - 1]);
        farthest = std::max(farthest, std::abs(s.values[i] - s.values[0]));
    }
    const double ll = psum(d);
    const double ln = std::log10(ll / (ll / static_cast<double>(n - 1)));
    const double denominator = ln + std::log10(farthest / ll);
    // Two logarithms that cancel (a zigzag) leave a rounding error to divide by.
    if (std::abs(denominator) <= 1e-12 * std::abs(ln)) throw Defer{};
    return one(ln / denominator, out);
}

std::int64_t k_permutation_entropy(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n < 3) throw Defer{};  // the embedding refuses it
    std::array<std::int64_t, 27> table;
    ordinal_pattern_table3(s.values.data(), n - 2, table);
    // The shares of the patterns present, by ascending code.
    const std::int64_t total = n - 2;
    double terms[27];
    std::int64_t present = 0;
    for (const std::int64_t c : table) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / static_cast<double>(total);
        terms[present++] = p * std::log2(p);
    }
    return one(-psum(terms, present), out);
}

// Entropy in bits of the normalised spectrum; empty bins contribute nothing.
double spectral_entropy(Column& s) {
    const double total = psum(s.psd);
    auto& terms = s.work;
    terms.resize(s.psd.size());
    for (std::size_t i = 0; i < s.psd.size(); ++i) {
        const double p = s.psd[i] / total;
        terms[i] = p == 0 ? 0.0 : p * std::log2(p);
    }
    return -psum(terms);
}

// One-sided density spectrum of one detrended segment of n values, each weighed by `window`
// (by 1 when there is none), added to the column's `psd`.
void add_segment_spectrum(Column& s, const double* segment, std::int64_t n, const double* window, double scale) {
    const double mean = np_mean(segment, n);
    s.work2.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) s.work2[i] = window ? (segment[i] - mean) * window[i] : segment[i] - mean;
    s.rfft(s.work2);
    const auto bins = static_cast<std::int64_t>(s.fft_out.size());
    s.psd.resize(static_cast<std::size_t>(bins), 0.0);
    for (std::int64_t k = 0; k < bins; ++k) {
        const auto c = s.fft_out[k];
        double p = (c.real() * c.real() + c.imag() * c.imag()) * scale;
        const bool doubled = n % 2 ? k >= 1 : (k >= 1 && k < bins - 1);
        if (doubled) p *= 2;
        s.psd[k] += p;
    }
}

std::int64_t k_fft_spectral_entropy(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    s.psd.clear();
    add_segment_spectrum(s, s.values.data(), n, nullptr, 1.0 / (2.0 * static_cast<double>(n)));
    return one(spectral_entropy(s), out);
}

std::int64_t k_welch_spectral_entropy(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    const std::int64_t segment = std::min<std::int64_t>(256, n);
    const std::int64_t overlap = segment / 2;
    const std::int64_t step = segment - overlap;
    auto& window = s.hann;
    if (static_cast<std::int64_t>(window.size()) != segment) {
        // The periodic Hann window: 0.5 + 0.5 cos over segment + 1 points from -pi to pi, the last dropped.
        window.assign(static_cast<std::size_t>(segment), 1.0);
        if (segment > 1) {
            const auto phase = linspace(-M_PI, M_PI, segment + 1);
            for (std::int64_t i = 0; i < segment; ++i) window[i] = 0.5 + 0.5 * std::cos(phase[i]);
        }
        auto& squares = s.work;
        squares.resize(window.size());
        for (std::size_t i = 0; i < window.size(); ++i) squares[i] = window[i] * window[i];
        s.hann_energy = psum(squares);
    }
    const std::int64_t segments = (n - overlap) / step;
    s.psd.clear();
    for (std::int64_t j = 0; j < segments; ++j) {
        add_segment_spectrum(s, s.values.data() + j * step, segment, window.data(), 1.0 / s.hann_energy);
    }
    for (double& p : s.psd) p /= static_cast<double>(segments);
    return one(spectral_entropy(s), out);
}

std::int64_t k_svd_entropy(Column& s, double* out) {
    const auto n = s.m();
    if (n < 1) return one(kNaN, out);
    if (n < 3) throw Defer{};  // the embedding refuses it
    const auto& x = s.values;
    using Embedding = Eigen::Matrix<double, Eigen::Dynamic, 3>;
    // The decomposition's work space is kept per thread: one allocation per window length.
    thread_local Eigen::JacobiSVD<Embedding> svd;
    thread_local Embedding embedded;
    embedded.resize(n - 2, 3);
    for (std::int64_t t = 0; t < n - 2; ++t) {
        for (int k = 0; k < 3; ++k) embedded(t, k) = x[t + k];
    }
    svd.compute(embedded);
    const auto& sigma = svd.singularValues();  // min(n - 2, 3) values
    // A rank-deficient embedding (a constant or a straight line) has singular
    // values that are rounding noise, exactly 0 or not depending on the
    // decomposition: such windows go back to the library's own.
    if (sigma(sigma.size() - 1) <= 1e-12 * sigma(0)) throw Defer{};
    double total = 0.0;
    for (Eigen::Index k = 0; k < sigma.size(); ++k) total += sigma(k);
    double entropy = 0.0;
    for (Eigen::Index k = 0; k < sigma.size(); ++k) {
        const double w = sigma(k) / total;
        entropy += w * std::log2(w);
    }
    return one(-entropy, out);
}

}  // namespace

Kernel dynamics_kernel(BatchFunction f) {
    using F = BatchFunction;
    switch (f) {
        case F::DiscreteCosine: return &k_discrete_cosine;
        case F::AutoCovariance: return &k_auto_covariance;
        case F::ApproximateEntropy: return &k_approximate_entropy;
        case F::AutoCorrelation: return &k_auto_correlation;
        case F::TimeReversalAsymmetry: return &k_lag_product<true>;
        case F::C3: return &k_lag_product<false>;
        case F::CidCe: return &k_cid_ce;
        case F::ArCoefficient: return &k_ar_coefficient;
        case F::AggAutocorrelationVar: return &k_agg_autocorrelation<Aggregate::Var>;
        case F::AggAutocorrelationMedian: return &k_agg_autocorrelation<Aggregate::Median>;
        case F::AggAutocorrelationMean: return &k_agg_autocorrelation<Aggregate::Mean>;
        case F::AggAutocorrelationStd: return &k_agg_autocorrelation<Aggregate::Std>;
        case F::EnergyRatioByChunks: return &k_energy_ratio_by_chunks;
        case F::IndexMassQuantile: return &k_index_mass_quantile;
        case F::FriedrichCoefficient: return &k_friedrich_coefficient;
        case F::MaxLangevinFixedPoint: return &k_max_langevin_fixed_point;
        case F::FftAggregatedCentroid: return &k_fft_aggregated<0>;
        case F::FftAggregatedVariance: return &k_fft_aggregated<1>;
        case F::FftAggregatedSkew: return &k_fft_aggregated<2>;
        case F::FftAggregatedKurtosis: return &k_fft_aggregated<3>;
        case F::PetrosianFd: return &k_petrosian_fd;
        case F::KatzFd: return &k_katz_fd;
        case F::PermutationEntropy: return &k_permutation_entropy;
        case F::FftSpectralEntropy: return &k_fft_spectral_entropy;
        case F::WelchSpectralEntropy: return &k_welch_spectral_entropy;
        case F::SvdEntropy: return &k_svd_entropy;
        default: return nullptr;
    }
}

}  // namespace divevi::features::batch
