/*
 * Carries out the program's own menu commands for the tree window. The constructor builds the
 * update service with a lambda that works out the server for each check, and routes the service's
 * notices to ShowUpdateNotice. The about box and debug log are created on first use and held in
 * QPointers, so a window that closed and deleted itself reads as null. Quit sets quitting_, after
 * which printing, the debug log, update checks and notices do nothing.
 */
#include "gui/settings/program_commands.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/settings_table.h"
#include "app/user_settings.h"
#include "gui/settings/about_box.h"
#include "gui/settings/debug_log_window.h"
#include "gui/shell/tree_print.h"
#include "gui/text.h"
#include "platform/url_opener.h"

namespace torvin {

namespace {}  // namespace

CProgramCommands::CProgramCommands(ProgramCommandsContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    // Without a given preview the handler makes one and owns it, so printPreview is set from here
    // on.
    if (!context_.printPreview) {
        ownPrintPreview_ = MakeQtPrintPreview(context_.window);
        context_.printPreview = ownPrintPreview_.get();
    }
    updates_ = new CUpdateService(
        [this]() -> std::optional<HvWeb::HvServiceEndpoint> {
            // The provider's web server: "UpdateServerUrl", else the server of the settings.
            std::string url = TrimBlanks(SettingString(context_.settings, "UpdateServerUrl"));
            if (url.empty()) {
                const std::string host =
                    TrimBlanks(SettingString(context_.settings, "ServiceProvider"));
                // No server known: this check gets no endpoint.
                if (host.empty()) return std::nullopt;
                url = "https://" + host;
            }
            std::optional<HvWeb::HvServiceEndpoint> e = HvWeb::HvParseServiceBaseUrl(url);
            // Only a parsed address gets the extra CA bundle and the 30-second timeout; an address
            // that does not parse is returned as none.
            if (e) {
                e->extraCaBundle = SettingString(context_.settings, "ExtraCaBundle");
                e->timeoutSeconds = 30;
            }
            return e;
        },
        context_.programVersion.empty() ? QCoreApplication::applicationVersion().toStdString()
                                        : context_.programVersion,
        this);
    updates_->onNotice = [this](const UpdateNotice& n) { ShowUpdateNotice(n); };
}

// A QPointer is null once its window closed and deleted itself, so delete is then a no-op. Windows
// still open, made without a parent, are deleted here.
CProgramCommands::~CProgramCommands() {
    delete about_;
    delete debugLog_;
}

QWidget* CProgramCommands::AboutBox() const {
    return about_;
}

QWidget* CProgramCommands::DebugLog() const {
    return debugLog_;
}

void CProgramCommands::Quit() {
    // Set before cancelling, so a notice that still arrives is dropped by ShowUpdateNotice.
    quitting_ = true;
    updates_->Cancel();
}

bool CProgramCommands::ReadConfig(ConfigRecord& config) const {
    // An empty path means config.spid is read from its usual places.
    return context_.configSpidPath.empty()
               ? ReadConfigSpid(config, false, nullptr)
               : ReadConfigSpidFile(context_.configSpidPath, config, false, nullptr);
}

void CProgramCommands::ShowAbout() {
    // One about box at a time: an open one is raised and given focus.
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    ConfigRecord config;
    const bool read = ReadConfig(config);
    // A config.spid that cannot be read still opens the box, with a null record.
    about_ = new CAboutBox(read ? &config : nullptr, QCoreApplication::applicationVersion());
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->open();
}

void CProgramCommands::Print() {
    if (quitting_) return;
    // The lines are taken now: the pages show the tree as it was when the user asked.
    const QStringList lines = context_.printLines();
    context_.printPreview->Preview(QStringLiteral("Torvin™"), [lines](QPrinter& printer) {
        PaintTreePages(printer, QStringLiteral("Torvin™"), lines);
    });
}

void CProgramCommands::ShowDebugLog() {
    if (quitting_) return;
    // Made once and shown again afterwards, so a hidden or covered log window comes back with its
    // lines.
    if (!debugLog_) {
        debugLog_ = new CDebugLogWindow(context_.settings);
        debugLog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    debugLog_->show();
    debugLog_->raise();
    debugLog_->activateWindow();
}

void CProgramCommands::CheckForUpdates() {
    if (quitting_) return;
    // tell is optional; without it the check starts silently.
    if (context_.tell) context_.tell(QStringLiteral("Checking for updates..."));
    updates_->ForcedCheck();
}

void CProgramCommands::AutomaticUpdateCheck() {
    if (!quitting_) updates_->AutomaticCheck();
}

void CProgramCommands::ShowUpdateNotice(const UpdateNotice& notice) {
    if (quitting_) return;
    // The automatic check runs at every group load and acts once a day: it speaks only of a
    // newer version (the rest of the time it was not due, which is no news).
    if (!notice.forced && notice.kind != UpdateNotice::Kind::Newer) return;
    QString text;
    switch (notice.kind) {
        case UpdateNotice::Kind::Newer:
            text = QStringLiteral("Torvin™ %1 is available.").arg(Text(notice.version));
            if (!notice.notes.empty()) text += QLatin1Char('\n') + Text(notice.notes);
            text += QStringLiteral("\n\nGet it at %1").arg(Text(notice.url));
            break;
        case UpdateNotice::Kind::UpToDate:
            text = QStringLiteral("Torvin™ %1 is up to date.")
                       .arg(QCoreApplication::applicationVersion());
            break;
        case UpdateNotice::Kind::NotAvailable:
            text = QStringLiteral("The update service is not available now.");
            break;
        case UpdateNotice::Kind::Failed:
            text = QStringLiteral("The update check failed: %1").arg(Text(notice.error));
            break;
    }
    // The box is parented to the tree window only while it is visible; otherwise the box is a
    // window of its own, so the notice still shows.
    QWidget* window = context_.window;
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Torvin™"), text,
                        QMessageBox::Close, window && window->isVisible() ? window : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("updateNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal and deleting itself on close, so the tree window stays usable and nothing keeps
    // the box.
    box->setWindowModality(Qt::NonModal);
    if (notice.kind == UpdateNotice::Kind::Newer) {
        QPushButton* open = box->addButton(QStringLiteral("Open Address"), QMessageBox::AcceptRole);
        // The address is copied into the lambda, so the button does not depend on the notice,
        // which is only a reference during this call.
        const std::string url = notice.url;
        connect(open, &QPushButton::clicked, this, [this, url] { context_.opener->OpenUrl(url); });
    }
    box->show();
}

}  // namespace torvin
