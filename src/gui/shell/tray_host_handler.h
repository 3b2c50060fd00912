// The tray section of the connection thread's host, on the UI thread: the tray image and tip,
// the logged-in state the blink follows, and the alert sounds. The main frame, which owns the
// tray and the blink timer, takes it.
#pragma once

#include <string>

#include "connection/host.h"

namespace torvin {

class ITrayHostHandler {
  public:
    virtual ~ITrayHostHandler() = default;
    virtual void OnTrayIcon(IConnectionHost::TrayImage image, int alertLevel) = 0;
    virtual void OnTrayTip(const std::string& tip) = 0;
    virtual void OnAuthenticated(bool authenticated) = 0;
    virtual void OnPlaySound(const std::string& file) = 0;
    virtual void OnLoadProgress(const TreeLoadProgress& progress) { (void)progress; }
};

}  // namespace torvin
