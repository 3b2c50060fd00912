// The settings' handler on the desktop (UI thread): unreadable settings are reported in a
// message box, the one-time shortcut clean-up writes the autostart entry, and the update check
// and the offer to change the password are not acted on: this program has no update check and
// no "Change Password" menu item.
#pragma once

#include <functional>
#include <string>

#include "gui/settings/settings_host_handler.h"
#include "platform/settings_store.h"

namespace torvin {

class IAutostart;
struct HostMessage;

class CSettingsHandler : public ISettingsHostHandler {
  public:
    // `autostart` is optional; `notify` shows a message box.
    CSettingsHandler(CRegistryKey settings, IAutostart* autostart, std::string programPath,
                     std::function<void(const HostMessage&)> notify);

    void OnOpenSettings() override;
    void OnStartUpdateCheck() override;
    void OnCleanUpShortcuts() override;
    void OnOfferPasswordChange() override;

  private:
    CRegistryKey settings_;
    IAutostart* autostart_;
    std::string programPath_;
    std::function<void(const HostMessage&)> notify_;
};

}  // namespace torvin
