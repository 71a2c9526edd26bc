/*
 * Checks the engine's data types: builder, collections, time reference systems, multi-series,
 * values, the byte format, unbound series and the task runner. Small collections are built from
 * tick and value pairs, changed or cut, and compared by ticks, by values and in places by storage
 * address, because sharing ticks without copying is part of what is promised. The byte format is
 * tested in both directions: what is written must read back equal, and damaged or hand-made bytes
 * must end in a FormatError or NestingError. A small host object and its codec stand for values
 * the engine cannot encode by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <map>
#include <tuple>

#include "divevi/engine/serialize.hpp"
#include "divevi/engine/tasks.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/trs.hpp"
#include "divevi/engine/unbound.hpp"
#include "divevi/engine/value.hpp"

using namespace divevi::engine;

namespace {

// The ticks of a collection, copied out to compare.
std::vector<std::int64_t> ticks_of(const std::shared_ptr<const ObservationCollection>& c) {
    return {c->ticks().begin(), c->ticks().end()};
}

std::shared_ptr<const ObservationCollection> build(const std::vector<std::pair<std::int64_t, Value>>& obs,
                                                   std::optional<TRS> trs = std::nullopt) {
    // Observations may be given in any tick order, since the builder sorts them when the result is
    // made.
    ObservationBuilder b;
    for (const auto& [t, v] : obs) b.add(t, v);
    return b.result(std::move(trs));
}

// Identity is the object's own address, so two hosts with the same name are different values.
// Round-trip tests therefore need the very same object back, not an equal copy.
struct TestHost final : HostObject {
    explicit TestHost(std::string name) : name(std::move(name)) {}
    std::string name;
    std::string text() const override { return "host:" + name; }
    const void* identity() const override { return this; }
};

// Encodes a host object as its name; decoding hands back the one registered object of that name.
struct TestCodec final : HostCodec {
    // Must hold each host before its bytes are decoded: at() throws std::out_of_range for an
    // unknown name.
    std::map<std::string, std::shared_ptr<const TestHost>> known;
    // The cast is unchecked, so this codec may only be given TestHost objects.
    std::string encode(const HostObject& h) const override { return static_cast<const TestHost&>(h).name; }
    std::shared_ptr<const HostObject> decode(std::string_view bytes) const override {
        return known.at(std::string(bytes));
    }
};

}  // namespace

TEST(EngineBuilder, SortsByTickKeepingArrivalOrderOfEqualTicks) {
    // Many equal ticks in reverse blocks: an unstable sort would scramble the letters.
    ObservationBuilder b;
    std::vector<std::pair<std::int64_t, std::string>> expected;
    // Blocks are added from tick 9 down to 0, so sorting has to move each block while leaving the
    // 20 entries inside it in order.
    for (int block = 9; block >= 0; --block) {
        for (int k = 0; k < 20; ++k) b.add(block, Value(std::to_string(block) + ":" + std::to_string(k)));
    }
    auto c = b.result();
    ASSERT_EQ(c->size(), 200u);
    for (std::size_t i = 0; i < c->size(); ++i) {
        // Position 45, for example, must hold tick 45 / 20 = 2 and the text 2:5.
        EXPECT_EQ(c->tick(i), static_cast<std::int64_t>(i / 20));
        EXPECT_EQ(c->value(i).as_text(), std::to_string(i / 20) + ":" + std::to_string(i % 20));
    }
    // The builder keeps its content and later adds join it.
    b.add(-1, Value("first"));
    auto again = b.result();
    EXPECT_EQ(again->size(), 201u);
    EXPECT_EQ(again->value(0).as_text(), "first");
    EXPECT_EQ(c->size(), 200u);  // a collection handed out never changes
    b.clear();
    EXPECT_TRUE(b.is_empty());
    EXPECT_TRUE(b.result()->is_empty());
}

TEST(EngineBuilder, ChoosesColumnsByValueKinds) {
    struct Case {
        std::vector<Value> values;
        std::size_t column_index;  // 0 doubles, 1 ints, 2 vectors, 3 general
    };
    // One kind throughout gives a typed column, and vectors also need equal lengths. A mix falls
    // back to general values, because storing the integer 2 beside 1.5 as a double would lose its
    // kind. No values at all give an empty column of doubles.
    const std::vector<Case> cases = {
        {{Value(1.5), Value(std::nan(""))}, 0},
        {{Value(std::int64_t{1}), Value(std::int64_t{-7})}, 1},
        {{Value::vector({1, 2}), Value::vector({3, 4})}, 2},
        {{Value::vector({1, 2}), Value::vector({3})}, 3},        // ragged vectors
        {{Value(1.5), Value(std::int64_t{2})}, 3},               // integers stay exact
        {{Value("a"), Value()}, 3},
        {{Value::list({Value(1)}), Value::map({{Value("k"), Value(2.0)}})}, 3},
        {{}, 0},
    };
    for (const auto& c : cases) {
        ObservationBuilder b;
        // Ticks count down, so two values get ticks 2 and 1 and come back in reverse order. This
        // shows that the typed columns are sorted along with the ticks.
        for (std::size_t i = 0; i < c.values.size(); ++i) b.add(static_cast<std::int64_t>(c.values.size() - i), c.values[i]);
        auto col = b.result();
        EXPECT_EQ(col->column().index(), c.column_index);
        // Values come back exactly, in tick order (reverse of insertion).
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(col->value(i), c.values[c.values.size() - 1 - i]);
    }
}

TEST(EngineCollection, SlicesByTickRange) {
    // Tick 3 occurs twice, so a slice that touches it must take or leave both observations.
    auto c = build({{1, Value(1.0)}, {3, Value(3.0)}, {3, Value(3.5)}, {5, Value(5.0)}, {9, Value(9.0)}});
    struct Case {
        std::int64_t start, end;
        bool inclusive;
        std::vector<std::int64_t> ticks;
    };
    // Without inclusive, both ends are left out: 3 to 5 leaves only tick 4, which does not occur,
    // and 2 to 9 drops the 9. A range whose start lies after its end is empty, not an error.
    const std::vector<Case> cases = {
        {3, 5, true, {3, 3, 5}}, {3, 5, false, {}}, {2, 9, false, {3, 3, 5}}, {0, 100, true, {1, 3, 3, 5, 9}},
        {6, 8, true, {}},        {9, 1, true, {}},   {9, 9, true, {9}},       {9, 9, false, {}},
    };
    for (const auto& k : cases) {
        auto s = c->slice(k.start, k.end, k.inclusive);
        EXPECT_EQ(ticks_of(s), k.ticks) << k.start << ".." << k.end << " " << k.inclusive;
    }
    // The distances between neighbouring ticks are 2, 0, 2 and 4; the repeated tick 3 makes the
    // smallest one 0. A single observation has no distance, so the result there is empty.
    EXPECT_EQ(c->min_iat(), 0);
    EXPECT_EQ(c->max_iat(), 4);
    EXPECT_FALSE(build({{1, Value(1.0)}})->min_iat().has_value());
    EXPECT_THROW(c->value(5), std::out_of_range);
}

TEST(EngineCollection, ATailOfTheTicksIsReadFromTheSourcesStorage) {
    const TRS trs(1000, 0);
    // make sorts unsorted ticks and moves the values with them, giving ticks 1, 2, 3, 5 with 10,
    // 20, 30, 50.
    auto source = ObservationCollection::make({3, 1, 2, 5}, std::vector<double>{30.0, 10.0, 20.0, 50.0}, trs);
    // The offset 1 skips tick 1, and the three new values belong to ticks 2, 3 and 5 in that
    // order.
    auto tail = source->tail_with_column(1, std::vector<double>{-2.0, -3.0, -5.0});
    EXPECT_EQ(tail->shared_ticks(), source->shared_ticks());
    // The tail points into the source's storage one element further on, which proves that the
    // ticks were not copied.
    EXPECT_EQ(tail->ticks().data(), source->ticks().data() + 1);
    EXPECT_EQ(ticks_of(tail), (std::vector<std::int64_t>{2, 3, 5}));
    EXPECT_EQ(tail->trs(), trs);
    EXPECT_EQ(tail->min_iat(), 1);
    EXPECT_EQ(tail->max_iat(), 2);
    // Positions count from the start of the tail, not of the shared storage. Ticks 3 and 5 stand
    // at 1 and 2, and the second number is one past the last match.
    EXPECT_EQ(tail->index_range(3, 5, true), (std::pair<std::size_t, std::size_t>{1, 3}));
    EXPECT_THROW(tail->tick(3), std::out_of_range);
    // Views of the same storage and copies compare by their ticks and values.
    const auto copy = ObservationCollection::make({2, 3, 5}, std::vector<double>{-2.0, -3.0, -5.0}, trs);
    EXPECT_EQ(*tail, *copy);
    // with_column on the source keeps all four ticks, so the two differ although they share
    // storage.
    EXPECT_FALSE(*tail == *source->with_column(std::vector<double>{-2.0, -3.0, -5.0, 0.0}));
    // What is made from the tail keeps to the tail: new values, a new reference, a segment, a slice, bytes.
    EXPECT_EQ(ticks_of(tail->with_trs(std::nullopt)), ticks_of(copy));
    EXPECT_EQ(ticks_of(tail->map_values([](const Value& v) { return v; })), ticks_of(copy));
    const auto segment = Segment::make(*tail, 2, 5);
    EXPECT_EQ(segment->shared_ticks(), source->shared_ticks());
    EXPECT_EQ(ticks_of(segment), ticks_of(copy));
    EXPECT_EQ(ticks_of(tail->slice(3, 10, true)), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(*deserialize(serialize(Value::of(tail))).as_collection(), *copy);
    // The tail owns a share of the tick storage, so it must stay readable after the source is
    // gone.
    source.reset();
    EXPECT_EQ(tail->value(2), Value(-5.0));
    // An offset equal to the size gives an empty tail and is allowed; one past it is refused.
    // Offset 1 leaves two ticks, so a single value is refused too.
    EXPECT_EQ(ticks_of(tail->tail_with_column(3, std::vector<double>{})), std::vector<std::int64_t>{});
    EXPECT_THROW(tail->tail_with_column(4, std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(tail->tail_with_column(1, std::vector<double>{1.0}), std::invalid_argument);
}

TEST(EngineCollection, RejectsMismatchedColumns) {
    EXPECT_THROW(ObservationCollection::make({1, 2}, std::vector<double>{1.0}), std::invalid_argument);
}

TEST(EngineCollection, MapAndFilterKeepTicksAndPropagateErrors) {
    auto c = build({{2, Value(2.0)}, {1, Value(1.0)}, {3, Value(3.0)}});
    auto doubled = c->map_values([](const Value& v) { return Value(v.as_double() * 2); });
    EXPECT_EQ(ticks_of(doubled), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(doubled->value(2), Value(6.0));
    // Filtering drops tick 2 and leaves the other observations on their own ticks, with no
    // renumbering.
    auto odd = c->filter_values([](const Value& v) { return static_cast<int>(v.as_double()) % 2 == 1; });
    EXPECT_EQ(ticks_of(odd), (std::vector<std::int64_t>{1, 3}));
    EXPECT_THROW(c->map_values([](const Value&) -> Value { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(EngineCollection, NewValuesShareTheTicksAndOutliveTheirSource) {
    const TRS trs(1000, 0);
    auto source = ObservationCollection::make({3, 1, 2}, std::vector<double>{30.0, 10.0, 20.0}, trs);
    // New values are matched by position in the sorted order, not in the order given to make, so
    // 0.5 belongs to tick 1.
    auto halved = source->with_column(std::vector<double>{0.5, 1.0, 1.5});
    EXPECT_EQ(halved->shared_ticks(), source->shared_ticks());  // one storage, not a copy
    EXPECT_EQ(halved->trs(), source->trs());
    EXPECT_EQ(source->value(0), Value(10.0));  // the source keeps its values
    auto doubled = source->map_values([](const Value& v) { return Value(v.as_double() * 2); });
    EXPECT_EQ(doubled->shared_ticks(), source->shared_ticks());
    source.reset();
    EXPECT_EQ(ticks_of(halved), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(halved->value(2), Value(1.5));
    EXPECT_EQ(*halved, *ObservationCollection::make({1, 2, 3}, std::vector<double>{0.5, 1.0, 1.5}, trs));
    // Since the ticks are shared and cannot be adapted, a column of another length is refused.
    EXPECT_THROW(halved->with_column(std::vector<double>{1.0}), std::invalid_argument);
}

TEST(EngineObservation, TextForms) {
    EXPECT_EQ((Observation{5, Value(1.0)}).to_string(), "TimeStamp: 5     Value: 1.0");
    EXPECT_EQ((Observation{-2, Value("x")}).to_string(), "TimeStamp: -2     Value: x");
    EXPECT_EQ((Observation{0, Value::list({Value(1), Value(2.5), Value()})}).to_string(),
              "TimeStamp: 0     Value: [1, 2.5, null]");
    EXPECT_EQ((Observation{0, Value::pair(Value(true), Value(std::nan("")))}).to_string(),
              "TimeStamp: 0     Value: (true, NaN)");
    // The granularity is in milliseconds but the start is in microseconds, hence the factor 1000.
    // Tick 61 at one second each is 61 seconds after the start, printed as 00:01:01.
    const TRS trs(1000, 1546300800000LL * 1000);
    EXPECT_EQ((Observation{61, Value(2.0)}).to_string(trs), "TimeStamp: 2019-01-01T00:01:01.000000Z     Value: 2.0");
}

TEST(EngineTRS, MapsTicksAndInstants) {
    const TRS ms(1, 0);
    EXPECT_EQ(ms.to_index(1546300800000LL), 1546300800000LL);  // epoch milliseconds under the default system
    const TRS week(7 * 86400000LL, 647222400000LL * 1000);     // 1990-07-06 UTC, one week
    // One tick is 604800000 ms, and 647222400000 + 604800000 = 647827200000.
    EXPECT_EQ(week.to_long_lower(1), 647827200000LL);          // 1990-07-13
    EXPECT_EQ(week.instant_text(week.to_long_lower(1)), "1990-07-13T00:00:00.000000Z");
    // The upper end of a tick is the last millisecond before the next tick begins, so ticks leave
    // no gap and do not overlap.
    EXPECT_EQ(week.to_long_upper(0), 647827200000LL - 1);
    EXPECT_EQ(week.to_index(647222400000LL - 1), -1);  // before the start: floor, not truncation
    EXPECT_EQ(week.to_index(647827200000LL - 1), 0);
    // The zone offset is in seconds, here 9000. It moves the printed clock time and adds the
    // suffix, while the instant stays the same.
    const TRS zoned(60000, 0, 2 * 3600 + 30 * 60);
    EXPECT_EQ(zoned.start_text(), "1970-01-01T02:30:00.000000+02:30");
    // The start is one microsecond before the epoch, so the date must roll back to 1969 before the
    // hour is taken off.
    EXPECT_EQ(TRS(1, -1, -3600).start_text(), "1969-12-31T22:59:59.999999-01:00");
    EXPECT_THROW(TRS(0, 0).to_index(5), std::domain_error);
}

TEST(EngineTRS, OverflowsNoTick) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    const TRS ms(1, 0), day(86400000, 0);
    EXPECT_EQ(ms.to_index(lo), lo);
    EXPECT_EQ(ms.to_long_lower(hi), hi);
    // The upper end is the start of the next tick minus one. For the largest tick the next one
    // does not fit in 64 bits, although the final result does.
    EXPECT_EQ(ms.to_long_upper(hi), hi);
    EXPECT_THROW(day.to_long_lower(hi), std::overflow_error);
    EXPECT_THROW(day.to_long_upper(lo), std::overflow_error);
    EXPECT_THROW(TRS(1, lo).to_index(hi), std::overflow_error);
    // The instant minus the start lies below the 64-bit range, but a third of it fits again. Only
    // a result that does not fit may throw, not a step on the way.
    EXPECT_LT(TRS(3, hi).to_index(lo), lo / 3);
    EXPECT_FALSE(ms.instant_text(lo).empty());  // far-off instants still print
    EXPECT_FALSE(TRS(1, lo, -18 * 3600).start_text().empty());
    // A negative granularity counts backwards; the smallest millisecond no longer traps.
    const TRS back(-1, 0);
    EXPECT_EQ(back.to_index(5), -5);
    EXPECT_EQ(back.to_long_lower(3), -3);
    // Dividing the smallest value by -1 would give one more than the largest 64-bit integer.
    EXPECT_THROW(back.to_index(lo), std::overflow_error);
    EXPECT_EQ(TRS(-7, 0).to_index(10), -2);  // floor(10 / -7)
}

TEST(EngineMultiSeries, KeepsKeysInInsertionOrder) {
    MultiSeries m;
    auto a = build({{1, Value(1.0)}});
    auto b = build({{2, Value(2.0)}});
    m.put(Value("10"), a);
    m.put(Value("2"), b);
    m.put(Value(std::int64_t{1}), a);
    // Putting an existing key swaps its collection but keeps its place and the count, so the size
    // stays 3 and entry 0 now holds b.
    m.put(Value("10"), b);  // replaces in place
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.entries()[0].first, Value("10"));
    EXPECT_EQ(m.entries()[0].second, b);
    EXPECT_EQ(m.entries()[1].first, Value("2"));
    EXPECT_EQ(m.get(Value(std::int64_t{1})), a);
    EXPECT_EQ(m.get(Value(1.0)), nullptr);  // 1 and 1.0 are different keys
    EXPECT_THROW(m.put(Value("x"), nullptr), std::invalid_argument);
    // keys that are equal hash alike, whatever their spelling
    m.put(Value(std::nan("1")), a);
    m.put(Value(-std::nan("2")), b);
    m.put(Value(-0.0), a);
    EXPECT_EQ(m.get(Value(std::nan(""))), b);
    EXPECT_EQ(m.get(Value(0.0)), a);
    EXPECT_EQ(m.size(), 5u);
    m.put(Value::list({Value(1), Value("x")}), a);
    EXPECT_EQ(m.get(Value::list({Value(1), Value("x")})), a);
    EXPECT_EQ(m.get(Value::list({Value(1)})), nullptr);
}

TEST(EngineMultiSeries, ManyKeysStayInOrder) {
    MultiSeries m;
    auto a = build({{1, Value(1.0)}});
    // 7919 and 20000 share no factor, so k * 7919 % 20000 gives each key once in scattered order:
    // 0, 7919, 15838, 3757 and so on. Neither sorted nor hash order would pass the check below.
    for (std::int64_t k = 0; k < 20000; ++k) m.put(Value((k * 7919) % 20000), a);
    ASSERT_EQ(m.size(), 20000u);
    for (std::int64_t i = 0; i < 20000; ++i) EXPECT_EQ(m.entries()[static_cast<std::size_t>(i)].first, Value((i * 7919) % 20000));
}

TEST(EngineValue, EqualityTreatsNaNAsEqualAndHostsByTheirOwnEquality) {
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
    EXPECT_NE(Value(1.0), Value(std::int64_t{1}));
    auto h1 = std::make_shared<TestHost>("a");
    auto h2 = std::make_shared<TestHost>("a");
    EXPECT_EQ(Value::host(h1), Value::host(h1));
    EXPECT_NE(Value::host(h1), Value::host(h2));
}

TEST(EngineSerialize, RoundTripsEveryKind) {
    TestCodec codec;
    auto host = std::make_shared<TestHost>("model");
    // The codec hands back this same object, which the equality check after decoding depends on.
    codec.known["model"] = host;
    const TRS trs(1000, 1546300800123456LL, -5 * 3600);
    // The builder sorts these to ticks 1, 2, 3; the values include a negative zero and an
    // infinity, which plain text forms tend to lose.
    auto doubles = build({{3, Value(3.0)}, {1, Value(-0.0)}, {2, Value(std::numeric_limits<double>::infinity())}}, trs);
    auto ints = build({{1, Value(std::numeric_limits<std::int64_t>::min())}, {1, Value(std::int64_t{7})}});
    auto vectors = build({{0, Value::vector({1, 2, 3})}, {5, Value::vector({4, 5, 6})}});
    auto general = build({{0, Value("text")}, {0, Value()}, {1, Value::host(host)}, {2, Value::list({Value(1)})}});
    // The segment's bounds 0 and 10 are wider than its ticks 1 to 3, so they cannot be worked out
    // from the ticks when reading.
    auto segment = Segment::make(*doubles, 0, 10);
    auto multi = std::make_shared<MultiSeries>();
    multi->put(Value("b"), ints);
    multi->put(Value(std::int64_t{0}), segment);

    // The string is given the length 11 because building it from a plain literal would stop at the
    // zero byte inside it.
    const std::vector<Value> values = {
        Value(),
        Value(true),
        Value(false),
        Value(std::int64_t{-42}),
        Value(std::nan("")),
        Value(std::string("with \0 zero", 11)),
        Value::list({Value(1), Value::list({Value("nested")}), Value()}),
        Value::map({{Value("k"), Value(1.5)}, {Value(std::int64_t{3}), Value::pair(Value("l"), Value())}}),
        Value::pair(Value::vector({1.5}), Value(false)),
        Value::vector({}),
        Value::of(std::make_shared<const Observation>(Observation{-5, Value::map({})})),
        Value::of(doubles),
        Value::of(ints),
        Value::of(vectors),
        Value::of(general),
        Value::of(std::shared_ptr<const ObservationCollection>(segment)),
        Value::of(ObservationCollection::empty()),
        Value::of(std::shared_ptr<const MultiSeries>(multi)),
        Value::host(host),
    };
    for (const auto& v : values) {
        const std::string bytes = serialize(v, &codec);
        const Value back = deserialize(bytes, &codec);
        EXPECT_EQ(back, v) << v.to_string();
        // Encoding again must give the same bytes, a stricter check than ==, which treats any two
        // NaNs as equal.
        EXPECT_EQ(serialize(back, &codec), bytes);
    }
    // Column kinds and the TRS survive.
    auto back = deserialize(serialize(Value::of(vectors), &codec), &codec).as_collection();
    EXPECT_EQ(back->column().index(), 2u);
    // No codec is passed here; data without host objects has no need of one.
    EXPECT_EQ(deserialize(serialize(Value::of(doubles))).as_collection()->trs(), trs);
    EXPECT_TRUE(deserialize(serialize(Value::of(std::shared_ptr<const ObservationCollection>(segment))))
                    .as_collection()
                    ->is_segment());
}

TEST(EngineSerialize, AnnotatedSegmentsKeepTheirAnnotationsAndOlderDataStillReads) {
    TestCodec codec;
    auto host = std::make_shared<TestHost>("note");
    codec.known["note"] = host;
    auto observations = build({{1, Value(1.0)}, {2, Value(2.0)}});
    const MapEntries notes = {{Value("mean"), Value(1.5)},
                              {Value(std::int64_t{7}), Value::list({Value("a"), Value()})},
                              {Value("host"), Value::host(host)}};
    auto annotated = Segment::make(*observations, 1, 2, notes);
    auto multi = std::make_shared<MultiSeries>();
    multi->put(Value("k"), annotated);
    // The annotated segment is written alone, inside a multi-series and inside a list, as each of
    // these places must keep the annotations.
    for (const Value& v : {Value::of(std::shared_ptr<const ObservationCollection>(annotated)),
                           Value::of(std::shared_ptr<const MultiSeries>(multi)),
                           Value::list({Value::of(std::shared_ptr<const ObservationCollection>(annotated))})}) {
        const Value back = deserialize(serialize(v, &codec), &codec);
        EXPECT_EQ(back, v) << v.to_string();
    }
    const auto back = deserialize(serialize(Value::of(std::shared_ptr<const ObservationCollection>(annotated)), &codec),
                                  &codec).as_collection();
    const auto& seg = static_cast<const Segment&>(*back);
    ASSERT_EQ(seg.annotations().size(), 3u);
    EXPECT_EQ(seg.annotations()[1].first, Value(std::int64_t{7}));  // order kept
    EXPECT_EQ(*seg.annotation(Value("mean")), Value(1.5));

    // A segment without annotations is written as before, and data marked version 1 still reads.
    auto plain = Segment::make(*observations, 1, 2);
    std::string old_bytes = serialize(Value::of(std::shared_ptr<const ObservationCollection>(plain)));
    // Bytes 4 and 5 hold the version, low byte first, right after the four-byte marker.
    old_bytes[4] = 1;
    old_bytes[5] = 0;
    const auto old_back = deserialize(old_bytes).as_collection();
    ASSERT_TRUE(old_back->is_segment());
    EXPECT_TRUE(static_cast<const Segment&>(*old_back).annotations().empty());
    EXPECT_EQ(*old_back, *plain);
    // Annotations cannot appear in version 1 data.
    std::string mislabelled = serialize(Value::of(std::shared_ptr<const ObservationCollection>(
        Segment::make(*observations, 1, 2, {{Value("k"), Value(1.0)}}))));
    mislabelled[4] = 1;
    EXPECT_THROW(deserialize(mislabelled), FormatError);
    // Truncated annotated data is refused at every length.
    for (std::size_t n = 0; n < mislabelled.size(); ++n) {
        std::string cut = serialize(Value::of(std::shared_ptr<const ObservationCollection>(
            Segment::make(*observations, 1, 2, {{Value("k"), Value(1.0)}})))).substr(0, n);
        EXPECT_THROW(deserialize(cut), FormatError) << n;
    }
}

TEST(EngineSerialize, RejectsMalformedData) {
    const std::string good = serialize(Value::of(build({{1, Value("a")}, {2, Value::list({Value(1.0)})}})));
    // Every strict prefix is truncated data, never a crash or a silently shorter series.
    for (std::size_t n = 0; n < good.size(); ++n) EXPECT_THROW(deserialize(good.substr(0, n)), FormatError) << n;
    // Bytes left over after a complete value are an error too, so two values joined by mistake are
    // not read as the first one.
    EXPECT_THROW(deserialize(good + "x"), FormatError);
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    EXPECT_THROW(deserialize(bad_magic), FormatError);
    std::string newer = good;
    // The message must name the version that was found, so that a reader can tell newer data from
    // damaged data.
    newer[4] = static_cast<char>(kFormatVersion + 1);
    try {
        deserialize(newer);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("version " + std::to_string(kFormatVersion + 1)), std::string::npos);
    }
    // A huge declared count must not allocate before the bytes are there.
    std::string huge = serialize(Value::list({}));
    // Four bytes of marker, two of version and one tag put the list's count at bytes 7 to 14.
    // Filled with 0xff it declares 2^64 - 1 elements.
    for (int i = 0; i < 8; ++i) huge[7 + i] = static_cast<char>(0xff);
    EXPECT_THROW(deserialize(huge), FormatError);
    // Host objects need a codec both ways.
    const Value host = Value::host(std::make_shared<TestHost>("h"));
    EXPECT_THROW(serialize(host), FormatError);
    TestCodec codec;
    codec.known["h"] = std::make_shared<TestHost>("h");
    // The bytes are written with a codec, so the failure here comes from reading without one.
    EXPECT_THROW(deserialize(serialize(host, &codec)), FormatError);
}

namespace {

// Hand-made engine data: the header, then raw tagged bytes.
struct Bytes {
    // The header is six bytes: the marker and the version, low byte first. It is built from
    // kFormatVersion so that these tests follow the current version.
    std::string out = std::string("DVEN") + char(kFormatVersion & 0xff) + char(kFormatVersion >> 8);
    Bytes& tag(int t) {
        out.push_back(static_cast<char>(t));
        return *this;
    }
    Bytes& u64(std::uint64_t x) {
        // Writes the low byte first whatever the machine's own byte order, so 1 becomes 01
        // followed by seven zero bytes.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
        return *this;
    }
};

// These numbers are written straight into the bytes and must match the format. kValuesColumn is
// not a value tag: it follows the ticks of a collection and names the kind of its column.
enum : int { kNull = 0, kList = 6, kMap = 7, kPair = 8, kObservation = 10, kCollection = 11, kMulti = 13,
             kAnnotated = 15, kValuesColumn = 3 };

// `depth` levels of one nesting path around a null, written outermost first.
std::string nest(const std::string& path, int depth) {
    Bytes b;
    // Each step writes only the opening of a level, up to the spot where the nested value goes. A
    // list path of depth 2 is the header, 6, count 1, 6, count 1 and then the closing null.
    for (int i = 0; i < depth; ++i) {
        if (path == "list") b.tag(kList).u64(1);
        if (path == "map") b.tag(kMap).u64(1).tag(kNull);              // key null, value nested
        if (path == "pair") b.tag(kPair).tag(kNull);                   // left null, right nested
        if (path == "observation") b.tag(kObservation).u64(0);
        // No time reference system, one tick with the value 0, then a general column whose single
        // value is the next level.
        if (path == "collection values") b.tag(kCollection).tag(0).u64(1).u64(0).tag(kValuesColumn);
        // Start 0, end 0 and one annotation with a null key, whose value is the next level.
        if (path == "segment annotations") b.tag(kAnnotated).u64(0).u64(0).u64(1).tag(kNull);
    }
    b.tag(kNull);
    if (path == "segment annotations")  // each level's segment body follows its annotation: no TRS, no ticks
        for (int i = 0; i < depth; ++i) b.tag(0).u64(0).tag(kValuesColumn);
    return b.out;
}

}  // namespace

TEST(EngineSerialize, EveryNestingPathHasOneDepthLimit) {
    for (const std::string path : {"list", "map", "pair", "observation", "collection values", "segment annotations"}) {
        // 100 levels must be readable on each path. The 100000 levels must end in a NestingError,
        // because a reader that calls itself once per level would run out of stack.
        EXPECT_NO_THROW(deserialize(nest(path, 100))) << path;
        EXPECT_THROW(deserialize(nest(path, 100000)), NestingError) << path;
    }
    // A multi-series whose entry key nests: the key is a value like any other.
    Bytes multi;
    multi.tag(kMulti).u64(1);
    // Drops the six header bytes, as the key sits inside data that already has a header.
    std::string key = nest("list", 100000).substr(6);
    multi.out += key;
    EXPECT_THROW(deserialize(multi.out), NestingError);
    // Writing refuses what reading would refuse.
    Value deep;
    // Each round wraps the previous value once more, so writing must give up before level 5000,
    // while the 100 levels below still pass.
    for (int i = 0; i < 5000; ++i) deep = Value::pair(deep, Value());
    EXPECT_THROW(serialize(deep), NestingError);
    Value ok;
    for (int i = 0; i < 100; ++i) ok = Value::list({ok});
    EXPECT_EQ(deserialize(serialize(ok)), ok);
}

TEST(EngineSerialize, RefusesTimeReferenceSystemsThatCannotBe) {
    // Offsets are in seconds, and a full day in either direction is already too much. The low 32
    // bits of 2^40 are all zero, so an offset cut to 32 bits before the check would look like a
    // valid 0.
    for (const auto& [granularity, offset] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 24 * 3600}, {1, -24 * 3600}, {1, 1LL << 40}, {1, -(1LL << 40)}}) {
        Bytes b;
        // The 1 after the collection tag says that a time reference system follows: granularity,
        // start and offset. The rest is a well-formed empty collection, which leaves the offset as
        // the only reason to refuse.
        b.tag(kCollection).tag(1).u64(static_cast<std::uint64_t>(granularity)).u64(0).u64(static_cast<std::uint64_t>(offset));
        b.u64(0).tag(kValuesColumn);
        EXPECT_THROW(deserialize(b.out), FormatError) << granularity << " " << offset;
    }
}

TEST(EngineUnbound, MaterialisesRangesThroughItsSteps) {
    auto c = build({{1, Value(1.0)}, {2, Value(2.0)}, {3, Value(3.0)}, {4, Value(4.0)}});
    const TRS trs(1000, 0);
    // The steps run in the order written: the values become 10, 20, 30 and 40, and only then does
    // the filter drop the 10. Filtering first would leave nothing, as no original value exceeds
    // 15.
    auto s = UnboundSeries::of(c)
                 .map([](const Value& v) { return Value(v.as_double() * 10); })
                 .filter([](const Value& v) { return v.as_double() > 15; })
                 .with_trs(trs);
    EXPECT_EQ(ticks_of(s.materialize()), (std::vector<std::int64_t>{2, 3, 4}));
    // The range 1 to 3 loses tick 1 to the filter, so position 1 is tick 3 with the value 30.
    EXPECT_EQ(s.materialize(1, 3, true)->value(1), Value(30.0));
    // With both ends left out, only tick 2 remains of 1 to 3.
    EXPECT_EQ(ticks_of(s.materialize(1, 3, false)), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(s.materialize(3, 1, true)->size(), 0u);
    EXPECT_EQ(s.materialize()->trs(), trs);
    EXPECT_EQ(UnboundSeries::of(ObservationCollection::empty()).materialize()->size(), 0u);

    // Plain values have no ticks of their own and are numbered from 0.
    auto listed = UnboundSeries::of_values({Value("a"), Value("b")});
    EXPECT_EQ(ticks_of(listed.materialize()), (std::vector<std::int64_t>{0, 1}));
}

TEST(EngineUnbound, ReadsFromAReaderAndKeepsOnlyTheRange) {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> asked;
    auto source = std::make_shared<ReaderSource>(
        [&asked](std::int64_t s, std::int64_t e, bool inc) {
            asked.emplace_back(s, e, inc);
            // an unsorted answer that also strays outside the range
            return std::vector<Observation>{{5, Value(5.0)}, {2, Value(2.0)}, {9, Value(9.0)}, {2, Value(2.5)}};
        },
        [] { return std::make_optional(std::make_pair(std::int64_t{2}, std::int64_t{5})); });
    UnboundSeries s(source);
    auto all = s.materialize();
    // The answer is sorted and tick 9 is cut off. The two observations at tick 2 keep the order in
    // which the reader gave them, so 2.5 comes second.
    EXPECT_EQ(ticks_of(all), (std::vector<std::int64_t>{2, 2, 5}));
    EXPECT_EQ(all->value(1), Value(2.5));
    EXPECT_EQ(s.materialize(2, 5, false)->size(), 0u);
    // Each materialize asks the reader once more; no earlier answer is reused.
    ASSERT_EQ(asked.size(), 2u);
    // Without a range, the request is filled in from the source's bounds with both ends included.
    EXPECT_EQ(asked[0], std::make_tuple(std::int64_t{2}, std::int64_t{5}, true));
}

TEST(EngineThreads, RunsEveryTaskOnceAndCarriesTheFirstErrorBack) {
    // The counters are sized up front because atomics can be neither copied nor moved when a
    // vector grows. One counter per task shows a task that was skipped as well as one that ran
    // twice.
    std::vector<std::atomic<int>> runs(1000);
    run_on_engine_threads(runs.size(), 8, [&runs](std::size_t i) { runs[i].fetch_add(1); });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

    std::atomic<int> started{0};
    try {
        run_on_engine_threads(10000, 4, [&started](std::size_t i) {
            started.fetch_add(1);
            if (i == 17) throw std::runtime_error("task 17 failed");
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // all 10000 would take 0.5 s
        });
        FAIL() << "the task's error was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 17 failed");
    }
    // The pause in each task keeps most of the work waiting when task 17 fails. Tasks already
    // running may still finish, so only an upper bound can be checked.
    EXPECT_LT(started.load(), 10000);  // no new work after the failure

    std::thread::id seen;
    // A single task runs on the calling thread even though 8 threads are allowed, so seen needs no
    // locking.
    run_on_engine_threads(1, 8, [&seen](std::size_t) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, std::this_thread::get_id());
    // With no tasks the function must return without calling the body at all.
    run_on_engine_threads(0, 8, [](std::size_t) { FAIL(); });
}
