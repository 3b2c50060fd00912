/*
 * Backs the "User Settings" page: three line edits for server, SPID and port, and two buttons
 * wired to UnsavePassword and LoadDefaults. Load fills the fields from LoadUserSettings, using the
 * registry key and, when it can be read, the config record. LoadDefaults fills them from the
 * config alone. Save hands the edited text to SaveUserSettings and reports either a problem or
 * whether a reconnect is needed. Every config read goes through SettingsContext::ReadConfig, whose
 * messages reach the context's message callback.
 */
#include "gui/settings/user_settings_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/user_settings.h"
#include "connection/host.h"
#include "gui/text.h"
#include "platform/credential_store.h"

namespace torvin {

namespace {

// The keyring's name for the program and for one user's entry (as the connection keeps them).
constexpr const char* kKeyringService = "Torvin";

// Adapts the context's message callback to IMessageSink so the config readers can report. It holds
// only a reference to the context, so it must not outlive it; ReadConfig keeps it on the stack for
// the one call.
class CMessageForwarder : public IMessageSink {
  public:
    explicit CMessageForwarder(const SettingsContext& c) : c_(c) {}
    void ShowMessage(const std::string& text, MessageIcon icon) override {
        // With no message callback set, the message is dropped.
        if (!c_.message) return;
        HostMessage m;
        m.text = text;
        m.icon = icon;
        c_.message(m);
    }

  private:
    const SettingsContext& c_;
};

}  // namespace

// An empty configSpidPath reads the config the usual way, otherwise that one file; `showErrors` is
// passed through unchanged, and the result says whether `record` was filled.
bool SettingsContext::ReadConfig(ConfigRecord& record, bool showErrors) const {
    CMessageForwarder sink(*this);
    return configSpidPath.empty() ? ReadConfigSpid(record, showErrors, &sink)
                                  : ReadConfigSpidFile(configSpidPath, record, showErrors, &sink);
}

CUserSettingsPage::CUserSettingsPage(const SettingsContext& context)
    : context_(context), widget_(new QWidget) {
    server_ = new QLineEdit(widget_);
    spid_ = new QLineEdit(widget_);
    port_ = new QLineEdit(widget_);
    // Five characters are enough for the highest port number, 65535.
    port_->setMaxLength(5);
    server_->setObjectName(QStringLiteral("server"));
    spid_->setObjectName(QStringLiteral("spid"));
    port_->setObjectName(QStringLiteral("port"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Service Provider URL"), server_);
    form->addRow(QStringLiteral("SPID"), spid_);
    form->addRow(QStringLiteral("Port"), port_);

    unsave_ = new QPushButton(QStringLiteral("Unsave Password"), widget_);
    defaults_ = new QPushButton(QStringLiteral("Load Defaults"), widget_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(unsave_);
    buttons->addStretch(1);
    buttons->addWidget(defaults_);

    auto* layout = new QVBoxLayout(widget_);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // With widget_ as the context object, these connections end when the widget is destroyed;
    // until then each click calls back into this page.
    QObject::connect(unsave_, &QPushButton::clicked, widget_, [this] { UnsavePassword(); });
    QObject::connect(defaults_, &QPushButton::clicked, widget_, [this] { LoadDefaults(); });
}

void CUserSettingsPage::Load() {
    ConfigRecord config;
    // Errors are not shown here; when the config cannot be read, LoadUserSettings gets null and
    // works from the key alone.
    const bool haveConfig = context_.ReadConfig(config, false);
    const UserSettingsFields f = LoadUserSettings(context_.key, haveConfig ? &config : nullptr);
    server_->setText(Text(f.server));
    spid_->setText(Text(f.spid));
    port_->setText(Text(f.port));
}

void CUserSettingsPage::LoadDefaults() {
    ConfigRecord config;
    // The user asked for defaults, so read errors are shown; on failure the fields keep what they
    // held.
    if (!context_.ReadConfig(config, true)) return;
    const UserSettingsFields f = DefaultUserSettings(config);
    server_->setText(Text(f.server));
    spid_->setText(Text(f.spid));
    port_->setText(Text(f.port));
}

void CUserSettingsPage::UnsavePassword() {
    CRegistryKey key = context_.key;
    // Read before the deletes below, because the keyring account is built from them: login "ann"
    // and server " host " give "ann@host".
    const std::string login = key.ReadString("Login", "");
    const std::string server = TrimBlanks(key.ReadString("ServiceProvider", ""));
    key.WriteNumber("RememberPassword", 0);
    key.Delete("Login");
    key.Delete("Pass");
    // The keyring may block or prompt: never on the UI thread.
    if (context_.keyring && !login.empty()) {
        // The task holds its own copy of the shared pointer, so the store stays alive until the
        // removal has run. The confirmation below can appear before it has finished.
        std::shared_ptr<ICredentialStore> keyring = context_.keyring;
        const std::string account = login + "@" + server;
        QThreadPool::globalInstance()->start(
            [keyring, account] { keyring->Remove(kKeyringService, account); });
    }
    if (context_.message) {
        HostMessage m;
        m.text = "Login and Password have been deleted from the registry.";
        context_.message(m);
    }
}

// Reads the config quietly and passes it, with the SPID server rules from the key, to
// SaveUserSettings together with the field text as typed.
void CUserSettingsPage::Save(SettingsSaveResult& result) {
    ConfigRecord config;
    const bool haveConfig = context_.ReadConfig(config, false);
    const ConfigRecord* cfg = haveConfig ? &config : nullptr;
    UserSettingsFields f;
    f.server = server_->text().toStdString();
    f.spid = spid_->text().toStdString();
    f.port = port_->text().toStdString();
    CRegistryKey key = context_.key;
    const UserSettingsSave saved = SaveUserSettings(key, f, ReadSpidServerRules(key, cfg), cfg);
    if (!saved.ok) {
        result.problem = Text(saved.problem);
        return;
    }
    // OR'ed rather than assigned, so a reconnect asked for by another page is not cleared; on
    // failure above it is left untouched.
    result.reconnect = result.reconnect || saved.changed;
}

}  // namespace torvin
