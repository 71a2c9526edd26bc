/*
 * Exercises the time series engine from text parsing to file output. The first tests cover date
 * texts with offsets; the next build small collections of segments and run them through
 * annotation, transformation, flattening and filtering, both for one series and per key. Later
 * tests cover CSV writing, the gaps between ticks at the limits of 64 bits, and the splitting of a
 * series into straight pieces. The helpers numbers, segment and segments build the shared
 * fixtures, and expected results are mostly built with the same helpers and compared as whole
 * collections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "divevi/engine/factory.hpp"
#include "divevi/engine/io_writer.hpp"
#include "divevi/engine/segment_ops.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/trs.hpp"
#include "divevi/engine/trs_text.hpp"

namespace {

using namespace divevi::engine;

// The ticks of a collection, copied out to compare.
std::vector<std::int64_t> ticks_of(const std::shared_ptr<const ObservationCollection>& c) {
    return {c->ticks().begin(), c->ticks().end()};
}

TEST(DateTimeText, OffsetForms) {
    struct Case {
        const char* text;
        std::int64_t epoch_us;
        std::int32_t offset;
    };
    const std::int64_t y2019 = 1546300800LL * 1000000;
    // The instant is the local time minus the offset: midnight at -0500 is 05:00 UTC, hence the
    // added five hours, and 05:30 at +05:30 is midnight UTC. A text without an offset counts as
    // UTC.
    const Case cases[] = {
        {"1970-01-01T00:00:00.000000", 0, 0},
        {"1970-01-01T00:00:00.000000Z", 0, 0},
        {"1970-01-01T00:00:00.000000+0000", 0, 0},
        {"2019-01-01T00:00:00.000000+00:00", y2019, 0},
        {"2019-01-01T00:00:00.000001-0500", y2019 + 5LL * 3600 * 1000000 + 1, -5 * 3600},
        {"2019-01-01T05:30:00.250000+05:30", y2019 + 250000, 5 * 3600 + 30 * 60},
        {"2019-01-01T01:00:00.000000+01", y2019, 3600},
        {"1969-12-31T23:59:59.999999Z", -1, 0},
        {"2000-02-29T00:00:00.000000Z", 951782400LL * 1000000, 0},
    };
    for (const auto& c : cases) {
        const ZonedInstant z = parse_date_time(c.text);
        EXPECT_EQ(z.epoch_us, c.epoch_us) << c.text;
        EXPECT_EQ(z.offset_seconds, c.offset) << c.text;
    }
}

TEST(DateTimeText, RefusesMalformedTexts) {
    // The fraction must have exactly six digits, T must separate date and time, and nothing may
    // follow the offset. 2019 is no leap year, so its 29 February is refused, while the one of
    // 2000 is accepted above.
    for (const char* bad : {"", "2019-01-01", "2019-01-01T00:00:00", "2019-01-01T00:00:00.000",
                            "2019-01-01T00:00:00.0000000Z", "2019-13-01T00:00:00.000000Z",
                            "2019-02-29T00:00:00.000000Z", "2019-01-01T24:00:00.000000Z",
                            "2019-01-01T00:00:00.000000+5", "2019-01-01T00:00:00.000000+19:00",
                            "2019-01-01T00:00:00.000000Zx", "2019-01-01 00:00:00.000000Z"}) {
        EXPECT_THROW(parse_date_time(bad), std::invalid_argument) << bad;
    }
}

TEST(DateTimeText, RoundTripsThroughTheStartText) {
    // The negative value lies one microsecond before a day boundary, where division that rounds
    // toward zero would give the wrong day and fraction.
    for (std::int64_t us : {0LL, -86400000001LL, 1546300800123456LL, 4102444800000000LL}) {
        for (std::int32_t off : {0, 3600, -18000, 19800}) {
            const TRS trs(60000, us, off);
            EXPECT_EQ(parse_date_time(trs.start_text()), (ZonedInstant{us, off})) << trs.start_text();
        }
    }
}

std::shared_ptr<const ObservationCollection> numbers(std::vector<std::int64_t> ticks, std::vector<double> values) {
    return ObservationCollection::make(std::move(ticks), std::move(values));
}

// Bounds are passed separately from the ticks, so a segment can reach beyond its last observation,
// as the one from 0 to 9 with ticks 0 and 5 does.
Value segment(std::int64_t start, std::int64_t end, std::vector<std::int64_t> ticks, std::vector<double> values) {
    return Value::of(std::shared_ptr<const ObservationCollection>(
        Segment::make(*numbers(std::move(ticks), std::move(values)), start, end)));
}

// The numbers here carry through the tests below: sums 3, 7 and 11, two observations per segment,
// and first values 1, 3 and 5.
std::shared_ptr<const ObservationCollection> segments() {
    return ObservationCollection::make({0, 2, 4}, std::vector<Value>{segment(0, 1, {0, 1}, {1, 2}),
                                                                      segment(2, 3, {2, 3}, {3, 4}),
                                                                      segment(4, 5, {4, 5}, {5, 6})});
}

// The cast is unchecked, so element i must be a segment. The reference owns nothing, so the
// collection has to outlive its use.
const Segment& seg_at(const ObservationCollection& c, std::size_t i) {
    return static_cast<const Segment&>(*c.value(i).as_collection());
}

// Reducers over a segment's numbers.
Value sum_of(const Value& s) {
    double total = 0;
    const auto& c = *s.as_collection();
    for (std::size_t i = 0; i < c.size(); ++i) total += c.value(i).as_double();
    return Value(total);
}
Value count_of(const Value& s) { return Value(static_cast<std::int64_t>(s.as_collection()->size())); }

TEST(SegmentSeries, AnnotationsAreAddedInOrderAndAKeyAgainTakesTheNewValue) {
    const auto c = segments();
    const auto once = annotate_segments(*c, {{Value("sum"), sum_of}});
    // "sum" already exists, so it keeps its first place but now holds the count 2 instead of 3, 7
    // or 11; the new key "n" goes behind it, although the call lists "n" first.
    const auto twice = annotate_segments(*once, {{Value("n"), count_of}, {Value("sum"), count_of}});
    ASSERT_EQ(twice->size(), 3u);
    EXPECT_EQ(ticks_of(twice), ticks_of(c));
    const double sums[] = {3, 7, 11};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(*seg_at(*once, i).annotation(Value("sum")), Value(sums[i]));
        const auto& s = seg_at(*twice, i);
        EXPECT_EQ(s.annotations(), (MapEntries{{Value("sum"), Value(std::int64_t{2})}, {Value("n"), Value(std::int64_t{2})}}));
        EXPECT_EQ(s.start(), seg_at(*c, i).start());
        EXPECT_EQ(s.end(), seg_at(*c, i).end());
        EXPECT_TRUE(seg_at(*c, i).annotations().empty());  // the receiver is unchanged
        // An unknown key gives a null pointer, so a caller must check before reading through it.
        EXPECT_EQ(s.annotation(Value("absent")), nullptr);
    }
    // Equality sees the annotations.
    EXPECT_FALSE(*once == *c);
    EXPECT_TRUE(*annotate_segments(*c, {{Value("sum"), sum_of}}) == *once);
    // The elements here are plain numbers, and annotating them is refused.
    EXPECT_THROW(annotate_segments(*numbers({0}, {1.0}), {{Value("k"), sum_of}}), std::invalid_argument);
}

TEST(SegmentSeries, TransformKeepsBoundsAndAnnotatesFromTheSegmentBeforeTheTransform) {
    const auto c = annotate_segments(*segments(), {{Value("n"), count_of}});
    // The function returns a plain collection without bounds or annotations; transform_segments
    // has to carry both over from the old segment.
    const SegmentTransformFn negate = [](const Value& s) {
        return s.as_collection()->map_values([](const Value& v) { return Value(-v.as_double()); });
    };
    const auto out = transform_segments(*c, negate, {{Value("sum"), sum_of}});
    const double sums[] = {3, 7, 11};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = seg_at(*out, i);
        EXPECT_EQ(s.start(), seg_at(*c, i).start());
        EXPECT_EQ(s.value(0).as_double(), -seg_at(*c, i).value(0).as_double());
        // The first sum is 1 + 2 = 3 and not -3, because the reducer sees the values before
        // negation. The earlier "n" stays in front.
        EXPECT_EQ(s.annotations(), (MapEntries{{Value("n"), Value(std::int64_t{2})}, {Value("sum"), Value(sums[i])}}));
    }
    // Without annotators only the observations change.
    const auto plain = transform_segments(*c, negate, {});
    EXPECT_EQ(seg_at(*plain, 0).annotations(), seg_at(*c, 0).annotations());
    // A transform that returns a null collection is refused.
    EXPECT_THROW(transform_segments(*c, [](const Value&) { return std::shared_ptr<const ObservationCollection>(); }, {}),
                 std::invalid_argument);
    // A reducer's error stops the operation.
    EXPECT_THROW(annotate_segments(*c, {{Value("k"), [](const Value&) -> Value { throw std::runtime_error("no"); }}}),
                 std::runtime_error);
    // mapSegments keeps the annotations of a segment whose map gives a plain collection.
    const auto mapped = map_segments(*c, [](const Value&, const Value& s) {
        return Value::of(s.as_collection()->map_values([](const Value& v) { return v; }));
    });
    EXPECT_EQ(seg_at(*mapped, 1).annotations(), seg_at(*c, 1).annotations());
}

TEST(SegmentSeries, KeyedAnnotationsAndTransformsWorkPerKey) {
    MultiSeries m;
    m.put(Value("a"), segments());
    m.put(Value("b"), ObservationCollection::make({0}, std::vector<Value>{segment(0, 9, {0, 5}, {10, 20})}));
    const auto annotated = annotate_keyed_segments(m, {{Value("sum"), sum_of}});
    ASSERT_EQ(annotated->size(), 2u);
    EXPECT_EQ(*seg_at(*annotated->get(Value("b")), 0).annotation(Value("sum")), Value(30.0));
    EXPECT_EQ(*seg_at(*annotated->get(Value("a")), 2).annotation(Value("sum")), Value(11.0));
    // The transform changes nothing, so any difference in the result comes from the annotators.
    const SegmentTransformFn same = [](const Value& s) { return s.as_collection(); };
    const auto out = transform_keyed_segments(*annotated, same, {{Value("n"), count_of}});
    EXPECT_EQ(seg_at(*out->get(Value("b")), 0).annotations(),
              (MapEntries{{Value("sum"), Value(30.0)}, {Value("n"), Value(std::int64_t{2})}}));
    // Keys keep the order in which they were put in.
    EXPECT_EQ(out->entries().front().first, Value("a"));
}

TEST(SegmentSeries, FlattenByTickAndByKey) {
    // Without a key function each segment becomes its own series under its tick, so key 2 holds
    // ticks 2 and 3.
    const auto by_tick = flatten_segments(*segments(), nullptr);
    ASSERT_EQ(by_tick->size(), 3u);
    EXPECT_EQ(*by_tick->get(Value(std::int64_t{2})), *numbers({2, 3}, {3, 4}));

    // first values 1, 3, 5 give keys 0, 1, 0: the segments of one key merge in tick order
    const SegmentKeyFn halves = [](const Value& s) {
        // Integer division comes first: 1 / 2 = 0, 3 / 2 = 1 and 5 / 2 = 2, and the remainder by 2
        // then gives 0, 1, 0.
        return Value(static_cast<std::int64_t>(s.as_collection()->value(0).as_double()) / 2 % 2);
    };
    const auto by_key = flatten_segments(*segments(), &halves);
    ASSERT_EQ(by_key->size(), 2u);
    EXPECT_EQ(by_key->entries()[0].first, Value(std::int64_t{0}));
    EXPECT_EQ(*by_key->get(Value(std::int64_t{0})), *numbers({0, 1, 4, 5}, {1, 2, 5, 6}));
    EXPECT_EQ(*by_key->get(Value(std::int64_t{1})), *numbers({2, 3}, {3, 4}));
}

TEST(SegmentSeries, MapKeepsBoundsOfPlainResultsAndRefusesOtherValues) {
    const SegmentMapFn shift = [](const Value& tick, const Value& s) {
        // Adding the tick shows which one the function received: the second segment has tick 2, so
        // its values 3 and 4 become 5 and 6.
        return Value::of(s.as_collection()->map_values([&](const Value& v) { return Value(v.as_double() + tick.as_int()); }));
    };
    const auto mapped = map_segments(*segments(), shift);
    ASSERT_EQ(ticks_of(mapped), (std::vector<std::int64_t>{0, 2, 4}));
    const Value second = mapped->value(1);
    // This must hold before the unchecked cast below.
    ASSERT_TRUE(second.as_collection()->is_segment());
    const auto& seg = static_cast<const Segment&>(*second.as_collection());
    EXPECT_EQ(seg.start(), 2);
    EXPECT_EQ(seg.end(), 3);
    EXPECT_EQ(seg.value(1), Value(6.0));

    // A map has to return a collection; a bare number is refused, and so is flattening a series
    // whose elements are not segments.
    EXPECT_THROW(map_segments(*segments(), [](const Value&, const Value&) { return Value(1.0); }), std::invalid_argument);
    EXPECT_THROW(flatten_segments(*numbers({0}, {1.0}), nullptr), std::invalid_argument);
}

TEST(SegmentSeries, KeyedOperationsWorkPerKey) {
    MultiSeries m;
    m.put(Value(std::string("a")), segments());
    // The filter tests each segment's first tick, 0, 2 or 4, and drops only the middle one.
    const auto kept = filter_keyed_segments(m, [](const Value& s) { return s.as_collection()->tick(0) != 2; });
    EXPECT_EQ(kept->get(Value(std::string("a")))->size(), 2u);

    // Here a missing key function means something else than for a single series: the segments of a
    // key merge into one series under that same key.
    const auto flat = flatten_keyed_segments(m, nullptr);
    EXPECT_EQ(*flat->get(Value(std::string("a"))), *numbers({0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}));

    // First ticks 0, 2 and 4 give true, true and false. The result is keyed by the pair of old key
    // and new key, so the first two segments merge under (a, true).
    const SegmentKeyFn first = [](const Value& s) { return Value(s.as_collection()->tick(0) < 3); };
    const auto by_pair = flatten_keyed_segments(m, &first);
    EXPECT_EQ(by_pair->size(), 2u);
    EXPECT_EQ(*by_pair->get(Value::pair(Value(std::string("a")), Value(true))), *numbers({0, 1, 2, 3}, {1, 2, 3, 4}));
}

TEST(KeyedObservations, OneSeriesPerKeyInFirstSeenOrder) {
    // One key is a text and the other an integer, so keys of different types share one
    // multi-series.
    const Value a(std::string("a")), b(std::int64_t{7});
    const std::vector<std::pair<Value, Observation>> keyed{
        {a, {5, Value(1.0)}}, {b, {1, Value(2.0)}}, {a, {2, Value(3.0)}}, {a, {5, Value(4.0)}}};
    const auto m = multi_from_observations(keyed);
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->entries()[0].first, a);
    EXPECT_EQ(*m->get(a), *numbers({2, 5, 5}, {3, 1, 4}));  // equal ticks keep their order
    EXPECT_EQ(*m->get(b), *numbers({1}, {2}));
    EXPECT_EQ(multi_from_observations({})->size(), 0u);
}

TEST(SeriesWriter, CsvWithOptionsAndEncoder) {
    // Ticks are given out of order but written in order. The text is quoted because it contains
    // the delimiter, and a null becomes an empty field.
    auto c = ObservationCollection::make({2, 1, 3}, std::vector<Value>{Value(std::string("x,y")), Value(1.5), Value()});
    SeriesWriter w(c);
    EXPECT_EQ(w.csv_text(), "timestamp,value\n1,1.5\n2,\"x,y\"\n3,\n");
    w.option(Value(std::string("header")), Value(false));
    // With a semicolon as delimiter the comma in x,y is ordinary text, so the quotes disappear.
    w.option(Value(std::string("delimiter")), Value(std::string(";")));
    EXPECT_EQ(w.csv_text(), "1;1.5\n2;x,y\n3;\n");
    // The encoder's text still goes through CSV quoting: its own quotes are doubled and the field
    // is wrapped in another pair. The encoder also receives nulls, which is how NA gets in.
    w.encode_value([](const Value& v) { return v.is_null() ? std::string("NA") : std::string("\"q\""); });
    EXPECT_EQ(w.csv_text(), "1;\"\"\"q\"\"\"\n2;\"\"\"q\"\"\"\n3;NA\n");
    // a later value of the same option replaces the first, in its place
    w.option(Value(std::string("header")), Value(true));
    ASSERT_EQ(w.options().size(), 2u);
    EXPECT_EQ(w.options()[0].second, Value(true));

    // Setting a two-character delimiter raises nothing by itself; the refusal comes when the text
    // is produced.
    w.option(Value(std::string("delimiter")), Value(std::string("::")));
    EXPECT_THROW(w.csv_text(), std::invalid_argument);
    EXPECT_THROW(write_file("/nonexistent-dir/x.csv", "a"), std::runtime_error);
}

TEST(TickGaps, ExactOverTheWholeRangeInAnyOrder) {
    // A gap needs two ticks, so zero or one tick gives no value, and a null pointer is accepted
    // with a count of zero.
    EXPECT_FALSE(tick_gaps(nullptr, 0).has_value());
    const std::int64_t one[] = {7};
    EXPECT_FALSE(tick_gaps(one, 1).has_value());
    const std::int64_t mixed[] = {5, 1, 2, 10};
    // The gaps in the given order are -4, 1 and 8; sorting first would lose the negative one.
    const auto g = tick_gaps(mixed, 4);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->smallest == -4 && g->largest == 8);
    const std::int64_t extremes[] = {INT64_MIN, INT64_MAX, 0};
    const auto e = tick_gaps(extremes, 3);
    // This gap is 2^64 - 1, which no 64-bit signed integer can hold, hence the wide type.
    EXPECT_TRUE(e->largest == WideTick(INT64_MAX) - WideTick(INT64_MIN));
    EXPECT_TRUE(e->smallest == -WideTick(INT64_MAX));
}

TEST(TickGaps, ACopyFindsTheGapsOfTheTicksAsGiven) {
    // Long ticks are copied a part of 2^18 at a time: gaps across the seams between parts count too.
    const std::size_t seam = std::size_t{1} << 18;
    std::vector<std::vector<std::int64_t>> cases = {{}, {7}, {5, 1, 2, 10}, {INT64_MIN, INT64_MAX, 0}, {3, 3, 3}};
    for (std::size_t at : {seam - 1, seam, seam + 1, 2 * seam}) {
        std::vector<std::int64_t> ticks(2 * seam + 5);
        for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = 10 * std::int64_t(i);
        // The step into this tick becomes 10 - 25 = -15 and the step out of it 10 + 25 = 35. The
        // four extra ticks after 2 * seam make sure a following tick exists.
        ticks[at] -= 25;  // one descent, and the largest gap just after it
        cases.push_back(ticks);
        ticks[at] = INT64_MAX;  // gaps beyond 64 bits
        cases.push_back(ticks);
    }
    for (const auto& ticks : cases) {
        const CopiedTicks copied = copy_ticks(ticks.data(), ticks.size());
        EXPECT_EQ(copied.ticks, ticks);
        const auto want = tick_gaps(ticks.data(), ticks.size());
        // Both must agree on having a value before either is read; short inputs then skip the
        // comparison.
        ASSERT_EQ(copied.gaps.has_value(), want.has_value());
        if (!want) continue;
        EXPECT_TRUE(copied.gaps->smallest == want->smallest && copied.gaps->largest == want->largest);
        // the reference: one difference at a time, in 128 bits
        WideTick lo = WideTick(ticks[1]) - ticks[0], hi = lo;
        for (std::size_t i = 2; i < ticks.size(); ++i) {
            lo = std::min(lo, WideTick(ticks[i]) - ticks[i - 1]);
            hi = std::max(hi, WideTick(ticks[i]) - ticks[i - 1]);
        }
        EXPECT_TRUE(want->smallest == lo && want->largest == hi) << ticks.size();
    }
}

TEST(TickGaps, CollectionsOfCopiedTicksAreSortedOnlyWhereAGapIsNegative) {
    for (const std::vector<std::int64_t>& ticks : std::vector<std::vector<std::int64_t>>{
             {}, {4}, {1, 1, 2, 9}, {3, 1, 2, 1}, {INT64_MAX, INT64_MIN}, {INT64_MIN, 0, INT64_MAX}}) {
        std::vector<double> values(ticks.size());
        // Each value is its original position, so the comparison shows where every observation
        // went: ticks 3, 1, 2, 1 sort to values 1, 3, 2, 0, with the equal ticks in their old
        // order.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i);
        const auto made = collection_of_arrays(copy_ticks(ticks.data(), ticks.size()), values);
        EXPECT_EQ(*made.collection, *ObservationCollection::make(ticks, values));
        EXPECT_EQ(made.gaps.has_value(), ticks.size() >= 2);
    }
    const std::int64_t two[] = {1, 2};
    // Ticks and values must have the same length.
    EXPECT_THROW(collection_of_arrays(copy_ticks(two, 2), std::vector<double>{1.0}), std::invalid_argument);
}

TEST(RegressionSegments, BrokenLineGivesTwoPieces) {
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
    for (int i = 0; i < 12; ++i) {
        ticks.push_back(100 + 2 * i);
        // Values climb from 0 to 5 at ticks 100 to 110, then fall from 4 at tick 112 to -1 at tick
        // 122, so the second line starts with the seventh observation.
        values.push_back(i < 6 ? double(i) : 10.0 - i);
    }
    const auto c = ObservationCollection::make(ticks, Column(values));
    const auto pieces = regression_segments(*c, RegressionSegmentation{0.01, 1, false});
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(ticks_of(pieces), (std::vector<std::int64_t>{100, 112}));
    const auto& second = static_cast<const Segment&>(*pieces->value(1).as_collection());
    EXPECT_EQ(second.start(), 112);
    // The end bound is the tick of the piece's last observation, 100 + 2 * 11.
    EXPECT_EQ(second.end(), 122);
    EXPECT_EQ(second.size(), 6u);
    // A growth step of 4 cannot stop at the break: the first piece keeps 2 + 4 = 6 observations too.
    EXPECT_EQ(ticks_of(regression_segments(*c, RegressionSegmentation{0.01, 4, false})),
              (std::vector<std::int64_t>{100, 112}));
    // Any error admitted: one piece.
    EXPECT_EQ(regression_segments(*c, RegressionSegmentation{1e9, 1, true})->size(), 1u);
}

TEST(RegressionSegments, TicksAcrossTheWholeRange) {
    // Equally spaced over the 64-bit range, values on a line: one piece.
    const auto c = ObservationCollection::make({INT64_MIN, 0, INT64_MAX - 1}, Column(std::vector<double>{0.0, 1.0, 2.0}));
    // The first gap is 2^63, one more than a signed 64-bit integer can hold, so tick differences
    // must not be taken in that type.
    EXPECT_EQ(regression_segments(*c, RegressionSegmentation{0.01, 1, false})->size(), 1u);
}

TEST(RegressionSegments, RefusesBadSettingsAndValues) {
    const auto c = ObservationCollection::make({0, 1}, Column(std::vector<double>{1.0, 2.0}));
    EXPECT_THROW(regression_segments(*c, RegressionSegmentation{-1.0, 1, false}), std::invalid_argument);
    EXPECT_THROW(regression_segments(*c, RegressionSegmentation{1.0, 0, false}), std::invalid_argument);
    const auto texts = ObservationCollection::make({0, 1}, make_column({Value("a"), Value("b")}));
    // Values that are not numbers raise a different error type than bad settings, so a caller can
    // tell the two apart.
    EXPECT_THROW(regression_segments(*texts, RegressionSegmentation{1.0, 1, false}), std::domain_error);
    // An empty series is no error and gives no pieces.
    EXPECT_EQ(regression_segments(*ObservationCollection::empty(), RegressionSegmentation{})->size(), 0u);
}

}  // namespace
