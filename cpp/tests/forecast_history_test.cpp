/*
 * Checks walk(), which feeds rows of values to a set of forecast models and returns forecasts
 * together with events for rows it could not use. The models are trained on ticks 0 to n - 1 and
 * then changed in place by the walk, so the tests read both the returned result and the models'
 * last update times afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "divevi/forecast/history_walk.hpp"

using namespace divevi::forecast;

namespace {

std::vector<double> noisy_line(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, 0.3);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = 5.0 + 0.1 * double(i) + e(rng);
    return y;
}

// The last tick after training is y.size() - 1, so 40 values leave the model at 39; the row times
// in the tests below are chosen relative to that.
std::unique_ptr<Model> trained(const std::vector<double>& y) {
    auto m = std::make_unique<HoltWinters>(HoltWintersConfig{false, 1, 20});
    for (std::size_t i = 0; i < y.size(); ++i) m->update(std::int64_t(i), y[i]);
    return m;
}

}  // namespace

TEST(ForecastHistory, SlidingWalkEqualsOneModelCallPerStep) {
    const auto y = noisy_line(60, 3);
    auto walked = trained({y.begin(), y.begin() + 40});
    // The clone has to be taken before walk(), which advances the walked model itself; a later
    // copy would already contain the 20 new rows.
    auto by_hand = walked->clone();
    const std::vector<double> rows(y.begin() + 40, y.end());
    const auto r = walk({walked.get()}, rows.data(), nullptr, std::int64_t(rows.size()), {1.0, 3, true});
    ASSERT_EQ(r.rows, std::int64_t(rows.size()) * 3);
    EXPECT_TRUE(r.events.empty());
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // With no times passed to walk(), a row counts as one tick after the model's last update,
        // which this line reproduces.
        by_hand->update(by_hand->last_time_updated() + 1, rows[i]);
        double t = double(by_hand->last_time_updated());
        for (int s = 0; s < 3; ++s) {
            t += 1.0;
            EXPECT_DOUBLE_EQ(r.forecasts[k++], by_hand->forecast_at(t));
        }
    }
    EXPECT_EQ(walked->last_time_updated(), by_hand->last_time_updated());
}

TEST(ForecastHistory, RowsThatAreNotNewerOrRefusedAreReported) {
    const auto y = noisy_line(40, 5);
    auto a = trained(y);
    auto b = trained(y);
    // Row 1 repeats row 0's time, row 2 goes back, row 3 is not finite for the second model.
    const std::vector<double> values{1, 1, 2, 2, 3, 3, 4, NAN};
    // Both models stand at 39, so row 0 at 45 is accepted and becomes the time that rows 1 and 2
    // are judged against.
    const std::vector<double> times{45, 45, 41, 50};
    const auto r = walk({a.get(), b.get()}, values.data(), times.data(), 4, {1.0, 1, false});
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].kind, WalkEvent::NotNewer);
    EXPECT_EQ(r.events[0].row, 1);
    EXPECT_DOUBLE_EQ(r.events[0].value, 45);  // the previous accepted row's time
    EXPECT_FALSE(r.events[0].previous_is_tick);
    EXPECT_EQ(r.events[1].row, 2);
    EXPECT_EQ(r.events[2].kind, WalkEvent::UpdateFailed);
    EXPECT_EQ(r.events[2].target, 1);
    EXPECT_EQ(a->last_time_updated(), 50);
    EXPECT_EQ(b->last_time_updated(), 45);
    // The last initialised model decides the time the forecast starts from.
    EXPECT_EQ(last_updated({a.get(), b.get()}), 45);
    // Without sliding, the four rows share one forecast block of horizon 1; sliding would give a
    // block per row.
    EXPECT_EQ(r.rows, 1);
}

TEST(ForecastHistory, SlidingRowsAreJudgedAgainstTheModelsOwnUpdate) {
    auto m = trained(noisy_line(40, 7));
    const std::vector<double> values{1, 2};
    const std::vector<double> times{39, 39.5};
    // The model is already at 39, so row 0 is reported, yet it still gets its forecast: 2 rows
    // times horizon 1 gives 2.
    const auto r = walk({m.get()}, values.data(), times.data(), 2, {1.0, 1, true});
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.events[0].previous_is_tick);  // 39 is not later than the update at 39
    EXPECT_EQ(m->last_time_updated(), 39);       // 39.5 is fed at its integer part
    EXPECT_EQ(r.rows, 2);
}

TEST(ForecastHistory, ForecastTimesThatAreNotFiniteAreRefused) {
    auto m = trained(noisy_line(40, 9));
    EXPECT_THROW(walk({m.get()}, nullptr, nullptr, 0, {INFINITY, 2, false}), std::invalid_argument);
    const auto none = walk({}, nullptr, nullptr, 0, {INFINITY, 2, false});
    EXPECT_EQ(none.rows, 2);  // no model is asked, so no time is checked
}
