// Versioned binary form of every engine value.
//
// Layout: the four bytes "DVEN", the format version as a little-endian uint16, then one tagged
// value. Integers are little-endian, doubles their IEEE-754 bits, lengths uint64. Host objects
// are written by a codec that the caller supplies (the engine cannot look inside them).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "divevi/engine/value.hpp"

namespace divevi::engine {

// Version 2 added annotated segments; data of version 1 still reads.
inline constexpr std::uint16_t kFormatVersion = 2;

// Deepest nesting of values inside values (lists, maps, pairs, observations, collections,
// segment annotations, multi-series entries) that is written or read.
inline constexpr int kMaxNesting = 512;

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Values nested deeper than kMaxNesting.
class NestingError : public FormatError {
public:
    using FormatError::FormatError;
};

class HostCodec {
public:
    virtual ~HostCodec() = default;
    virtual std::string encode(const HostObject& h) const = 0;
    virtual std::shared_ptr<const HostObject> decode(std::string_view bytes) const = 0;
};

// Throws FormatError for a host object when no codec is given, and for values nested deeper
// than kMaxNesting.
std::string serialize(const Value& v, const HostCodec* codec = nullptr);
// Throws FormatError on a wrong magic, a newer version, an unknown tag, truncated or trailing
// bytes, nesting deeper than kMaxNesting, a form whose parts disagree, or a host object without
// a codec. Memory reserved while reading never exceeds what the remaining input can hold.
Value deserialize(std::string_view bytes, const HostCodec* codec = nullptr);

}  // namespace divevi::engine
