// A calendar date and time in UTC as seconds since 1970, for the simulated server's time
// readers (the fields are checked by the callers).
#pragma once

#include <ctime>

#include "sim/model.h"

namespace torvin::sim {

inline SimTime UtcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<SimTime>(timegm(&tm));
}

}  // namespace torvin::sim
