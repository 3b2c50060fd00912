// Shared pieces of the chart tests: a fixed zone and clock, sample series and replies shaped
// like the simulated server's.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "chart/chart_model.h"

namespace torvin::testing {

// Sets TZ for the life of the object.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string old_;
    bool hadOld_ = false;
};

class FixedClock : public LocalTime {
  public:
    explicit FixedClock(std::time_t now = 0) : now_(now) {}
    std::time_t Now() const override { return now_; }
    void Set(std::time_t t) { now_ = t; }
    // Local time of the fields.
    std::time_t At(int y, int mo, int d, int h = 0, int mi = 0) const {
        return FromFields(y, mo, d, h, mi, 0);
    }

  private:
    std::time_t now_;
};

inline std::string Key(const LocalTime& lt, std::time_t t) {
    return TimeToIntervalIndex(t, lt);
}

// A reply of records: "+OK n Records", the lines, ".".
inline std::string Records(const std::vector<std::string>& lines) {
    std::string r = "+OK " + std::to_string(lines.size()) + " Records\r\n";
    for (const std::string& l : lines) r += l + "\r\n";
    return r + ".\r\n";
}

inline std::string HistLine(const std::string& key, double value, int count = 1, int state = 1) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s;%.2f;%d;%d", key.c_str(), value, count, state);
    return buf;
}

// Samples every `stepMinutes` from `start` (local keys), values from `f(i)`.
template <typename F>
std::vector<HistorySample> Series(const LocalTime& lt, std::time_t start, int n, int stepMinutes,
                                  F f) {
    std::vector<HistorySample> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(
            {Key(lt, start + static_cast<std::time_t>(i) * stepMinutes * 60), f(i), 1, 1});
    return out;
}

inline ChartInstance TestInstance(MetricDataType type = MetricDataType::Numeric) {
    ChartInstance in;
    in.id = "{1A000000-0000-4000-8000-000000000001}";
    in.instanceId = 1001;
    in.title = "Northside Market | Store 101 Refrigeration | Dairy Case | Case Temperature";
    in.dataType = type;
    return in;
}

}  // namespace torvin::testing
