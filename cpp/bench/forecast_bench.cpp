/*
 * Times forecasting models on a synthetic monthly-like series with trend, season and noise. The
 * fit benchmarks build a new model on each iteration, feed it the whole history and ask for one
 * step ahead, so no state carries over. The online benchmark does the opposite: it fits once
 * outside the loop and then keeps feeding single observations to the same model. Season selection
 * runs on the bare values without a model.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "divevi/forecast/models.hpp"

namespace {

using namespace divevi::forecast;

// The values start near 20, rise by 0.01 per step and swing by 3 either way with a period of 12,
// plus noise of deviation 0.3. The models below are configured with the same period, so a change
// here must be made there too.
std::vector<double> seasonal(std::size_t n) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> e(0.0, 0.3);
    std::vector<double> y(n);
    for (std::size_t t = 0; t < n; ++t) y[t] = 20 + 0.01 * double(t) + 3 * std::sin(2 * M_PI * double(t) / 12) + e(rng);
    return y;
}

std::vector<std::int64_t> ticks(std::size_t n) {
    std::vector<std::int64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = std::int64_t(i);
    return t;
}

// The model is constructed inside the loop because update changes it; one reused model would be
// handed ticks it has already seen.
template <class M, class C>
void fit(benchmark::State& state, C config) {
    const auto n = std::size_t(state.range(0));
    const auto y = seasonal(n);
    const auto t = ticks(n);
    for (auto _ : state) {
        M model(config);
        model.update(t, y);
        benchmark::DoNotOptimize(model.forecast(1));
    }
}

void BM_HoltWintersFit(benchmark::State& state) {
    // The benchmark argument is both the length of the series and the last value of the
    // configuration, so the two grow together.
    fit<HoltWinters>(state, HoltWintersConfig{false, 12, state.range(0)});
}
void BM_ArimaFit(benchmark::State& state) {
    fit<Arima>(state, ArimaConfig{1, 1, 1, 1, 0, state.range(0), true, true});
}
void BM_BatsFit(benchmark::State& state) { fit<Bats>(state, BatsConfig{state.range(0), true, {12}, false}); }

// The automatic forecaster: its candidates fitted and their errors tracked over the history.
void BM_AutoForecasterFit(benchmark::State& state) {
    const auto n = std::size_t(state.range(0));
    const auto y = seasonal(n);
    const auto t = ticks(n);
    for (auto _ : state) {
        AutoForecaster model;
        model.update(t, y);
        benchmark::DoNotOptimize(model.forecast(1));
    }
}

// Cost of one online update after the fit.
void BM_HoltWintersUpdate(benchmark::State& state) {
    const auto y = seasonal(600);
    HoltWinters model(HoltWintersConfig{false, 12, 240});
    model.update(ticks(600), y);
    // The fitted history covers ticks 0 to 599, so the online updates go on from 600 and time
    // keeps moving forward.
    std::int64_t t = 600;
    for (auto _ : state) {
        // The tick grows without end while the values wrap around: tick 600 reads y[0], tick 1199
        // reads y[599]. As 600 is a multiple of 12, the season stays in phase across the wrap,
        // though the trend drops back.
        model.update(t, y[std::size_t(t % 600)]);
        ++t;
    }
}

void BM_SeasonSelection(benchmark::State& state) {
    const auto y = seasonal(std::size_t(state.range(0)));
    const SeasonSelector selector;
    for (auto _ : state) benchmark::DoNotOptimize(selector.multi_season_length(2, y));
}

}  // namespace

BENCHMARK(BM_HoltWintersFit)->Arg(240)->Arg(2400);
BENCHMARK(BM_ArimaFit)->Arg(240)->Arg(2400);
BENCHMARK(BM_BatsFit)->Arg(240)->Arg(2400);
BENCHMARK(BM_AutoForecasterFit)->Arg(240)->Arg(1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoltWintersUpdate);
BENCHMARK(BM_SeasonSelection)->Arg(500)->Arg(5000);
