/*
 * Produces simulated metric readings that are pure functions of a seed, an instance and a time, so
 * the same arguments always yield the same sample. ReadingAt hashes the instance key and mixes it
 * with the seed and a time bucket to get repeatable noise, then shapes the value by the series
 * kind. History walks a time range in fixed steps and calls ReadingAt for each step.
 * LevelForValue, IntervalKey and FormatValue turn a value or a time into the alarm level, the
 * minute key and the text that callers show.
 */
#include "sim/series.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace torvin::sim {

namespace {

// Spreads the bits of a 64-bit value by adding a constant, then doing two rounds of xor-shift and
// multiply, and a final xor-shift. Nearby inputs such as consecutive bucket numbers come out far
// apart.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Hashes a key string byte by byte with an xor and then a multiply. The result depends on byte
// order, so "ab" and "ba" differ. An empty string returns the starting constant.
std::uint64_t KeyHash(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Uniform in [-1, 1] for (seed, key, bucket).
double Noise(std::uint64_t seed, std::uint64_t key, std::int64_t bucket) {
    // The bucket is mixed first, then the key, then the seed, so changing any one of the three
    // gives an unrelated hash.
    std::uint64_t h = Mix(seed ^ Mix(key ^ Mix(static_cast<std::uint64_t>(bucket))));
    // Keeps the top 53 bits and divides by 2^53 to get a value in [0, 1), then maps it to [-1, 1).
    // The result never reaches 1.
    return static_cast<double>(h >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
}

// Gaps are minute offsets from startup, each half-open. For example, the gap {10, 20} covers
// startup+600 up to startup+1199.
bool InGap(const SimSeries& s, SimTime startup, SimTime t) {
    for (auto& [from, to] : s.gapsMinutes)
        if (t >= startup + from * 60 && t < startup + to * 60) return true;
    return false;
}

constexpr SimTime kReadingEvery = 300;  // one reading every five minutes

// Works like a modulo that never returns a negative value. For t = -100 and period 86400 it gives
// 86300 rather than -100, so times before the epoch still land inside the day.
double Phase(SimTime t, SimTime period) {
    SimTime m = t % period;
    if (m < 0) m += period;
    return static_cast<double>(m);
}

}  // namespace

// A reading in a gap keeps count and state at 0 and value 0. Otherwise the noise stays fixed
// within each five-minute slot: t = 1000 and t = 1199 both use bucket 3. Each branch below adds a
// shape for one kind, and unknown kinds fall through to a plain daily sine wave.
Sample ReadingAt(const SimInstance& inst, std::uint64_t seed, SimTime startup, SimTime t) {
    const SimSeries& s = inst.series;
    std::uint64_t key = KeyHash(inst.key);
    Sample out;
    out.time = t;
    if (InGap(s, startup, t)) return out;
    out.count = 1;
    out.state = 1;
    // The noise bucket is t / 300. A sample taken twice within the same five minutes therefore
    // repeats exactly.
    double n = Noise(seed, key, t / kReadingEvery) * s.noise;
    const std::size_t nl = inst.labels.size();
    auto label = [&](std::int64_t bucket) {
        // With no labels, the value alternates between 0 and 1 by hash. With labels, the hash
        // picks the first field of one of them, so the value is always one of the configured label
        // values.
        if (nl == 0) return static_cast<double>(Mix(seed ^ key ^ bucket) % 2);
        return static_cast<double>(inst.labels[Mix(seed ^ key ^ bucket) % nl].first);
    };
    if (s.kind == "refrigerated") {
        double period = s.defrostEveryHours * 3600.0, len = s.defrostMinutes * 60.0;
        // Shifting by key % 3600 moves each instance's defrost up to an hour away from the others.
        // For example, with 6-hour defrosts lasting 20 minutes, period is 21600 and len is 1200,
        // and ph = 600 gives the full defrostRise.
        double ph = Phase(t + static_cast<SimTime>(key % 3600), static_cast<SimTime>(period));
        double rise = 0;
        if (ph < len) rise = s.defrostRise * std::sin(M_PI * ph / len);
        // The daily swing is scaled down to 30% of amplitude, so noise and the defrost bump stand
        // out against it.
        out.value =
            s.base + s.amplitude * std::sin(2 * M_PI * Phase(t, 86400) / 86400.0) * 0.3 + n + rise;
    } else if (s.kind == "freezer") {
        double rise = 0;
        if (s.alarmEveryHours > 0) {
            double ph = Phase(t, s.alarmEveryHours * 3600);
            // The alarm bump is a half sine over 2700 seconds (45 minutes) at the start of each
            // alarm period. alarmEveryHours of 0 turns it off.
            if (ph < 2700) rise = s.alarmRise * std::sin(M_PI * ph / 2700.0);
        }
        out.value = s.base + n + rise;
    } else if (s.kind == "door") {
        double hour = Phase(t, 86400) / 3600.0;
        // Hours 7 up to 22 count as busy. Outside them the activity term drops to a tenth.
        double busy = (hour >= 7 && hour < 22) ? 1.0 : 0.1;
        // Since 1 + noise lies in [0, 2), base 0 with amplitude 10 at a busy hour and noise 0.5
        // gives floor(15) = 15. Negative sums are clamped to 0.
        out.value = std::floor(
            std::max(0.0, s.base + busy * s.amplitude * (1 + Noise(seed, key, t / 900))));
    } else if (s.kind == "state") {
        // The state label holds for 40-minute buckets (2400 seconds). The status label holds for
        // 6-hour buckets (21600 seconds).
        out.value = label(t / 2400);
    } else if (s.kind == "status") {
        out.value = label(t / 21600);
    } else if (s.kind == "event") {
        // Each hour bucket fires when its hash is divisible by 12, so about one hour in twelve
        // reads 1.
        out.value = (Mix(seed ^ key ^ (t / 3600)) % 12 == 0) ? 1 : 0;
    } else if (s.kind == "sparse") {
        // The value changes only once per sparseEveryMinutes bucket. The per-reading noise n comes
        // on top of it.
        out.value = s.base + s.amplitude * Noise(seed, key, t / (s.sparseEveryMinutes * 60)) + n;
    } else if (s.kind == "constant") {
        out.value = s.base;
    } else {
        out.value = s.base + s.amplitude * std::sin(2 * M_PI * Phase(t, 86400) / 86400.0) + n;
    }
    return out;
}

// Returns one sample per step starting at from, and stops before to. A non-positive step or an
// empty range gives an empty vector.
std::vector<Sample> History(const SimInstance& inst, std::uint64_t seed, SimTime startup,
                            SimTime from, SimTime to, SimTime step) {
    std::vector<Sample> out;
    if (step <= 0 || to <= from) return out;
    // A metric counts as sparse when either its series kind or its data type says so.
    bool sparse = inst.series.kind == "sparse" || inst.dataType == "sparse" ||
                  inst.dataType == "sparse_discrete";
    SimTime sparseEvery = inst.series.sparseEveryMinutes * 60;
    for (SimTime t = from; t < to; t += step) {
        if (sparse) {
            // Only intervals that hold a reading time appear at all.
            SimTime firstReading = ((t + sparseEvery - 1) / sparseEvery) * sparseEvery;
            if (firstReading >= t + step) continue;
            Sample s = ReadingAt(inst, seed, startup, firstReading);
            // Sparse readings that fall in a down period are left out entirely, not emitted with
            // count 0.
            if (s.state == 0) continue;
            // The sample is stamped with the start of its interval, not the moment of the reading.
            s.time = t;
            out.push_back(s);
            continue;
        }
        Sample s = ReadingAt(inst, seed, startup, t);
        // Non-sparse intervals inside a down period are still emitted, so the series stays
        // gap-free for callers.
        if (s.state == 0) {
            s.value = 0;
            s.count = 0;
        } else {
            // count is the number of five-minute readings the step spans. Step 3600 gives 12. Step
            // 60 gives max(1, 0) = 1.
            s.count = static_cast<int>(std::max<SimTime>(1, step / kReadingEvery));
        }
        out.push_back(s);
    }
    return out;
}

// mode 0 checks only the upper bands, mode 1 only the lower bands, and mode 2 both, keeping the
// higher level. For example, upper {10, 20, 30} with v = 25 gives 5. Bands are checked from the
// most severe down.
int LevelForValue(const SimThresholds& t, double v) {
    if (!t.enabled) return 0;
    int level = 0;
    if (t.mode == 0 || t.mode == 2) {
        if (v >= t.upper[2])
            level = 8;
        else if (v >= t.upper[1])
            level = 5;
        else if (v >= t.upper[0])
            level = 2;
    }
    if (t.mode == 1 || t.mode == 2) {
        int l = 0;
        if (v <= t.lower[2])
            l = 8;
        else if (v <= t.lower[1])
            l = 5;
        else if (v <= t.lower[0])
            l = 2;
        level = std::max(level, l);
    }
    return level;
}

// Converts in UTC with gmtime_r and drops the seconds, so every time within the same minute gets
// the same key.
std::string IntervalKey(SimTime t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buf;
}

// Discrete kinds, and the integer and count data types, print with no decimals. Everything else
// prints with one decimal, so 3.14 becomes "3.1".
std::string FormatValue(const SimInstance& inst, double v) {
    char buf[64];
    const std::string& k = inst.series.kind;
    if (k == "state" || k == "status" || k == "event" || k == "door" ||
        inst.dataType == "integer" || inst.dataType == "count")
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace torvin::sim
