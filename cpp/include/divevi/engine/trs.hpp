// Time reference systems: how integer ticks map to instants.
#pragma once

#include <cstdint>
#include <string>

namespace divevi::engine {

// Largest UTC offset of a host zone, in seconds (less than a day either way).
inline constexpr std::int64_t kMaxOffsetSeconds = 24 * 3600 - 1;

// Tick t covers the instants [start + t*g, start + (t+1)*g) with g the granularity in whole
// milliseconds (a negative granularity counts ticks backwards in time). The start is kept in microseconds since the epoch (UTC) together with the UTC
// offset of the zone it was given in, so that it prints the way it was given.
class TRS {
public:
    TRS(std::int64_t granularity_ms, std::int64_t start_epoch_us, std::int32_t offset_seconds = 0);

    std::int64_t granularity_ms() const { return granularity_ms_; }
    std::int64_t start_epoch_us() const { return start_epoch_us_; }
    std::int32_t offset_seconds() const { return offset_seconds_; }

    // The tick holding the instant given in epoch milliseconds (whole ticks since the start,
    // rounded toward minus infinity). Throws std::domain_error when the granularity is 0.
    // Results beyond the 64-bit range throw std::overflow_error, here and below.
    std::int64_t to_index(std::int64_t epoch_ms) const;
    // First and last epoch millisecond of a tick.
    std::int64_t to_long_lower(std::int64_t tick) const;
    std::int64_t to_long_upper(std::int64_t tick) const;

    // The start as yyyy-MM-ddTHH:mm:ss.SSSSSS followed by Z or +hh:mm / -hh:mm.
    std::string start_text() const;
    // An instant (epoch ms) in the same zone and format, milliseconds precision kept.
    std::string instant_text(std::int64_t epoch_ms) const;
    std::string to_string() const;

    friend bool operator==(const TRS&, const TRS&) = default;

private:
    std::int64_t granularity_ms_;
    std::int64_t start_epoch_us_;
    std::int32_t offset_seconds_;
};

}  // namespace divevi::engine
