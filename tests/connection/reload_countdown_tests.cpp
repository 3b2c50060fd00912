// The reload countdown read at given moments: it goes down a second at a time only while it
// runs, holds its value while held, and says when it will reach 0.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connection/reload_countdown.h"

namespace torvin {
namespace {

using Clock = ReloadCountdown::Clock;
using std::chrono::milliseconds;

TEST(ReloadCountdown, CountsDownOnlyWhileRunning) {
    // Steps on one countdown; `at` in milliseconds from an arbitrary start.
    enum class Op { Set, Run, Hold, Tick, Read };
    struct Step {
        Op op;
        long at;
        int value;                // Set: the seconds; Read: what it must say
        std::optional<long> due;  // Read: when it will reach 0 (ms), nothing when never
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"held from the start, whatever time passes",
         {{Op::Set, 0, 60, {}}, {Op::Read, 90'000, 60, std::nullopt}}},
        {"running: a second at a time, never below 0",
         {{Op::Set, 0, 3, {}},
          {Op::Run, 1'000, 0, {}},
          {Op::Read, 1'999, 3, 4'000},
          {Op::Read, 2'000, 2, 4'000},
          {Op::Read, 3'999, 1, 4'000},
          {Op::Read, 4'000, 0, std::nullopt},
          {Op::Read, 60'000, 0, std::nullopt}}},
        {"held in the middle of a second keeps the whole seconds left, and goes on from there",
         {{Op::Set, 0, 10, {}},
          {Op::Run, 0, 0, {}},
          {Op::Hold, 2'500, 0, {}},
          {Op::Read, 30'000, 8, std::nullopt},
          {Op::Run, 30'000, 0, {}},
          {Op::Read, 31'000, 7, 38'000}}},
        {"run twice: the second changes nothing",
         {{Op::Set, 0, 5, {}},
          {Op::Run, 0, 0, {}},
          {Op::Run, 3'000, 0, {}},
          {Op::Read, 3'000, 2, 5'000}}},
        {"set while running starts again from the new value",
         {{Op::Run, 0, 0, {}},
          {Op::Set, 500, 60, {}},
          {Op::Read, 1'400, 60, 60'500},
          {Op::Set, 2'000, 0, {}},
          {Op::Read, 2'000, 0, std::nullopt}}},
        {"a tick is a second gone while running, nothing while held",
         {{Op::Set, 0, 3, {}},
          {Op::Tick, 0, 0, {}},
          {Op::Read, 0, 3, std::nullopt},
          {Op::Run, 0, 0, {}},
          {Op::Tick, 0, 0, {}},
          {Op::Read, 0, 2, 2'000},
          {Op::Tick, 0, 0, {}},
          {Op::Tick, 0, 0, {}},
          {Op::Tick, 0, 0, {}},
          {Op::Read, 0, 0, std::nullopt}}},
        {"values beyond the word's range are cut, negative ones are 0",
         {{Op::Set, 0, 100'000, {}},
          {Op::Read, 0, 0xFFFF, std::nullopt},
          {Op::Set, 0, -5, {}},
          {Op::Read, 0, 0, std::nullopt}}},
    };
    // A start well into the steady clock, as on a machine up for a while.
    const Clock::time_point start = Clock::time_point(std::chrono::hours(24 * 400));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReloadCountdown r;
        for (const Step& s : c.steps) {
            const Clock::time_point now = start + milliseconds(s.at);
            switch (s.op) {
                case Op::Set:
                    r.Set(s.value, now);
                    break;
                case Op::Run:
                    r.Run(now);
                    break;
                case Op::Hold:
                    r.Hold(now);
                    break;
                case Op::Tick:
                    r.Tick(now);
                    break;
                case Op::Read: {
                    EXPECT_EQ(r.Value(now), s.value) << "at " << s.at;
                    const std::optional<Clock::time_point> due = r.Due(now);
                    ASSERT_EQ(due.has_value(), s.due.has_value()) << "at " << s.at;
                    if (due) {
                        EXPECT_EQ(*due, start + milliseconds(*s.due)) << "at " << s.at;
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace torvin
