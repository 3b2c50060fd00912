// The settings' handler on the desktop (UI thread): the settings sheet, opened from the menus or
// by the connection thread when it knows no server (the first run, with a line that says what
// to enter), the one-time shortcut clean-up, the update check the thread starts at a group load
// and its offer to change the password again after a failed change.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "gui/settings/settings_host_handler.h"
#include "gui/settings/settings_page.h"
#include "gui/settings/settings_sheet.h"

namespace torvin {

class CSettingsHandler : public QObject, public ISettingsHostHandler {
    Q_OBJECT
  public:
    // What the first run's sheet says above its pages.
    static constexpr const char* kFirstRunIntro =
        "Welcome to Torvin™. Enter the Service Provider URL (the server) and the SPID your "
        "service provider gave you, or press Load Defaults; then press OK to log in.";

    explicit CSettingsHandler(SettingsContext context, QObject* parent = nullptr);
    ~CSettingsHandler() override;

    // Opens the sheet (or raises the open one); `intro` heads it.
    void OpenSheet(const QString& intro = {});
    CSettingsSheet* Sheet() const { return sheet_; }
    const SettingsContext& Context() const { return context_; }

    // Called before the sheet opens (the frame closes an open login dialog).
    std::function<void()> beforeOpen;
    // Called when the sheet closed, with what its pages asked for.
    std::function<void(const SettingsSaveResult&)> onClosed;
    // The thread's daily update check (set by the frame; unset: nothing happens).
    std::function<void()> onUpdateCheck;
    // After a failed password change the user may ask again (the frame's menu item).
    std::function<void()> onOfferPasswordChange;

    void OnOpenSettings() override;
    void OnStartUpdateCheck() override;
    void OnCleanUpShortcuts() override;
    void OnOfferPasswordChange() override;

  Q_SIGNALS:
    // The sheet opened (tests wait on it).
    void sheetShown();

  private:
    SettingsContext context_;
    QPointer<CSettingsSheet> sheet_;
};

}  // namespace torvin
