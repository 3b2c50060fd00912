/*
 * A page of check boxes built from kBoxes, each tied by name to a 0/1 setting, plus a box for the
 * autostart entry. Load copies each setting into its box. Save writes every box back, then enables
 * or disables the autostart entry and reports a failure as the page's problem.
 */
#include "gui/settings/start_behavior_page.h"

#include <QCheckBox>
#include <QVBoxLayout>
#include <cstring>

#include "app/settings_table.h"
#include "connection/host.h"
#include "platform/autostart.h"

namespace torvin {

namespace {

struct BoxInfo {
    const char* text;
    const char* setting;
};

// Boxes appear in this order. Each setting name also becomes the box's object name and is the key
// Box looks up.
constexpr BoxInfo kBoxes[] = {
    {"Show Main Window", "ShowTorvinDialogWindow"},
    {"Open Compliance Journal", "AutoOpenComplianceJournal"},
    {"Audio Alerts", "AudioAlerts"},
    {"Show me the reconnection prompt dialog\nbox when connection to server is lost",
     "ShowReconnectPromptDlg"},
    {"Remember tree appearance when\nmain window is minimized", "RememberTree"},
    {"Automatically check for Torvin™ updates", "AutoUpdate"},
};

}  // namespace

CStartBehaviorPage::CStartBehaviorPage(const SettingsContext& context)
    : context_(context), widget_(new QWidget) {
    auto* layout = new QVBoxLayout(widget_);
    for (const BoxInfo& b : kBoxes) {
        auto* box = new QCheckBox(QString::fromUtf8(b.text), widget_);
        box->setObjectName(QLatin1String(b.setting));
        boxes_.append({b.setting, box});
        layout->addWidget(box);
    }
    logOn_ = new QCheckBox(QStringLiteral("Start Torvin™ when I log on to my computer"), widget_);
    logOn_->setObjectName(QStringLiteral("Autostart"));
    // Without an autostart the box is greyed, Load leaves it unticked, and Save leaves the entry
    // alone.
    logOn_->setEnabled(context_.autostart != nullptr);
    layout->addWidget(logOn_);
    layout->addStretch(1);
}

QCheckBox* CStartBehaviorPage::Box(const char* setting) const {
    // "Autostart" is matched first, so it names the log-on box even though kBoxes has no such
    // entry.
    if (std::strcmp(setting, "Autostart") == 0) return logOn_;
    for (const auto& [name, box] : boxes_)
        if (std::strcmp(name, setting) == 0) return box;
    return nullptr;
}

void CStartBehaviorPage::Load() {
    for (const auto& [name, box] : boxes_) {
        // An absent "RememberTree" shows as unticked, though the tree window reads it as 1.
        const bool on = std::strcmp(name, "RememberTree") == 0
                            ? context_.key.ReadNumber(name, 0) != 0
                            : SettingNumber(context_.key, name) != 0;
        box->setChecked(on);
    }
    // Stays unticked when there is no autostart.
    logOn_->setChecked(context_.autostart && context_.autostart->IsEnabled());
}

void CStartBehaviorPage::Save(SettingsSaveResult& result) {
    CRegistryKey key = context_.key;
    // Every box is written, changed or not, before the autostart call, so these writes stay even
    // when that call fails.
    for (const auto& [name, box] : boxes_) WriteSettingNumber(key, name, box->isChecked() ? 1 : 0);
    if (!context_.autostart) return;
    // Example: a ticked box whose Enable fails gives "could not be written", and the sheet stays
    // open on this page.
    const bool ok = logOn_->isChecked() ? context_.autostart->Enable(context_.programPath)
                                        : context_.autostart->Disable();
    if (!ok)
        result.problem = logOn_->isChecked()
                             ? QStringLiteral("The autostart entry could not be written.")
                             : QStringLiteral("The autostart entry could not be removed.");
}

}  // namespace torvin
