// The refresh countdown: seconds until the next reload of the tree. It goes down once a second
// while it runs (logged in with nothing under way) and holds still otherwise. It is kept as its
// value and the moment it last started from that value, so nothing has to wake each second to
// count it down: the connection thread sleeps until it is due and any thread reads it. Value
// and moment share one atomic word, so a reader never sees one without the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace torvin {

class ReloadCountdown {
  public:
    using Clock = std::chrono::steady_clock;

    int Value(Clock::time_point now) const { return ValueOf(word_.load(), now); }
    bool Running() const { return SinceOf(word_.load()) != kStopped; }

    // Sets the value; a running countdown goes on from it, a held one stays held.
    void Set(int seconds, Clock::time_point now) {
        Update([&](std::uint64_t w) {
            return Word(seconds, SinceOf(w) == kStopped ? kStopped : Ms(now));
        });
    }
    // Starts counting from the present value (nothing when it runs already).
    void Run(Clock::time_point now) {
        Update([&](std::uint64_t w) {
            return SinceOf(w) == kStopped ? Word(ValueOf(w, now), Ms(now)) : w;
        });
    }
    // Holds it at the present value.
    void Hold(Clock::time_point now) {
        Update([&](std::uint64_t w) { return Word(ValueOf(w, now), kStopped); });
    }
    // When a running countdown reaches 0; nothing when it is held or at 0 already.
    std::optional<Clock::time_point> Due(Clock::time_point now) const {
        const std::uint64_t w = word_.load();
        const std::int64_t since = SinceOf(w);
        if (since == kStopped || ValueOf(w, now) == 0) return std::nullopt;
        return Clock::time_point(std::chrono::milliseconds(since + 1000LL * ValueStored(w)));
    }
    // One second passes for a running countdown (tests step it without waiting).
    void Tick(Clock::time_point now) {
        Update([&](std::uint64_t w) {
            return SinceOf(w) == kStopped ? w : Word(std::max(0, ValueOf(w, now) - 1), Ms(now));
        });
    }

  private:
    // The word: the value in the top 16 bits, the start in milliseconds of the steady clock
    // plus one in the rest (0: held).
    static constexpr std::int64_t kStopped = -1;
    static constexpr int kMaxValue = 0xFFFF;

    static std::int64_t Ms(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
    static std::uint64_t Word(int value, std::int64_t since) {
        const auto v = static_cast<std::uint64_t>(std::clamp(value, 0, kMaxValue));
        const auto s = static_cast<std::uint64_t>(since + 1) & kSinceMask;
        return v << 48 | s;
    }
    static int ValueStored(std::uint64_t w) { return static_cast<int>(w >> 48); }
    static std::int64_t SinceOf(std::uint64_t w) {
        return static_cast<std::int64_t>(w & kSinceMask) - 1;
    }
    static int ValueOf(std::uint64_t w, Clock::time_point now) {
        const std::int64_t since = SinceOf(w);
        const int v = ValueStored(w);
        if (since == kStopped) return v;
        const std::int64_t gone = std::max<std::int64_t>(0, (Ms(now) - since) / 1000);
        return static_cast<int>(std::max<std::int64_t>(0, v - gone));
    }
    static constexpr std::uint64_t kSinceMask = (std::uint64_t{1} << 48) - 1;

    // The connection thread and a user's "Refresh" may change it at the same moment: each
    // change is made on the word it read, or made again.
    template <typename F>
    void Update(F change) {
        std::uint64_t w = word_.load();
        while (!word_.compare_exchange_weak(w, change(w))) {
        }
    }

    std::atomic<std::uint64_t> word_{0};
};

}  // namespace torvin
