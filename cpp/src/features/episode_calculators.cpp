/*
 * Computes scalar features of many variable-length series in parallel and fills a matrix with one
 * row per episode and one column per request. episode_features cuts the flat value array at the
 * offsets, points a per-task Episode workspace at each slice and lets evaluate answer the requests
 * one after another. Episode keeps moments, sorted values, spectrum and fits once computed, so
 * requests that need the same intermediate share it; reset has to run before a new series is
 * evaluated. The name tables turn text into the enum values that requests carry. Undefined results
 * come out as NaN or, for some calculators, as 0.
 */
#include "divevi/features/episode_calculators.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unsupported/Eigen/FFT>
#include <utility>

#include "array_reductions.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/parallel.hpp"

namespace divevi::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of a lookup table. The name is a bare pointer to a string literal, which lets the tables
// be constexpr.
template <typename E>
struct Named {
    const char* name;
    E value;
};

// Lookup is by exact spelling, and episode_calculator_names reports the names in this order. A new
// calculator needs an entry here to be found by name and a case in evaluate, since an enumerator
// without a case falls through to NaN there.
constexpr Named<EpisodeCalculator> kCalculators[] = {
    {"variance_larger_than_standard_deviation", EpisodeCalculator::VarianceLargerThanStandardDeviation},
    {"first_location_of_minimum", EpisodeCalculator::FirstLocationOfMinimum},
    {"last_location_of_minimum", EpisodeCalculator::LastLocationOfMinimum},
    {"percentage_of_reoccurring_datapoints_to_all_datapoints", EpisodeCalculator::PercentageOfReoccurringDatapoints},
    {"percentage_of_reoccurring_values_to_all_values", EpisodeCalculator::PercentageOfReoccurringValues},
    {"sum_of_reoccurring_data_points", EpisodeCalculator::SumOfReoccurringDataPoints},
    {"sum_of_reoccurring_values", EpisodeCalculator::SumOfReoccurringValues},
    {"has_duplicate", EpisodeCalculator::HasDuplicate},
    {"has_duplicate_min", EpisodeCalculator::HasDuplicateMin},
    {"has_duplicate_max", EpisodeCalculator::HasDuplicateMax},
    {"longest_strike_above_mean", EpisodeCalculator::LongestStrikeAboveMean},
    {"longest_strike_below_mean", EpisodeCalculator::LongestStrikeBelowMean},
    {"ratio_value_number_to_time_series_length", EpisodeCalculator::RatioValueNumberToLength},
    {"absolute_sum_of_changes", EpisodeCalculator::AbsoluteSumOfChanges},
    {"mean_second_derivative_central", EpisodeCalculator::MeanSecondDerivativeCentral},
    {"standard_deviation", EpisodeCalculator::StandardDeviation},
    {"variance", EpisodeCalculator::Variance},
    {"sample_entropy", EpisodeCalculator::SampleEntropy},
    {"quantile", EpisodeCalculator::Quantile},
    {"index_mass_quantile", EpisodeCalculator::IndexMassQuantile},
    {"change_quantiles", EpisodeCalculator::ChangeQuantiles},
    {"cid_ce", EpisodeCalculator::CidCe},
    {"time_reversal_asymmetry_statistic", EpisodeCalculator::TimeReversalAsymmetry},
    {"c3", EpisodeCalculator::C3},
    {"symmetry_looking", EpisodeCalculator::SymmetryLooking},
    {"large_standard_deviation", EpisodeCalculator::LargeStandardDeviation},
    {"ratio_beyond_r_sigma", EpisodeCalculator::RatioBeyondRSigma},
    {"autocorrelation", EpisodeCalculator::Autocorrelation},
    {"agg_autocorrelation", EpisodeCalculator::AggAutocorrelation},
    {"number_peaks", EpisodeCalculator::NumberPeaks},
    {"binned_entropy", EpisodeCalculator::BinnedEntropy},
    {"lempel_ziv_complexity", EpisodeCalculator::LempelZivComplexity},
    {"approximate_entropy", EpisodeCalculator::ApproximateEntropy},
    {"fft_coefficient", EpisodeCalculator::FftCoefficient},
    {"fft_aggregated", EpisodeCalculator::FftAggregated},
    {"value_count", EpisodeCalculator::ValueCount},
    {"range_count", EpisodeCalculator::RangeCount},
    {"number_crossing_m", EpisodeCalculator::NumberCrossingM},
    {"linear_trend", EpisodeCalculator::LinearTrend},
    {"agg_linear_trend", EpisodeCalculator::AggLinearTrend},
    {"ar_coefficient", EpisodeCalculator::ArCoefficient},
    {"friedrich_coefficients", EpisodeCalculator::FriedrichCoefficients},
    {"max_langevin_fixed_point", EpisodeCalculator::MaxLangevinFixedPoint},
    {"energy_ratio_by_chunks", EpisodeCalculator::EnergyRatioByChunks},
};

constexpr Named<Aggregate> kAggregates[] = {
    {"mean", Aggregate::Mean}, {"median", Aggregate::Median}, {"var", Aggregate::Var},
    {"std", Aggregate::Std},   {"max", Aggregate::Max},       {"min", Aggregate::Min},
};
constexpr Named<ComplexPart> kParts[] = {
    {"real", ComplexPart::Real}, {"imag", ComplexPart::Imag}, {"abs", ComplexPart::Abs}, {"angle", ComplexPart::Angle}};
constexpr Named<SpectralMoment> kMoments[] = {{"centroid", SpectralMoment::Centroid},
                                              {"variance", SpectralMoment::Variance},
                                              {"skew", SpectralMoment::Skew},
                                              {"kurtosis", SpectralMoment::Kurtosis}};
constexpr Named<TrendAttribute> kAttributes[] = {{"pvalue", TrendAttribute::PValue},
                                                 {"rvalue", TrendAttribute::RValue},
                                                 {"intercept", TrendAttribute::Intercept},
                                                 {"slope", TrendAttribute::Slope},
                                                 {"stderr", TrendAttribute::StdErr}};

// Linear scan by exact, case-sensitive comparison; the array reference lets the compiler deduce
// the table's length. An unknown name gives an empty optional, so the caller decides how to report
// it.
template <typename E, std::size_t N>
std::optional<E> find_named(const Named<E> (&table)[N], const std::string& name) {
    for (const auto& entry : table) {
        if (name == entry.name) return entry.value;
    }
    return std::nullopt;
}

using batch::psum;

// Sorts the caller's vector in place, so anything that still needs the original order must pass a
// copy.
double sorted_median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return batch::median_sorted(v.data(), static_cast<std::int64_t>(v.size()));
}

// Population variance: mean of the squared deviations from the mean, both sums pairwise.
double population_variance(const double* x, std::int64_t n, std::vector<double>& work) {
    return batch::np_var(x, n, batch::np_mean(x, n), 0.0, work);
}

// The reduction `a` of `v` (reordered in place for the median).
double reduce(Aggregate a, std::vector<double>& v, std::vector<double>& work) {
    const auto n = static_cast<std::int64_t>(v.size());
    // For an empty vector every branch but the median returns NaN before it divides by zero or
    // dereferences the end iterator from max_element or min_element. The median leaves the empty
    // case to median_sorted.
    switch (a) {
        case Aggregate::Mean:
            return n == 0 ? kNaN : psum(v) / static_cast<double>(n);
        case Aggregate::Median:
            return sorted_median(v);
        case Aggregate::Var:
            return n == 0 ? kNaN : population_variance(v.data(), n, work);
        case Aggregate::Std:
            return n == 0 ? kNaN : std::sqrt(population_variance(v.data(), n, work));
        case Aggregate::Max:
            return n == 0 ? kNaN : *std::max_element(v.begin(), v.end());
        case Aggregate::Min:
            return n == 0 ? kNaN : *std::min_element(v.begin(), v.end());
    }
    return kNaN;
}

// Minimum-norm least-squares solution of a x = y, singular values at or below
// `rcond` times the largest counted as zero.
Eigen::VectorXd min_norm_solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& y, double rcond) {
    // Eigen's solve needs both singular-vector factors; the thin forms are enough for least
    // squares and smaller than the full ones.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // Must come before solve, which uses the threshold to decide how many singular values count
    // towards the rank.
    svd.setThreshold(rcond);
    return svd.solve(y);
}

// Coefficients (highest power first) of the degree-`m` least-squares
// polynomial through the points, columns scaled to unit norm before the solve.
std::vector<double> polynomial_fit(const std::vector<double>& x, const std::vector<double>& y, std::int64_t m) {
    const auto points = static_cast<Eigen::Index>(x.size());
    // A polynomial of degree m has m + 1 coefficients, the constant included.
    const Eigen::Index order = m + 1;
    Eigen::MatrixXd lhs(points, order);
    for (Eigen::Index i = 0; i < points; ++i) {
        double p = 1.0;
        // Filling from the last column to the first puts the highest power in column 0. For m = 2
        // and x = 3 the row becomes 9, 3, 1.
        for (Eigen::Index j = order - 1; j >= 0; --j) {
            lhs(i, j) = p;
            p *= x[i];
        }
    }
    Eigen::VectorXd scale = lhs.colwise().norm().transpose();
    // Starts as all NaN so that the early returns below hand back a vector of the normal length
    // that reads as a failed fit.
    std::vector<double> result(static_cast<std::size_t>(order), kNaN);
    // A column of zeros has norm 0 and could not be scaled, which happens for instance when every
    // x is 0 and m is at least 1. Writing the test as a negated "greater than" also rejects NaN
    // norms.
    if (!(scale.array() > 0.0).all() || !lhs.allFinite()) return result;
    for (Eigen::Index j = 0; j < order; ++j) lhs.col(j) /= scale[j];
    Eigen::VectorXd rhs(points);
    for (Eigen::Index i = 0; i < points; ++i) rhs[i] = y[i];
    if (!rhs.allFinite()) return result;
    // The cut-off grows with the number of points: 30 points give about 6.7e-15. With fewer points
    // than coefficients the system is underdetermined, and the minimum-norm solution picks one
    // answer among the many.
    const Eigen::VectorXd c = min_norm_solve(lhs, rhs, static_cast<double>(points) * std::numeric_limits<double>::epsilon());
    // The solve saw columns divided by their norms, so its coefficients are too large by the same
    // factor. A column of norm 5 with solved coefficient 10 has the true coefficient 2.
    for (Eigen::Index j = 0; j < order; ++j) result[j] = c[j] / scale[j];
    return result;
}

// Largest real part of the roots of the polynomial (highest power first);
// NaN when it has no root or a coefficient is not finite.
double largest_root_real_part(const std::vector<double>& p) {
    for (double c : p) {
        if (!std::isfinite(c)) return kNaN;
    }
    // Leading zeros lower the real degree and would put a zero in the divisor of the companion
    // matrix, so the polynomial starts at its first non-zero coefficient. If there is none, no
    // root is singled out and the answer is NaN.
    std::size_t first = 0;
    while (first < p.size() && p[first] == 0.0) ++first;
    if (first == p.size()) return kNaN;
    // Each trailing zero coefficient is a root at 0, so these are counted apart and the matrix
    // covers just the rest. The loop cannot run past the front because p[first] is non-zero.
    std::size_t last = p.size() - 1;
    while (p[last] == 0.0) --last;
    const std::size_t trailing_zeros = p.size() - 1 - last;
    const auto degree = static_cast<Eigen::Index>(last - first);
    double best = -std::numeric_limits<double>::infinity();
    bool any = trailing_zeros > 0;
    // The roots at 0 set the starting maximum. For {1, 2, 0}, that is x^2 + 2x, best starts at 0,
    // the 1 by 1 matrix adds the root -2, and the result is 0.
    if (trailing_zeros > 0) best = 0.0;
    if (degree > 0) {
        // The eigenvalues of the companion matrix are the roots. For {1, -3, 2} the rows are (3,
        // -2) and (1, 0), with eigenvalues 1 and 2, so the result is 2.
        Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(degree, degree);
        for (Eigen::Index j = 0; j < degree; ++j) companion(0, j) = -p[first + 1 + j] / p[first];
        for (Eigen::Index i = 1; i < degree; ++i) companion(i, i - 1) = 1.0;
        // The false argument skips the eigenvectors, which are not needed here.
        Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
        if (solver.info() != Eigen::Success) return kNaN;
        for (Eigen::Index i = 0; i < degree; ++i) best = std::max(best, solver.eigenvalues()[i].real());
        any = true;
    }
    // A non-zero constant has neither trailing zeros nor a positive degree, so nothing was found
    // and the result is NaN rather than minus infinity.
    return any ? best : kNaN;
}

}  // namespace

std::optional<EpisodeCalculator> episode_calculator(const std::string& name) { return find_named(kCalculators, name); }

// Returns the names in table order, as copies the caller owns.
std::vector<std::string> episode_calculator_names() {
    std::vector<std::string> names;
    for (const auto& entry : kCalculators) names.emplace_back(entry.name);
    return names;
}

std::optional<Aggregate> aggregate_named(const std::string& name) { return find_named(kAggregates, name); }
std::optional<ComplexPart> complex_part_named(const std::string& name) { return find_named(kParts, name); }
std::optional<SpectralMoment> spectral_moment_named(const std::string& name) { return find_named(kMoments, name); }
std::optional<TrendAttribute> trend_attribute_named(const std::string& name) { return find_named(kAttributes, name); }

// Least-squares line of y against its own index 0 .. n - 1, with correlation, two-sided p-value
// and standard error of the slope. For y = {1, 3, 2} the slope is 0.5, the intercept 1.5, r is
// 0.5, the p-value about 0.667 and the standard error about 0.866.
LineFit fit_line(std::span<const double> y) {
    const auto n = static_cast<std::int64_t>(y.size());
    const double nd = static_cast<double>(n);
    // Holds the indices so that their mean goes through the same pairwise summation as the mean of
    // y.
    std::vector<double> work(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) work[i] = static_cast<double>(i);
    const double x_mean = psum(work) / nd;
    const double y_mean = pairwise_sum(y.data(), n) / nd;
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(i) - x_mean;
        const double dy = y[i] - y_mean;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    const double ssxm = sxx / nd;
    const double ssxym = sxy / nd;
    const double ssym = syy / nd;
    LineFit fit{};
    // A constant series, or a single point, has no correlation to divide out, so r is set to 0.
    // With one point ssxm is 0 and the slope below becomes 0 / 0, which makes slope and intercept
    // NaN.
    if (ssxm == 0.0 || ssym == 0.0) {
        fit.rvalue = 0.0;
    } else {
        // Rounding can push the quotient slightly past 1 in magnitude; the clamp keeps 1 - r * r
        // non-negative for the square root further down.
        fit.rvalue = std::clamp(ssxym / std::sqrt(ssxm * ssym), -1.0, 1.0);
    }
    fit.slope = ssxym / ssxm;
    fit.intercept = y_mean - fit.slope * x_mean;
    // Two points leave no degrees of freedom, and the t statistic would be meaningless. The line
    // passes through both points, so the error is 0 and the p-value depends only on whether the
    // two values are equal.
    if (n == 2) {
        fit.pvalue = y[0] == y[1] ? 1.0 : 0.0;
        fit.stderr_ = 0.0;
    } else {
        // Keeps the denominator of t above zero for a perfect fit. With r = 1 and three points, t
        // is about 7e9 instead of a division by zero.
        constexpr double kTiny = 1.0e-20;
        const double df = nd - 2.0;
        const double r = fit.rvalue;
        const double t = r * std::sqrt(df / ((1.0 - r + kTiny) * (1.0 + r + kTiny)));
        // Also takes the single-point case, where df is -1; the distribution below requires
        // positive degrees of freedom.
        if (std::isnan(t) || !(df > 0.0)) {
            fit.pvalue = kNaN;
        } else if (std::isinf(t)) {
            fit.pvalue = 0.0;
        } else {
            const boost::math::students_t_distribution<double> dist(df);
            // The upper tail beyond |t|, doubled for a two-sided test. Asking for the complement
            // keeps small tails accurate, where 1 minus the cdf would lose their digits.
            fit.pvalue = boost::math::cdf(boost::math::complement(dist, std::fabs(t))) * 2.0;
        }
        fit.stderr_ = std::sqrt((1.0 - r * r) * ssym / ssxm / df);
    }
    return fit;
}

// Picks one field, so a single stored fit can answer requests for all the trend attributes.
double line_attribute(const LineFit& fit, TrendAttribute attribute) {
    switch (attribute) {
        case TrendAttribute::PValue:
            return fit.pvalue;
        case TrendAttribute::RValue:
            return fit.rvalue;
        case TrendAttribute::Intercept:
            return fit.intercept;
        case TrendAttribute::Slope:
            return fit.slope;
        case TrendAttribute::StdErr:
            return fit.stderr_;
    }
    return kNaN;
}

namespace {

// Approximate entropies |phi_m(r) - phi_{m+1}(r)| of one series for several
// absolute tolerances r, from one pass over the template pairs: phi_k(r) is
// the mean over the n - k + 1 templates of length k of the log share of
// templates within Chebyshev distance r (itself included). Needs n > m + 1.
std::vector<double> approximate_entropies(const double* x, std::int64_t n, std::int64_t m,
                                          const std::vector<double>& tolerances) {
    const std::int64_t shorter = n - m + 1;  // templates of length m
    const std::int64_t longer = n - m;       // templates of length m + 1
    const auto k = static_cast<std::int64_t>(tolerances.size());
    // One row per template and one column per tolerance, stored flat as [template * k +
    // tolerance].
    std::vector<std::int64_t> short_counts(static_cast<std::size_t>(shorter * k), 0);
    std::vector<std::int64_t> long_counts(static_cast<std::size_t>(longer * k), 0);
    // Distance is symmetric, so each unordered pair is visited once and credited to both
    // templates; the pair i == j is credited once. The work still grows with the square of the
    // series length.
    for (std::int64_t i = 0; i < shorter; ++i) {
        for (std::int64_t j = i; j < shorter; ++j) {
            double d = 0.0;
            for (std::int64_t t = 0; t < m; ++t) d = std::max(d, std::fabs(x[i + t] - x[j + t]));
            // The last template of length m starts at n - m and has no further value to extend it.
            // Since j is never below i, testing j alone covers both templates.
            const bool both_long = j < longer;
            // The longer distance is the shorter one extended by a single value, which is how both
            // template lengths come out of the same pass. For n = 4 and m = 2 there are three
            // short templates and two long ones.
            const double d_long = both_long ? std::max(d, std::fabs(x[i + m] - x[j + m])) : 0.0;
            for (std::int64_t q = 0; q < k; ++q) {
                if (d <= tolerances[q]) {
                    ++short_counts[i * k + q];
                    if (j != i) ++short_counts[j * k + q];
                }
                if (both_long && d_long <= tolerances[q]) {
                    ++long_counts[i * k + q];
                    if (j != i) ++long_counts[j * k + q];
                }
            }
        }
    }
    auto phi = [&](const std::vector<std::int64_t>& counts, std::int64_t templates, std::int64_t q) {
        const double normaliser = static_cast<double>(templates);
        double log_sum = 0.0;
        for (std::int64_t i = 0; i < templates; ++i) {
            // With a tolerance of 0 or more a finite template matches itself, so its count is at
            // least 1 and the logarithm stays finite.
            log_sum += std::log(static_cast<double>(counts[i * k + q]) / normaliser);
        }
        return log_sum / normaliser;
    };
    std::vector<double> result(static_cast<std::size_t>(k));
    for (std::int64_t q = 0; q < k; ++q) result[q] = std::fabs(phi(short_counts, shorter, q) - phi(long_counts, longer, q));
    return result;
}

// One episode and what its requests share, computed on first use.
class Episode {
public:
    // Points the workspace at another series without copying it; the memory behind x must stay
    // alive and unchanged while the episode is in use. The buffers keep their capacity, just the
    // validity marks and keyed caches are cleared. A new cached quantity must be cleared here too,
    // or values of the previous episode would leak into the next.
    void reset(const double* x, std::int64_t n) {
        x_ = x;
        n_ = n;
        moments_ready_ = sorted_ready_ = runs_ready_ = spectrum_ready_ = line_ready_ = false;
        acf_lags_ = -1;
        polynomials_.clear();
        ar_fits_.clear();
        chunk_lines_.clear();
        entropies_.clear();
    }

    std::int64_t size() const { return n_; }
    const double* data() const { return x_; }
    double operator[](std::int64_t i) const { return x_[i]; }

    // The five accessors from here to max share one computation. The first call to any of them
    // overwrites work_, so no caller may keep values there across it.
    double mean() {
        moments();
        return mean_;
    }
    double variance() {
        moments();
        return variance_;
    }
    double std_dev() {
        moments();
        return std_;
    }
    double min() {
        moments();
        return min_;
    }
    double max() {
        moments();
        return max_;
    }

    // Sorts a copy, because many calculators still need the series in its time order. Quantiles,
    // the median and runs all build on this one sort.
    const std::vector<double>& sorted() {
        if (!sorted_ready_) {
            sorted_.assign(x_, x_ + n_);
            std::sort(sorted_.begin(), sorted_.end());
            sorted_ready_ = true;
        }
        return sorted_;
    }

    // Distinct values in ascending order and how often each occurs.
    const std::vector<std::pair<double, std::int64_t>>& runs() {
        // In sorted order equal values are neighbours, so comparing with the predecessor is
        // enough. {3, 1, 3} sorts to {1, 3, 3} and gives the pairs (1, 1) and (3, 2).
        if (!runs_ready_) {
            const auto& s = sorted();
            runs_.clear();
            for (std::int64_t i = 0; i < n_; ++i) {
                if (i > 0 && s[i] == s[i - 1]) {
                    ++runs_.back().second;
                } else {
                    runs_.emplace_back(s[i], 1);
                }
            }
            runs_ready_ = true;
        }
        return runs_;
    }

    // One-sided spectrum of the real series.
    const std::vector<std::complex<double>>& spectrum() {
        if (!spectrum_ready_) {
            spectrum_.clear();
            if (n_ == 1) {
                spectrum_.emplace_back(x_[0], 0.0);  // the transform library needs two values at least
            } else {
                // The input is real, so the upper half of the spectrum mirrors the lower one; the
                // flag requests just the first n / 2 + 1 coefficients.
                fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum);
                fft_in_.assign(x_, x_ + n_);
                fft_.fwd(spectrum_, fft_in_);
            }
            // Fixes the length for all cases, as spectral_moment and fft_coefficient take the size
            // as the number of valid coefficients: 1 value gives 1, 4 or 5 values give 3.
            spectrum_.resize(static_cast<std::size_t>(n_ / 2 + 1));
            spectrum_ready_ = true;
        }
        return spectrum_;
    }

    // Autocorrelations at lags 1 .. min(lags, n - 1), each lag's products
    // averaged over its own number of pairs and divided by the variance.
    const std::vector<double>& autocorrelations(std::int64_t lags) {
        // Recomputed only when more lags are wanted than before. The returned vector may therefore
        // hold more lags than this call asked for, and the caller has to cut it to length.
        if (acf_lags_ < lags) {
            const std::int64_t top = std::min(lags, n_ - 1);
            const double m = mean();
            deviations_.resize(static_cast<std::size_t>(n_));
            for (std::int64_t i = 0; i < n_; ++i) deviations_[i] = x_[i] - m;
            const double* d = deviations_.data();
            auto lag_cov = [&](std::int64_t k) {
                double s = 0.0;
                for (std::int64_t t = 0; t + k < n_; ++t) s += d[t] * d[t + k];
                return s / static_cast<double>(n_ - k);
            };
            // At lag 0 this is the population variance. It is 0 for a constant series, so callers
            // need to rule that out before asking for autocorrelations.
            const double c0 = lag_cov(0);
            acf_.resize(static_cast<std::size_t>(std::max<std::int64_t>(top, 0)));
            for (std::int64_t k = 1; k <= top; ++k) acf_[k - 1] = lag_cov(k) / c0;
            // Stores the lags requested, not the lags available. With n = 4 a request for 10
            // yields 3 values, and a later request for 7 is still answered from the cache.
            acf_lags_ = lags;
        }
        return acf_;
    }

    // Degree-m polynomial of the mean change against the mean level over r
    // quantile bins of the levels (highest power first); NaN when the bins
    // cannot be formed.
    const std::vector<double>& drift_polynomial(std::int64_t m, std::int64_t r) {
        // A linear search over the parameter pairs seen so far. The returned reference points into
        // this vector and lasts only until another pair is added, since growth may move the
        // entries.
        for (const auto& [key, coeffs] : polynomials_) {
            if (key.first == m && key.second == r) return coeffs;
        }
        // Failed fits are stored like good ones, so a series whose bins cannot be formed is not
        // tried again for the same parameters.
        polynomials_.emplace_back(std::make_pair(m, r), compute_drift_polynomial(m, r));
        return polynomials_.back().second;
    }

    // Constant and lag coefficients of the order-k autoregression fitted by
    // least squares; empty when the series is too short for it.
    const std::vector<double>& ar_fit(std::int64_t k) {
        // An empty result is cached as well and means that the series is too short for this order,
        // not that the fit has yet to be made. As above, the reference lasts until another order
        // is added.
        for (const auto& [key, params] : ar_fits_) {
            if (key == k) return params;
        }
        ar_fits_.emplace_back(k, compute_ar_fit(k));
        return ar_fits_.back().second;
    }

    // One regression over the whole series serves every LinearTrend request, whichever attribute
    // it asks for.
    const LineFit& line() {
        if (!line_ready_) {
            line_ = fit_line(std::span<const double>(x_, static_cast<std::size_t>(n_)));
            line_ready_ = true;
        }
        return line_;
    }

    // Line through the reductions of consecutive chunks of chunk_len values.
    const LineFit& chunk_line(Aggregate a, std::int64_t chunk_len) {
        // The fit depends on the reduction and the chunk length but not on the attribute, so
        // requests that differ only in the attribute share one entry.
        for (const auto& [key, fit] : chunk_lines_) {
            if (key.first == a && key.second == chunk_len) return fit;
        }
        std::vector<double> reductions;
        std::vector<double> chunk;
        // chunk_len must be positive for the loop to advance. The last chunk may be shorter and
        // still counts as one point: 10 values in chunks of 4 give reductions over 4, 4 and 2
        // values.
        for (std::int64_t start = 0; start < n_; start += chunk_len) {
            const std::int64_t stop = std::min(n_, start + chunk_len);
            // A copy is needed because the median reduction sorts its input in place.
            chunk.assign(x_ + start, x_ + stop);
            reductions.push_back(reduce(a, chunk, work_));
        }
        chunk_lines_.emplace_back(std::make_pair(a, chunk_len), fit_line(reductions));
        return chunk_lines_.back().second;
    }

    // The approximate entropy with template length m and tolerance r standard
    // deviations; every tolerance `plan` lists for m is computed in the same pass.
    double approximate_entropy_of(std::int64_t m, double r, const std::vector<double>& plan) {
        // Exact comparison of r works because the requests and the plan carry the same double, not
        // a recomputed one.
        for (const auto& [key, value] : entropies_) {
            if (key.first == m && key.second == r) return value;
        }
        std::vector<double> shares = plan;
        // Makes sure the requested tolerance is computed even when the plan does not list it;
        // otherwise the lookup at the end would not find it.
        if (std::find(shares.begin(), shares.end(), r) == shares.end()) shares.push_back(r);
        std::vector<double> tolerances;
        for (double share : shares) tolerances.push_back(share * std_dev());
        std::vector<double> values(shares.size(), 0.0);
        // A series of at most m + 1 values is too short for the comparison and keeps the 0.0 set
        // above. With m = 2 at least four values are needed.
        if (n_ > m + 1) values = approximate_entropies(x_, n_, m, tolerances);
        for (std::size_t q = 0; q < shares.size(); ++q) entropies_.emplace_back(std::make_pair(m, shares[q]), values[q]);
        // The second call finds the entry just stored and returns from the search loop.
        return approximate_entropy_of(m, r, plan);
    }

    // Two scratch buffers with different roles. moments() and the reductions write to work_, so
    // calculators collect their own terms in work2_ and may then still call mean(), variance() or
    // reduce with work() as scratch.
    std::vector<double>& work() { return work_; }
    std::vector<double>& work2() { return work2_; }

private:
    // Computes mean, variance, standard deviation and extremes together. The series must not be
    // empty: the mean divides by n_, and the extremes dereference the iterators found.
    void moments() {
        if (moments_ready_) return;
        mean_ = pairwise_sum(x_, n_) / static_cast<double>(n_);
        work_.resize(static_cast<std::size_t>(n_));
        for (std::int64_t i = 0; i < n_; ++i) {
            const double d = x_[i] - mean_;
            work_[i] = d * d;
        }
        variance_ = psum(work_) / static_cast<double>(n_);
        std_ = std::sqrt(variance_);
        min_ = *std::min_element(x_, x_ + n_);
        max_ = *std::max_element(x_, x_ + n_);
        moments_ready_ = true;
    }

    // Groups the levels x[i] into r quantile bins, averages level and following change x[i + 1] -
    // x[i] within each bin, and fits a polynomial to these averages. r must be at least 1.
    std::vector<double> compute_drift_polynomial(std::int64_t m, std::int64_t r) {
        std::vector<double> failed(static_cast<std::size_t>(m + 1), kNaN);
        // The last value has no successor and so no change; it is left out of the levels and of
        // the quantiles.
        const std::int64_t levels = n_ - 1;
        if (levels < 1) return failed;
        std::vector<double> sorted_levels(x_, x_ + levels);
        std::sort(sorted_levels.begin(), sorted_levels.end());
        std::vector<double> edges(static_cast<std::size_t>(r + 1));
        const double step = 1.0 / static_cast<double>(r);
        for (std::int64_t j = 0; j <= r; ++j) {
            // The top quantile is set to exactly 1, since r * step may miss it through rounding
            // and leave the largest level outside the last bin.
            const double q = j == r ? 1.0 : static_cast<double>(j) * step;
            edges[j] = batch::quantile_sorted(sorted_levels, q);
        }
        // Repeated edges, as with many equal levels, would make a bin of zero width, so the fit is
        // given up. A single bin is exempt: a constant series then still gives one point.
        if (r + 1 != 2) {
            for (std::int64_t j = 1; j <= r; ++j) {
                if (edges[j] == edges[j - 1]) return failed;
            }
        }
        std::vector<double> level_sum(static_cast<std::size_t>(r), 0.0);
        std::vector<double> change_sum(static_cast<std::size_t>(r), 0.0);
        std::vector<std::int64_t> count(static_cast<std::size_t>(r), 0);
        for (std::int64_t i = 0; i < levels; ++i) {
            const double v = x_[i];
            // Bins are closed on the right, the first also on the left.
            auto bin = static_cast<std::int64_t>(std::lower_bound(edges.begin(), edges.end(), v) - edges.begin());
            // lower_bound returns 0 for a level equal to the lowest edge, which would drop it.
            // With edges {1, 2, 4} the levels 1 and 2 go to bin 1 and the levels 3 and 4 to bin 2.
            if (v == edges[0]) bin = 1;
            // Index 0 lies below the first edge and r + 1 above the last. Such a level belongs to
            // no bin, and the sums have no slot for it.
            if (bin == 0 || bin == r + 1) continue;
            level_sum[bin - 1] += v;
            change_sum[bin - 1] += x_[i + 1] - x_[i];
            ++count[bin - 1];
        }
        std::vector<double> xs;
        std::vector<double> ys;
        for (std::int64_t b = 0; b < r; ++b) {
            // An empty bin has no average; skipping it avoids 0 / 0 among the points.
            if (count[b] == 0) continue;
            xs.push_back(level_sum[b] / static_cast<double>(count[b]));
            ys.push_back(change_sum[b] / static_cast<double>(count[b]));
        }
        if (xs.empty()) return failed;
        return polynomial_fit(xs, ys, m);
    }

    std::vector<double> compute_ar_fit(std::int64_t k) {
        // The fit needs more rows than coefficients (one degree of freedom left).
        const std::int64_t rows = n_ - k;
        // For order 2 there are 3 coefficients, so at least 4 rows and thus 6 values are needed.
        if (n_ <= k || rows < k + 2) return {};
        Eigen::MatrixXd a(rows, k + 1);
        Eigen::VectorXd y(rows);
        // Each row predicts x[t] from the k values before it. For k = 2 and t = 5 it is row 3,
        // holding 1, x[4] and x[3], so parameter 0 is the constant and parameter j belongs to lag
        // j.
        for (std::int64_t t = k; t < n_; ++t) {
            const std::int64_t row = t - k;
            y[row] = x_[t];
            a(row, 0) = 1.0;
            for (std::int64_t lag = 1; lag <= k; ++lag) a(row, lag) = x_[t - lag];
        }
        // NaN or infinity would spoil the decomposition. The full-length NaN vector differs on
        // purpose from the empty one above, because evaluate treats an empty result as a series
        // that is too short.
        if (!a.allFinite() || !y.allFinite()) return std::vector<double>(static_cast<std::size_t>(k + 1), kNaN);
        const Eigen::VectorXd params = min_norm_solve(a, y, 1e-15);
        return std::vector<double>(params.data(), params.data() + params.size());
    }

    // Borrowed from the caller through reset and never freed here.
    const double* x_ = nullptr;
    std::int64_t n_ = 0;
    bool moments_ready_ = false;
    double mean_ = 0.0, variance_ = 0.0, std_ = 0.0, min_ = 0.0, max_ = 0.0;
    bool sorted_ready_ = false;
    std::vector<double> sorted_;
    bool runs_ready_ = false;
    std::vector<std::pair<double, std::int64_t>> runs_;
    bool spectrum_ready_ = false;
    Eigen::FFT<double> fft_;
    std::vector<double> fft_in_;
    std::vector<std::complex<double>> spectrum_;
    bool line_ready_ = false;
    LineFit line_{};
    // Highest lag count requested so far for this episode; -1 means none, so even a request for 0
    // lags runs the computation once.
    std::int64_t acf_lags_ = -1;
    std::vector<double> deviations_;
    std::vector<double> acf_;
    // Keyed by degree first, then number of quantile bins.
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::vector<double>>> polynomials_;
    std::vector<std::pair<std::int64_t, std::vector<double>>> ar_fits_;
    std::vector<std::pair<std::pair<Aggregate, std::int64_t>, LineFit>> chunk_lines_;
    // Keyed by template length and by tolerance in units of the standard deviation, not by the
    // absolute tolerance.
    std::vector<std::pair<std::pair<std::int64_t, double>, double>> entropies_;
    std::vector<double> work_;
    std::vector<double> work2_;
};

// Longest run of consecutive values strictly above or strictly below the mean. A value equal to
// the mean ends both kinds of run, so a constant series gives 0 when its mean is exact.
std::int64_t longest_strike(const Episode& e, double mean, bool above) {
    std::int64_t best = 0;
    std::int64_t run = 0;
    for (std::int64_t i = 0; i < e.size(); ++i) {
        const bool in = above ? e[i] > mean : e[i] < mean;
        run = in ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Sample entropy with templates of length 2 and 3 and a tolerance of 0.2
// standard deviations: -log(A / B), where B and A count the ordered pairs of
// distinct templates within the tolerance (Chebyshev distance). NaN when B is 0.
double sample_entropy(Episode& e) {
    const std::int64_t n = e.size();
    const double tolerance = 0.2 * e.std_dev();
    const double* x = e.data();
    auto within = [&](std::int64_t i, std::int64_t j, std::int64_t length) {
        for (std::int64_t t = 0; t < length; ++t) {
            // Stated as a negated "at most" so that a NaN difference counts as no match.
            if (!(std::fabs(x[i + t] - x[j + t]) <= tolerance)) return false;
        }
        return true;
    };
    // Each template's matches, itself included when its distance to itself
    // is within the tolerance, less one.
    auto matches = [&](std::int64_t length) {
        // Zero or negative when the series is shorter than the template; the loops then do not run
        // and the count is 0.
        const std::int64_t templates = n - length + 1;
        std::int64_t total = 0;
        for (std::int64_t i = 0; i < templates; ++i) {
            total += within(i, i, length) ? 0 : -1;
            // An unordered pair stands for two ordered ones, hence the 2. With 8 ordered matches
            // at length 2 and 4 at length 3 the entropy is log 2, about 0.693.
            for (std::int64_t j = i + 1; j < templates; ++j) total += within(i, j, length) ? 2 : 0;
        }
        return total;
    };
    const std::int64_t b = matches(2);
    const std::int64_t a = matches(3);
    if (b == 0) return kNaN;
    // No match at length 3 while there are some at length 2 takes the logarithm of 0, so the
    // result is plus infinity, not NaN.
    return -std::log(static_cast<double>(a) / static_cast<double>(b));
}

// Entropy of the histogram of max_bins equal-width bins over the value range.
double binned_entropy(Episode& e, std::int64_t bins) {
    const std::int64_t n = e.size();
    double first = e.min();
    double last = e.max();
    // A constant series has no range to divide, so it is widened by 0.5 on each side. All values
    // then share one bin and the entropy is 0.
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    std::vector<double> edges(static_cast<std::size_t>(bins + 1));
    const double delta = last - first;
    const double step = delta / static_cast<double>(bins);
    for (std::int64_t i = 0; i <= bins; ++i) {
        // A range small enough for the step to underflow to 0 would give identical edges; dividing
        // the index first keeps them apart as far as doubles allow.
        edges[i] = step == 0.0 ? static_cast<double>(i) / static_cast<double>(bins) * delta + first
                               : static_cast<double>(i) * step + first;
    }
    // Set to the exact maximum, since the multiplied-out value may differ from it by rounding.
    edges[bins] = last;
    if (!std::isfinite(first) || !std::isfinite(last)) return kNaN;
    std::vector<std::int64_t> hist(static_cast<std::size_t>(bins), 0);
    const double norm = static_cast<double>(bins) / (last - first);
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = e[i];
        auto idx = std::clamp<std::int64_t>(static_cast<std::int64_t>((v - first) * norm), 0, bins);
        // The maximum maps to index `bins`, one past the end. It belongs to the last bin, which is
        // closed on both sides, unlike the others.
        if (idx == bins) --idx;
        // The scaled index can be off by one near an edge through rounding. Comparing with the
        // edges themselves, here downwards and on the next line upwards, makes them decide.
        if (v < edges[idx] && idx > 0) --idx;
        if (v >= edges[idx + 1] && idx != bins - 1) ++idx;
        ++hist[std::clamp<std::int64_t>(idx, 0, bins - 1)];
    }
    auto& terms = e.work2();
    terms.assign(static_cast<std::size_t>(bins), 0.0);
    for (std::int64_t b = 0; b < bins; ++b) {
        const double p = static_cast<double>(hist[b]) / static_cast<double>(n);
        // An empty bin contributes 0, the limit of p log p, where the plain formula would give
        // NaN. Two bins holding 1 and 3 of 4 values give an entropy of about 0.562.
        terms[b] = p == 0.0 ? 0.0 : p * std::log(p);
    }
    return -psum(terms);
}

// Share of distinct phrases in the left-to-right parsing of the series
// coded into `bins` equal-width levels.
double lempel_ziv(Episode& e, std::int64_t bins) {
    const std::int64_t n = e.size();
    const double start = e.min();
    const double stop = e.max();
    const double delta = stop - start;
    const double step = delta / static_cast<double>(bins);
    // Holds the upper edge of each level only, the last being exactly the maximum.
    std::vector<double> edges(static_cast<std::size_t>(bins));
    for (std::int64_t i = 1; i <= bins; ++i) {
        edges[i - 1] = i == bins ? stop
                       : step == 0.0 ? static_cast<double>(i) / static_cast<double>(bins) * delta + start
                                     : static_cast<double>(i) * step + start;
    }
    std::vector<std::int64_t> symbols(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // The symbol is the index of the first upper edge not below the value, so a value on an
        // edge belongs to the level beneath it.
        symbols[i] = std::lower_bound(edges.begin(), edges.end(), e[i]) - edges.begin();
    }
    // Phrases form a prefix-closed set: a tree whose edges carry symbols.
    std::unordered_map<std::int64_t, std::int64_t> children;
    // Each phrase uses up at least one value, so there are at most n of them and the table need
    // not grow.
    children.reserve(static_cast<std::size_t>(n));
    // lower_bound can return 0 up to `bins`, which is bins + 1 outcomes. With this factor, node *
    // alphabet + symbol is a different key for each pair of node and symbol.
    const std::int64_t alphabet = bins + 1;
    // The root is node 0 and counts as a node, which is why the result subtracts 1.
    std::int64_t nodes = 1;
    std::int64_t at = 0;
    // Each round follows known phrases as far as they match, then adds one symbol as a new phrase.
    // The symbols 0 1 0 1 1 split into 0, 1 and 01; the final 1 is already known, so the result is
    // 3 / 5 = 0.6.
    while (at < n) {
        std::int64_t node = 0;
        std::int64_t length = 0;
        while (at + length < n) {
            const auto found = children.find(node * alphabet + symbols[at + length]);
            if (found == children.end()) break;
            node = found->second;
            ++length;
        }
        // The rest of the series repeats a known phrase and adds none. Leaving here also prevents
        // a read past the end of the symbols.
        if (at + length == n) break;
        children.emplace(node * alphabet + symbols[at + length], nodes++);
        at += length + 1;
    }
    return static_cast<double>(nodes - 1) / static_cast<double>(n);
}

// Reduces the step-to-step changes whose two ends both lie between the quantiles q.r0 and q.r1,
// bounds included. For {1, 5, 2, 3} and a band from 1 to 3 only the step from 2 to 3 counts,
// giving the single change 1.
double change_quantiles(Episode& e, const EpisodeRequest& q) {
    if (q.r0 >= q.r1) return 0.0;
    const auto& s = e.sorted();
    const double low = batch::quantile_sorted(s, q.r0);
    const double high = batch::quantile_sorted(s, q.r1);
    // Collected in the second buffer because reduce gets the first one as scratch space.
    auto& changes = e.work2();
    changes.clear();
    const std::int64_t n = e.size();
    bool previous = n > 0 && e[0] >= low && e[0] <= high;
    for (std::int64_t i = 1; i < n; ++i) {
        const bool inside = e[i] >= low && e[i] <= high;
        if (inside && previous) {
            const double d = e[i] - e[i - 1];
            changes.push_back(q.flag ? std::fabs(d) : d);
        }
        previous = inside;
    }
    // A band that contains no complete step gives 0, whereas reduce would give NaN for most
    // reductions of an empty vector.
    if (changes.empty()) return 0.0;
    return reduce(q.aggregate, changes, e.work());
}

// Treats the magnitudes as weights on the coefficient indices 0, 1, 2, ... and returns a moment of
// that distribution. Magnitudes 1, 0, 1 have centroid 1, second raw moment 2 and variance 1.
double spectral_moment(Episode& e, SpectralMoment moment) {
    const auto& spectrum = e.spectrum();
    const auto bins = static_cast<std::int64_t>(spectrum.size());
    auto& magnitude = e.work2();
    magnitude.resize(static_cast<std::size_t>(bins));
    for (std::int64_t k = 0; k < bins; ++k) magnitude[k] = std::abs(spectrum[k]);
    const double total = psum(magnitude);
    auto raw = [&](int power) {
        double s = 0.0;
        for (std::int64_t k = 0; k < bins; ++k) s += magnitude[k] * std::pow(static_cast<double>(k), power);
        // A series of zeros has total magnitude 0, and 0 / 0 makes its moments NaN.
        return s / total;
    };
    const double c = raw(1);
    if (moment == SpectralMoment::Centroid) return c;
    const double m2 = raw(2);
    const double variance = m2 - c * c;
    if (moment == SpectralMoment::Variance) return variance;
    // Skew and kurtosis divide by powers of the variance, so they are not defined here for a
    // spectrum concentrated around one index.
    if (variance < 0.5) return kNaN;
    // The third central moment written with the variance: m3 - 3 c m2 + 2 c^3 equals m3 - 3 c
    // variance - c^3.
    if (moment == SpectralMoment::Skew) return (raw(3) - 3.0 * c * variance - c * c * c) / std::pow(variance, 1.5);
    // Fourth central moment over the squared variance. Nothing is subtracted, so a normal
    // distribution would score 3, not 0.
    return (raw(4) - 4.0 * c * raw(3) + 6.0 * m2 * c * c - 3.0 * c * c * c * c) / (variance * variance);
}

double fft_coefficient(Episode& e, std::int64_t coeff, ComplexPart part) {
    const auto& spectrum = e.spectrum();
    // Only indices 0 to n / 2 exist; a series of 8 values has coefficients 0 to 4. coeff must not
    // be negative.
    if (coeff >= static_cast<std::int64_t>(spectrum.size())) return kNaN;
    const std::complex<double> z = spectrum[coeff];
    switch (part) {
        case ComplexPart::Real:
            return z.real();
        case ComplexPart::Imag:
            return z.imag();
        case ComplexPart::Abs:
            return std::abs(z);
        case ComplexPart::Angle:
            // The angle is in degrees: 1 + 1i gives 45.
            return std::atan2(z.imag(), z.real()) * (180.0 / std::numbers::pi);
    }
    return kNaN;
}

// Tolerances of the approximate-entropy requests, by template length.
using EntropyPlan = std::vector<std::pair<std::int64_t, std::vector<double>>>;

const std::vector<double>& tolerances_for(const EntropyPlan& plan, std::int64_t m) {
    // A static empty list, so that the returned reference outlives the call also when no
    // tolerances are planned for m.
    static const std::vector<double> none;
    for (const auto& [length, shares] : plan) {
        if (length == m) return shares;
    }
    return none;
}

// Computes one request for one episode, which must hold at least one value; episode_features
// handles empty ones itself. What r0, r1, i0, i1, i2 and flag mean depends on the calculator.
// Results do not depend on the order of requests, since shared intermediates are cached inside
// Episode and work2 is refilled by each user.
double evaluate(Episode& e, const EpisodeRequest& q, const EntropyPlan& entropy_plan) {
    const std::int64_t n = e.size();
    const double nd = static_cast<double>(n);
    switch (q.calculator) {
        case EpisodeCalculator::VarianceLargerThanStandardDeviation: {
            const double v = e.variance();
            return v > std::sqrt(v) ? 1.0 : 0.0;
        }
        case EpisodeCalculator::FirstLocationOfMinimum:
            // min_element returns the first of equal minima. For {3, 1, 1, 2} this gives 1 / 4 =
            // 0.25.
            return static_cast<double>(std::min_element(e.data(), e.data() + n) - e.data()) / nd;
        case EpisodeCalculator::LastLocationOfMinimum: {
            std::int64_t last = 0;
            for (std::int64_t i = 1; i < n; ++i) {
                // Accepting equality moves the index on to the last minimum. The result is the
                // position just after it: for {3, 1, 1, 2} the index is 2 and the result 1 - 1 / 4
                // = 0.75.
                if (e[i] <= e[last]) last = i;
            }
            return 1.0 - static_cast<double>(n - 1 - last) / nd;
        }
        case EpisodeCalculator::PercentageOfReoccurringDatapoints: {
            // Counts all occurrences of repeated values over the length, while the next case
            // counts each repeated value once over the number of distinct values. {1, 1, 2, 3}
            // gives 2 / 4 here and 1 / 3 there.
            std::int64_t repeated = 0;
            for (const auto& [value, count] : e.runs()) repeated += count > 1 ? count : 0;
            return static_cast<double>(repeated) / nd;
        }
        case EpisodeCalculator::PercentageOfReoccurringValues: {
            const auto& runs = e.runs();
            std::int64_t repeated = 0;
            for (const auto& [value, count] : runs) repeated += count > 1 ? 1 : 0;
            return static_cast<double>(repeated) / static_cast<double>(runs.size());
        }
        case EpisodeCalculator::SumOfReoccurringDataPoints:
        case EpisodeCalculator::SumOfReoccurringValues: {
            // The two sums differ only in the weight of a repeated value: its count for data
            // points, 1 for values. {1, 1, 2, 3} gives 2 and 1.
            const bool points = q.calculator == EpisodeCalculator::SumOfReoccurringDataPoints;
            auto& terms = e.work2();
            terms.clear();
            for (const auto& [value, count] : e.runs()) {
                const double weight = count < 2 ? 0.0 : points ? static_cast<double>(count) : 1.0;
                terms.push_back(weight * value);
            }
            return psum(terms);
        }
        case EpisodeCalculator::HasDuplicate:
            return static_cast<std::int64_t>(e.runs().size()) != n ? 1.0 : 0.0;
        case EpisodeCalculator::HasDuplicateMin:
            // Runs are in ascending order, so the front entry is the minimum and the back entry,
            // used in the next case, the maximum.
            return e.runs().front().second >= 2 ? 1.0 : 0.0;
        case EpisodeCalculator::HasDuplicateMax:
            return e.runs().back().second >= 2 ? 1.0 : 0.0;
        case EpisodeCalculator::LongestStrikeAboveMean:
            return static_cast<double>(longest_strike(e, e.mean(), true));
        case EpisodeCalculator::LongestStrikeBelowMean:
            return static_cast<double>(longest_strike(e, e.mean(), false));
        case EpisodeCalculator::RatioValueNumberToLength:
            return static_cast<double>(e.runs().size()) / nd;
        case EpisodeCalculator::AbsoluteSumOfChanges: {
            auto& terms = e.work2();
            terms.resize(static_cast<std::size_t>(std::max<std::int64_t>(n - 1, 0)));
            for (std::int64_t i = 1; i < n; ++i) terms[i - 1] = std::fabs(e[i] - e[i - 1]);
            return psum(terms);
        }
        case EpisodeCalculator::MeanSecondDerivativeCentral:
            // The mean of (x[i+1] - 2 x[i] + x[i-1]) / 2 over the inner points; the sum
            // telescopes, so just the first and last two values remain. {0, 1, 4, 9} gives (9 - 4
            // - 1 + 0) / 4 = 1.
            return n > 2 ? (e[n - 1] - e[n - 2] - e[1] + e[0]) / (2.0 * static_cast<double>(n - 2)) : kNaN;
        case EpisodeCalculator::StandardDeviation:
            return e.std_dev();
        case EpisodeCalculator::Variance:
            return e.variance();
        case EpisodeCalculator::SampleEntropy:
            return sample_entropy(e);
        case EpisodeCalculator::Quantile:
            return batch::quantile_sorted(e.sorted(), q.r0);
        // Relative position by which the share q.r0 of the total absolute value has been reached.
        // For {1, 1, 2} and 0.5 the shares are 0.25, 0.5 and 1, so the answer is 2 / 3.
        case EpisodeCalculator::IndexMassQuantile: {
            auto& mass = e.work2();
            mass.resize(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) mass[i] = std::fabs(e[i]);
            const double total = psum(mass);
            if (total == 0.0) return kNaN;
            double running = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                running += mass[i];
                if (running / total >= q.r0) return static_cast<double>(i + 1) / nd;
            }
            // Reached when no running share attains q.r0; the result is then that of the first
            // position.
            return 1.0 / nd;
        }
        case EpisodeCalculator::ChangeQuantiles:
            return change_quantiles(e, q);
        // Length of the vector of successive differences, after standardising the series when
        // q.flag is set. {1, 3, 2} without the flag gives the square root of 4 + 1, about 2.236.
        case EpisodeCalculator::CidCe: {
            double scale = 1.0;
            double shift = 0.0;
            if (q.flag) {
                const double s = e.std_dev();
                // A constant series cannot be standardised; as it has no changes, 0 is returned.
                if (s == 0.0) return 0.0;
                scale = s;
                shift = e.mean();
            }
            double sum = 0.0;
            for (std::int64_t i = 1; i < n; ++i) {
                const double d = q.flag ? (e[i] - shift) / scale - (e[i - 1] - shift) / scale : e[i] - e[i - 1];
                sum += d * d;
            }
            return std::sqrt(sum);
        }
        case EpisodeCalculator::TimeReversalAsymmetry:
        case EpisodeCalculator::C3: {
            const std::int64_t lag = q.i0;
            // Each term spans the positions i, i + lag and i + 2 * lag, so more than 2 * lag
            // values are needed. With n = 5 and lag 2 there is exactly one term.
            if (2 * lag >= n) return 0.0;
            auto& terms = e.work2();
            terms.resize(static_cast<std::size_t>(n - 2 * lag));
            for (std::int64_t i = 0; i < n - 2 * lag; ++i) {
                const double a = e[i + 2 * lag];
                const double b = e[i + lag];
                const double c = e[i];
                terms[i] = q.calculator == EpisodeCalculator::C3 ? a * b * c : a * a * b - b * c * c;
            }
            return psum(terms) / static_cast<double>(n - 2 * lag);
        }
        case EpisodeCalculator::SymmetryLooking: {
            const double median = batch::quantile_sorted(e.sorted(), 0.5);
            // Strict comparison, so a constant series, where both sides can be 0, counts as not
            // symmetric.
            return std::fabs(e.mean() - median) < q.r0 * (e.max() - e.min()) ? 1.0 : 0.0;
        }
        case EpisodeCalculator::LargeStandardDeviation:
            return e.std_dev() > q.r0 * (e.max() - e.min()) ? 1.0 : 0.0;
        case EpisodeCalculator::RatioBeyondRSigma: {
            const double m = e.mean();
            const double bound = q.r0 * e.std_dev();
            std::int64_t beyond = 0;
            for (std::int64_t i = 0; i < n; ++i) beyond += std::fabs(e[i] - m) > bound ? 1 : 0;
            return static_cast<double>(beyond) / nd;
        }
        case EpisodeCalculator::Autocorrelation: {
            const std::int64_t lag = q.i0;
            if (n < lag) return kNaN;
            const double m = e.mean();
            auto& terms = e.work2();
            terms.resize(static_cast<std::size_t>(n - lag));
            for (std::int64_t i = 0; i < n - lag; ++i) terms[i] = (e[i] - m) * (e[i + lag] - m);
            // May be asked for after the terms are filled, because the moments use the first
            // buffer and the terms sit in the second.
            const double v = e.variance();
            // Dividing by a variance this close to 0 would mostly amplify rounding noise.
            if (std::fabs(v) <= 1e-8) return kNaN;
            return psum(terms) / (static_cast<double>(n - lag) * v);
        }
        case EpisodeCalculator::AggAutocorrelation: {
            auto& values = e.work2();
            // With almost no variance, or a single value, the autocorrelations cannot be formed;
            // zeros stand in for them, at most n, and go through the same reduction.
            if (std::fabs(e.variance()) < 1e-10 || n == 1) {
                values.assign(static_cast<std::size_t>(std::min(q.i0, n)), 0.0);
            } else {
                const auto& acf = e.autocorrelations(q.i0);
                // The cache may hold more lags from an earlier, larger request, or fewer because
                // the series is short. Cutting to the smaller number keeps the result independent
                // of request order.
                const auto used = std::min<std::int64_t>(q.i0, static_cast<std::int64_t>(acf.size()));
                values.assign(acf.begin(), acf.begin() + used);
            }
            return reduce(q.aggregate, values, e.work());
        }
        case EpisodeCalculator::NumberPeaks: {
            const std::int64_t support = q.i0;
            if (support == 0) return 0.0;
            std::int64_t peaks = 0;
            // A peak needs q.i0 neighbours on both sides, so positions nearer to the ends are not
            // considered. The value must be strictly greater than each of them; a plateau is no
            // peak.
            for (std::int64_t i = support; i < n - support; ++i) {
                bool peak = true;
                for (std::int64_t j = 1; j <= support && peak; ++j) peak = e[i] > e[i - j] && e[i] > e[i + j];
                peaks += peak ? 1 : 0;
            }
            return static_cast<double>(peaks);
        }
        case EpisodeCalculator::BinnedEntropy:
            return binned_entropy(e, q.i0);
        case EpisodeCalculator::LempelZivComplexity:
            return lempel_ziv(e, q.i0);
        case EpisodeCalculator::ApproximateEntropy:
            return e.approximate_entropy_of(q.i0, q.r0, tolerances_for(entropy_plan, q.i0));
        case EpisodeCalculator::FftCoefficient:
            return fft_coefficient(e, q.i0, q.part);
        case EpisodeCalculator::FftAggregated:
            return spectral_moment(e, q.moment);
        case EpisodeCalculator::ValueCount: {
            std::int64_t c = 0;
            for (std::int64_t i = 0; i < n; ++i) c += e[i] == q.r0 ? 1 : 0;
            return static_cast<double>(c);
        }
        case EpisodeCalculator::RangeCount: {
            std::int64_t c = 0;
            // Half-open interval: q.r0 itself counts, q.r1 does not.
            for (std::int64_t i = 0; i < n; ++i) c += (e[i] >= q.r0 && e[i] < q.r1) ? 1 : 0;
            return static_cast<double>(c);
        }
        case EpisodeCalculator::NumberCrossingM: {
            std::int64_t c = 0;
            // A crossing is a change between "above" and "not above", where equality is "not
            // above". {1, 2, 3, 2} with level 2 crosses twice, on the way into 3 and out of it.
            for (std::int64_t i = 1; i < n; ++i) c += ((e[i] > q.r0) != (e[i - 1] > q.r0)) ? 1 : 0;
            return static_cast<double>(c);
        }
        case EpisodeCalculator::LinearTrend:
            return line_attribute(e.line(), q.attribute);
        case EpisodeCalculator::AggLinearTrend:
            // A chunk length of n or more would leave a single chunk, and one point determines no
            // line.
            if (q.i0 >= n) return kNaN;
            return line_attribute(e.chunk_line(q.aggregate, q.i0), q.attribute);
        case EpisodeCalculator::ArCoefficient: {
            // q.i1 is the order of the model and q.i0 the parameter wanted, 0 being the constant.
            const std::int64_t k = q.i1;
            const auto& params = e.ar_fit(k);
            if (q.i0 > k) return kNaN;
            // For a series too short to fit, the parameter of the highest lag is reported as 0 and
            // the others as NaN.
            if (params.empty()) return q.i0 == k ? 0.0 : kNaN;
            return params[q.i0];
        }
        case EpisodeCalculator::FriedrichCoefficients: {
            const auto& coeffs = e.drift_polynomial(q.i1, q.i2);
            // Index 0 is the highest power, as polynomial_fit orders its result; an index past the
            // degree gives NaN.
            return q.i0 < static_cast<std::int64_t>(coeffs.size()) ? coeffs[q.i0] : kNaN;
        }
        case EpisodeCalculator::MaxLangevinFixedPoint:
            // The roots of the drift polynomial are the levels at which the expected change is 0.
            // A failed fit is all NaN and comes back as NaN.
            return largest_root_real_part(e.drift_polynomial(q.i1, q.i2));
        case EpisodeCalculator::EnergyRatioByChunks: {
            auto& squares = e.work2();
            squares.resize(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) squares[i] = e[i] * e[i];
            const double total = psum(squares);
            if (total == 0.0) return kNaN;
            const std::int64_t segments = q.i0;
            // The first `extra` segments get one value more. For n = 10 and 4 segments the sizes
            // are 3, 3, 2, 2, and segment 2 starts at 2 * 2 + min(2, 2) = 6. The segment count
            // must be positive and q.i1 below it.
            const std::int64_t base = n / segments;
            const std::int64_t extra = n % segments;
            const std::int64_t focus = q.i1;
            const std::int64_t start = focus * base + std::min(focus, extra);
            const std::int64_t size = base + (focus < extra ? 1 : 0);
            return pairwise_sum(squares.data() + start, size) / total;
        }
    }
    return kNaN;
}

}  // namespace

// `offsets` holds episodes + 1 entries, and episode i covers the values from offsets[i] up to, but
// excluding, offsets[i + 1]. `out` must have room for episodes * requests.size() doubles; columns
// follow the order of the requests.
void episode_features(const double* values, const std::int64_t* offsets, std::int64_t episodes,
                      std::span<const EpisodeRequest> requests, double* out, int threads) {
    const auto width = static_cast<std::int64_t>(requests.size());
    // Gathers the tolerances wanted for each template length up front, so that one quadratic pass
    // per episode and length serves all of them. It is complete before the parallel part starts
    // and is only read there, so tasks share it without locking.
    EntropyPlan entropy_plan;
    for (const auto& q : requests) {
        if (q.calculator != EpisodeCalculator::ApproximateEntropy) continue;
        auto it = std::find_if(entropy_plan.begin(), entropy_plan.end(), [&](const auto& p) { return p.first == q.i0; });
        if (it == entropy_plan.end()) {
            entropy_plan.emplace_back(q.i0, std::vector<double>{});
            // emplace_back may relocate the elements, so the iterator is taken anew instead of
            // reusing the old one.
            it = entropy_plan.end() - 1;
        }
        // Repeated tolerances are kept once, or the entropy pass would count the same thing twice.
        if (std::find(it->second.begin(), it->second.end(), q.r0) == it->second.end()) it->second.push_back(q.r0);
    }
    auto body = [&](const tbb::blocked_range<std::int64_t>& range) {
        Episode e;  // one per task: the workspace's buffers are reused over the task's episodes
        for (std::int64_t ep = range.begin(); ep < range.end(); ++ep) {
            // Each episode has its own row, so tasks write to separate parts of `out` and need no
            // synchronisation.
            double* row = out + ep * width;
            const std::int64_t n = offsets[ep + 1] - offsets[ep];
            // Must be handled before reset and evaluate, which divide by the length and read the
            // first value.
            if (n == 0) {
                std::fill(row, row + width, kNaN);
                continue;
            }
            e.reset(values + offsets[ep], n);
            for (std::int64_t r = 0; r < width; ++r) row[r] = evaluate(e, requests[r], entropy_plan);
        }
    };
    for_ranges(episodes, 1, threads, body);
}

}  // namespace divevi::features
