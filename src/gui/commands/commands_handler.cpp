/*
 * Turns the connection thread's command events into the tree window's status line and into
 * callbacks. OnCommandFinished shows a one-line text built by OutcomeText from the outcome and the
 * item's path. It then hands the final outcome to the callbacks registered with OnFinished under
 * the outcome's token. A Done outcome that names a follow-up token moves its callbacks to that
 * token, so callers hear only from the last command of the chain. OnCommandRequest opens one
 * non-blocking command dialog per request and tracks it through a QPointer, so Quit can reject
 * those still open; after Quit, new requests are cancelled at once.
 */
#include "gui/commands/commands_handler.h"

#include <QStatusBar>
#include <QStringList>
#include <algorithm>

#include "connection/commands/provider_pages.h"
#include "gui/commands/command_dialog.h"
#include "gui/tree/torvin_dialog.h"

namespace torvin {

namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

// What a command did, for the status line ("Acknowledged: Store 12 / Case 3").
QString DoneWord(ConnectionCommand c) {
    switch (c) {
        case C::ACKALARMS:
        case C::ACK_OBJECT_ALARMS:
        case C::ACK_INSTANCE_ALARMS:
            return QStringLiteral("Acknowledged");
        case C::DELETEINACTIVE:
        case C::DELETE_INACTIVE_OBJECT:
        case C::DELETE_INACTIVE_INSTANCE:
            return QStringLiteral("Inactive alarms deleted");
        case C::SET_INSTANCE_OOS:
        case C::SET_OBJECT_OOS:
        case C::SET_DEVICE_OOS:
            return QStringLiteral("Out of service");
        case C::UNSET_INSTANCE_OOS:
        case C::UNSET_OBJECT_OOS:
        case C::UNSET_DEVICE_OOS:
            return QStringLiteral("In service");
        case C::SEND_COMMAND_REQUEST:
            return QStringLiteral("Command sent");
        case C::MAKE_COMMAND_REQUEST:
            return QStringLiteral("Commands offered");
        case C::SETTHRESHOLD:
            return QStringLiteral("Thresholds saved");
        case C::EDITTHRESHOLD:
            return QStringLiteral("Thresholds read");
        case C::SET_CHARTING_OPTIONS:
            return QStringLiteral("Chart options saved");
        case C::SEND_CREATE_STICKYNOTE:
            return QStringLiteral("Sticky note added");
        case C::DELETE_STICKYNOTE:
            return QStringLiteral("Sticky note deleted");
        case C::SHOW_STICKYNOTES:
            return QStringLiteral("Sticky notes read");
        case C::SEND_CREATE_NOTE:
            return QStringLiteral("Note added");
        case C::SEND_UPDATE_EVENT:
            return QStringLiteral("Event updated");
        case C::EDIT_LAST_EVENT:
            return QStringLiteral("Last event read");
        case C::SHIPMENT_PROPERTIES:
            return QStringLiteral("Shipment properties saved");
        case C::VIEW_SITEMAP:
            return QStringLiteral("Site map read");
        default:
            break;
    }
    // Any other command falls back to its connection name plus " done", so a command without a
    // case here still gets a status text.
    return QString::fromStdString(std::string(ConnectionCommandName(c))) + QStringLiteral(" done");
}

// A server's answer or an error text as one short line.
QString OneLine(const std::string& text) {
    // simplified() folds line breaks and runs of white space into single spaces, so a multi-line
    // reply fits on one status line.
    QString t = QString::fromStdString(text).simplified();
    constexpr int kMax = 200;
    // Longer texts keep 199 characters plus an ellipsis, so the result never exceeds 200: a
    // 500-character reply becomes its first 199 characters and "…".
    if (t.size() > kMax) t = t.left(kMax - 1) + QChar(0x2026);
    return t;
}

QString On(const QString& path) {
    // An empty path adds nothing, so the text reads "Failed: timeout" rather than "Failed ():
    // timeout".
    return path.isEmpty() ? QString() : QStringLiteral(" (") + path + QLatin1Char(')');
}

}  // namespace

CCommandsHandler::CCommandsHandler(CTorvinDialog& tree, QObject* parent)
    : QObject(parent), tree_(tree) {}

CCommandsHandler::~CCommandsHandler() {
    // The dialogs have no parent, so nothing else deletes those still alive; entries whose dialog
    // already closed and deleted itself are null and skipped.
    for (auto& d : dialogs_)
        if (d) delete d.data();
}

void CCommandsHandler::OnFinished(CommandToken token, FinishedFn fn) {
    // Without a token there is no outcome to match, and an empty function is never stored; several
    // callbacks on one token all run, in the order they were added.
    if (token == kNoCommandToken || !fn) return;
    waiting_[token].push_back(std::move(fn));
}

void CCommandsHandler::Quit() {
    // Set before rejecting, so any request that arrives afterwards is cancelled by
    // OnCommandRequest instead of opening a dialog.
    quitting_ = true;
    for (auto& d : dialogs_)
        if (d) d->reject();
}

std::vector<CCommandDialog*> CCommandsHandler::OpenCommandDialogs() const {
    std::vector<CCommandDialog*> out;
    for (const auto& d : dialogs_)
        if (d && d->isVisible()) out.push_back(d);
    return out;
}

QString CCommandsHandler::PathOf(NodeKey key) const {
    return tree_.QualifiedPath(key);
}

QString CCommandsHandler::OutcomeText(const CommandOutcome& o, const QString& path) {
    switch (o.result) {
        case R::Done:
            // The dialog's command follows with its own outcome.
            if (o.next != kNoCommandToken) return {};
            // For example, an acknowledgement on a known item reads "Acknowledged: Store 12 / Case
            // 3"; without a path, only the word is shown.
            return DoneWord(o.command) + (path.isEmpty() ? QString() : QStringLiteral(": ") + path);
        case R::Refused:
            return QStringLiteral("Refused by the server") + On(path) + QStringLiteral(": ") +
                   OneLine(o.reply);
        case R::Failed:
            return QStringLiteral("Failed") + On(path) + QStringLiteral(": ") + OneLine(o.reply);
        case R::WillRetry:
            return QStringLiteral("The connection failed") + On(path) +
                   QStringLiteral(": sending again after the reconnect");
        case R::NotSaved:
            return QStringLiteral("Not saved") + On(path) + QStringLiteral(": ") +
                   OneLine(o.unsaved);
        case R::MaybeSaved:
            // "The note on event 7 ... may have been saved: check the journal"
            return QStringLiteral("The connection failed") + On(path) + QStringLiteral(": ") +
                   OneLine(o.unsaved) + QStringLiteral(" ") + OneLine(o.reply);
        case R::NothingSent:
            return QStringLiteral("Nothing sent") + On(path) +
                   (o.reply.empty() ? QString() : QStringLiteral(": ") + OneLine(o.reply));
    }
    // Reached only for a result outside the listed cases, which then shows no status.
    return {};
}

void CCommandsHandler::ShowStatus(const QString& text) {
    // An empty text leaves the current message in place, so a dialog's intermediate outcome does
    // not blank the line.
    if (!text.isEmpty()) tree_.statusBar()->showMessage(text, kStatusMs);
}

void CCommandsHandler::OnCommandFinished(const CommandOutcome& outcome) {
    // The status is shown for every outcome, including WillRetry and untokened ones, before the
    // callbacks are looked up.
    ShowStatus(OutcomeText(outcome, PathOf(outcome.node)));
    // WillRetry keeps the callbacks waiting for the resent command's final outcome; an untokened
    // command has no callbacks at all.
    if (outcome.result == R::WillRetry || outcome.token == kNoCommandToken) return;
    const auto it = waiting_.find(outcome.token);
    if (it == waiting_.end()) return;
    // The callbacks are moved out and the entry erased before any is called, so a callback that
    // registers on the same token starts a new list instead of touching the one being run.
    std::vector<FinishedFn> fns = std::move(it->second);
    waiting_.erase(it);
    // For example, callbacks on token 5 whose Done outcome names next 9 are appended to token 9's
    // list and run only when 9 finishes.
    if (outcome.result == R::Done && outcome.next != kNoCommandToken) {
        // The command that took this one's place answers the caller.
        auto& next = waiting_[outcome.next];
        next.insert(next.end(), std::make_move_iterator(fns.begin()),
                    std::make_move_iterator(fns.end()));
        return;
    }
    for (FinishedFn& fn : fns) fn(outcome);
}

void CCommandsHandler::OnCommandRequest(std::shared_ptr<CCommandRequest> request) {
    // A request that arrives during quit, or is already closed, is answered with Cancel at once
    // instead of opening a dialog.
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    QString target = PathOf(request->Node());
    // When the tree has no path for the node, the request's own name is shown as the target.
    if (target.isEmpty()) target = QString::fromStdString(request->Details().name);
    auto* dialog = new CCommandDialog(request, target);
    // The dialog deletes itself when closed, and its QPointer in dialogs_ becomes null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the last command dialog must not end the application.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    // Null entries left by closed dialogs are pruned before adding, so the list does not grow with
    // every request.
    dialogs_.erase(
        std::remove_if(dialogs_.begin(), dialogs_.end(), [](const auto& d) { return !d; }),
        dialogs_.end());
    dialogs_.push_back(dialog);
    // Without a parent the window-modal open() blocks no other window: the tree stays usable.
    dialog->open();
    // The dialog has no parent, so it is raised and activated to appear in front of the tree
    // window.
    dialog->raise();
    dialog->activateWindow();
}

void CCommandsHandler::OnSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) {
    // After Quit, no page is opened.
    if (quitting_) return;
    (void)pairs;  // the page shows the sites itself
    // Without an openPage callback, or when it returns false, the failure text is shown; the page
    // path is built from the device id alone.
    if (!openPage || !openPage(SiteMapPagePath(deviceId)))
        return ShowStatus(QStringLiteral("The site map page could not be opened."));
    ShowStatus(QStringLiteral("The site map opened in the browser."));
}

}  // namespace torvin
