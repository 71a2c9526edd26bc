/*
 * Checks stream operators against answers worked out by plain loops or by hand. Each test builds a
 * source from a collection or from prepared batches, stacks operators such as map, filter,
 * segment, join or partition on it, and polls the result until the stream says it is done. The
 * last two stream tests vary how the data is cut into blocks, since block borders must not show in
 * the windows. Two further tests need no stream: they evaluate expressions on single values and on
 * whole columns and require the same answers from both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "divevi/engine/series.hpp"
#include "divevi/engine/stream.hpp"

using namespace divevi::engine;
using namespace divevi::engine::streaming;

namespace {

CollectionPtr numbers(std::vector<std::int64_t> ticks, std::vector<double> values) {
    return ObservationCollection::make(std::move(ticks), std::move(values));
}

// Everything a stream resolves until it is exhausted.
Batch drain(const StreamPtr& s) {
    // An empty batch does not end the loop, because a stream may have nothing to give yet and
    // still go on. done() is asked only after the batch has been appended, so observations
    // returned by the very last poll are kept.
    Batch all;
    for (;;) {
        Batch got = poll(*s, 1);
        all.insert(all.end(), got.begin(), got.end());
        if (s->done()) return all;
    }
}

// A reader that hands out one prepared batch per read, then reports that it has finished.
Reader batches(std::vector<Batch> parts) {
    // Both lambdas hold the same state, which outlives this call through the shared pointer: the
    // read moves the index on, the finished check compares it with the number of parts. With three
    // parts, the stream counts as finished right after the third read, even if the second part was
    // empty.
    auto state = std::make_shared<std::pair<std::vector<Batch>, std::size_t>>(std::move(parts), 0);
    return Reader{[state] {
                      if (state->second >= state->first.size()) return Batch{};
                      return state->first[state->second++];
                  },
                  [state] { return state->second >= state->first.size(); }};
}

// The value is stored as a double even when a test writes an integer, so at(1, 10) must later be
// compared with Value(10.0). Without a key argument the key is null.
Item at(std::int64_t t, double v, Value key = Value()) { return Item{std::move(key), t, Value(v)}; }

}  // namespace

TEST(EngineStream, MapFilterAndCountWindowsFollowThePlainDefinition) {
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) {
        ticks.push_back(i);
        values.push_back(std::sin(i * 0.37));
    }
    auto x = Expression::id();
    auto twice = Expression::binary(Expression::Op::Mul, x, Expression::constant(Value(2.0)));
    auto positive = Expression::binary(Expression::Op::Gt, x, Expression::constant(Value(0.0)));
    // Blocks of 37 cut 1000 observations into 27 full blocks and one of a single observation, so
    // windows of 5 that advance by 3 must be put together across block borders.
    auto s = segment(filter(map(from_collection(numbers(ticks, values), Value(), false, 37),
                                [twice](const Value& v) { return twice->evaluate(v); }),
                            [positive](const Value& v) { return positive->test(v); }),
                     5, 3);
    std::vector<std::pair<std::int64_t, double>> kept;
    // The original index stays as the tick, so the gaps left by the filter show up in the expected
    // window starts and ends.
    for (int i = 0; i < 1000; ++i)
        if (2 * values[i] > 0) kept.emplace_back(i, 2 * values[i]);
    const Batch got = drain(s);
    // Only full windows count. With 11 kept observations, windows start at positions 0, 3 and 6,
    // and (11 - 5) / 3 + 1 gives 3. The unsigned subtraction needs at least 5 kept observations.
    ASSERT_EQ(got.size(), (kept.size() - 5) / 3 + 1);
    for (std::size_t w = 0; w < got.size(); ++w) {
        const auto& seg = static_cast<const Segment&>(*got[w].value.as_collection());
        ASSERT_EQ(seg.size(), 5u);
        // Window w starts at kept position 3 * w, and its tick is that of its first observation.
        // Positions count kept observations, not ticks, so a window may span more than 5 ticks.
        EXPECT_EQ(got[w].tick, kept[3 * w].first);
        EXPECT_EQ(seg.start(), kept[3 * w].first);
        EXPECT_EQ(seg.end(), kept[3 * w + 4].first);
        for (std::size_t j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(seg.value(j).as_double(), kept[3 * w + j].second);
    }
}

TEST(EngineStream, AWindowWaitsForALaterObservation) {
    // Windows cover 3 ticks and start every 3 ticks. The empty middle batch checks that one poll
    // reads on past a read that brings nothing.
    auto s = segment_by_time(from_reader(batches({{at(0, 1), at(1, 2)}, {}, {at(5, 3)}}), false, std::nullopt), 3, 3);
    EXPECT_TRUE(poll(*s, 1).size() == 1);  // [0, 2] is closed by tick 5 only after the third read
    // Nothing later than tick 5 arrives, so the window starting at 3 has to come out because the
    // reader has finished.
    const Batch rest = drain(s);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].tick, 3);  // the empty window [3, 5) is skipped: [3, 5] holds tick 5
}

TEST(EngineStream, ResampleAsksTheInterpolatorForMissingTicksOnly) {
    Interpolator linear;
    // One observation on each side is enough for a straight line, which is why the function below
    // reads only index 0 of both collections.
    linear.history = 1;
    linear.future = 1;
    std::atomic<int> calls{0};
    linear.fn = [&calls](const CollectionPtr& h, const CollectionPtr& f, std::int64_t t) {
        ++calls;
        const double x0 = static_cast<double>(h->tick(0)), x1 = static_cast<double>(f->tick(0));
        const double y0 = h->value(0).as_double(), y1 = f->value(0).as_double();
        // For tick 2 between (0, 0) and (3, 3) this gives 0 + 3 * 2 / 3 = 2. For tick 8 between
        // (4, 1) and (10, 7) it gives 1 + 6 * 4 / 6 = 5.
        return Value(y0 + (y1 - y0) * (static_cast<double>(t) - x0) / (x1 - x0));
    };
    // Tick 3 is not a multiple of the step 2, so it does not appear in the result and serves only
    // as a neighbour for tick 2.
    auto s = resample(from_collection(numbers({0, 3, 4, 10}, {0, 3, 1, 7}), Value(), false, 2), 2, linear);
    const Batch got = drain(s);
    const std::vector<std::pair<std::int64_t, double>> want{{0, 0}, {2, 2}, {4, 1}, {6, 3}, {8, 5}, {10, 7}};
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].tick, want[i].first);
        EXPECT_DOUBLE_EQ(got[i].value.as_double(), want[i].second);
    }
    // Ticks 0, 4 and 10 are taken as they stand; only 2, 6 and 8 need the function.
    EXPECT_EQ(calls.load(), 3);
}

TEST(EngineStream, JoinsPairEqualTicksKeyByKey) {
    auto left = from_reader(batches({{at(0, 1, Value("a")), at(1, 2, Value("a")), at(1, 5, Value("b"))}}), true, std::nullopt);
    auto right = from_reader(batches({{at(1, 10, Value("a")), at(1, 50, Value("b")), at(2, 60, Value("b"))}}), true, std::nullopt);
    // A full join also keeps ticks found on one side and passes null for the other. Key a gives
    // ticks 0 and 1, key b gives ticks 1 and 2, hence four results, with the matched pair (5, 50)
    // of b in third place.
    auto both = join(left, right, JoinKind::Full, [](const Value& l, const Value& r) { return Value::pair(l, r); }, {}, {});
    const Batch got = drain(both);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].key, Value("a"));
    EXPECT_EQ(got[0].value, Value::pair(Value(1.0), Value()));
    EXPECT_EQ(got[1].value, Value::pair(Value(2.0), Value(10.0)));
    EXPECT_EQ(got[3].key, Value("b"));
    EXPECT_EQ(got[3].value, Value::pair(Value(), Value(60.0)));
}

TEST(EngineStream, PartitionsDeliverEveryObservationAndCarryErrors) {
    Batch items;
    // Ticks restart at 0 for each of the 8 keys, so they ascend within a key but not across the
    // whole batch of 400.
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 50; ++t) items.push_back(at(t, t, Value(static_cast<std::int64_t>(k))));
    auto parted = partition(from_reader(batches({items}), true, std::nullopt), 4, 1);
    EXPECT_EQ(drain(parted).size(), items.size());
    // The error is raised inside the mapping function below the partition and must still reach
    // whoever polls the partitioned stream. The lambda names its return type because a body that
    // only throws would deduce void.
    auto failing = partition(map(from_reader(batches({items}), true, std::nullopt),
                                 [](const Value&) -> Value { throw std::runtime_error("boom"); }),
                             2, 1);
    EXPECT_THROW(drain(failing), std::runtime_error);
    // Zero partitions are refused when the stream is built, without a poll.
    EXPECT_THROW(partition(failing, 0, 1), std::invalid_argument);
}

TEST(EngineStream, ExpressionsComputeCompareAndIndex) {
    auto x = Expression::id();
    auto e = Expression::binary(Expression::Op::Add, Expression::binary(Expression::Op::Mul, x, Expression::constant(Value(3))),
                                Expression::constant(Value(1)));
    // Integer operands keep an integer result, 2 * 3 + 1 = 7, while 2.5 turns the whole sum into a
    // double.
    EXPECT_EQ(e->evaluate(Value(2)), Value(std::int64_t{7}));
    EXPECT_EQ(e->evaluate(Value(2.5)), Value(8.5));
    EXPECT_EQ(e->to_string(), "((id() * 3) + 1)");
    // Element positions count from 0, so the one-element list below has nothing at position 1.
    auto second = Expression::element(Value(1));
    EXPECT_EQ(second->evaluate(Value::list({Value(1.0), Value("x")})), Value("x"));
    EXPECT_THROW(second->evaluate(Value::list({Value(1.0)})), std::out_of_range);
    // Eq compares by number, so the integer 2 equals 2.0 here, although Value's own == tells the
    // two kinds apart.
    EXPECT_TRUE(Expression::binary(Expression::Op::Eq, x, Expression::constant(Value(2)))->test(Value(2.0)));
    EXPECT_THROW(e->evaluate(Value("text")), std::invalid_argument);
}

TEST(EngineStream, ColumnExpressionsAgreeWithValueByValue) {
    using Op = Expression::Op;
    const auto x = Expression::id();
    auto c = [](double v) { return Expression::constant(Value(v)); };
    auto bin = [](Op op, auto a, auto b) { return Expression::binary(op, a, b); };
    const double nan = std::nan("");
    // The inputs cover both signs, zero, NaN of either sign and a value whose square overflows to
    // infinity. At 1e300, adding 1.0 changes nothing, so x + 1 != x is false there but true for
    // the other finite inputs.
    const std::vector<double> in = {-2.0, -0.5, 0.0, 0.25, 1.0, 3.0, nan, -nan, 1e300};
    const std::vector<std::shared_ptr<const Expression>> logical = {
        bin(Op::Gt, x, c(0.0)),                              // the value against a constant
        bin(Op::Lt, c(0.5), x),                              // a constant on the left
        bin(Op::Ge, x, bin(Op::Mul, x, x)),                  // two computed columns
        bin(Op::Ne, bin(Op::Add, x, c(1.0)), x),             // a computed column against the value
        bin(Op::Eq, x, x),                                   // NaN is not equal to itself
        bin(Op::Or, bin(Op::Le, x, c(-1.0)), Expression::unary(Op::Not, bin(Op::Lt, x, c(2.0)))),
        bin(Op::And, bin(Op::Gt, x, c(-1.0)), bin(Op::Sub, x, c(1.0))),  // a number as a truth
    };
    for (const auto& e : logical) {
        // The caller provides the output, one byte per input, sized before truths writes into it.
        std::vector<unsigned char> got(in.size());
        e->truths(in.data(), got.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(got[i], e->test(Value(in[i])) ? 1 : 0) << e->to_string() << " at " << in[i];
    }
    // The quotient has a zero divisor at x = -2, where the column and the single value must still
    // agree.
    const std::vector<std::shared_ptr<const Expression>> numeric = {
        x, c(4.0), bin(Op::Sub, c(1.0), x), bin(Op::Div, x, bin(Op::Add, x, c(2.0))),
        Expression::unary(Op::Abs, bin(Op::Mul, Expression::unary(Op::Neg, x), c(3.0))),
    };
    for (const auto& e : numeric) {
        std::vector<double> got(in.size());
        e->numbers(in.data(), got.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double want = e->evaluate(Value(in[i])).as_double();
            // NaN does not equal itself, so an expected NaN needs its own check; all other results
            // must match exactly, not just nearly.
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(got[i])) << e->to_string();
            else EXPECT_EQ(got[i], want) << e->to_string() << " at " << in[i];
        }
    }
}

TEST(EngineStream, ColumnsLeftResolvedByAnEarlierReadComeFirst) {
    // The map is read once by items before the filter and the windows read it by columns: what
    // that read resolved and what the next one brings reach the windows together, in order.
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
    for (int i = 0; i < 40; ++i) {
        ticks.push_back(10 * i);
        values.push_back(std::cos(i * 1.3));
    }
    const auto x = Expression::id();
    auto mapped = map(from_collection(numbers(ticks, values), Value("k"), true, 7),
                      Expression::binary(Expression::Op::Add, x, Expression::constant(Value(0.5))));
    ASSERT_TRUE(mapped->by_columns());
    ASSERT_TRUE(mapped->advance());  // 7 observations left resolved
    // The filter takes over a map that already holds ticks 0 to 60. Losing that block, or placing
    // it after the next one, would shift the kept positions and so the ticks of the windows.
    auto s = segment(filter(mapped, Expression::binary(Expression::Op::Gt, x, Expression::constant(Value(0.0)))), 3, 2);
    std::vector<std::pair<std::int64_t, double>> kept;
    for (int i = 0; i < 40; ++i)
        if (values[i] + 0.5 > 0.0) kept.emplace_back(10 * i, values[i] + 0.5);
    const Batch got = drain(s);
    ASSERT_EQ(got.size(), (kept.size() - 3) / 2 + 1);
    for (std::size_t w = 0; w < got.size(); ++w) {
        EXPECT_EQ(got[w].key, Value("k"));
        const auto& seg = *got[w].value.as_collection();
        ASSERT_EQ(seg.size(), 3u);
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(seg.tick(j), kept[2 * w + j].first);
            EXPECT_DOUBLE_EQ(seg.value(j).as_double(), kept[2 * w + j].second);
        }
    }
}

TEST(EngineStream, CountWindowsOverColumnsMatchTheNaiveCutForAnyBlockSize) {
    // Windows that straddle the blocks a collection is replayed in, and steps that pass over
    // observations of later blocks, against windows cut from the whole series at once.
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
    for (int i = 0; i < 97; ++i) {
        ticks.push_back(3 * i);
        values.push_back(i * 0.5);
    }
    struct Case {
        std::size_t block, window, step;
    };
    // Window 3 with step 11 over blocks of 7 starts at positions 0, 11, 22 and so on, and passes
    // over the whole block of positions 14 to 20. Window 12 is longer than its block of 10, and a
    // block of 200 holds all 97 observations at once.
    for (const Case& k : {Case{1, 3, 2}, Case{4, 4, 4}, Case{5, 2, 7}, Case{7, 3, 11}, Case{10, 12, 5}, Case{200, 6, 9}}) {
        auto s = segment(from_collection(numbers(ticks, values), Value(), false, k.block), static_cast<std::int64_t>(k.window),
                         static_cast<std::int64_t>(k.step));
        const Batch got = drain(s);
        std::vector<std::size_t> starts;
        // A start counts only if the full window fits. For window 12 and step 5 the last start is
        // 85, which makes 18 windows.
        for (std::size_t a = 0; a + k.window <= ticks.size(); a += k.step) starts.push_back(a);
        ASSERT_EQ(got.size(), starts.size()) << k.block << " " << k.window << " " << k.step;
        for (std::size_t w = 0; w < got.size(); ++w) {
            const auto& seg = static_cast<const Segment&>(*got[w].value.as_collection());
            ASSERT_EQ(seg.size(), k.window);
            EXPECT_EQ(seg.start(), ticks[starts[w]]);
            EXPECT_EQ(seg.end(), ticks[starts[w] + k.window - 1]);
            for (std::size_t j = 0; j < k.window; ++j) EXPECT_EQ(seg.value(j).as_double(), values[starts[w] + j]);
        }
    }
}
