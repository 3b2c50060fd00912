// The settings' section of the connection thread's host, on the UI thread: settings that could
// not be read, the update check, the one-time shortcut clean-up and the offer to change the
// password after a failed change.
#pragma once

namespace torvin {

class ISettingsHostHandler {
  public:
    virtual ~ISettingsHostHandler() = default;
    virtual void OnOpenSettings() = 0;
    virtual void OnStartUpdateCheck() = 0;
    virtual void OnCleanUpShortcuts() = 0;
    virtual void OnOfferPasswordChange() = 0;
};

}  // namespace torvin
