// The tray icon's 500 ms tick without any widget: which image to show on each tick, and the
// colour tier an alert level maps to.
#pragma once

#include <cstdint>
#include <string>

namespace torvin {

// Colours of the alert images, lowest first. None: nothing stands, the plain image shows.
enum class AlertTier { None, Green, Yellow, Red, Black };

// Event severity 1..4 picks green..black; otherwise the alarm level's band does (1-3 green,
// 4-6 yellow, 7-9 red, 10 unavailable black). 0 and 11 (the "nothing known" top value) are None.
AlertTier TierForAlert(std::int32_t overallEventSeverity, std::int32_t overallSeverity);

// What the tray shows for one tick.
struct TrayFrame {
    bool alert = false;  // false: the plain image of the connection state
    AlertTier tier = AlertTier::None;
    int set = 0;  // 0 or 1: the two alternating alert image sets
    bool operator==(const TrayFrame&) const = default;
};

// Drives the blink: while logged in, every other tick shows the alert image (alternating the
// two sets on successive alert ticks) and the ticks between show the plain image; while not
// logged in the plain image shows and only the phase turns.
class CTrayBlinker {
  public:
    TrayFrame Tick(bool authenticated, AlertTier tier);
    bool Phase() const { return phase_; }

  private:
    bool phase_ = false;
    int nextSet_ = 0;
};

// Status-line text of the refresh countdown ("Next refresh in 42 s", "Refreshing..." at 0).
std::string RefreshCountdownText(int seconds);

}  // namespace torvin
