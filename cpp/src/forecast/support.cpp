/*
 * Holds the numeric and storage helpers behind the forecasting models. Archive turns fields into
 * bytes and back through the same calls, tracking a read position and throwing when the input is
 * short, damaged or of an unsupported version. The rest are free functions that keep no state
 * between calls: a derivative-free simplex minimiser, the normal quantile, the Box-Cox transform
 * with its inverse and a search for its exponent, and linear least squares.
 */
#include "divevi/forecast/support.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>
#include <numeric>

namespace divevi::forecast {

namespace {
constexpr char kMagic[4] = {'D', 'V', 'F', 'C'};
}

// Keeps a pointer to the caller's string rather than a copy, so that string must outlive the
// archive. The 8 bytes required are the 4 of the magic and the 4 of the version.
Archive::Archive(const std::string& bytes) : in_(&bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        throw std::invalid_argument("not a serialised forecasting model");
    pos_ = 4;
    std::uint32_t version = 0;
    (*this)(version);
    if (version == 0 || version > kVersion)
        throw std::invalid_argument("serialised forecasting model of unsupported version " +
                                    std::to_string(version));
    version_ = version;
}

void Archive::header(const std::string& kind) {
    if (!reading()) {
        // The magic and version go in only once, at the very start; a later header() call on the
        // same archive adds just its kind. When reading, the constructor has already consumed
        // both.
        if (out_.empty()) {
            out_.append(kMagic, 4);
            std::uint32_t version = kVersion;
            (*this)(version);
        }
        std::string k = kind;
        (*this)(k);
        return;
    }
    std::string k;
    (*this)(k);
    if (k != kind) throw std::invalid_argument("serialised model is a '" + k + "', expected a '" + kind + "'");
}

std::string Archive::peek_kind(const std::string& bytes) {
    Archive a(bytes);
    std::string k;
    a(k);
    return k;
}

void Archive::operator()(std::string& s) {
    std::uint64_t n = s.size();
    (*this)(n);
    if (reading()) {
        // The length is checked against the bytes left before the string is sized, so a damaged
        // length cannot trigger a huge allocation.
        check_count(n);
        s.assign(n, '\0');
        take(s.data(), n);
    } else {
        out_.append(s);
    }
}

void Archive::take(void* dst, std::size_t n) {
    // Comparing with the remainder avoids the overflow that pos_ + n could hit; pos_ never passes
    // the end, so the subtraction cannot wrap.
    if (n > in_->size() - pos_) throw std::invalid_argument("serialised forecasting model is truncated");
    std::memcpy(dst, in_->data() + pos_, n);
    pos_ += n;
}

void Archive::check_count(std::uint64_t n, std::size_t item) const {
    // Divides instead of multiplying n by item, which could overflow. With 100 bytes left and
    // items of 8 bytes, at most 12 pass.
    if (n > (in_->size() - pos_) / item) throw std::invalid_argument("serialised forecasting model is truncated");
}

void Archive::finish() const {
    if (reading() && pos_ != in_->size()) throw std::invalid_argument("serialised forecasting model has trailing bytes");
}

void Archive::require(bool holds, const std::string& what, const std::string& why) {
    if (!holds) throw std::invalid_argument("serialised " + what + " is damaged (" + why + ")");
}

// Nelder-Mead search over a simplex of n + 1 points: x0, and x0 moved by step[i] along each axis,
// so step needs an entry per coordinate and a zero entry would flatten the simplex. The budget is
// tested only between passes, so the count can end somewhat above max_evaluations.
Minimum nelder_mead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x0,
                    const std::vector<double>& step, int max_evaluations, double tolerance) {
    const std::size_t n = x0.size();
    if (n == 0) return {x0, f(x0)};
    std::vector<std::vector<double>> pts(n + 1, x0);
    std::vector<double> val(n + 1);
    for (std::size_t i = 0; i < n; ++i) pts[i + 1][i] += step[i];
    int evals = 0;
    auto eval = [&](const std::vector<double>& x) {
        ++evals;
        double v = f(x);
        // Non-finite values become the largest double, because a NaN would break the ordering that
        // the sort relies on.
        return std::isfinite(v) ? v : std::numeric_limits<double>::max();
    };
    for (std::size_t i = 0; i <= n; ++i) val[i] = eval(pts[i]);
    std::vector<std::size_t> order(n + 1);
    std::vector<double> centroid(n), xr(n), xe(n), xc(n);
    while (evals < max_evaluations) {
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return val[a] < val[b]; });
        // order[n - 1] is the second worst vertex; in one dimension it is also the best.
        const std::size_t best = order.front(), worst = order.back(), second = order[n - 1];
        // Converged when the values at the vertices agree to the relative tolerance.
        if (std::abs(val[worst] - val[best]) <= tolerance * (std::abs(val[best]) + tolerance)) break;
        std::fill(centroid.begin(), centroid.end(), 0.0);
        // The loop stops before order[n], which leaves the worst vertex out of the centroid.
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) centroid[i] += pts[order[k]][i] / double(n);
        // Reflects the worst vertex through the centroid. With centroid 1 and worst point 3, the
        // reflection is -1, the expansion -3, the outside contraction 0 and the inside one 2.
        for (std::size_t i = 0; i < n; ++i) xr[i] = centroid[i] + (centroid[i] - pts[worst][i]);
        const double fr = eval(xr);
        if (fr < val[best]) {
            for (std::size_t i = 0; i < n; ++i) xe[i] = centroid[i] + 2.0 * (centroid[i] - pts[worst][i]);
            const double fe = eval(xe);
            if (fe < fr) {
                pts[worst] = xe;
                val[worst] = fe;
            } else {
                pts[worst] = xr;
                val[worst] = fr;
            }
        } else if (fr < val[second]) {
            pts[worst] = xr;
            val[worst] = fr;
        } else {
            const bool outside = fr < val[worst];
            for (std::size_t i = 0; i < n; ++i)
                xc[i] = outside ? centroid[i] + 0.5 * (xr[i] - centroid[i])
                                : centroid[i] + 0.5 * (pts[worst][i] - centroid[i]);
            const double fc = eval(xc);
            if (fc < std::min(fr, val[worst])) {
                pts[worst] = xc;
                val[worst] = fc;
            } else {
                // No trial point helped, so every vertex but the best moves halfway towards it and
                // is evaluated again.
                for (std::size_t k = 1; k <= n; ++k) {
                    auto& p = pts[order[k]];
                    for (std::size_t i = 0; i < n; ++i) p[i] = pts[best][i] + 0.5 * (p[i] - pts[best][i]);
                    val[order[k]] = eval(p);
                }
            }
        }
    }
    // The order dates from the start of a pass, so the best vertex is looked up afresh.
    const auto it = std::min_element(val.begin(), val.end());
    return {pts[std::size_t(it - val.begin())], *it};
}

double normal_quantile(double p) {
    if (!(p > 0.0 && p < 1.0)) throw std::invalid_argument("confidence must lie strictly between 0 and 1");
    return boost::math::quantile(boost::math::normal_distribution<double>(), p);
}

// Needs y > 0. expm1 keeps precision when lambda is close to 0, where the power is nearly 1. For y
// = 4 and lambda = 0.5 the result is (2 - 1) / 0.5 = 2.
double box_cox(double y, double lambda) {
    if (lambda == 0.0) return std::log(y);
    return std::expm1(lambda * std::log(y)) / lambda;
}

double inverse_box_cox(double z, double lambda) {
    if (lambda == 0.0) return std::exp(z);
    // Here 1 + lambda * z is not positive and has no real logarithm, so the result is the limit at
    // the edge of the transform's range.
    if (lambda * z <= -1.0) return lambda > 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return std::exp(std::log1p(lambda * z) / lambda);
}

namespace {

// The minimiser of a unimodal f over [a, b] by golden-section search, to within `tolerance`.
template <class F>
double golden_section(F f, double a, double b, double tolerance) {
    // The ratio satisfies g * g = 1 - g, so one inner point of the old interval is also an inner
    // point of the new one, and each pass needs a single new evaluation.
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(c), fd = f(d);
    while (b - a > tolerance) {
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = f(d);
        }
    }
    return (a + b) / 2.0;
}

}  // namespace

double box_cox_lambda(const std::vector<double>& y) {
    const double n = double(y.size());
    double sum_log = 0;
    for (double v : y) {
        // The negated test turns away NaN as well as zero and negative values.
        if (!(v > 0.0)) throw std::invalid_argument("Box-Cox needs positive values");
        sum_log += std::log(v);
    }
    std::vector<double> z(y.size());
    // Negative profile log-likelihood without its constant terms. The sum_log term accounts for
    // the change of scale under the transform, without which different lambdas could not be
    // compared. z is a buffer reused by every call.
    auto neg_llf = [&](double lambda) {
        double mean = 0;
        for (std::size_t i = 0; i < y.size(); ++i) mean += (z[i] = box_cox(y[i], lambda));
        mean /= n;
        double var = 0;
        for (double v : z) var += (v - mean) * (v - mean);
        var /= n;
        return -((lambda - 1.0) * sum_log - n / 2.0 * std::log(var));
    };
    // The profile likelihood is unimodal in practice.
    return golden_section(neg_llf, -2.0, 2.0, 1e-9);
}

// No intercept is added, so a caller wanting one includes a column of ones. The first row sets the
// number of coefficients, and X needs a row for each value of y.
std::vector<double> least_squares(const std::vector<std::vector<double>>& X, const std::vector<double>& y) {
    const Eigen::Index n = Eigen::Index(y.size());
    const Eigen::Index k = X.empty() ? 0 : Eigen::Index(X.front().size());
    if (k == 0) return {};
    Eigen::MatrixXd A(n, k);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j < k; ++j) A(i, j) = X[std::size_t(i)][std::size_t(j)];
        b(i) = y[std::size_t(i)];
    }
    // This decomposition also copes with linearly dependent columns, where it gives the solution
    // of smallest norm.
    Eigen::VectorXd beta = A.completeOrthogonalDecomposition().solve(b);
    return {beta.data(), beta.data() + k};
}

}  // namespace divevi::forecast
