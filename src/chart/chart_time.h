// Chart times: 12-digit sample keys, local calendar conversions with the platform's daylight
// saving, and the date texts of the date-range bounds.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace torvin {

// Local calendar time through the C library (mktime, localtime_r, the TZ of the process).
// Tests fix the zone with TZ and the clock by overriding Now().
class LocalTime {
  public:
    virtual ~LocalTime() = default;
    virtual std::time_t Now() const { return std::time(nullptr); }
    // The local time of the fields (daylight saving left to the platform); out-of-range fields
    // are carried over as mktime does.
    std::time_t FromFields(int year, int month, int day, int hour, int minute, int second) const;
    std::tm ToFields(std::time_t t) const;
    // strftime of the local time of `t`.
    std::string Format(std::time_t t, const char* format) const;
    // Local midnight of the day of `t`, moved by `days` calendar days.
    std::time_t Midnight(std::time_t t, int days = 0) const;
    // `t` moved by whole calendar days, keeping the time of day.
    std::time_t AddDays(std::time_t t, int days) const;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// The process-wide converter on the system clock.
const LocalTime& SystemLocalTime();

// A 12-digit YYYYMMDDHHMM key to a local time; nullopt unless it is 12 digits with
// 1 <= year <= 4000, month 1-12, day 1-31, hour <= 23, minute <= 59.
std::optional<std::time_t> IntervalIndexToTime(std::string_view key, const LocalTime& lt);
// The key of a local time.
std::string TimeToIntervalIndex(std::time_t t, const LocalTime& lt);

// A 12-digit key, or "%Y-%m-%d" optionally followed by a blank and "H:M[:S]"; year 1900 or
// later, month 1-12, day 1-31, else nullopt.
std::optional<std::time_t> ReadDateText(std::string_view text, const LocalTime& lt);
// "%Y-%m-%d" of `t`.
std::string DateText(std::time_t t, const LocalTime& lt);

}  // namespace torvin
