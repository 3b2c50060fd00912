// Broken-down time from calendar fields as people write them (full year, months from 1).
#pragma once

#include <ctime>

namespace torvin {

// tm_isdst is 0: set it to -1 before mktime when the local zone is to decide.
inline std::tm CalendarFields(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

}  // namespace torvin
