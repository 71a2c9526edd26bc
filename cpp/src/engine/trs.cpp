/*
 * Maps epoch milliseconds to integer ticks on an evenly spaced grid and back, and writes instants
 * as ISO 8601 text at a fixed offset. The grid's origin is held in microseconds and floored to
 * milliseconds wherever ticks are computed, so the conversions in both directions agree on it.
 * Intermediate arithmetic runs in 128 bits, and tick results pass through one range check that
 * throws instead of wrapping.
 */
#include "divevi/engine/trs.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace divevi::engine {

namespace {

__extension__ typedef __int128 Wide;

// Division rounding toward minus infinity; in 128 bits no 64-bit quotient traps.
Wide floor_div(Wide a, Wide b) {
    Wide q = a / b;
    // Built-in division truncates toward zero, so -7 / 2 gives -3 with remainder -1; the signs
    // differ, and q drops to -4.
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t narrow(Wide x, const char* what) {
    if (x < std::numeric_limits<std::int64_t>::min() || x > std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error(std::string(what) + " lies outside the range of 64-bit integers");
    return static_cast<std::int64_t>(x);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so that a leap day ends its year. For day 0, era is 4, doe
    // 135080, yoe 369 and doy 306, which gives month 1, day 1 of 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added year.
    y += (m <= 2);
}

std::string format_instant(Wide epoch_us, std::int32_t offset_seconds) {
    const Wide local_us = epoch_us + static_cast<Wide>(offset_seconds) * 1000000;
    // Flooring keeps the time of day non-negative before 1970: -1 microsecond is day -1 with
    // 86399999999 microseconds into it, or 23:59:59.999999.
    const auto days = static_cast<std::int64_t>(floor_div(local_us, Wide(86400) * 1000000));
    const auto in_day = static_cast<std::int64_t>(local_us - Wide(days) * 86400 * 1000000);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    const std::int64_t secs = in_day / 1000000;
    const std::int64_t micros = in_day % 1000000;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(secs / 3600), static_cast<long long>((secs / 60) % 60),
                  static_cast<long long>(secs % 60), static_cast<long long>(micros));
    std::string s(buf);
    if (offset_seconds == 0) return s + "Z";
    const int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    char zone[16];
    // The sign is printed apart from the hours, since -1800 seconds has 0 whole hours and would
    // lose it; the result is -00:30.
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
    return s + zone;
}

}  // namespace

TRS::TRS(std::int64_t granularity_ms, std::int64_t start_epoch_us, std::int32_t offset_seconds)
    : granularity_ms_(granularity_ms), start_epoch_us_(start_epoch_us), offset_seconds_(offset_seconds) {}

std::int64_t TRS::to_index(std::int64_t epoch_ms) const {
    if (granularity_ms_ == 0) throw std::domain_error("a time reference system with granularity 0 has no ticks");
    // With start 0 and granularity 1000, instant -1 falls in tick -1 and 2999 in tick 2.
    return narrow(floor_div(Wide(epoch_ms) - floor_div(start_epoch_us_, 1000), granularity_ms_), "the tick");
}

std::int64_t TRS::to_long_lower(std::int64_t tick) const {
    return narrow(floor_div(start_epoch_us_, 1000) + Wide(tick) * granularity_ms_, "the instant of the tick");
}

std::int64_t TRS::to_long_upper(std::int64_t tick) const {
    // The last millisecond of a tick is one before the next tick starts: 2999 for tick 2 at
    // granularity 1000 and start 0. Widening before the + 1 keeps the largest tick from
    // overflowing.
    return narrow(floor_div(start_epoch_us_, 1000) + (Wide(tick) + 1) * granularity_ms_ - 1, "the instant of the tick");
}

std::string TRS::start_text() const { return format_instant(start_epoch_us_, offset_seconds_); }

std::string TRS::instant_text(std::int64_t epoch_ms) const { return format_instant(Wide(epoch_ms) * 1000, offset_seconds_); }

std::string TRS::to_string() const {
    return "TRS(granularity=" + std::to_string(granularity_ms_) + "ms, start=" + start_text() + ")";
}

}  // namespace divevi::engine
