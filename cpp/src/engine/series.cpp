/*
 * Stores observations as a vector of ticks beside one column of values, and builds, slices, maps
 * and compares such collections. Loose values pass through make_column, which picks a typed column
 * where it can, and ObservationCollection::make checks the lengths and sorts by tick. Searches,
 * slices and gap statistics rely on that order. A derived collection may share its source's tick
 * storage and view part of it, which works because the storage is const. Segments add bounds and
 * annotations, the builder gathers observations in any order, and a multi-series finds collections
 * by key through a hash index.
 */
#include "divevi/engine/series.hpp"

#include <algorithm>
#include <limits>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace divevi::engine {

std::string Observation::to_string() const {
    return "TimeStamp: " + std::to_string(tick) + "     Value: " + value.to_string();
}

// The tick goes through the TRS to a long value first and is then printed as an instant, where the
// overload without a TRS prints the raw tick.
std::string Observation::to_string(const TRS& trs) const {
    return "TimeStamp: " + trs.instant_text(trs.to_long_lower(tick)) + "     Value: " + value.to_string();
}

// ---- columns ---------------------------------------------------------------------------------

std::size_t column_size(const Column& c) {
    return std::visit(
        [](const auto& col) -> std::size_t {
            using T = std::decay_t<decltype(col)>;
            // Vector rows lie end to end in one flat buffer, so 6 numbers of width 3 are 2
            // observations. Width 0 is answered first to avoid dividing by zero.
            if constexpr (std::is_same_v<T, VectorColumn>) {
                return col.width == 0 ? 0 : col.data.size() / col.width;
            } else {
                return col.size();
            }
        },
        c);
}

// Boxes one observation back into a Value. The index must be below column_size(c): the vector
// branch computes its position without a bounds check, while the other branch throws through at().
Value column_value(const Column& c, std::size_t i) {
    return std::visit(
        [i](const auto& col) -> Value {
            using T = std::decay_t<decltype(col)>;
            if constexpr (std::is_same_v<T, VectorColumn>) {
                // Row i starts at i * width: with width 3, row 1 covers numbers 3 to 5.
                const auto first = col.data.begin() + static_cast<std::ptrdiff_t>(i * col.width);
                return Value::vector(std::vector<double>(first, first + static_cast<std::ptrdiff_t>(col.width)));
            } else {
                return Value(col.at(i));
            }
        },
        c);
}

// Picks the storage from the kinds actually present, and each typed form needs every value to be
// of that one kind. A mix of ints and doubles is therefore not converted but stays a column of
// Values.
Column make_column(std::vector<Value> values) {
    using K = Value::Kind;
    const auto all = [&](K k) {
        return std::all_of(values.begin(), values.end(), [k](const Value& v) { return v.kind() == k; });
    };
    // all_of holds for an empty range, so no values at all gives an empty double column. The
    // checks below can then count on at least one value, which front() needs.
    if (all(K::Double)) {
        std::vector<double> col(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) col[i] = values[i].as_double();
        return col;
    }
    if (all(K::Int)) {
        std::vector<std::int64_t> col(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) col[i] = values[i].as_int();
        return col;
    }
    if (all(K::Vector)) {
        const std::size_t width = values.front().as_vector().size();
        // Vectors of length 0 stay boxed, because a column of width 0 reports a size of 0 and
        // would no longer match its ticks.
        const bool same = width > 0 && std::all_of(values.begin(), values.end(), [width](const Value& v) {
                              return v.as_vector().size() == width;
                          });
        if (same) {
            VectorColumn col{width, {}};
            col.data.reserve(width * values.size());
            for (const auto& v : values) col.data.insert(col.data.end(), v.as_vector().begin(), v.as_vector().end());
            return col;
        }
    }
    // Reached for mixed kinds, for other kinds, and for vectors of differing or zero length.
    return values;
}

// Gathers the rows at the given positions, in that order, into a new column of the same storage
// type. Positions may repeat or skip rows, but each must be below the column's size, since none is
// checked here.
Column take(const Column& c, const std::vector<std::size_t>& order) {
    return std::visit(
        [&order](const auto& col) -> Column {
            using T = std::decay_t<decltype(col)>;
            if constexpr (std::is_same_v<T, VectorColumn>) {
                VectorColumn out{col.width, {}};
                out.data.reserve(order.size() * col.width);
                for (std::size_t i : order) {
                    const auto first = col.data.begin() + static_cast<std::ptrdiff_t>(i * col.width);
                    out.data.insert(out.data.end(), first, first + static_cast<std::ptrdiff_t>(col.width));
                }
                return out;
            } else {
                T out;
                out.reserve(order.size());
                for (std::size_t i : order) out.push_back(col[i]);
                return out;
            }
        },
        c);
}

namespace {

// Compares row by row as Values, so two columns stored in different forms are still compared by
// content.
bool columns_equal(const Column& a, const Column& b) {
    const std::size_t n = column_size(a);
    if (n != column_size(b)) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!(column_value(a, i) == column_value(b, i))) return false;
    return true;
}

}  // namespace

// ---- collections -----------------------------------------------------------------------------

namespace {
// Gives std::make_shared constructors it can call, since it cannot reach the ones of the base that
// are not public. The objects are handed out as plain ObservationCollection pointers.
struct MakeAccess : ObservationCollection {
    MakeAccess(std::vector<std::int64_t> t, Column c, std::optional<TRS> trs)
        : ObservationCollection(std::move(t), std::move(c), std::move(trs)) {}
    MakeAccess(std::shared_ptr<const std::vector<std::int64_t>> t, Column c, std::optional<TRS> trs)
        : ObservationCollection(std::move(t), std::move(c), std::move(trs)) {}
    // The span must point into the storage passed with it, because the shared pointer is what
    // keeps those ticks alive.
    MakeAccess(std::shared_ptr<const std::vector<std::int64_t>> storage, std::span<const std::int64_t> t, Column c,
               std::optional<TRS> trs)
        : ObservationCollection(std::move(storage), t, std::move(c), std::move(trs)) {}
};
}  // namespace

namespace {
// Every path that pairs ticks with a new column checks this first, as later code uses one index
// for both.
void require_one_value_per_tick(std::size_t values, std::size_t ticks) {
    if (values != ticks)
        throw std::invalid_argument("an observation collection needs as many values as ticks (" +
                                    std::to_string(values) + " values, " + std::to_string(ticks) + " ticks)");
}

// Whether the ticks ascend: blocks of comparisons without a branch each (which the compiler
// turns into vector instructions), a decision after every block.
bool ticks_sorted(const std::vector<std::int64_t>& ticks) {
    constexpr std::size_t kBlock = 1024;
    const std::int64_t* t = ticks.data();
    const std::size_t n = ticks.size();
    // Starts at 1 because each tick is compared with the one before it, also across a block
    // boundary. For 2050 ticks the blocks cover 1 to 1024, 1025 to 2048 and 2049. Zero or one tick
    // skips the loop and counts as sorted, and equal neighbours do too.
    for (std::size_t first = 1; first < n; first += kBlock) {
        const std::size_t last = std::min(n, first + kBlock);
        std::int64_t descends = 0;
        for (std::size_t i = first; i < last; ++i) descends |= static_cast<std::int64_t>(t[i] < t[i - 1]);
        if (descends != 0) return false;
    }
    return true;
}
}  // namespace

// Accepts ticks in any order and sorts only when they descend somewhere. Equal ticks are kept, in
// arrival order: ticks 5, 1, 5 with values a, b, c become 1, 5, 5 with b, a, c.
std::shared_ptr<const ObservationCollection> ObservationCollection::make(std::vector<std::int64_t> ticks, Column values,
                                                                         std::optional<TRS> trs) {
    require_one_value_per_tick(column_size(values), ticks.size());
    if (!ticks_sorted(ticks)) {
        // Numeric columns: sort (tick, value) pairs stably by tick, in one pass over the data.
        const bool done = std::visit(
            [&ticks](auto& col) {
                using T = std::decay_t<decltype(col)>;
                // Only plain numbers are moved along with their ticks. For the other columns the
                // visitor returns false, having changed nothing, and the sort by position below
                // takes over.
                if constexpr (std::is_same_v<T, std::vector<double>> || std::is_same_v<T, std::vector<std::int64_t>>) {
                    std::vector<std::pair<std::int64_t, typename T::value_type>> rows(ticks.size());
                    for (std::size_t i = 0; i < ticks.size(); ++i) rows[i] = {ticks[i], col[i]};
                    std::stable_sort(rows.begin(), rows.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                    for (std::size_t i = 0; i < rows.size(); ++i) {
                        ticks[i] = rows[i].first;
                        col[i] = rows[i].second;
                    }
                    return true;
                } else {
                    return false;
                }
            },
            values);
        if (done) return std::make_shared<const MakeAccess>(std::move(ticks), std::move(values), std::move(trs));
        // Other columns: sort (tick, arrival position) pairs stably by tick: equal ticks keep their arrival order.
        std::vector<std::pair<std::int64_t, std::size_t>> keyed(ticks.size());
        for (std::size_t i = 0; i < ticks.size(); ++i) keyed[i] = {ticks[i], i};
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::size_t> order(ticks.size());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            ticks[i] = keyed[i].first;
            order[i] = keyed[i].second;
        }
        // order[i] is the old position of the row that now belongs at i, so ticks 5, 1, 5 give the
        // order 1, 0, 2 and take brings the values in line with the sorted ticks.
        values = take(values, order);
    }
    return std::make_shared<const MakeAccess>(std::move(ticks), std::move(values), std::move(trs));
}

// Skips the order check that make does, so the caller must pass ascending ticks. Out of order,
// they would mislead the binary searches in index_range.
std::shared_ptr<const ObservationCollection> ObservationCollection::make_sorted(std::vector<std::int64_t> ticks,
                                                                                Column values, std::optional<TRS> trs) {
    require_one_value_per_tick(column_size(values), ticks.size());
    return std::make_shared<const MakeAccess>(std::move(ticks), std::move(values), std::move(trs));
}

std::shared_ptr<const ObservationCollection> ObservationCollection::empty(std::optional<TRS> trs) {
    return make({}, std::vector<double>{}, std::move(trs));
}

std::int64_t ObservationCollection::tick(std::size_t i) const {
    // Checked here because indexing the ticks does no check of its own.
    if (i >= size()) throw std::out_of_range("observation index " + std::to_string(i) + " out of range");
    return ticks_[i];
}

Value ObservationCollection::value(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("observation index " + std::to_string(i) + " out of range");
    return column_value(column_, i);
}

namespace {
// The gap between two sorted ticks; a gap across the whole tick range counts as the largest one.
std::int64_t gap(std::int64_t earlier, std::int64_t later) {
    std::int64_t out;
    // From -2^63 to 0 the true gap is 2^63, one more than the type holds, so the result is 2^63 -
    // 1.
    return __builtin_sub_overflow(later, earlier, &out) ? std::numeric_limits<std::int64_t>::max() : out;
}
}  // namespace

// The smallest gap between neighbouring ticks, or nothing with fewer than two. Ticks 1, 4, 4, 9
// have gaps 3, 0 and 5, so the repeated tick makes the minimum 0 and max_iat gives 5.
std::optional<std::int64_t> ObservationCollection::min_iat() const {
    const auto t = ticks_;
    if (t.size() < 2) return std::nullopt;
    std::int64_t m = gap(t[0], t[1]);
    for (std::size_t i = 2; i < t.size(); ++i) m = std::min(m, gap(t[i - 1], t[i]));
    return m;
}

std::optional<std::int64_t> ObservationCollection::max_iat() const {
    const auto t = ticks_;
    if (t.size() < 2) return std::nullopt;
    std::int64_t m = gap(t[0], t[1]);
    for (std::size_t i = 2; i < t.size(); ++i) m = std::max(m, gap(t[i - 1], t[i]));
    return m;
}

// Finds by binary search the positions [first, last) whose ticks lie between start and end.
// Inclusive keeps both bounds and otherwise both are left out. For ticks 1, 3, 3, 5 and the bounds
// 3 and 5, inclusive gives {1, 4} and exclusive gives the empty {3, 3}.
std::pair<std::size_t, std::size_t> ObservationCollection::index_range(std::int64_t start, std::int64_t end,
                                                                      bool inclusive) const {
    const auto t = ticks_;
    std::size_t first, last;
    if (inclusive) {
        first = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), start) - t.begin());
        last = static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), end) - t.begin());
    } else {
        first = static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), start) - t.begin());
        last = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), end) - t.begin());
    }
    // An exclusive range with equal bounds can cross over: for ticks 1, 3, 3, 5 and the bounds 3
    // and 3, first is 3 and last is 1. Without the clamp, last - first in slice would wrap to a
    // huge unsigned number.
    if (last < first) last = first;
    return {first, last};
}

std::shared_ptr<const ObservationCollection> ObservationCollection::slice(std::int64_t start, std::int64_t end,
                                                                          bool inclusive) const {
    const auto [first, last] = index_range(start, end, inclusive);
    std::vector<std::size_t> order(last - first);
    std::iota(order.begin(), order.end(), first);
    const auto part = ticks_.subspan(first, last - first);
    // A part of ticks in order is in order: taken as it is.
    return std::make_shared<const MakeAccess>(std::vector<std::int64_t>(part.begin(), part.end()), take(column_, order),
                                              trs_);
}

// Only the TRS attached to the collection changes. The ticks are shared with this collection as
// they are and are not converted.
std::shared_ptr<const ObservationCollection> ObservationCollection::with_trs(std::optional<TRS> trs) const {
    return std::make_shared<const MakeAccess>(storage_, ticks_, column_, std::move(trs));
}

std::shared_ptr<const ObservationCollection> ObservationCollection::with_column(Column values) const {
    return tail_with_column(0, std::move(values));
}

// Pairs the ticks from position first on with new values, viewing the existing storage instead of
// copying it. With 10 ticks and first = 3, exactly 7 values are needed. A first equal to size() is
// allowed and gives an empty collection.
std::shared_ptr<const ObservationCollection> ObservationCollection::tail_with_column(std::size_t first,
                                                                                     Column values) const {
    if (first > size())
        throw std::invalid_argument("a collection of " + std::to_string(size()) +
                                    " observations has no ticks from position " + std::to_string(first) + " on");
    require_one_value_per_tick(column_size(values), size() - first);
    return std::make_shared<const MakeAccess>(storage_, ticks_.subspan(first), std::move(values), trs_);
}

std::shared_ptr<const ObservationCollection> ObservationCollection::map_values(
    const std::function<Value(const Value&)>& f) const {
    std::vector<Value> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back(f(value(i)));
    // The storage is chosen afresh from what f returned, so mapping doubles to ints yields an int
    // column.
    return with_column(make_column(std::move(out)));
}

std::shared_ptr<const ObservationCollection> ObservationCollection::filter_values(
    const std::function<bool(const Value&)>& keep) const {
    // The kept positions are collected first, so that the ticks and the column are both cut by the
    // same list and stay aligned.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < size(); ++i)
        if (keep(value(i))) order.push_back(i);
    std::vector<std::int64_t> t;
    t.reserve(order.size());
    for (std::size_t i : order) t.push_back(ticks_[i]);
    // A part of ticks in order is in order: taken as it is.
    return std::make_shared<const MakeAccess>(std::move(t), take(column_, order), trs_);
}

bool operator==(const ObservationCollection& a, const ObservationCollection& b) {
    if (a.is_segment() != b.is_segment()) return false;
    // The casts below rely on is_segment() being the same for both sides, which the line above has
    // settled.
    if (a.is_segment()) {
        const auto& sa = static_cast<const Segment&>(a);
        const auto& sb = static_cast<const Segment&>(b);
        if (sa.start() != sb.start() || sa.end() != sb.end() || sa.annotations() != sb.annotations()) return false;
    }
    // Collections that share storage and view the same part of it are recognised by pointer and
    // length, without reading the ticks.
    const bool same_ticks = (a.ticks_.data() == b.ticks_.data() && a.size() == b.size()) ||
                            std::ranges::equal(a.ticks_, b.ticks_);
    return same_ticks && a.trs_ == b.trs_ && columns_equal(a.column_, b.column_);
}

std::shared_ptr<const Segment> Segment::make(const ObservationCollection& observations, std::int64_t start,
                                             std::int64_t end) {
    return std::make_shared<const Segment>(Private{}, observations, start, end);
}

namespace {

// A known key gets the new value in its old place and a new key goes to the end, so keys stay
// unique and keep their order: putting (a, 3) into (a, 1), (b, 2) gives (a, 3), (b, 2).
void put_entry(MapEntries& entries, const Value& key, const Value& value) {
    for (auto& [k, v] : entries) {
        if (k == key) {
            v = value;
            return;
        }
    }
    entries.emplace_back(key, value);
}

}  // namespace

std::shared_ptr<const Segment> Segment::make(const ObservationCollection& observations, std::int64_t start,
                                             std::int64_t end, const MapEntries& annotations) {
    // Held as non-const until the annotations are set; the return type then makes it read-only.
    // Without annotations the pointer stays null, which the readers below handle.
    auto out = std::make_shared<Segment>(Private{}, observations, start, end);
    if (!annotations.empty()) {
        MapEntries entries;
        entries.reserve(annotations.size());
        for (const auto& [k, v] : annotations) put_entry(entries, k, v);
        out->annotations_ = std::make_shared<const MapEntries>(std::move(entries));
    }
    return out;
}

const MapEntries& Segment::annotations() const {
    // Shared by the segments without annotations, so that a reference can be returned in that case
    // too.
    static const MapEntries kNone;
    return annotations_ ? *annotations_ : kNone;
}

// The result points into this segment's own entries and is null when the key is absent.
const Value* Segment::annotation(const Value& key) const {
    if (!annotations_) return nullptr;
    for (const auto& [k, v] : *annotations_)
        if (k == key) return &v;
    return nullptr;
}

// Builds a new segment and leaves this one unchanged. Entries in more win over existing ones with
// the same key.
std::shared_ptr<const Segment> Segment::with_annotations(const MapEntries& more) const {
    MapEntries entries = annotations();
    for (const auto& [k, v] : more) put_entry(entries, k, v);
    return make(*this, start_, end_, entries);
}

// As with the collection's make_sorted, only the lengths are checked and the ascending order is up
// to the caller. The segment gets no TRS.
std::shared_ptr<const Segment> Segment::make_sorted(std::vector<std::int64_t> ticks, Column values, std::int64_t start,
                                                    std::int64_t end) {
    if (column_size(values) != ticks.size()) throw std::invalid_argument("a segment needs as many values as ticks");
    return std::make_shared<const Segment>(Private{}, std::move(ticks), std::move(values), std::nullopt, start, end);
}

// ---- builder ---------------------------------------------------------------------------------

void ObservationBuilder::add(std::int64_t tick, Value value) {
    ticks_.push_back(tick);
    values_.push_back(std::move(value));
}

void ObservationBuilder::clear() {
    ticks_.clear();
    values_.clear();
}

// Works on copies, so the builder keeps its content and can go on adding. Observations may have
// been added in any order, as make sorts them.
std::shared_ptr<const ObservationCollection> ObservationBuilder::result(std::optional<TRS> trs) const {
    return ObservationCollection::make(ticks_, make_column(values_), std::move(trs));
}

// ---- multi-series ----------------------------------------------------------------------------

void MultiSeries::put(Value key, std::shared_ptr<const ObservationCollection> series) {
    if (!series) throw std::invalid_argument("a multi-series component must be a series");
    // The index maps a key's hash to a position in entries_. Different keys can share a hash, so
    // each candidate is also compared by key.
    const std::size_t h = hash_value(key);
    auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (entries_[it->second].first == key) {
            // Replacing keeps the entry's position, which leaves the index valid and the order of
            // the keys unchanged.
            entries_[it->second].second = std::move(series);
            return;
        }
    }
    // The size before the append is the position the new entry is about to take, so this must come
    // before emplace_back.
    index_.emplace(h, entries_.size());
    entries_.emplace_back(std::move(key), std::move(series));
}

std::shared_ptr<const ObservationCollection> MultiSeries::get(const Value& key) const {
    auto [first, last] = index_.equal_range(hash_value(key));
    for (auto it = first; it != last; ++it)
        if (entries_[it->second].first == key) return entries_[it->second].second;
    return nullptr;
}

// A null result can stand for absence because put refuses null series.
bool MultiSeries::contains(const Value& key) const { return get(key) != nullptr; }

// Order counts: the same components put in a different order compare as unequal. The series are
// compared by content, not by pointer.
bool operator==(const MultiSeries& a, const MultiSeries& b) {
    if (a.entries_.size() != b.entries_.size()) return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        if (!(a.entries_[i].first == b.entries_[i].first) || !(*a.entries_[i].second == *b.entries_[i].second))
            return false;
    }
    return true;
}

}  // namespace divevi::engine
