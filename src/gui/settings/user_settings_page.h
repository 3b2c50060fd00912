// "User Settings": the server ("Service Provider URL"), the SPID and the port, with "Unsave
// Password" and "Load Defaults".
#pragma once

#include "gui/settings/settings_page.h"

class QLineEdit;
class QPushButton;

namespace torvin {

class CUserSettingsPage : public ISettingsPage {
  public:
    explicit CUserSettingsPage(const SettingsContext& context);

    QString Name() const override { return QStringLiteral("User Settings"); }
    QWidget* Widget() override { return widget_; }
    void Load() override;
    void Save(SettingsSaveResult& result) override;

    // "Load Defaults": the server and SPID of config.spid and port 5001 (unsaved until OK).
    void LoadDefaults();
    // "Unsave Password": the login and password are forgotten, the keyring's entry too.
    void UnsavePassword();

    QLineEdit* ServerField() const { return server_; }
    QLineEdit* SpidField() const { return spid_; }
    QLineEdit* PortField() const { return port_; }
    QPushButton* UnsaveButton() const { return unsave_; }
    QPushButton* DefaultsButton() const { return defaults_; }

  private:
    const SettingsContext& context_;
    QWidget* widget_;
    QLineEdit* server_;
    QLineEdit* spid_;
    QLineEdit* port_;
    QPushButton* unsave_;
    QPushButton* defaults_;
};

}  // namespace torvin
