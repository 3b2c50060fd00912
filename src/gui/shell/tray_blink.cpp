/*
 * Turns two severity numbers into a colour tier, keeps the tray's alternating blink phase, and
 * formats the refresh countdown; none of it touches a widget.
 */
#include "gui/shell/tray_blink.h"

namespace torvin {

AlertTier TierForAlert(std::int32_t overallEventSeverity, std::int32_t overallSeverity) {
    // Green..Black are enum values 1..4, so an event severity casts straight across; e.g. 3 gives
    // Red, before the alarm level is even looked at.
    if (overallEventSeverity >= 1 && overallEventSeverity <= 4)
        return static_cast<AlertTier>(overallEventSeverity);
    if (overallSeverity >= 1 && overallSeverity <= 3) return AlertTier::Green;
    if (overallSeverity >= 4 && overallSeverity <= 6) return AlertTier::Yellow;
    if (overallSeverity >= 7 && overallSeverity <= 9) return AlertTier::Red;
    if (overallSeverity == 10) return AlertTier::Black;
    return AlertTier::None;
}

TrayFrame CTrayBlinker::Tick(bool authenticated, AlertTier tier) {
    TrayFrame frame;
    if (authenticated && phase_ && tier != AlertTier::None) {
        frame.alert = true;
        frame.tier = tier;
        frame.set = nextSet_;
        nextSet_ ^= 1;
    }
    // The phase turns on every tick, alert or not, so from the start the ticks run plain, alert
    // set 0, plain, alert set 1.
    phase_ = !phase_;
    return frame;
}

std::string RefreshCountdownText(int seconds) {
    if (seconds <= 0) return "Refreshing...";
    return "Next refresh in " + std::to_string(seconds) + " s";
}

}  // namespace torvin
