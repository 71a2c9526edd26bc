/*
 * Parses date-time text of one fixed layout into microseconds since 1970 plus the offset it was
 * written with. The first 26 characters are read by position, their ranges are checked, and what
 * remains must be a complete offset or nothing. Any failure ends in the same
 * std::invalid_argument, which quotes the text.
 */
#include "divevi/engine/trs_text.hpp"

#include <stdexcept>

namespace divevi::engine {

namespace {

[[noreturn]] void refuse(std::string_view text) {
    throw std::invalid_argument("Text '" + std::string(text) + "' could not be parsed as a date-time");
}

// Reads `n` decimal digits at `pos`; false when any is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, std::int64_t& out) {
    // On failure out may be untouched or hold only the leading digits, so callers must not use it.
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool literal(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must lie in 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The offset at `pos` to the end of the text, in seconds; false when it is malformed.
bool offset(std::string_view s, std::size_t pos, std::int32_t& out) {
    // A text without an offset counts as UTC. This test also makes the read of s[pos] below valid.
    if (pos == s.size()) {
        out = 0;
        return true;
    }
    if (s[pos] == 'Z') {
        out = 0;
        return pos + 1 == s.size();
    }
    if (s[pos] != '+' && s[pos] != '-') return false;
    const int sign = s[pos] == '-' ? -1 : 1;
    std::int64_t hh = 0, mm = 0;
    if (!digits(s, pos + 1, 2, hh)) return false;
    std::size_t rest = pos + 3;
    if (rest == s.size()) {
        mm = 0;  // +hh
    } else if (s[rest] == ':') {
        if (!digits(s, rest + 1, 2, mm) || rest + 3 != s.size()) return false;  // +hh:mm
    } else {
        if (!digits(s, rest, 2, mm) || rest + 2 != s.size()) return false;  // +hhmm
    }
    // The limit of 18 hours is inclusive: +18:00 passes and +18:01 is refused.
    if (mm > 59 || hh * 3600 + mm * 60 > 18 * 3600) return false;
    // The sign covers hours and minutes together: -05:30 gives -(18000 + 1800) = -19800.
    out = static_cast<std::int32_t>(sign * (hh * 3600 + mm * 60));
    return true;
}

}  // namespace

// The inverse of the day-to-date conversion in trs.cpp, with the same March-based years; it does
// not validate the date. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080,
// and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

ZonedInstant parse_date_time(std::string_view s) {
    std::int64_t year, month, day, hour, minute, second, micros;
    if (!digits(s, 0, 4, year) || !literal(s, 4, '-') || !digits(s, 5, 2, month) || !literal(s, 7, '-') ||
        !digits(s, 8, 2, day) || !literal(s, 10, 'T') || !digits(s, 11, 2, hour) || !literal(s, 13, ':') ||
        !digits(s, 14, 2, minute) || !literal(s, 16, ':') || !digits(s, 17, 2, second) || !literal(s, 19, '.') ||
        !digits(s, 20, 6, micros))
        refuse(s);
    // The month is tested first, so that days_in_month is reached only with a valid one. Second 60
    // is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59)
        refuse(s);
    ZonedInstant z;
    if (!offset(s, 26, z.offset_seconds)) refuse(s);
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t local_seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // Local time is ahead of UTC by the offset, so it is subtracted: 01:00 at +01:00 is 00:00 UTC.
    z.epoch_us = (local_seconds - z.offset_seconds) * 1000000 + micros;
    return z;
}

}  // namespace divevi::engine
