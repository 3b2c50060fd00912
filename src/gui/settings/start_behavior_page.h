// "Start Behavior": what the program does at start and after the login, each box a 0/1
// setting, and whether it starts when the user logs on (the autostart entry).
#pragma once

#include <QList>
#include <utility>

#include "gui/settings/settings_page.h"

class QCheckBox;

namespace torvin {

class CStartBehaviorPage : public ISettingsPage {
  public:
    explicit CStartBehaviorPage(const SettingsContext& context);

    QString Name() const override { return QStringLiteral("Start Behavior"); }
    QWidget* Widget() override { return widget_; }
    void Load() override;
    void Save(SettingsSaveResult& result) override;

    // The box of a setting ("AudioAlerts" ...), or of "Autostart" for the log-on box.
    QCheckBox* Box(const char* setting) const;

  private:
    const SettingsContext& context_;
    QWidget* widget_;
    QList<std::pair<const char*, QCheckBox*>> boxes_;
    QCheckBox* logOn_;
};

}  // namespace torvin
