// The engine's collection building and binary form, each beside a plain reference: a stable sort
// of (tick, value) pairs, and a copy of the same bytes. Each benchmark reports its time relative
// to the reference measured in the same run as the counter "ratio_vs_reference".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "divevi/engine/serialize.hpp"
#include "divevi/engine/series.hpp"

#include "bench_common.hpp"

namespace {

using namespace divevi::engine;

// Ticks come in runs of three equal values (i / 3 gives 0, 0, 0, 1, 1, 1, ...), so order among
// equal ticks matters. About one draw per twenty rows then moves a random tick back by 0 to 49,
// which leaves a mostly sorted input with a few late entries; the same row can be drawn more than
// once, and early ticks can turn negative. The fixed seed repeats the same disorder in each run.
std::vector<std::int64_t> late_ticks(std::size_t n) {
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::int64_t>(i / 3);
    for (std::size_t i = 0; i < n / 20; ++i) t[rng() % n] -= static_cast<std::int64_t>(rng() % 50);
    return t;
}

void BM_CollectionFromArrays(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto ticks = late_ticks(n);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
    divevi::bench::time_against_reference(
        state,
        [&] {
            auto c = ObservationCollection::make(ticks, values);
            benchmark::DoNotOptimize(c.get());
        },
        [&] {
            // Filling the pairs is timed along with the sort, because the collection also starts
            // from two separate arrays.
            std::vector<std::pair<std::int64_t, double>> pairs(n);
            for (std::size_t i = 0; i < n; ++i) pairs[i] = {ticks[i], values[i]};
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            benchmark::DoNotOptimize(pairs.data());
        });
}

void BM_SerializeNumericSeries(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::int64_t> ticks(n);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        ticks[i] = static_cast<std::int64_t>(i);
        values[i] = 0.5 * static_cast<double>(i);
    }
    // The series is built once before the timing, so the ratio covers only the round trip to bytes
    // and back.
    const Value series = Value::of(ObservationCollection::make(ticks, values));
    divevi::bench::time_against_reference(
        state,
        [&] {
            auto bytes = serialize(series);
            auto back = deserialize(bytes);
            benchmark::DoNotOptimize(back.kind());
        },
        [&] {
            // Each row takes 16 bytes, 8 for the tick and 8 for the value, with all ticks ahead of
            // all values. The copy goes out and back into fresh vectors, so the reference pays for
            // allocation and for both directions, as serialize followed by deserialize does.
            std::vector<char> raw(n * 16);
            std::memcpy(raw.data(), ticks.data(), n * 8);
            std::memcpy(raw.data() + n * 8, values.data(), n * 8);
            std::vector<std::int64_t> t2v(n);
            std::vector<double> v2(n);
            std::memcpy(t2v.data(), raw.data(), n * 8);
            std::memcpy(v2.data(), raw.data() + n * 8, n * 8);
            benchmark::DoNotOptimize(v2.data());
        });
}

}  // namespace

// 1 << 20 is 1,048,576 rows, which makes the raw buffer of the serialisation reference 16 MiB.
BENCHMARK(BM_CollectionFromArrays)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeNumericSeries)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
