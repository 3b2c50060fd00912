#include "gui/settings/settings_handler.h"

#include "common/trace.h"
#include "connection/host.h"
#include "platform/autostart.h"

namespace torvin {

CSettingsHandler::CSettingsHandler(CRegistryKey settings, IAutostart* autostart,
                                   std::string programPath,
                                   std::function<void(const HostMessage&)> notify)
    : settings_(std::move(settings)),
      autostart_(autostart),
      programPath_(std::move(programPath)),
      notify_(std::move(notify)) {}

void CSettingsHandler::OnOpenSettings() {
    HostMessage m;
    m.icon = MessageIcon::Warning;
    m.text = "The settings could not be read.";
    notify_(m);
}

void CSettingsHandler::OnStartUpdateCheck() {
    Trace("Update check asked for: this program has none");
}

void CSettingsHandler::OnCleanUpShortcuts() {
    if (autostart_) RunShortcutCleanUp(settings_, *autostart_, programPath_);
}

void CSettingsHandler::OnOfferPasswordChange() {
    Trace("Password change offered: this program has no menu item for it");
}

}  // namespace torvin
