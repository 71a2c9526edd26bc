#include "divevi/features/batch.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <unsupported/Eigen/FFT>
#include <utility>

#include "divevi/features/band_statistics.hpp"
#include "divevi/features/delay_embedding.hpp"

namespace divevi::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Named {
    const char* name;
    int id;
};

constexpr Named kFunctions[] = {
    {"rate_of_change", static_cast<int>(BatchFunction::RateOfChange)},
    {"sum_of_change", static_cast<int>(BatchFunction::SumOfChange)},
    {"absoluate_sum_of_change", static_cast<int>(BatchFunction::AbsoluteSumOfChanges)},
    {"trend_slop", static_cast<int>(BatchFunction::TrendSlope)},
    {"abs_energy", static_cast<int>(BatchFunction::AbsEnergy)},
    {"mean_abs_change", static_cast<int>(BatchFunction::MeanAbsChange)},
    {"mean_change", static_cast<int>(BatchFunction::MeanChange)},
    {"mean_second_derivate_central", static_cast<int>(BatchFunction::MeanSecondDerivativeCentral)},
    {"count_above_mean", static_cast<int>(BatchFunction::CountAboveMean)},
    {"count_below_mean", static_cast<int>(BatchFunction::CountBelowMean)},
    {"last_location_of_maximum", static_cast<int>(BatchFunction::LastLocationOfMaximum)},
    {"first_location_of_maximum", static_cast<int>(BatchFunction::FirstLocationOfMaximum)},
    {"corr_coefficient", static_cast<int>(BatchFunction::CorrCoefficient)},
    {"quantile_25", static_cast<int>(BatchFunction::Quantile25)},
    {"quantile_75", static_cast<int>(BatchFunction::Quantile75)},
    {"quantile_range", static_cast<int>(BatchFunction::QuantileRange)},
    {"fft_coefficient_real", static_cast<int>(BatchFunction::FftCoefficientReal)},
    {"stiplox", static_cast<int>(BatchFunction::HaarBandStatistics)},
    {"identity", static_cast<int>(BatchFunction::Identity)},
};

constexpr Named kAggregations[] = {
    {"mean", static_cast<int>(BatchAggregation::Mean)},     {"max", static_cast<int>(BatchAggregation::Max)},
    {"min", static_cast<int>(BatchAggregation::Min)},       {"median", static_cast<int>(BatchAggregation::Median)},
    {"sum", static_cast<int>(BatchAggregation::Sum)},       {"std", static_cast<int>(BatchAggregation::Std)},
    {"var", static_cast<int>(BatchAggregation::Var)},       {"skew", static_cast<int>(BatchAggregation::Skew)},
    {"kurt", static_cast<int>(BatchAggregation::Kurt)},     {"count", static_cast<int>(BatchAggregation::Count)},
};

double psum(const std::vector<double>& v) { return pairwise_sum(v.data(), static_cast<std::int64_t>(v.size())); }

// Values below 1e-14 in magnitude count as 0 in the skewness and kurtosis.
double zero_out(double v) { return std::abs(v) < 1e-14 ? 0.0 : v; }

// Linear-interpolation quantile of the sorted values, as the array library computes it.
double quantile_sorted(const std::vector<double>& s, double q) {
    const auto n = static_cast<std::int64_t>(s.size());
    if (n == 0) return kNaN;
    const double virtual_index = (static_cast<double>(n) * q + (1.0 + q * -1.0)) - 1.0;
    double below = std::floor(virtual_index);
    double a;
    double b;
    if (virtual_index >= static_cast<double>(n - 1)) {
        a = b = s[n - 1];
        below = -1.0;
    } else if (virtual_index < 0) {
        a = b = s[0];
        below = 0.0;
    } else {
        const auto i = static_cast<std::int64_t>(below);
        a = s[i];
        b = s[i + 1];
    }
    const double t = virtual_index - below;
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Scratch space of one worker.
struct Scratch {
    std::vector<double> all;     // the window column, missing values included
    std::vector<double> values;  // the values present, in order
    std::vector<double> sorted;
    std::vector<double> work;
    std::vector<double> fft_in;
    std::vector<std::complex<double>> fft_out;
    Eigen::FFT<double> fft;
    bool sorted_ready = false;
    bool mean_ready = false;
    double mean = 0.0;

    const std::vector<double>& sorted_values() {
        if (!sorted_ready) {
            sorted = values;
            std::sort(sorted.begin(), sorted.end());
            sorted_ready = true;
        }
        return sorted;
    }
    double value_mean() {
        if (!mean_ready) {
            mean = psum(values) / static_cast<double>(values.size());
            mean_ready = true;
        }
        return mean;
    }
};

// Least-squares fit of the values over their positions 0 .. m-1:
// the slope and the correlation coefficient (0 when either spread is 0).
std::pair<double, double> line_fit(Scratch& s) {
    const auto& v = s.values;
    const auto m = static_cast<std::int64_t>(v.size());
    auto& w = s.work;
    w.resize(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) w[i] = static_cast<double>(i);
    const double md = static_cast<double>(m);
    const double x_mean = psum(w) / md;
    const double y_mean = s.value_mean();
    std::vector<double> dx(static_cast<std::size_t>(m));
    std::vector<double> dy(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) {
        dx[i] = w[i] - x_mean;
        dy[i] = v[i] - y_mean;
    }
    for (std::int64_t i = 0; i < m; ++i) w[i] = dx[i] * dx[i];
    const double ssxm = psum(w) / md;
    for (std::int64_t i = 0; i < m; ++i) w[i] = dx[i] * dy[i];
    const double ssxym = psum(w) / md;
    for (std::int64_t i = 0; i < m; ++i) w[i] = dy[i] * dy[i];
    const double ssym = psum(w) / md;
    double r;
    if (ssxm == 0.0 || ssym == 0.0) {
        r = 0.0;
    } else {
        r = ssxym / std::sqrt(ssxm * ssym);
        r = std::clamp(r, -1.0, 1.0);
    }
    return {ssxym / ssxm, r};
}

double mean_of_diffs(const std::vector<double>& v, std::vector<double>& w, bool absolute) {
    const std::size_t m = v.size();
    w.resize(m - 1);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double d = v[i + 1] - v[i];
        w[i] = absolute ? std::abs(d) : d;
    }
    return psum(w);
}

// Writes the values of one feature function; returns how many it wrote.
std::int64_t compute_function(BatchFunction f, Scratch& s, std::int64_t length, double* out) {
    const auto& v = s.values;
    const auto m = static_cast<std::int64_t>(v.size());
    const double md = static_cast<double>(m);
    switch (f) {
        case BatchFunction::RateOfChange:
            out[0] = m < 2 ? kNaN : (v[m - 1] - v[0]) / md;
            return 1;
        case BatchFunction::SumOfChange:
            out[0] = m < 2 ? kNaN : mean_of_diffs(v, s.work, false);
            return 1;
        case BatchFunction::AbsoluteSumOfChanges:
            out[0] = m < 2 ? kNaN : mean_of_diffs(v, s.work, true);
            return 1;
        case BatchFunction::MeanAbsChange:
            out[0] = m < 2 ? kNaN : mean_of_diffs(v, s.work, true) / (md - 1.0);
            return 1;
        case BatchFunction::MeanChange:
            out[0] = m < 2 ? kNaN : mean_of_diffs(v, s.work, false) / (md - 1.0);
            return 1;
        case BatchFunction::TrendSlope:
            out[0] = m < 2 ? kNaN : line_fit(s).first;
            return 1;
        case BatchFunction::CorrCoefficient:
            out[0] = m < 2 ? kNaN : line_fit(s).second;
            return 1;
        case BatchFunction::AbsEnergy: {
            if (m == 0) {
                out[0] = kNaN;
                return 1;
            }
            double total = 0.0;
            for (double x : v) total += x * x;
            out[0] = total;
            return 1;
        }
        case BatchFunction::MeanSecondDerivativeCentral: {
            if (m < 3) {
                out[0] = kNaN;
                return 1;
            }
            auto& w = s.work;
            w.resize(static_cast<std::size_t>(m - 2));
            for (std::int64_t i = 1; i + 1 < m; ++i) w[i - 1] = ((v[i - 1] - 2.0 * v[i]) + v[i + 1]) / 2.0;
            out[0] = psum(w) / static_cast<double>(m - 2);
            return 1;
        }
        case BatchFunction::CountAboveMean:
        case BatchFunction::CountBelowMean: {
            if (m == 0) {
                out[0] = kNaN;
                return 1;
            }
            const double mean = s.value_mean();
            std::int64_t count = 0;
            for (double x : v) count += f == BatchFunction::CountAboveMean ? (x > mean) : (x < mean);
            out[0] = static_cast<double>(count);
            return 1;
        }
        case BatchFunction::LastLocationOfMaximum: {
            if (m == 0) {
                out[0] = kNaN;
                return 1;
            }
            std::int64_t last = 0;
            for (std::int64_t i = 1; i < m; ++i) {
                if (v[i] >= v[last]) last = i;
            }
            out[0] = 1.0 - static_cast<double>(m - 1 - last) / md;
            return 1;
        }
        case BatchFunction::FirstLocationOfMaximum: {
            if (m == 0) {
                out[0] = kNaN;
                return 1;
            }
            std::int64_t first = 0;
            for (std::int64_t i = 1; i < m; ++i) {
                if (v[i] > v[first]) first = i;
            }
            out[0] = static_cast<double>(first) / md;
            return 1;
        }
        case BatchFunction::Quantile25:
            out[0] = quantile_sorted(s.sorted_values(), 0.25);
            return 1;
        case BatchFunction::Quantile75:
            out[0] = quantile_sorted(s.sorted_values(), 0.75);
            return 1;
        case BatchFunction::QuantileRange: {
            const auto& sorted = s.sorted_values();
            out[0] = quantile_sorted(sorted, 0.75) - quantile_sorted(sorted, 0.25);
            return 1;
        }
        case BatchFunction::FftCoefficientReal: {
            const std::int64_t width = length / 2 + 1;
            if (m == 0) {  // a window without values has no spectrum
                std::fill(out, out + width, kNaN);
                return width;
            }
            if (m == 1) {  // the transform library needs at least two points
                out[0] = v[0];
                return 1;
            }
            s.fft_in.assign(v.begin(), v.end());
            s.fft.fwd(s.fft_out, s.fft_in);
            for (std::int64_t k = 0; k < width; ++k) out[k] = s.fft_out[static_cast<std::size_t>(k)].real();
            return width;
        }
        case BatchFunction::HaarBandStatistics: {
            std::int64_t written = 0;
            for (const auto& band : haar_bands(v.data(), m)) {
                const BandRecord record = band_statistics(band.data(), static_cast<std::int64_t>(band.size()), 1);
                std::copy(record.begin(), record.end(), out + written);
                written += static_cast<std::int64_t>(record.size());
            }
            return written;
        }
        case BatchFunction::Identity:
            std::copy(s.all.begin(), s.all.end(), out);
            return static_cast<std::int64_t>(s.all.size());
    }
    return 0;
}

double compute_aggregation(BatchAggregation a, Scratch& s) {
    const auto& v = s.values;
    const auto m = static_cast<std::int64_t>(v.size());
    const double md = static_cast<double>(m);
    switch (a) {
        case BatchAggregation::Count:
            return md;
        case BatchAggregation::Sum:
            return m == 0 ? 0.0 : psum(v);
        case BatchAggregation::Mean:
            return m == 0 ? kNaN : s.value_mean();
        case BatchAggregation::Max:
            return m == 0 ? kNaN : *std::max_element(v.begin(), v.end());
        case BatchAggregation::Min:
            return m == 0 ? kNaN : *std::min_element(v.begin(), v.end());
        case BatchAggregation::Median: {
            if (m == 0) return kNaN;
            const auto& sorted = s.sorted_values();
            if (m % 2 == 1) return sorted[m / 2];
            return (sorted[m / 2 - 1] + sorted[m / 2]) / 2.0;
        }
        case BatchAggregation::Var:
        case BatchAggregation::Std: {
            if (m < 2) return kNaN;
            const double mean = s.value_mean();
            auto& w = s.work;
            w.resize(static_cast<std::size_t>(m));
            for (std::int64_t i = 0; i < m; ++i) w[i] = (mean - v[i]) * (mean - v[i]);
            const double var = psum(w) / (md - 1.0);
            return a == BatchAggregation::Var ? var : std::sqrt(var);
        }
        case BatchAggregation::Skew: {
            if (m < 3) return kNaN;
            const double mean = s.value_mean();
            double m2 = 0.0;
            double m3 = 0.0;
            auto& w = s.work;
            w.resize(static_cast<std::size_t>(m));
            std::vector<double> cubes(static_cast<std::size_t>(m));
            for (std::int64_t i = 0; i < m; ++i) {
                const double d = v[i] - mean;
                w[i] = d * d;
                cubes[i] = w[i] * d;
            }
            m2 = zero_out(psum(w));
            m3 = zero_out(psum(cubes));
            if (m2 == 0.0) return 0.0;
            return (md * std::sqrt(md - 1.0) / (md - 2.0)) * (m3 / std::pow(m2, 1.5));
        }
        case BatchAggregation::Kurt: {
            if (m < 4) return kNaN;
            const double mean = s.value_mean();
            auto& w = s.work;
            w.resize(static_cast<std::size_t>(m));
            std::vector<double> fourth(static_cast<std::size_t>(m));
            for (std::int64_t i = 0; i < m; ++i) {
                const double d = v[i] - mean;
                w[i] = d * d;
                fourth[i] = w[i] * w[i];
            }
            const double m2 = psum(w);
            const double m4 = psum(fourth);
            const double adj = 3.0 * (md - 1.0) * (md - 1.0) / ((md - 2.0) * (md - 3.0));
            const double numerator = zero_out(md * (md + 1.0) * (md - 1.0) * m4);
            const double denominator = zero_out((md - 2.0) * (md - 3.0) * (m2 * m2));
            if (denominator == 0.0) return 0.0;
            return numerator / denominator - adj;
        }
    }
    return kNaN;
}

bool length_depends_on_values(BatchFunction f) {
    return f == BatchFunction::FftCoefficientReal || f == BatchFunction::HaarBandStatistics;
}

}  // namespace

std::optional<BatchFunction> batch_function(const std::string& name) {
    for (const auto& entry : kFunctions) {
        if (name == entry.name) return static_cast<BatchFunction>(entry.id);
    }
    return std::nullopt;
}

std::optional<BatchAggregation> batch_aggregation(const std::string& name) {
    for (const auto& entry : kAggregations) {
        if (name == entry.name) return static_cast<BatchAggregation>(entry.id);
    }
    return std::nullopt;
}

std::vector<std::string> batch_function_names() {
    std::vector<std::string> names;
    for (const auto& entry : kFunctions) names.emplace_back(entry.name);
    return names;
}

std::vector<std::string> batch_aggregation_names() {
    std::vector<std::string> names;
    for (const auto& entry : kAggregations) names.emplace_back(entry.name);
    return names;
}

std::int64_t haar_levels(std::int64_t length) {
    if (length < 1) return 0;
    std::int64_t levels = 0;
    while ((std::int64_t{1} << (levels + 1)) <= length) ++levels;
    return levels;
}

std::int64_t batch_function_width(BatchFunction f, std::int64_t length) {
    switch (f) {
        case BatchFunction::FftCoefficientReal:
            return length / 2 + 1;
        case BatchFunction::HaarBandStatistics:
            return 12 * (haar_levels(length) + 1);
        case BatchFunction::Identity:
            return length;
        default:
            return 1;
    }
}

std::int64_t batch_row_width(const BatchPlan& plan, std::int64_t length, std::int64_t columns) {
    std::int64_t per_column = static_cast<std::int64_t>(plan.aggregations.size());
    for (BatchFunction f : plan.functions) per_column += batch_function_width(f, length);
    return per_column * columns;
}

std::vector<std::vector<double>> haar_bands(const double* values, std::int64_t n) {
    constexpr double s = 0.7071067811865476;
    const std::int64_t levels = haar_levels(n);
    std::vector<std::vector<double>> details;
    std::vector<double> approx(values, values + n);
    for (std::int64_t level = 0; level < levels; ++level) {
        const std::size_t len = approx.size();
        const std::size_t half = (len + 1) / 2;
        std::vector<double> a(half);
        std::vector<double> d(half);
        for (std::size_t o = 0; o < half; ++o) {
            const double first = approx[2 * o];
            const double second = 2 * o + 1 < len ? approx[2 * o + 1] : approx[len - 1];
            a[o] = s * second + s * first;
            d[o] = -s * second + s * first;
        }
        details.push_back(std::move(d));
        approx = std::move(a);
    }
    std::vector<std::vector<double>> bands;
    bands.push_back(std::move(approx));
    for (auto it = details.rbegin(); it != details.rend(); ++it) bands.push_back(std::move(*it));
    return bands;
}

void batch_features(const BatchView& batch, const BatchPlan& plan, double* out, std::uint8_t* irregular,
                    int threads) {
    const std::int64_t width = batch_row_width(plan, batch.length, batch.columns);
    const bool varying = std::any_of(plan.functions.begin(), plan.functions.end(), length_depends_on_values);
    auto body = [&](const tbb::blocked_range<std::int64_t>& range) {
        Scratch s;
        for (std::int64_t w = range.begin(); w < range.end(); ++w) {
            double* row = out + w * width;
            std::int64_t at = 0;
            bool odd = false;
            for (std::int64_t c = 0; c < batch.columns && !odd; ++c) {
                s.all.resize(static_cast<std::size_t>(batch.length));
                s.values.clear();
                for (std::int64_t r = 0; r < batch.length; ++r) {
                    const double x = batch(w, r, c);
                    s.all[r] = x;
                    if (!std::isnan(x)) s.values.push_back(x);
                }
                s.sorted_ready = false;
                s.mean_ready = false;
                if (varying && static_cast<std::int64_t>(s.values.size()) < batch.length) {
                    odd = true;
                    break;
                }
                for (BatchFunction f : plan.functions) at += compute_function(f, s, batch.length, row + at);
                for (BatchAggregation a : plan.aggregations) row[at++] = compute_aggregation(a, s);
            }
            irregular[w] = odd ? 1 : 0;
            if (odd) std::fill(row, row + width, kNaN);
        }
    };
    const tbb::blocked_range<std::int64_t> all(0, batch.windows, 64);
    if (threads < 1) {
        tbb::parallel_for(all, body);
    } else {
        tbb::task_arena arena(threads);
        arena.execute([&] { tbb::parallel_for(all, body); });
    }
}

}  // namespace divevi::features
