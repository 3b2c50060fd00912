// Generated metric readings: deterministic for a seed, an instance and a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/model.h"

namespace torvin::sim {

struct Sample {
    SimTime time = 0;  // start of the interval
    double value = 0;
    int count = 0;  // readings behind the value
    int state = 0;  // 1 a reading is present, 0 none (device down)
};

// The reading at one moment; `state` 0 while the device was down.
Sample ReadingAt(const SimInstance& inst, std::uint64_t seed, SimTime startup, SimTime t);

// Samples of [from, to) in steps of `stepSeconds`. Sparse metrics leave out intervals without
// a reading; intervals inside a down period carry count 0 and state 0.
std::vector<Sample> History(const SimInstance& inst, std::uint64_t seed, SimTime startup,
                            SimTime from, SimTime to, SimTime stepSeconds);

// The alarm level that thresholds give a value: 0, 2 (green band), 5 (yellow), 8 (red).
int LevelForValue(const SimThresholds& t, double v);

// "YYYYMMDDHHMM" in UTC.
std::string IntervalKey(SimTime t);
// The value as the tree shows it.
std::string FormatValue(const SimInstance& inst, double v);

}  // namespace torvin::sim
