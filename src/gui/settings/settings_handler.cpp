/*
 * Keeps at most one settings sheet, held in a QPointer that turns null when the sheet deletes
 * itself on close. The connection thread's host calls are forwarded to callbacks the frame sets.
 * When a callback is unset, its call does nothing; the update check only writes a trace line.
 */
#include "gui/settings/settings_handler.h"

#include "common/trace.h"
#include "connection/host.h"
#include "gui/settings/settings_sheet.h"
#include "platform/autostart.h"

namespace torvin {

CSettingsHandler::CSettingsHandler(SettingsContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

CSettingsHandler::~CSettingsHandler() {
    delete sheet_;
}

void CSettingsHandler::OpenSheet(const QString& intro) {
    // The open sheet is reused: a non-empty intro replaces its line, while an empty one keeps the
    // line it shows.
    if (sheet_) {
        if (!intro.isEmpty()) sheet_->SetIntro(intro);
        sheet_->raise();
        sheet_->activateWindow();
        return;
    }
    if (beforeOpen) beforeOpen();
    sheet_ = new CSettingsSheet(context_);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->AddStandardPages();
    sheet_->SetIntro(intro);
    // The result is read inside finished, while the sheet still exists, and handed to onClosed.
    connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_.data()](int) {
        const SettingsSaveResult result = sheet->Result();
        if (onClosed) onClosed(result);
    });
    sheet_->open();
    Q_EMIT sheetShown();
}

void CSettingsHandler::OnOpenSettings() {
    OpenSheet(QString::fromUtf8(kFirstRunIntro));
}

void CSettingsHandler::OnStartUpdateCheck() {
    if (onUpdateCheck)
        onUpdateCheck();
    else
        Trace("Update check asked for: no update check in this run");
}

void CSettingsHandler::OnCleanUpShortcuts() {
    // Without an autostart the clean-up does not run.
    if (context_.autostart)
        RunShortcutCleanUp(context_.key, *context_.autostart, context_.programPath);
}

void CSettingsHandler::OnOfferPasswordChange() {
    if (onOfferPasswordChange) onOfferPasswordChange();
}

}  // namespace torvin
