/*
 * Exercises the forecasting library from its helpers up to its models: the archive, the optimiser
 * and transforms, ARIMA, state serialisation of several model kinds, regression with exogenous
 * inputs, and a nearest-neighbour detector. Most inputs are seeded AR(1) series with known
 * parameters, fed at ticks 0 to n - 1. Results are compared with closed forms, with the generating
 * coefficients, or with a second route through the same model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "divevi/forecast/detectors.hpp"
#include "divevi/forecast/exogenous.hpp"
#include "divevi/forecast/models.hpp"

using namespace divevi::forecast;

namespace {

// The mean is added outside the recursion, so prev stays centred on zero and phi acts only on the
// deviation. The series starts from zero with no warm-up values dropped.
std::vector<double> ar1(double phi, std::size_t n, unsigned seed, double mean = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> x(n);
    double prev = 0;
    for (auto& v : x) {
        prev = phi * prev + e(rng);
        v = prev + mean;
    }
    return x;
}

std::vector<std::int64_t> ticks(std::size_t n) {
    std::vector<std::int64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = std::int64_t(i);
    return t;
}

}  // namespace

TEST(ForecastSupport, ArchiveRoundTripAndDamage) {
    Archive out;
    out.header("thing");
    std::int64_t a = -7;
    double b = 2.5;
    std::vector<double> v{1, 2, 3};
    std::string s = "text";
    // The same call operator writes here and reads below, so the fields carry no names and must be
    // read back in the order they were written.
    out(a);
    out(b);
    out(v);
    out(s);
    const std::string bytes = out.bytes();
    EXPECT_EQ(Archive::peek_kind(bytes), "thing");

    Archive in(bytes);
    in.header("thing");
    std::int64_t a2 = 0;
    double b2 = 0;
    std::vector<double> v2;
    std::string s2;
    in(a2);
    in(b2);
    in(v2);
    in(s2);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(s2, s);

    Archive wrong(bytes);
    EXPECT_THROW(wrong.header("other"), std::invalid_argument);
    // Dropping two bytes damages only the string at the end, so the three fields before it still
    // read correctly and the failure appears at the last call.
    const std::string cut = bytes.substr(0, bytes.size() - 2);
    Archive truncated(cut);
    truncated.header("thing");
    truncated(a2);
    truncated(b2);
    truncated(v2);
    EXPECT_THROW(truncated(s2), std::invalid_argument);
    // Bytes that are not an archive are refused on construction, whereas a wrong kind is noticed
    // only when the header is read.
    EXPECT_THROW(Archive("JUNKJUNK"), std::invalid_argument);
}

TEST(ForecastSupport, NelderMeadFindsTheRosenbrockMinimum) {
    auto f = [](const std::vector<double>& x) {
        return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
    };
    // The function is 24.2 at the start (-1.2, 1) and 0 at its minimum (1, 1), which lies at the
    // end of a narrow curved valley.
    const auto m = nelder_mead(f, {-1.2, 1.0}, {0.5, 0.5}, 5000, 1e-14);
    EXPECT_NEAR(m.x[0], 1.0, 1e-4);
    EXPECT_NEAR(m.x[1], 1.0, 1e-4);
}

TEST(ForecastSupport, NormalQuantileAndBoxCox) {
    EXPECT_NEAR(normal_quantile(0.975), 1.959963984540054, 1e-12);
    EXPECT_NEAR(normal_quantile(0.5), 0.0, 1e-15);
    EXPECT_THROW(normal_quantile(1.0), std::invalid_argument);
    // The value 1e-9 sits next to the logarithmic case at 0, where (x^lambda - 1) / lambda loses
    // digits to cancellation; the round trip must still return 3.7.
    for (double lambda : {-1.0, 0.0, 1e-9, 0.5, 2.0})
        EXPECT_NEAR(inverse_box_cox(box_cox(3.7, lambda), lambda), 3.7, 1e-9) << lambda;
    EXPECT_THROW(box_cox_lambda({1.0, -2.0}), std::invalid_argument);
}

TEST(ForecastArima, Ar1IntervalsFollowThePsiWeights) {
    const auto y = ar1(0.7, 3000, 1, 10.0);
    Arima model({0, 3, 0, 3, 0, std::int64_t(y.size()), false, true});
    model.update(ticks(y.size()), y);
    ASSERT_TRUE(model.is_initialized());
    // The order must be 1 before ar()[0] is read, and the closed forms below hold only for a pure
    // AR(1).
    ASSERT_EQ(model.p(), 1);
    EXPECT_NEAR(model.ar()[0], 0.7, 0.04);
    // h-step variance of an AR(1): sigma^2 (1 + phi^2 + ... + phi^(2(h-1))).
    const double phi = model.ar()[0];
    const double sd1 = model.forecast_sd(1);
    EXPECT_NEAR(model.forecast_sd(3), sd1 * std::sqrt(1 + phi * phi + std::pow(phi, 4)), 1e-9);
    // Forecasts decay toward the mean.
    const double last = y.back() - model.mean();
    EXPECT_NEAR(model.forecast(2) - model.mean(), phi * phi * last, 1e-9);
}

TEST(ForecastArima, DifferencingRoundTrip) {
    // Squares have first differences 3, 5, 7, 9 and constant second differences of 2; each pass
    // shortens the series by one, so a single value leaves nothing.
    const std::vector<double> y{1, 4, 9, 16, 25};
    EXPECT_EQ(Arima::difference(y, 1), (std::vector<double>{3, 5, 7, 9}));
    EXPECT_EQ(Arima::difference(y, 2), (std::vector<double>{2, 2, 2}));
    EXPECT_TRUE(Arima::difference({1.0}, 1).empty());
}

TEST(ForecastArima, KpssStatisticOfAKnownSeries) {
    // 1..10 about its mean 5.5, with trunc(4 (10 / 100)^(1/4)) = 2 lags: the long-run variance takes the
    // lag-1 and lag-2 autocovariances with Bartlett weights 2/3 and 1/3.
    std::vector<double> y(10);
    for (int i = 0; i < 10; ++i) y[std::size_t(i)] = i + 1.0;
    // The sum of squared deviations of 1..10 from 5.5 is 82.5. It stays undivided here, as do the
    // autocovariances; the division by n = 10 comes in the final ratio.
    double s2 = 82.5, c1 = 0, c2 = 0;
    for (int t = 1; t < 10; ++t) c1 += (y[std::size_t(t)] - 5.5) * (y[std::size_t(t - 1)] - 5.5);
    for (int t = 2; t < 10; ++t) c2 += (y[std::size_t(t)] - 5.5) * (y[std::size_t(t - 2)] - 5.5);
    s2 += 2.0 * (2.0 / 3.0) * c1 + 2.0 * (1.0 / 3.0) * c2;
    double eta = 0, partial = 0;
    for (double v : y) partial += v - 5.5, eta += partial * partial;
    EXPECT_NEAR(Arima::kpss_level(y), (eta / 100.0) / (s2 / 10.0), 1e-12);
    // A constant series has a long-run variance of zero, so the ratio would be 0 / 0; the
    // statistic is defined as 0, and no differencing is chosen.
    EXPECT_EQ(Arima::kpss_level(std::vector<double>(50, 3.0)), 0.0);   // no variation: stationary
    EXPECT_EQ(Arima::choose_d(std::vector<double>(50, 3.0)), 0);
}

TEST(ForecastArima, OrderBoundsFromTheDataAndTheCap) {
    EXPECT_EQ(Arima::order_limit(0, kOrderFromData, 100), std::min<std::int64_t>(10, Arima::max_order()));
    EXPECT_EQ(Arima::order_limit(0, kOrderFromData, 5), 1);
    EXPECT_EQ(Arima::order_limit(0, 65'538, 1'000'000), Arima::max_order());
    EXPECT_EQ(Arima::order_limit(2, 3, 1), 2);   // never below the minimum
    // kOrderFromData is accepted as an upper bound, but -2 is not, and a minimum above max_order()
    // is refused even when the maximum equals it.
    EXPECT_TRUE(Arima::bounds_valid({0, kOrderFromData, 0, 0}));
    EXPECT_FALSE(Arima::bounds_valid({0, -2, 0, 0}));
    EXPECT_FALSE(Arima::bounds_valid({Arima::max_order() + 1, Arima::max_order() + 1, 0, 0}));
}

TEST(ForecastArima, ForecastsAtManyTimesEqualOneByOne) {
    const auto y = ar1(0.8, 400, 3, 5.0);
    Arima model({0, 2, 0, 2, 1, 400, false, true});
    model.update(ticks(y.size()), y);
    ASSERT_TRUE(model.is_initialized());
    std::vector<double> times;
    // The last training tick is 399, so the 858 times run from 400 to 6399 in steps of 7, with
    // gaps and far past the data.
    for (int k = 1; k <= 6000; k += 7) times.push_back(double(y.size() - 1 + k));
    const auto together = model.forecasts_at(times);
    ASSERT_EQ(together.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(together[i], model.forecast_at(times[i]), 1e-9) << i;
}

TEST(ForecastModels, EveryKindSerialisesItsWholeState) {
    const auto y = ar1(0.5, 400, 2, 20.0);
    std::vector<std::unique_ptr<Model>> models;
    models.push_back(std::make_unique<HoltWinters>(HoltWintersConfig{false, 12, 120}));
    models.push_back(std::make_unique<Arima>(ArimaConfig{}));
    models.push_back(std::make_unique<Bats>(BatsConfig{100, true, {}, true}));
    models.push_back(std::make_unique<AutoForecaster>(100, 20));
    for (auto& m : models) {
        m->update(ticks(300), std::vector<double>(y.begin(), y.begin() + 300));
        const auto copy = Model::deserialize(m->serialize());
        EXPECT_EQ(copy->serialize(), m->serialize()) << m->kind();
        EXPECT_EQ(copy->forecast(5), m->forecast(5)) << m->kind();
        // Equal bytes and one equal forecast could still hide lost state that matters only later,
        // so both copies take another 100 updates before their bounds are compared, exactly and
        // without tolerance.
        for (std::size_t i = 300; i < 400; ++i) {
            m->update(std::int64_t(i), y[i]);
            copy->update(std::int64_t(i), y[i]);
        }
        EXPECT_EQ(copy->bounds_at(410, 0.9), m->bounds_at(410, 0.9)) << m->kind();
    }
}

TEST(ForecastExogenous, RecoversRegressionCoefficients) {
    const auto u = ar1(0.5, 800, 3);
    std::mt19937_64 rng(4);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> y(u.size());
    std::vector<std::vector<double>> X(u.size());
    for (std::size_t t = 0; t < u.size(); ++t) {
        X[t] = {e(rng)};
        // The disturbance 0.3 * u is autocorrelated but independent of X, so each scheme should
        // find intercept 2 and slope 3; the slope gets the tighter tolerance.
        y[t] = 2.0 + 3.0 * X[t][0] + 0.3 * u[t];
    }
    for (auto scheme : {ArimaxScheme::Arimax, ArimaxScheme::Rsar, ArimaxScheme::Rar, ArimaxScheme::Dmlr}) {
        Arimax m({scheme, true, false, false});
        m.update(y, X);
        ASSERT_TRUE(m.is_initialized());
        EXPECT_NEAR(m.coefficients()[0], 2.0, 0.1);
        EXPECT_NEAR(m.coefficients()[1], 3.0, 0.05);
        EXPECT_EQ(Arimax::deserialize(m.serialize()).forecast_ahead(2, {0.5}), m.forecast_ahead(2, {0.5}));
    }
}

TEST(ForecastDetectors, KnnFlagsAWindowUnlikeTheOthers) {
    WindowedKnn knn({0.95, 3, 5, 0, 3, 100});
    std::mt19937_64 rng(5);
    std::normal_distribution<double> e(0.0, 0.1);
    // check_and_add stands left of && so that it runs for all 50 windows and fills the detector;
    // its answer is asserted only for the first five, as later noise may be flagged.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(knn.check_and_add({e(rng), e(rng), e(rng)}) && i < 5);
    // Each coordinate is 50 noise standard deviations from the centre of the stored windows.
    EXPECT_TRUE(knn.check_and_add({5.0, 5.0, 5.0}));
}
