#include <gtest/gtest.h>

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

TEST(DateTimeText, OffsetForms) {
    struct Case {
        const char* text;
        std::int64_t epoch_us;
        std::int32_t offset;
    };
    const std::int64_t y2019 = 1546300800LL * 1000000;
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
    for (const char* bad : {"", "2019-01-01", "2019-01-01T00:00:00", "2019-01-01T00:00:00.000",
                            "2019-01-01T00:00:00.0000000Z", "2019-13-01T00:00:00.000000Z",
                            "2019-02-29T00:00:00.000000Z", "2019-01-01T24:00:00.000000Z",
                            "2019-01-01T00:00:00.000000+5", "2019-01-01T00:00:00.000000+19:00",
                            "2019-01-01T00:00:00.000000Zx", "2019-01-01 00:00:00.000000Z"}) {
        EXPECT_THROW(parse_date_time(bad), std::invalid_argument) << bad;
    }
}

TEST(DateTimeText, RoundTripsThroughTheStartText) {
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

Value segment(std::int64_t start, std::int64_t end, std::vector<std::int64_t> ticks, std::vector<double> values) {
    return Value::of(std::shared_ptr<const ObservationCollection>(
        Segment::make(*numbers(std::move(ticks), std::move(values)), start, end)));
}

std::shared_ptr<const ObservationCollection> segments() {
    return ObservationCollection::make({0, 2, 4}, std::vector<Value>{segment(0, 1, {0, 1}, {1, 2}),
                                                                      segment(2, 3, {2, 3}, {3, 4}),
                                                                      segment(4, 5, {4, 5}, {5, 6})});
}

TEST(SegmentSeries, FlattenByTickAndByKey) {
    const auto by_tick = flatten_segments(*segments(), nullptr);
    ASSERT_EQ(by_tick->size(), 3u);
    EXPECT_EQ(*by_tick->get(Value(std::int64_t{2})), *numbers({2, 3}, {3, 4}));

    // first values 1, 3, 5 give keys 0, 1, 0: the segments of one key merge in tick order
    const SegmentKeyFn halves = [](const Value& s) {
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
        return Value::of(s.as_collection()->map_values([&](const Value& v) { return Value(v.as_double() + tick.as_int()); }));
    };
    const auto mapped = map_segments(*segments(), shift);
    ASSERT_EQ(mapped->ticks(), (std::vector<std::int64_t>{0, 2, 4}));
    const Value second = mapped->value(1);
    ASSERT_TRUE(second.as_collection()->is_segment());
    const auto& seg = static_cast<const Segment&>(*second.as_collection());
    EXPECT_EQ(seg.start(), 2);
    EXPECT_EQ(seg.end(), 3);
    EXPECT_EQ(seg.value(1), Value(6.0));

    EXPECT_THROW(map_segments(*segments(), [](const Value&, const Value&) { return Value(1.0); }), std::invalid_argument);
    EXPECT_THROW(flatten_segments(*numbers({0}, {1.0}), nullptr), std::invalid_argument);
}

TEST(SegmentSeries, KeyedOperationsWorkPerKey) {
    MultiSeries m;
    m.put(Value(std::string("a")), segments());
    const auto kept = filter_keyed_segments(m, [](const Value& s) { return s.as_collection()->tick(0) != 2; });
    EXPECT_EQ(kept->get(Value(std::string("a")))->size(), 2u);

    const auto flat = flatten_keyed_segments(m, nullptr);
    EXPECT_EQ(*flat->get(Value(std::string("a"))), *numbers({0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}));

    const SegmentKeyFn first = [](const Value& s) { return Value(s.as_collection()->tick(0) < 3); };
    const auto by_pair = flatten_keyed_segments(m, &first);
    EXPECT_EQ(by_pair->size(), 2u);
    EXPECT_EQ(*by_pair->get(Value::pair(Value(std::string("a")), Value(true))), *numbers({0, 1, 2, 3}, {1, 2, 3, 4}));
}

TEST(KeyedObservations, OneSeriesPerKeyInFirstSeenOrder) {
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
    auto c = ObservationCollection::make({2, 1, 3}, std::vector<Value>{Value(std::string("x,y")), Value(1.5), Value()});
    SeriesWriter w(c);
    EXPECT_EQ(w.csv_text(), "timestamp,value\n1,1.5\n2,\"x,y\"\n3,\n");
    w.option(Value(std::string("header")), Value(false));
    w.option(Value(std::string("delimiter")), Value(std::string(";")));
    EXPECT_EQ(w.csv_text(), "1;1.5\n2;x,y\n3;\n");
    w.encode_value([](const Value& v) { return v.is_null() ? std::string("NA") : std::string("\"q\""); });
    EXPECT_EQ(w.csv_text(), "1;\"\"\"q\"\"\"\n2;\"\"\"q\"\"\"\n3;NA\n");
    // a later value of the same option replaces the first, in its place
    w.option(Value(std::string("header")), Value(true));
    ASSERT_EQ(w.options().size(), 2u);
    EXPECT_EQ(w.options()[0].second, Value(true));

    w.option(Value(std::string("delimiter")), Value(std::string("::")));
    EXPECT_THROW(w.csv_text(), std::invalid_argument);
    EXPECT_THROW(write_file("/nonexistent-dir/x.csv", "a"), std::runtime_error);
}

}  // namespace
