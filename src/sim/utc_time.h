// A calendar date and time in UTC as seconds since 1970, for the simulated server's time
// readers (the fields are checked by the callers).
#pragma once

#include <ctime>

#include "common/calendar_fields.h"
#include "sim/model.h"

namespace torvin::sim {

inline SimTime UtcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = CalendarFields(year, month, day, hour, minute, second);
    return static_cast<SimTime>(timegm(&tm));
}

}  // namespace torvin::sim
