/*
 * Replaces the entries of a column that are marked missing, using a constant, the neighbouring
 * known values, or a curve through them. After the input checks, one forward pass merges the known
 * entries into a point list and notes for each entry the last point met so far. A backward pass
 * then notes the first point at or after it. The final loop reads these two indices to fill each
 * gap, so no search is needed per entry. For cubic filling with four or more points, the spline is
 * solved once before that loop and then evaluated at each gap.
 */
#include "divevi/engine/batch_fill.hpp"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::engine {

namespace {

// Known points: their ticks as given, and as doubles measured from the first known tick (so that
// spans stay exact where the ticks themselves are beyond what a double holds, as epoch nanoseconds are).
struct Known {
    std::vector<std::int64_t> t;
    std::vector<double> x, y;
};

// The difference of two 64-bit ticks can need 65 bits, so differences are taken in 128 bits.
__extension__ typedef __int128 Wide;

// b - a as a double, without the 64-bit difference wrapping.
double span(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<Wide>(b) - a); }

// Second derivatives of the not-a-knot cubic spline through (x, y), at least four points.
std::vector<double> not_a_knot(const Known& k) {
    // The unknowns are the second derivatives at the points. Each h divides below and must not be
    // zero, which is why batch_fill merges values at equal ticks first.
    const std::size_t n = k.x.size();
    std::vector<double> h(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = k.x[i + 1] - k.x[i];
    using Triplet = Eigen::Triplet<double>;
    std::vector<Triplet> entries;
    // The two end rows have a right-hand side of zero, so only the inner rows write to it.
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    const auto at = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
    // third derivative continuous at x[1] and at x[n-2]
    entries.emplace_back(0, 0, h[1]);
    // Equal third derivatives mean (M1 - M0) / h0 = (M2 - M1) / h1; multiplied by h0 * h1 this
    // gives the three coefficients h1, -(h0 + h1) and h0.
    entries.emplace_back(0, 1, -(h[0] + h[1]));
    entries.emplace_back(0, 2, h[0]);
    // Each inner row makes the slopes of the two pieces meeting at x[i] agree.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        entries.emplace_back(at(i), at(i - 1), h[i - 1]);
        entries.emplace_back(at(i), at(i), 2.0 * (h[i - 1] + h[i]));
        entries.emplace_back(at(i), at(i + 1), h[i]);
        rhs[at(i)] = 6.0 * ((k.y[i + 1] - k.y[i]) / h[i] - (k.y[i] - k.y[i - 1]) / h[i - 1]);
    }
    entries.emplace_back(at(n - 1), at(n - 3), h[n - 2]);
    entries.emplace_back(at(n - 1), at(n - 2), -(h[n - 3] + h[n - 2]));
    entries.emplace_back(at(n - 1), at(n - 1), h[n - 3]);
    Eigen::SparseMatrix<double> A(at(n), at(n));
    A.setFromTriplets(entries.begin(), entries.end());
    // The end rows reach three columns wide and break the symmetry, so a general sparse LU is used
    // instead of a plain tridiagonal sweep.
    Eigen::SparseLU<Eigen::SparseMatrix<double>> solver;
    solver.compute(A);
    if (solver.info() != Eigen::Success) throw std::runtime_error("the spline system cannot be solved");
    Eigen::VectorXd M = solver.solve(rhs);
    return std::vector<double>(M.data(), M.data() + n);
}

// Evaluates the piece between points i and i + 1 from its end values and second derivatives. At x
// = x[i], b is 0 and a is h, so the M terms cancel and exactly y[i] is left, up to rounding.
double spline_at(const Known& k, const std::vector<double>& M, std::size_t i, double x) {
    const double h = k.x[i + 1] - k.x[i];
    const double a = k.x[i + 1] - x, b = x - k.x[i];
    return M[i] * a * a * a / (6.0 * h) + M[i + 1] * b * b * b / (6.0 * h) + (k.y[i] / h - M[i] * h / 6.0) * a +
           (k.y[i + 1] / h - M[i + 1] * h / 6.0) * b;
}

}  // namespace

std::vector<double> batch_fill(FillKind kind, const std::vector<std::int64_t>& ticks, const std::vector<double>& values,
                               const std::vector<unsigned char>& missing, double param) {
    const std::size_t n = values.size();
    if (ticks.size() != n || missing.size() != n) throw std::invalid_argument("ticks, values and gaps differ in length");
    // Equal ticks are allowed; only a step backwards is refused, since both scans below rely on
    // the order.
    for (std::size_t i = 1; i < n; ++i)
        if (ticks[i] < ticks[i - 1]) throw std::invalid_argument("ticks must be sorted");
    std::vector<double> out(values);
    if (kind == FillKind::Constant) {
        for (std::size_t i = 0; i < n; ++i)
            if (missing[i]) out[i] = param;
        return out;
    }
    // Known points; several known values at one tick: the last one counts.
    Known known;
    std::vector<std::size_t> prev_known(n), next_known(n);  // index into known, or SIZE_MAX
    constexpr auto none = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        if (!missing[i]) {
            // Ticks 5, 5 with values 1, 3 give a single point with value 3, so no two points share
            // a tick.
            if (!known.t.empty() && known.t.back() == ticks[i]) {
                known.y.back() = values[i];
            } else {
                known.t.push_back(ticks[i]);
                known.x.push_back(span(known.t.front(), ticks[i]));
                known.y.push_back(values[i]);
            }
        }
        prev_known[i] = known.t.empty() ? none : known.t.size() - 1;
    }
    {
        // Ticks fall as r falls, so nk only moves down and the whole scan is linear. With known
        // ticks 10 and 20, an entry at 15 stops at nk = 1, the point at 20.
        std::size_t nk = known.t.size();
        for (std::size_t r = n; r-- > 0;) {
            // the first known point whose tick is at or after this one
            while (nk > 0 && known.t[nk - 1] >= ticks[r]) --nk;
            next_known[r] = nk < known.t.size() ? nk : none;
        }
    }
    const std::size_t K = known.x.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> M;
    // With fewer than four points M stays empty, and the switch uses a constant, a line or a
    // parabola.
    if (kind == FillKind::Cubic && K >= 4) M = not_a_knot(known);
    for (std::size_t i = 0; i < n; ++i) {
        if (!missing[i]) continue;
        const std::int64_t tick = ticks[i];
        const double x = K ? span(known.t.front(), tick) : 0.0;
        const std::size_t p = prev_known[i];
        switch (kind) {
            case FillKind::Prev:
                out[i] = p == none ? param : known.y[p];
                break;
            case FillKind::Next: {
                // strictly later tick, or a known value at this tick given after the gap
                std::size_t j = next_known[i];
                // p counts only points met before this entry, so j == p means the point at this
                // tick was already there before the gap, and the next one is taken. Ticks 5, 5, 8
                // with values 1, gap, 4 fill the gap with 4.
                if (j != none && known.t[j] == tick && j == p) j = j + 1 < K ? j + 1 : none;
                out[i] = j == none ? param : known.y[j];
                break;
            }
            case FillKind::Linear:
            case FillKind::Nearest: {
                // Without known points these two kinds give NaN; param is not used here.
                if (K == 0) {
                    out[i] = nan;
                    break;
                }
                const std::size_t lo = p, hi = next_known[i];
                // Nothing known came before, so every known point follows and hi is a valid index.
                // Before the first and after the last point the nearest end value is held.
                if (lo == none) {
                    out[i] = known.y[hi];
                } else if (hi == none || known.t[lo] == tick) {
                    out[i] = known.y[lo];
                } else if (kind == FillKind::Linear) {
                    // The span is positive, because lo lies strictly before this tick and hi at or
                    // after it. Values 1 at tick 10 and 3 at tick 20 give w = 0.5 and 2 at tick
                    // 15.
                    const double w = span(known.t[lo], tick) / span(known.t[lo], known.t[hi]);
                    out[i] = known.y[lo] + w * (known.y[hi] - known.y[lo]);
                } else {
                    // the distances compared as integers: no two ticks merge
                    const Wide before = static_cast<Wide>(tick) - known.t[lo], after = static_cast<Wide>(known.t[hi]) - tick;
                    // On equal distances the earlier point wins.
                    out[i] = after < before ? known.y[hi] : known.y[lo];
                }
                break;
            }
            case FillKind::Cubic: {
                // The cubic kind does not extrapolate. The test for K == 0 has to come first, as
                // front() and back() need a point.
                if (K == 0 || tick < known.t.front() || tick > known.t.back()) {
                    out[i] = param;
                } else if (K == 1) {
                    out[i] = known.y[0];
                } else if (K == 2) {
                    const double w = span(known.t[0], tick) / span(known.t[0], known.t[1]);
                    out[i] = known.y[0] + w * (known.y[1] - known.y[0]);
                } else if (K == 3) {
                    // the parabola through the three points (Lagrange form)
                    const auto& X = known.x;
                    const auto& Y = known.y;
                    out[i] = Y[0] * (x - X[1]) * (x - X[2]) / ((X[0] - X[1]) * (X[0] - X[2])) +
                             Y[1] * (x - X[0]) * (x - X[2]) / ((X[1] - X[0]) * (X[1] - X[2])) +
                             Y[2] * (x - X[0]) * (x - X[1]) / ((X[2] - X[0]) * (X[2] - X[1]));
                } else {
                    // p is none when the first point shares this tick but came after the gap,
                    // which piece 0 covers. At the last known tick p is K - 1, where no piece
                    // starts, so the piece ending there is used.
                    std::size_t seg = p == none ? 0 : std::min(p, K - 2);
                    out[i] = spline_at(known, M, seg, x);
                }
                break;
            }
            case FillKind::Constant:
                break;
        }
    }
    return out;
}

}  // namespace divevi::engine
