// Date-time texts of time reference systems: yyyy-MM-ddTHH:mm:ss.SSSSSS with an optional offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace divevi::engine {

struct ZonedInstant {
    std::int64_t epoch_us = 0;       // the instant, microseconds since 1970-01-01T00:00Z
    std::int32_t offset_seconds = 0;  // the UTC offset it was written in
    friend bool operator==(const ZonedInstant&, const ZonedInstant&) = default;
};

// Reads `yyyy-MM-ddTHH:mm:ss.SSSSSS` (exactly six fraction digits) followed by nothing (UTC),
// `Z`, an offset `+hh:mm` / `-hh:mm`, or a compact offset `+hhmm` / `+hh`. Offsets are limited to
// 18 hours. Throws std::invalid_argument naming the text when it does not match.
ZonedInstant parse_date_time(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace divevi::engine
