/*
 * Turns a value, however nested, into a flat byte string and back. serialize writes a six-byte
 * header and lets Writer walk the value recursively, putting a tag byte before each payload;
 * deserialize checks the header and lets Reader rebuild the value by the same layout. The two
 * classes must change together, since the data carries no field names and a difference in order or
 * width shifts all that follows. Numbers are stored least significant byte first whatever the
 * machine. Reader checks counts and lengths against the remaining input, and both sides limit
 * nesting depth.
 */
#include "divevi/engine/serialize.hpp"

#include <bit>
#include <cstring>
#include <ranges>

#include "divevi/engine/series.hpp"

namespace divevi::engine {

namespace {

// The first four header bytes; the format version follows in two more.
constexpr char kMagic[4] = {'D', 'V', 'E', 'N'};

// The numeric values are written to the data, so existing entries must keep their place and new
// ones go at the end. Booleans need no payload, as each has a tag of its own.
enum class Tag : std::uint8_t {
    Null = 0, False, True, Int, Double, Text, List, Map, Pair, Vector, Observation, Collection, Segment, Multi, Host,
    AnnotatedSegment  // format version 2 on: a segment's bounds, then its annotations
};
// Says how a series' values are laid out; these numbers are part of the format as well.
enum class ColumnTag : std::uint8_t { Doubles = 0, Ints, Vectors, Values };

// Counts one level of nesting for as long as it lives; refuses levels beyond kMaxNesting.
class Nest {
public:
    Nest(int& depth, const char* what) : depth_(depth) {
        if (++depth_ > kMaxNesting) {
            // The destructor does not run for an object whose constructor throws, so the level is
            // given back here.
            --depth_;
            throw NestingError(std::string("engine ") + what + " nested more than " + std::to_string(kMaxNesting) +
                              " levels deep");
        }
    }
    ~Nest() { --depth_; }
    // A copy would count down a second time for a single count up.
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

private:
    int& depth_;
};

class Writer {
public:
    // The codec may be null as long as the value holds no host object.
    explicit Writer(const HostCodec* codec) : codec_(codec) {}
    std::string out;

    void u8(std::uint8_t x) { out.push_back(static_cast<char>(x)); }
    void u64(std::uint64_t x) {
        char b[8];
        // Lowest byte first: 258 is written as 2, 1 and six zero bytes.
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((x >> (8 * i)) & 0xff);
        out.append(b, 8);
    }
    // A run of 64-bit numbers (a vector or a span of them), written in one piece on little-endian machines.
    template <class Run>
    void run(const Run& xs) {
        using T = std::ranges::range_value_t<Run>;
        // The raw copy matches what u64 would write item by item only if each item is exactly
        // eight bytes.
        static_assert(sizeof(T) == 8);
        if constexpr (std::endian::native == std::endian::little) {
            out.append(reinterpret_cast<const char*>(xs.data()), xs.size() * 8);
        } else {
            for (const T& x : xs) u64(std::bit_cast<std::uint64_t>(x));
        }
    }
    void i64(std::int64_t x) { u64(static_cast<std::uint64_t>(x)); }
    // Stores the bit pattern instead of a decimal form, so the sign of zero survives.
    void f64(double d) { u64(std::bit_cast<std::uint64_t>(d)); }
    void bytes(std::string_view s) {
        // The length goes first, so the content may hold any byte, zero included, and needs no
        // terminator.
        u64(s.size());
        out.append(s);
    }
    void tag(Tag t) { u8(static_cast<std::uint8_t>(t)); }

    void trs(const std::optional<TRS>& t) {
        // One byte tells whether a time reference follows: an absent one takes 1 byte, a present
        // one 25.
        u8(t ? 1 : 0);
        if (t) {
            i64(t->granularity_ms());
            i64(t->start_epoch_us());
            i64(t->offset_seconds());
        }
    }

    // Layout: tag, bounds of a segment, its annotations if there are some, time reference, count,
    // all ticks, column kind, then all values. Reader::collection_body reads in this same order.
    void collection(const ObservationCollection& c) {
        const Nest nest(depth_, "value");
        if (c.is_segment()) {
            const auto& s = static_cast<const Segment&>(c);
            const auto& notes = s.annotations();
            // A segment without annotations uses the plain tag and writes no count of them, so an
            // empty set costs nothing.
            tag(notes.empty() ? Tag::Segment : Tag::AnnotatedSegment);
            i64(s.start());
            i64(s.end());
            if (!notes.empty()) {
                u64(notes.size());
                for (const auto& [k, x] : notes) {
                    value(k);
                    value(x);
                }
            }
        } else {
            tag(Tag::Collection);
        }
        trs(c.trs());
        u64(c.size());
        // An estimate of eight bytes for a tick and eight for a value, to save regrowth; wider
        // values simply grow the buffer further.
        out.reserve(out.size() + c.size() * 16 + 16);
        run(c.ticks());
        std::visit(
            [this](const auto& col) {
                using T = std::decay_t<decltype(col)>;
                // The typed columns write one kind byte and then bare numbers; only the last
                // branch pays for a tag on each value.
                if constexpr (std::is_same_v<T, std::vector<double>>) {
                    u8(static_cast<std::uint8_t>(ColumnTag::Doubles));
                    run(col);
                } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                    u8(static_cast<std::uint8_t>(ColumnTag::Ints));
                    run(col);
                } else if constexpr (std::is_same_v<T, VectorColumn>) {
                    u8(static_cast<std::uint8_t>(ColumnTag::Vectors));
                    // The width is stored once; the number of doubles that follow is the series'
                    // count times the width.
                    u64(col.width);
                    run(col.data);
                } else {
                    u8(static_cast<std::uint8_t>(ColumnTag::Values));
                    for (const auto& v : col) value(v);
                }
            },
            c.column());
    }

    // Recurses through containers, and each call counts a level of nesting. A series held as a
    // value counts two, one here and one in collection, and Reader counts the same way.
    void value(const Value& v) {
        const Nest nest(depth_, "value");
        using K = Value::Kind;
        switch (v.kind()) {
            case K::Null: tag(Tag::Null); break;
            case K::Bool: tag(v.as_bool() ? Tag::True : Tag::False); break;
            case K::Int: tag(Tag::Int); i64(v.as_int()); break;
            case K::Double: tag(Tag::Double); f64(v.as_double()); break;
            case K::Text: tag(Tag::Text); bytes(v.as_text()); break;
            case K::List:
                tag(Tag::List);
                u64(v.as_list().size());
                for (const auto& x : v.as_list()) value(x);
                break;
            case K::Map:
                tag(Tag::Map);
                u64(v.as_map().size());
                for (const auto& [k, x] : v.as_map()) {
                    value(k);
                    value(x);
                }
                break;
            case K::Pair:
                tag(Tag::Pair);
                value(v.as_pair().left);
                value(v.as_pair().right);
                break;
            case K::Vector:
                tag(Tag::Vector);
                u64(v.as_vector().size());
                for (double d : v.as_vector()) f64(d);
                break;
            case K::Observation:
                tag(Tag::Observation);
                i64(v.as_observation()->tick);
                value(v.as_observation()->value);
                break;
            case K::Collection: collection(*v.as_collection()); break;
            case K::Multi:
                tag(Tag::Multi);
                u64(v.as_multi()->size());
                for (const auto& [k, c] : v.as_multi()->entries()) {
                    // Keys are full values, but the series go straight through collection, so
                    // Reader expects a series tag after each key.
                    value(k);
                    collection(*c);
                }
                break;
            case K::Host:
                if (!codec_) throw FormatError("a host object cannot be serialised without a host codec");
                tag(Tag::Host);
                bytes(codec_->encode(*v.as_host()));
                break;
        }
    }

private:
    const HostCodec* codec_;
    int depth_ = 0;
};

// Items reserved ahead for a count read from the input: never more than a small block, so that
// counts that claim the rest of the input at every level of a nest reserve nothing much; longer
// runs grow as their items actually arrive.
constexpr std::size_t kReserveAhead = 4096;

// Walks the input with one position that moves past whatever has been read. It holds a view and
// not a copy, so the input must stay alive while it works.
class Reader {
public:
    Reader(std::string_view in, const HostCodec* codec, std::uint16_t version)
        : in_(in), codec_(codec), version_(version) {}

    bool at_end() const { return pos_ == in_.size(); }
    std::size_t remaining() const { return in_.size() - pos_; }

    void need(std::size_t n) const {
        if (remaining() < n) throw FormatError("truncated engine data");
    }
    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(in_[pos_++]);
    }
    std::uint64_t u64() {
        need(8);
        std::uint64_t x = 0;
        // The cast to unsigned char comes first because a plain char may be signed: a byte of 0x80
        // or more would then widen to a negative number and set all the higher bits.
        for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
        pos_ += 8;
        return x;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64() { return std::bit_cast<double>(u64()); }
    // Fills `xs` (already sized) from a run of 64-bit numbers.
    template <class T>
    void run(std::vector<T>& xs) {
        static_assert(sizeof(T) == 8);
        // Dividing what is left, instead of multiplying the size, rules out overflow in the check.
        if (xs.size() > remaining() / 8) throw FormatError("truncated engine data");
        if constexpr (std::endian::native == std::endian::little) {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!xs.empty()) std::memcpy(xs.data(), in_.data() + pos_, xs.size() * 8);
            pos_ += xs.size() * 8;
        } else {
            for (T& x : xs) x = std::bit_cast<T>(u64());
        }
    }
    // A count of items each at least `min_item` bytes long, checked against what is left.
    std::size_t count(std::size_t min_item) {
        const std::uint64_t n = u64();
        if (min_item && n > remaining() / min_item) throw FormatError("truncated engine data");
        return static_cast<std::size_t>(n);
    }
    std::string_view bytes() {
        const std::size_t n = count(1);
        need(n);
        // The view points into the input; callers that keep the text have to copy it.
        auto s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }

    std::optional<TRS> trs() {
        const auto has = u8();
        if (has > 1) throw FormatError("malformed time reference system");
        if (!has) return std::nullopt;
        const auto g = i64();
        const auto start = i64();
        const auto off = i64();
        // Checked while still 64 bits wide, since the narrowing below could turn an absurd offset
        // into a plausible one.
        if (off < -kMaxOffsetSeconds || off > kMaxOffsetSeconds) throw FormatError("malformed time reference system");
        return TRS(g, start, static_cast<std::int32_t>(off));
    }

    // Reads a series whose tag the caller has already consumed; `t` decides whether bounds and
    // annotations come first.
    std::shared_ptr<const ObservationCollection> collection_body(Tag t) {
        const Nest nest(depth_, "data");
        std::int64_t start = 0, end = 0;
        MapEntries notes;
        if (t == Tag::Segment || t == Tag::AnnotatedSegment) {
            start = i64();
            end = i64();
        }
        if (t == Tag::AnnotatedSegment) {
            if (version_ < 2) throw FormatError("annotated segment in engine data of format version 1");
            // An annotation takes at least two bytes, one tag for its key and one for its value.
            const std::size_t n = count(2);
            notes.reserve(std::min(n, kReserveAhead));
            for (std::size_t i = 0; i < n; ++i) {
                Value k = value();
                Value x = value();
                notes.emplace_back(std::move(k), std::move(x));
            }
        }
        auto the_trs = trs();
        // Each tick takes eight bytes, so this check also bounds the vectors of `n` items
        // allocated below.
        const std::size_t n = count(8);
        std::vector<std::int64_t> ticks(n);
        run(ticks);
        Column column;
        // A byte outside the known kinds is still a legal value of the enum and ends up in the
        // default branch.
        switch (static_cast<ColumnTag>(u8())) {
            case ColumnTag::Doubles: {
                std::vector<double> col(n);
                run(col);
                column = std::move(col);
                break;
            }
            case ColumnTag::Ints: {
                std::vector<std::int64_t> col(n);
                run(col);
                column = std::move(col);
                break;
            }
            case ColumnTag::Vectors: {
                const std::uint64_t width = u64();
                // The two divisions keep n * width from overflowing: with 160 bytes left and 5
                // rows, the width may be at most 4. With no rows, any width but 0 passes, as no
                // data follows.
                if (width == 0 || (n && width > remaining() / 8 / n)) throw FormatError("malformed vector column");
                VectorColumn col{static_cast<std::size_t>(width), std::vector<double>(n * width)};
                run(col.data);
                column = std::move(col);
                break;
            }
            case ColumnTag::Values: {
                // Each value takes at least its tag byte.
                if (n > remaining()) throw FormatError("truncated engine data");
                std::vector<Value> col;
                col.reserve(std::min(n, kReserveAhead));
                for (std::size_t i = 0; i < n; ++i) col.push_back(value());
                column = std::move(col);
                break;
            }
            default: throw FormatError("unknown column kind in engine data");
        }
        // Ticks out of order are refused instead of sorted; equal neighbours are allowed.
        for (std::size_t i = 1; i < n; ++i)
            if (ticks[i] < ticks[i - 1]) throw FormatError("engine data holds ticks out of order");
        auto c = ObservationCollection::make(std::move(ticks), std::move(column), std::move(the_trs));
        // The segment is built from the finished collection, with the bounds read at the start.
        if (t == Tag::Segment) return Segment::make(*c, start, end);
        if (t == Tag::AnnotatedSegment) return Segment::make(*c, start, end, notes);
        return c;
    }

    // For places where nothing but a series may stand, such as the entries of a multi-series.
    std::shared_ptr<const ObservationCollection> collection() {
        const auto t = static_cast<Tag>(u8());
        if (t != Tag::Collection && t != Tag::Segment && t != Tag::AnnotatedSegment)
            throw FormatError("expected a series in engine data");
        return collection_body(t);
    }

    // Reads one tag and its payload, recursing for containers, and leaves the position just after
    // the value.
    Value value() {
        const Nest nest(depth_, "data");
        const auto t = static_cast<Tag>(u8());
        switch (t) {
            case Tag::Null: return Value();
            case Tag::False: return Value(false);
            case Tag::True: return Value(true);
            case Tag::Int: return Value(i64());
            case Tag::Double: return Value(f64());
            case Tag::Text: return Value(std::string(bytes()));
            case Tag::List: {
                const std::size_t n = count(1);
                ValueList items;
                items.reserve(std::min(n, kReserveAhead));
                for (std::size_t i = 0; i < n; ++i) items.push_back(value());
                return Value::list(std::move(items));
            }
            case Tag::Map: {
                const std::size_t n = count(2);
                MapEntries entries;
                entries.reserve(std::min(n, kReserveAhead));
                for (std::size_t i = 0; i < n; ++i) {
                    // Key and value are read in separate statements because the order in which
                    // call arguments are evaluated is not fixed; reading both inside one call
                    // could swap them.
                    Value k = value();
                    Value x = value();
                    entries.emplace_back(std::move(k), std::move(x));
                }
                return Value::map(std::move(entries));
            }
            case Tag::Pair: {
                Value l = value();
                Value r = value();
                return Value::pair(std::move(l), std::move(r));
            }
            case Tag::Vector: {
                const std::size_t n = count(8);
                std::vector<double> xs(n);
                for (auto& d : xs) d = f64();
                return Value::vector(std::move(xs));
            }
            case Tag::Observation: {
                const auto tick = i64();
                Value v = value();
                return Value::of(std::make_shared<const Observation>(Observation{tick, std::move(v)}));
            }
            case Tag::Collection:
            case Tag::Segment:
            case Tag::AnnotatedSegment: return Value::of(collection_body(t));
            case Tag::Multi: {
                // An entry is at least two bytes: the tag of its key and the tag of its series.
                const std::size_t n = count(2);
                auto m = std::make_shared<MultiSeries>();
                for (std::size_t i = 0; i < n; ++i) {
                    Value k = value();
                    m->put(std::move(k), collection());
                }
                return Value::of(std::shared_ptr<const MultiSeries>(std::move(m)));
            }
            case Tag::Host: {
                if (!codec_) throw FormatError("engine data holds a host object and no host codec was given");
                return Value::host(codec_->decode(bytes()));
            }
        }
        // Reached only for a tag byte that matches no case, as each case above returns or throws.
        throw FormatError("unknown value kind " + std::to_string(static_cast<int>(t)) + " in engine data");
    }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
    const HostCodec* codec_;
    // The version from the header, needed to refuse a tag that older data cannot contain.
    std::uint16_t version_;
    int depth_ = 0;
};

}  // namespace

std::string serialize(const Value& v, const HostCodec* codec) {
    Writer w(codec);
    w.out.append(kMagic, sizeof kMagic);
    // Low byte first, the order in which deserialize puts the two bytes together.
    w.u8(static_cast<std::uint8_t>(kFormatVersion & 0xff));
    w.u8(static_cast<std::uint8_t>(kFormatVersion >> 8));
    w.value(v);
    // A member is not moved implicitly on return, so without std::move the whole buffer would be
    // copied.
    return std::move(w.out);
}

Value deserialize(std::string_view bytes, const HostCodec* codec) {
    // The length is tested first, so the comparison and the reads of bytes 4 and 5 stay inside the
    // input.
    if (bytes.size() < 6 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw FormatError("not engine data (bad magic)");
    const std::uint16_t version = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[4]) |
                                                             (static_cast<unsigned char>(bytes[5]) << 8));
    // Older versions are accepted and read by the same Reader; version 0 and newer ones are
    // refused before any value is read.
    if (version == 0 || version > kFormatVersion)
        throw FormatError("engine data of format version " + std::to_string(version) +
                          " is not supported (this engine reads up to version " + std::to_string(kFormatVersion) + ")");
    Reader r(bytes.substr(6), codec, version);
    Value v = r.value();
    // The input must be exactly one value: bytes left over are treated as an error, not ignored.
    if (!r.at_end()) throw FormatError("trailing bytes after engine data");
    return v;
}

}  // namespace divevi::engine
