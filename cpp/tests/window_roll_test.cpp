/*
 * Checks a roll-out that feeds a one-step model's predictions back into every window. For each
 * step, rows() writes the model input and reports whether it is finite, the caller predicts, and
 * feed() restores the predictions to the original scale and moves the windows on. The calls
 * alternate in step order, since the input of step s + 1 contains what was fed at step s. One test
 * compares this with an independent simulation of single windows; the others use small tables with
 * results worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/window/recursive_roll.hpp"

namespace roll = divevi::window::roll;
using roll::RecursiveRoll;
using roll::Rows;
using roll::Scheme;

namespace {

std::size_t n(std::int64_t v) { return static_cast<std::size_t>(v); }

std::vector<double> random_table(std::int64_t rows, std::int64_t cols, unsigned seed) {
    std::mt19937 gen(seed);
    // Values between 1 and 4 keep the column means well away from zero, so dividing by them is
    // harmless.
    std::uniform_real_distribution<double> dist(1.0, 4.0);
    std::vector<double> t(n(rows * cols));
    for (auto& v : t) v = dist(gen);
    return t;
}

// A one-step model of a flat row: a fixed weighted sum per target.
double model(const double* row, std::int64_t width, std::int64_t target) {
    // The offset per target and the weight that grows with position make swapped targets or
    // misplaced cells change the result.
    double s = 0.1 * static_cast<double>(target);
    for (std::int64_t i = 0; i < width; ++i) s += 0.9 * row[i] / static_cast<double>(width) * (1 + 0.01 * i);
    return s;
}

}  // namespace

TEST(RecursiveRoll, FlatRollMatchesWindowByWindowRollOut) {
    // Two columns, both targets, mean-division scheme: every step rescales the window by its own
    // column means, asks the model, multiplies back and appends the predictions as the newest row.
    const std::int64_t L = 4, F = 2, k = 3, rows = 12, W = rows - L + 1;
    // Twelve rows and a window of 4 give 9 overlapping windows, all advanced together by the roll.
    const auto table = random_table(rows, F, 5);
    RecursiveRoll r(table.data(), W, L, F, k, Rows::flat, Scheme::mean_division, {true, true}, {0, 1});
    std::vector<std::vector<double>> got(n(k));
    for (std::int64_t s = 0; s < k; ++s) {
        std::vector<double> x(n(r.row_count() * r.row_width())), p(n(W * F)), out(n(W * F));
        ASSERT_TRUE(r.rows(s, x.data()));
        for (std::int64_t w = 0; w < W; ++w)
            for (std::int64_t t = 0; t < F; ++t) p[n(w * F + t)] = model(x.data() + w * L * F, L * F, t);
        r.feed(s, p.data(), out.data());
        got[n(s)] = out;
    }
    for (std::int64_t w = 0; w < W; ++w) {
        // The reference keeps one window at a time in the original scale, so its means can be
        // recomputed from scratch at each step.
        std::deque<std::vector<double>> window;
        for (std::int64_t i = 0; i < L; ++i)
            window.push_back({table[n((w + i) * F)], table[n((w + i) * F + 1)]});
        for (std::int64_t s = 0; s < k; ++s) {
            double mean[2] = {0, 0};
            for (const auto& row : window) mean[0] += row[0] / L, mean[1] += row[1] / L;
            std::vector<double> flat;
            for (const auto& row : window) flat.insert(flat.end(), {row[0] / mean[0], row[1] / mean[1]});
            std::vector<double> next(2);
            for (std::int64_t t = 0; t < F; ++t) {
                // The prediction is multiplied back before it is stored, because the next step's
                // means are taken over unscaled values.
                next[n(t)] = model(flat.data(), L * F, t) * mean[t];
                EXPECT_NEAR(got[n(s)][n(w * F + t)], next[n(t)], 1e-12) << "window " << w << " step " << s;
            }
            // Dropping the oldest row before appending keeps the window at L rows, as the division
            // by L requires.
            window.pop_front();
            window.push_back(next);
        }
    }
}

TEST(RecursiveRoll, FedRowsHoldPredictionsAtTargetsAndZerosElsewhere) {
    // Three columns, the target in column 2: after one step the window's newest row is (0, 0, p).
    const std::int64_t L = 2, F = 3, W = 2;
    // Three rows hold two overlapping windows, rows 0 to 1 and rows 1 to 2, so the middle row
    // appears twice in the first input.
    const std::vector<double> table = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    RecursiveRoll r(table.data(), W, L, F, 2, Rows::flat, Scheme::none, {false, false, false}, {2});
    std::vector<double> x(n(W * L * F)), out(n(W));
    r.rows(0, x.data());
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8, 9}));
    // One prediction per window: 10 goes to the first and 20 to the second, without leaking into
    // the row they shared.
    const std::vector<double> p = {10, 20};
    r.feed(0, p.data(), out.data());
    r.rows(1, x.data());
    EXPECT_EQ(x, (std::vector<double>{4, 5, 6, 0, 0, 10, 7, 8, 9, 0, 0, 20}));
}

TEST(RecursiveRoll, PerRowKindsRestoreWithTheirStatistics) {
    // Difference rows: a prediction of 0 restores the window's newest value; normalised rows: a
    // prediction of 0 restores the window mean. Infinite results become NaN.
    const std::int64_t L = 3, W = 1;
    const std::vector<double> table = {1, 2, 6};
    std::vector<double> x(3), out(1);
    const double zero = 0.0;
    RecursiveRoll d(table.data(), W, L, 1, 1, Rows::difference, Scheme::none, {true}, {0});
    d.rows(0, x.data());
    // Three values give only two differences, 2 - 1 and 6 - 2, so the third cell of x is left out
    // of the comparison.
    EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 2), (std::vector<double>{1, 4}));
    d.feed(0, &zero, out.data());
    EXPECT_DOUBLE_EQ(out[0], 6.0);
    RecursiveRoll z(table.data(), W, L, 1, 1, Rows::normalized, Scheme::none, {true}, {0});
    z.rows(0, x.data());
    z.feed(0, &zero, out.data());
    // The mean is (1 + 2 + 6) / 3 = 3, and a zero prediction cancels the scale, which leaves just
    // that mean.
    EXPECT_DOUBLE_EQ(out[0], 3.0);
    RecursiveRoll rec(table.data(), W, L, 1, 1, Rows::flat, Scheme::reciprocal, {true}, {0});
    rec.rows(0, x.data());
    rec.feed(0, &zero, out.data());  // 1 / 0 - 1
    EXPECT_TRUE(std::isnan(out[0]));
}

TEST(RecursiveRoll, ReportsNonFiniteWindowsAndRefusesBadSettings) {
    const std::vector<double> table = {-1, 2, 3};
    std::vector<double> x(3);
    // The square root of -1 is NaN, so rows() returns false; it reports the bad window instead of
    // throwing.
    RecursiveRoll s(table.data(), 1, 3, 1, 1, Rows::flat, Scheme::sqrt, {true}, {0});
    EXPECT_FALSE(s.rows(0, x.data()));
    // The refused settings are, in turn, zero steps, target column 1 in a one-column table, and an
    // empty flag list where the accepted calls pass one flag per column.
    EXPECT_THROW(RecursiveRoll(table.data(), 1, 3, 1, 0, Rows::flat, Scheme::none, {true}, {0}), std::invalid_argument);
    EXPECT_THROW(RecursiveRoll(table.data(), 1, 3, 1, 1, Rows::flat, Scheme::none, {true}, {1}), std::invalid_argument);
    EXPECT_THROW(RecursiveRoll(table.data(), 1, 3, 1, 1, Rows::flat, Scheme::none, {}, {0}), std::invalid_argument);
    const std::vector<double> two = {1, 2, 3, 4, 5, 6};
    // Both target columns exist here, yet normalised rows refuse them when listed as {1, 0}.
    EXPECT_THROW(RecursiveRoll(two.data(), 1, 3, 2, 1, Rows::normalized, Scheme::none, {true, true}, {1, 0}),
                 std::invalid_argument);
    // An unknown scheme name throws rather than falling back to some default.
    EXPECT_THROW(roll::scheme_from_name("Log"), std::invalid_argument);
    std::vector<double> out(1);
    const double p = 0.0;
    // s was built for a single step, so step 1 lies past its end.
    EXPECT_THROW(s.feed(1, &p, out.data()), std::invalid_argument);
}
