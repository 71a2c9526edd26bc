/*
 * Builds the engine's dynamically typed value and gives it text, hashing and equality. Compound
 * payloads sit behind shared pointers to const, so a payload is not altered through a value once
 * built. Text, hash and equality each switch on the kind and recurse into nested values. Hashing
 * and equality have to change together: whatever compares equal must hash equal, or hashed lookups
 * fail.
 */
#include "divevi/engine/value.hpp"

#include <charconv>
#include <cmath>
#include <functional>

#include "divevi/engine/series.hpp"

namespace divevi::engine {

Value Value::list(ValueList items) {
    Value v;
    // The list moves into a shared constant object, and v_ holds just the pointer; map, pair and
    // vector work the same way.
    v.v_ = std::make_shared<const ValueList>(std::move(items));
    return v;
}

Value Value::map(MapEntries entries) {
    Value v;
    v.v_ = std::make_shared<const MapEntries>(std::move(entries));
    return v;
}

Value Value::pair(Value left, Value right) {
    Value v;
    v.v_ = std::make_shared<const engine::Pair>(engine::Pair{std::move(left), std::move(right)});
    return v;
}

Value Value::vector(std::vector<double> values) {
    Value v;
    v.v_ = std::make_shared<const std::vector<double>>(std::move(values));
    return v;
}

// Takes over the pointer without copying the observation. It must not be null, because text, hash
// and equality all dereference it.
Value Value::of(std::shared_ptr<const engine::Observation> o) {
    Value v;
    v.v_ = std::move(o);
    return v;
}

Value Value::of(std::shared_ptr<const ObservationCollection> c) {
    Value v;
    v.v_ = std::move(c);
    return v;
}

Value Value::of(std::shared_ptr<const MultiSeries> m) {
    Value v;
    v.v_ = std::move(m);
    return v;
}

Value Value::host(std::shared_ptr<const HostObject> h) {
    Value v;
    v.v_ = std::move(h);
    return v;
}

std::string format_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // at most 24 characters, so the buffer suffices.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    // Keeps a whole double distinct from an integer: 1 becomes 1.0 and -0 becomes -0.0, while
    // 1e+30 already shows an exponent and stays.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string collection_text(const ObservationCollection& c) {
    std::string s = "[";
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i) s += ", ";
        s += c.at(i).to_string();
    }
    return s + "]";
}

}  // namespace

std::string Value::to_string() const {
    switch (kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return as_bool() ? "true" : "false";
        case Kind::Int: return std::to_string(as_int());
        case Kind::Double: return format_double(as_double());
        // Text is written without quotes or escapes, so the text 1 and the integer 1 look alike;
        // the output cannot be parsed back reliably.
        case Kind::Text: return as_text();
        case Kind::List: {
            std::string s = "[";
            bool first = true;
            for (const auto& x : as_list()) {
                if (!first) s += ", ";
                first = false;
                s += x.to_string();
            }
            return s + "]";
        }
        case Kind::Map: {
            std::string s = "{";
            bool first = true;
            for (const auto& [k, x] : as_map()) {
                if (!first) s += ", ";
                first = false;
                s += k.to_string() + "=" + x.to_string();
            }
            return s + "}";
        }
        case Kind::Pair: {
            std::string s = "(";
            s += as_pair().left.to_string();
            s += ", ";
            s += as_pair().right.to_string();
            s += ")";
            return s;
        }
        case Kind::Vector: {
            std::string s = "[";
            bool first = true;
            for (double x : as_vector()) {
                if (!first) s += ", ";
                first = false;
                s += format_double(x);
            }
            return s + "]";
        }
        case Kind::Observation: return as_observation()->to_string();
        case Kind::Collection: return collection_text(*as_collection());
        case Kind::Multi: {
            std::string s = "{";
            bool first = true;
            for (const auto& [k, c] : as_multi()->entries()) {
                if (!first) s += ", ";
                first = false;
                // Each key is followed by its whole collection in brackets, in the same form as a
                // collection on its own.
                s += k.to_string() + "=" + collection_text(*c);
            }
            return s + "}";
        }
        case Kind::Host: return as_host()->text();
    }
    return {};
}

namespace {

// The seed is shifted into the mix, so the order of the calls matters: lists holding 1, 2 and 2, 1
// normally get different hashes.
std::size_t combine(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t hash_double(double d) {
    // Equality treats NaNs as equal whatever their bits, so they must share one hash.
    if (std::isnan(d)) return 0x7ff8;
    // The test also holds for -0.0, which is replaced by 0.0 because the two compare equal.
    if (d == 0.0) d = 0.0;
    return std::hash<double>{}(d);
}

}  // namespace

std::size_t hash_value(const Value& v) {
    using K = Value::Kind;
    // Starting from the kind separates values such as integer 1 and double 1.0, which are unequal
    // too.
    std::size_t h = static_cast<std::size_t>(v.kind());
    switch (v.kind()) {
        case K::Null: return h;
        case K::Bool: return combine(h, v.as_bool());
        case K::Int: return combine(h, std::hash<std::int64_t>{}(v.as_int()));
        case K::Double: return combine(h, hash_double(v.as_double()));
        case K::Text: return combine(h, std::hash<std::string>{}(v.as_text()));
        case K::List:
            for (const auto& x : v.as_list()) h = combine(h, hash_value(x));
            return h;
        case K::Map:
            // Entries are folded in stored order, key before value, so the same entries in another
            // order normally hash differently.
            for (const auto& [k, x] : v.as_map()) h = combine(combine(h, hash_value(k)), hash_value(x));
            return h;
        case K::Pair: return combine(combine(h, hash_value(v.as_pair().left)), hash_value(v.as_pair().right));
        case K::Vector:
            for (double x : v.as_vector()) h = combine(h, hash_double(x));
            return h;
        // Only the tick is hashed; observations that share a tick but differ in value collide and
        // are left to equality.
        case K::Observation: return combine(h, std::hash<std::int64_t>{}(v.as_observation()->tick));
        // Hashing the size alone avoids walking the observations, at the price that collections of
        // equal length collide.
        case K::Collection: return combine(h, v.as_collection()->size());
        case K::Multi: return combine(h, v.as_multi()->size());
        // Equality of host objects is decided by their own equals, which this function cannot
        // foresee, so they all get the same hash.
        case K::Host: return h;
    }
    return h;
}

bool operator==(const Value& a, const Value& b) {
    // There is no numeric conversion between kinds: integer 1 is not equal to double 1.0.
    if (a.kind() != b.kind()) return false;
    using K = Value::Kind;
    switch (a.kind()) {
        case K::Null: return true;
        case K::Bool: return a.as_bool() == b.as_bool();
        case K::Int: return a.as_int() == b.as_int();
        case K::Double: {
            const double x = a.as_double(), y = b.as_double();
            // Plain == would make a NaN unequal to itself, and a value holding one could never be
            // found again as a key.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case K::Text: return a.as_text() == b.as_text();
        case K::List: return a.as_list() == b.as_list();
        case K::Map: return a.as_map() == b.as_map();
        case K::Pair: return a.as_pair().left == b.as_pair().left && a.as_pair().right == b.as_pair().right;
        case K::Vector: {
            const auto& x = a.as_vector();
            const auto& y = b.as_vector();
            // The sizes must match before the loop indexes both vectors. The elements are compared
            // by hand because the vector's own == would not apply the NaN rule.
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
            return true;
        }
        case K::Observation: return *a.as_observation() == *b.as_observation();
        case K::Collection: return *a.as_collection() == *b.as_collection();
        case K::Multi: return *a.as_multi() == *b.as_multi();
        // The left operand's equals decides, so host types need a symmetric equals for a == b and
        // b == a to agree.
        case K::Host: return a.as_host()->equals(*b.as_host());
    }
    return false;
}

}  // namespace divevi::engine
