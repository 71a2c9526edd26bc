// Engine values: what an observation, a pair, a list or a map of the time-series engine holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace divevi::engine {

// An object of the host language that the engine carries without looking inside.
// The binding layer derives from it; the engine only keeps it alive, compares it by
// identity and asks it for a text form.
class HostObject {
public:
    virtual ~HostObject() = default;
    virtual std::string text() const = 0;
    // Identity of the object; equal by default only to itself.
    virtual const void* identity() const = 0;
    virtual bool equals(const HostObject& other) const { return identity() == other.identity(); }
};

class Value;
struct Pair;
struct Observation;
class ObservationCollection;
class MultiSeries;

using ValueList = std::vector<Value>;
using MapEntries = std::vector<std::pair<Value, Value>>;

class Value {
public:
    enum class Kind : std::uint8_t {
        Null = 0, Bool, Int, Double, Text, List, Map, Pair, Vector, Observation, Collection, Multi, Host
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}

    static Value list(ValueList items);
    static Value map(MapEntries entries);
    static Value pair(Value left, Value right);
    static Value vector(std::vector<double> values);
    static Value of(std::shared_ptr<const Observation> o);
    static Value of(std::shared_ptr<const ObservationCollection> c);
    static Value of(std::shared_ptr<const MultiSeries> m);
    static Value host(std::shared_ptr<const HostObject> h);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const ValueList& as_list() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }
    const MapEntries& as_map() const { return *std::get<std::shared_ptr<const MapEntries>>(v_); }
    const engine::Pair& as_pair() const { return *std::get<std::shared_ptr<const engine::Pair>>(v_); }
    const std::vector<double>& as_vector() const { return *std::get<std::shared_ptr<const std::vector<double>>>(v_); }
    const std::shared_ptr<const engine::Observation>& as_observation() const {
        return std::get<std::shared_ptr<const engine::Observation>>(v_);
    }
    const std::shared_ptr<const ObservationCollection>& as_collection() const {
        return std::get<std::shared_ptr<const ObservationCollection>>(v_);
    }
    const std::shared_ptr<const MultiSeries>& as_multi() const { return std::get<std::shared_ptr<const MultiSeries>>(v_); }
    const std::shared_ptr<const HostObject>& as_host() const { return std::get<std::shared_ptr<const HostObject>>(v_); }

    // Text form as the engine prints values: null, true/false, integers, doubles in their
    // shortest round-trip form (NaN, Infinity, -Infinity), texts as they are, [a, b], {k=v}, (l, r).
    std::string to_string() const;

    // Deep equality; doubles compare by value except that NaN equals NaN (a missing value
    // equals a missing value); host objects compare by their own equality.
    friend bool operator==(const Value& a, const Value& b);

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 std::shared_ptr<const ValueList>, std::shared_ptr<const MapEntries>,
                                 std::shared_ptr<const engine::Pair>, std::shared_ptr<const std::vector<double>>,
                                 std::shared_ptr<const engine::Observation>, std::shared_ptr<const ObservationCollection>,
                                 std::shared_ptr<const MultiSeries>, std::shared_ptr<const HostObject>>;
    Storage v_;
};

struct Pair {
    Value left;
    Value right;
};

// Shortest text that reads back to the same double, in the engine's spelling of the specials.
std::string format_double(double d);

// A hash consistent with operator== (NaN hashes alike, -0.0 as 0.0; host objects all hash alike
// since their equality is their own).
std::size_t hash_value(const Value& v);

}  // namespace divevi::engine
