/*
 * Converts between time_t and local calendar fields through the C library, converts civil dates to
 * and from day counts, and reads and writes the 12-digit YYYYMMDDHHMM sample keys and the
 * "YYYY-MM-DD[ H:M[:S]]" date texts. The key and text readers check their fields and then build a
 * time through LocalTime::FromFields. The writers format through LocalTime::Format. Every
 * conversion takes the LocalTime to use, so a caller can pass SystemLocalTime() or its own
 * instance.
 */
#include "chart/chart_time.h"

#include <cstdio>

#include "common/calendar_fields.h"

namespace torvin {

std::time_t LocalTime::FromFields(int year, int month, int day, int hour, int minute,
                                  int second) const {
    std::tm tm = CalendarFields(year, month, day, hour, minute, second);
    // -1 lets mktime decide whether daylight saving applies to these fields, instead of forcing
    // standard or summer time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::tm LocalTime::ToFields(std::time_t t) const {
    std::tm tm{};
    // localtime_r fills the caller's tm rather than a shared static buffer.
    localtime_r(&t, &tm);
    return tm;
}

std::string LocalTime::Format(std::time_t t, const char* format) const {
    std::tm tm = ToFields(t);
    char buf[256];
    // strftime returns 0 when the result does not fit in 256 bytes, and the result is then the
    // empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::time_t LocalTime::Midnight(std::time_t t, int days) const {
    std::tm tm = ToFields(t);
    // mktime carries an overflowing day over. For example, Jan 31 with days = 1 gives tm_mday 32,
    // which becomes Feb 1 at 00:00.
    return FromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + days, 0, 0, 0);
}

std::time_t LocalTime::AddDays(std::time_t t, int days) const {
    std::tm tm = ToFields(t);
    // The time of day is kept, so across a daylight-saving change the result is not a multiple of
    // 86400 seconds away.
    return FromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + days, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
}

std::int64_t DaysFromCivil(int year, int month, int day) {
    // Counts years from March, so the leap day falls at the end of the counted year. For example,
    // 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4*146097 + 135080 -
    // 719468 = 0.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Floor division toward the 400-year era (146097 days), which also holds for dates before the
    // epoch.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

const LocalTime& SystemLocalTime() {
    // A function-local static, built once on first use and shared by every caller.
    static const LocalTime instance;
    return instance;
}

namespace {

bool Digits(std::string_view s) {
    // An empty string is not accepted as a number.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int Number(std::string_view s) {
    int v = 0;
    // Assumes every character is a digit (checked by Digits first). There is no overflow check,
    // but the callers pass at most 4 characters.
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

std::optional<std::time_t> IntervalIndexToTime(std::string_view key, const LocalTime& lt) {
    if (key.size() != 12 || !Digits(key)) return std::nullopt;
    const int year = Number(key.substr(0, 4)), month = Number(key.substr(4, 2)),
              day = Number(key.substr(6, 2)), hour = Number(key.substr(8, 2)),
              minute = Number(key.substr(10, 2));
    // The day is checked only against 31, so "202102310000" is carried over by mktime to
    // 2021-03-03 00:00.
    if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59)
        return std::nullopt;
    return lt.FromFields(year, month, day, hour, minute, 0);
}

std::string TimeToIntervalIndex(std::time_t t, const LocalTime& lt) {
    return lt.Format(t, "%Y%m%d%H%M");
}

std::optional<std::time_t> ReadDateText(std::string_view text, const LocalTime& lt) {
    // A 12-digit text is taken as a sample key, with that function's own range rules.
    if (text.size() == 12 && Digits(text)) return IntervalIndexToTime(text, lt);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string s(text);
    int consumed = 0;
    // %n is stored only when all three numbers match, so consumed marks the end of the date part.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty()) {
        if (rest.front() != ' ') return std::nullopt;
        std::string r(rest.substr(1));
        int used = 0;
        // The first %n records the end after the minutes and the second moves it past the seconds
        // if they are present. For example, "14:30" gives got = 2 and used = 5, and "14:30:15"
        // gives got = 3 and used = 8.
        const int got =
            std::sscanf(r.c_str(), "%2d:%2d%n:%2d%n", &hour, &minute, &used, &second, &used);
        // used must reach the end of the time part, so trailing characters make the text
        // unreadable.
        if (got < 2 || static_cast<std::size_t>(used) != r.size() || hour < 0 || hour > 23 ||
            minute < 0 || minute > 59 || second < 0 || second > 59)
            return std::nullopt;
    }
    if (year < 1900 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // A day the month does not have (2021-02-31) is no date, not three days into the next.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    return lt.FromFields(year, month, day, hour, minute, second);
}

std::string DateText(std::time_t t, const LocalTime& lt) {
    return lt.Format(t, "%Y-%m-%d");
}

}  // namespace torvin
