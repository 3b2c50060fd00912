/*
 * Hands every connection-host call to the UI thread as a closure, and there passes it to the
 * handler of its section. Post adds the closure to pending_ under mu_. It queues one Drain call
 * only when none is already queued. Drain takes the whole queue under the lock and runs the calls
 * in order until Detach clears attached_. Requests go through PostRequest and are recorded as weak
 * pointers once they reach the UI thread, so CancelOpenRequests can end them on quit. chartKeys_
 * is the one state the connection thread reads for an answer: SetChartReplyKey fills it, and
 * UpdateChart checks it at once.
 */
#include "gui/shell/qt_host.h"

#include <QMetaObject>
#include <algorithm>

#include "connection/chart_window.h"
#include "gui/chart/chart_host_handler.h"
#include "gui/commands/commands_host_handler.h"
#include "gui/events/events_host_handler.h"
#include "gui/settings/settings_host_handler.h"
#include "gui/shell/dialogs_host_handler.h"
#include "gui/shell/tray_host_handler.h"
#include "gui/tree/tree_host_handler.h"

namespace torvin {

using H = DesktopHostHandlers;

// The handler pointers are copied as given; attached_ starts true, so calls run from the first
// drain on.
CQtConnectionHost::CQtConnectionHost(DesktopHostHandlers handlers, QObject* parent)
    : QObject(parent), handlers_(handlers) {}

CQtConnectionHost::~CQtConnectionHost() = default;

// Example: three Posts arrive before the UI thread runs. The first queues Drain and the other two
// only append; that one Drain then runs all three in order. drainQueued_ is cleared under the same
// lock that takes the queue, so a Post made while Drain runs its calls queues a new Drain and is
// not stranded.
void CQtConnectionHost::Post(std::function<void(const H&)> f) {
    {
        std::lock_guard lock(mu_);
        pending_.push_back(std::move(f));
        if (drainQueued_) return;
        drainQueued_ = true;
    }
    // `this` is the context: a drain queued before the host is destroyed is dropped with it.
    // Called by name, the queued call is made and freed inside Qt alone: nothing this thread
    // allocates is freed on the UI thread behind Qt's own lock.
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void CQtConnectionHost::PostRequest(std::shared_ptr<CHostRequest> request,
                                    std::function<void(const H&)> f) {
    // Track runs inside the queued call, so requests_ is only touched on the UI thread, and a
    // request whose call was dropped by Detach is never tracked.
    Post([this, request = std::move(request), f = std::move(f)](const H& h) {
        Track(request);
        f(h);
    });
}

void CQtConnectionHost::Drain() {
    // The queue is swapped out so the calls run without mu_ held. A handler may call
    // SetChartReplyKey or Post, which take the same non-recursive mutex, and it would deadlock if
    // the lock were still held.
    std::deque<std::function<void(const H&)>> calls;
    {
        std::lock_guard lock(mu_);
        calls.swap(pending_);
        drainQueued_ = false;
    }
    // Calls run in the order they were posted, because each Post appends to the back of the deque.
    for (auto& call : calls) {
        // A call may detach the handlers (the frame quits): the rest are dropped.
        if (!attached_) break;
        call(handlers_);
    }
}

// attached_ is cleared first, so a Detach made from inside a call stops Drain's loop at the next
// check. Clearing pending_ drops calls that were queued but not yet taken. A Drain Qt still
// delivers finds attached_ false and runs nothing.
void CQtConnectionHost::Detach() {
    attached_ = false;
    std::lock_guard lock(mu_);
    pending_.clear();
}

// Each new request first prunes entries that have expired or are no longer open, so the list does
// not grow with every answered request. Example: three entries, one expired and one closed, leave
// one; then the new request is appended, leaving two.
void CQtConnectionHost::Track(const std::shared_ptr<CHostRequest>& request) {
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const std::weak_ptr<CHostRequest>& w) {
                                       auto r = w.lock();
                                       return !r || !r->IsOpen();
                                   }),
                    requests_.end());
    requests_.push_back(request);
}

// Every request still alive gets Cancel, whether or not it is still open, and then the list is
// emptied.
void CQtConnectionHost::CancelOpenRequests() {
    for (auto& w : requests_)
        if (auto r = w.lock()) r->Cancel();
    requests_.clear();
}

// Guarded by mu_ because the connection thread reads chartKeys_ in UpdateChart while the UI thread
// changes it here.
void CQtConnectionHost::SetChartReplyKey(const std::string& key, bool open) {
    std::lock_guard lock(mu_);
    if (open)
        chartKeys_.insert(key);
    else
        chartKeys_.erase(key);
}

// --- Tray -------------------------------------------------------------------------------------

void CQtConnectionHost::SetTrayIcon(TrayImage image, int alertLevel) {
    Post([image, alertLevel](const H& h) { h.tray->OnTrayIcon(image, alertLevel); });
}

void CQtConnectionHost::SetTrayTip(const std::string& tip) {
    Post([tip](const H& h) { h.tray->OnTrayTip(tip); });
}

void CQtConnectionHost::PlaySound(const std::string& file) {
    Post([file](const H& h) { h.tray->OnPlaySound(file); });
}

void CQtConnectionHost::SetAuthenticated(bool authenticated) {
    // The blink and the tree window's busy state both follow it.
    Post([authenticated](const H& h) {
        h.tray->OnAuthenticated(authenticated);
        h.tree->OnAuthenticated(authenticated);
    });
}

// --- Messages and questions ---------------------------------------------------------------------

void CQtConnectionHost::ShowNotification(const HostMessage& message) {
    Post([message](const H& h) { h.dialogs->OnNotification(message); });
}

// The request variants go through PostRequest so that a question still open on quit can be
// cancelled by CancelOpenRequests.
void CQtConnectionHost::PostMessageRequest(std::shared_ptr<CMessageRequest> request) {
    PostRequest(request, [request](const H& h) { h.dialogs->OnMessageRequest(request); });
}

void CQtConnectionHost::PostLoginRequest(std::shared_ptr<CLoginRequest> request) {
    PostRequest(request, [request](const H& h) { h.dialogs->OnLoginRequest(request); });
}

void CQtConnectionHost::PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
    PostRequest(request, [request](const H& h) { h.dialogs->OnChangePasswordRequest(request); });
}

void CQtConnectionHost::ReportProblem(const ConnectionProblem& problem) {
    Post([problem](const H& h) { h.dialogs->OnProblem(problem); });
}

// --- Tree window --------------------------------------------------------------------------------

void CQtConnectionHost::ShowLoadProgress(const TreeLoadProgress& progress) {
    // Load progress goes to the tray handler, not the tree handler.
    Post([progress](const H& h) { h.tray->OnLoadProgress(progress); });
}

// The shared_ptr is moved into the closure, so the change list itself is shared with the UI thread
// and not copied.
void CQtConnectionHost::ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    Post([changes = std::move(changes)](const H& h) { h.tree->OnTreeChanges(changes); });
}

void CQtConnectionHost::CloseTreeWindow() {
    Post([](const H& h) { h.tree->OnCloseTreeWindow(); });
}

void CQtConnectionHost::ShowTreeWindow(bool show) {
    Post([show](const H& h) { h.tree->OnShowTreeWindow(show); });
}

void CQtConnectionHost::ApplicationsChanged(const std::vector<AppEntry>& apps) {
    Post([apps](const H& h) { h.tree->OnApplicationsChanged(apps); });
}

// --- User commands ------------------------------------------------------------------------------

void CQtConnectionHost::PostCommandRequest(std::shared_ptr<CCommandRequest> request) {
    PostRequest(request, [request](const H& h) { h.commands->OnCommandRequest(request); });
}

void CQtConnectionHost::CommandFinished(const CommandOutcome& outcome) {
    Post([outcome](const H& h) { h.commands->OnCommandFinished(outcome); });
}

void CQtConnectionHost::ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) {
    Post([deviceId, pairs](const H& h) { h.commands->OnSiteMap(deviceId, pairs); });
}

// --- Charts -------------------------------------------------------------------------------------

void CQtConnectionHost::ReloadChart(const std::string& key) {
    Post([key](const H& h) { h.chart->OnReloadChart(key); });
}

void CQtConnectionHost::CloseChart(const std::string& key) {
    Post([key](const H& h) { h.chart->OnCloseChart(key); });
}

// The answer is decided on the calling thread from chartKeys_ alone. A null reply, or a key no
// chart window has registered, returns false and posts nothing. Example: after
// SetChartReplyKey("a", true) and then SetChartReplyKey("a", false), a reply for "a" returns
// false. True means only that the reply was queued.
bool CQtConnectionHost::UpdateChart(std::shared_ptr<const ChartReply> reply) {
    if (!reply) return false;
    {
        std::lock_guard lock(mu_);
        if (chartKeys_.count(reply->key) == 0) return false;
    }
    Post([reply = std::move(reply)](const H& h) { h.chart->OnChartReply(reply); });
    return true;
}

void CQtConnectionHost::OpenChart(const std::string& key, NodeKey node, const std::string& day) {
    Post([key, node, day](const H& h) { h.chart->OnOpenChart(key, node, day); });
}

void CQtConnectionHost::ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                                            const std::string& reply) {
    Post([node, instanceKey, reply](const H& h) {
        h.chart->OnThresholdEditor(node, instanceKey, reply);
    });
}

// --- Events -------------------------------------------------------------------------------------

void CQtConnectionHost::ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                            NodeKey instance, const TreeItemDetails& details) {
    Post([event, dialog, instance, details](const H& h) {
        h.events->OnComplianceEvent(event, dialog, instance, details);
    });
}

void CQtConnectionHost::OfferComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                             NodeKey instance, const TreeItemDetails& details) {
    Post([event, dialog, instance, details](const H& h) {
        h.events->OnComplianceOffer(event, dialog, instance, details);
    });
}

void CQtConnectionHost::OpenEventsChanged(const std::vector<EventRecord>& events) {
    Post([events](const H& h) { h.events->OnOpenEvents(events); });
}

void CQtConnectionHost::ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal,
                                              bool ok, const std::string& text) {
    Post([journal = std::move(journal), ok, text](const H& h) {
        h.events->OnComplianceJournal(journal, ok, text);
    });
}

void CQtConnectionHost::ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                                        const std::vector<StickyNoteRecord>& notes) {
    Post([node, target, notes](const H& h) { h.events->OnStickyNotes(node, target, notes); });
}

void CQtConnectionHost::ShowEventJournal(const EventRecord& event, bool ok,
                                         const std::string& text) {
    Post([event, ok, text](const H& h) { h.events->OnEventJournal(event, ok, text); });
}

// --- Settings -----------------------------------------------------------------------------------

void CQtConnectionHost::OpenSettings() {
    Post([](const H& h) { h.settings->OnOpenSettings(); });
}

void CQtConnectionHost::StartUpdateCheck() {
    Post([](const H& h) { h.settings->OnStartUpdateCheck(); });
}

void CQtConnectionHost::CleanUpShortcuts() {
    Post([](const H& h) { h.settings->OnCleanUpShortcuts(); });
}

// The password-change offer goes to the settings handler.
void CQtConnectionHost::OfferPasswordChange() {
    Post([](const H& h) { h.settings->OnOfferPasswordChange(); });
}

}  // namespace torvin
