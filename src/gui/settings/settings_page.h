// One page of the settings sheet: its name on the tab, its widget, and loading and saving its
// fields from the settings store. A new page is a new class; the sheet knows only this.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/config_spid.h"
#include "platform/settings_store.h"

class QWidget;

namespace torvin {

class IAutostart;
class ICredentialStore;
struct HostMessage;

// What the pages share: the one open settings key and the platform pieces some pages need.
struct SettingsContext {
    CRegistryKey key;
    IAutostart* autostart = nullptr;  // optional: the log-on box is then greyed
    std::string programPath;          // what the autostart entry starts
    // Where a remembered password lives (optional). Its calls may block: the pages call it
    // on a worker thread only.
    std::shared_ptr<ICredentialStore> keyring;
    std::string configSpidPath;  // empty: config.spid in its usual places
    // A message box (tests record them).
    std::function<void(const HostMessage&)> message;

    // Reads config.spid; with `showErrors` a file that cannot be read is reported by message.
    bool ReadConfig(ConfigRecord& record, bool showErrors) const;
};

// What saving the pages asks of the program once the sheet closes.
struct SettingsSaveResult {
    QString problem;         // not empty: the page refused its fields; the sheet stays open
    bool reconnect = false;  // the user settings changed: log out and connect again
    bool relayout = false;   // the tree window lays itself out again
};

class ISettingsPage {
  public:
    virtual ~ISettingsPage() = default;
    virtual QString Name() const = 0;
    // Created once; the sheet takes it into its tabs (and so owns it).
    virtual QWidget* Widget() = 0;
    virtual void Load() = 0;
    // OK: writes what changed. A problem leaves the store as it was.
    virtual void Save(SettingsSaveResult& result) = 0;
};

}  // namespace torvin
