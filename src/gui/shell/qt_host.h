// The connection thread's host on Qt Widgets. Every IConnectionHost call arrives on the
// connection thread and is queued to the UI thread, where the handler of its section (tray,
// dialogs, tree, commands, chart, events, settings) takes it; the connection thread never
// touches a widget and never waits for the UI thread.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "connection/host.h"

namespace torvin {

class ITrayHostHandler;
class IDialogsHostHandler;
class ITreeHostHandler;
class ICommandsHostHandler;
class IChartHostHandler;
class IEventsHostHandler;
class ISettingsHostHandler;

// One handler per section of the host's contract; each must outlive the host or be detached
// with it.
struct DesktopHostHandlers {
    ITrayHostHandler* tray = nullptr;
    IDialogsHostHandler* dialogs = nullptr;
    ITreeHostHandler* tree = nullptr;
    ICommandsHostHandler* commands = nullptr;
    IChartHostHandler* chart = nullptr;
    IEventsHostHandler* events = nullptr;
    ISettingsHostHandler* settings = nullptr;
};

class CQtConnectionHost : public QObject, public IConnectionHost {
    Q_OBJECT
  public:
    // Created on the UI thread, with every handler set.
    explicit CQtConnectionHost(DesktopHostHandlers handlers, QObject* parent = nullptr);
    ~CQtConnectionHost() override;

    // UI thread: calls already queued are dropped from now on (the handlers are going away).
    void Detach();
    // UI thread: cancels every request the thread posted that is still open.
    void CancelOpenRequests();
    // Any thread: whether a chart window takes the replies for the instance `key` (UpdateChart
    // answers the connection thread from this, without waiting for the UI thread).
    void SetChartReplyKey(const std::string& key, bool open);

    void SetTrayIcon(TrayImage image, int alertLevel) override;
    void SetTrayTip(const std::string& tip) override;
    void ShowNotification(const HostMessage& message) override;
    void PostMessageRequest(std::shared_ptr<CMessageRequest> request) override;
    void PostLoginRequest(std::shared_ptr<CLoginRequest> request) override;
    void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override;
    void ReportProblem(const ConnectionProblem& problem) override;
    void SetAuthenticated(bool authenticated) override;
    void ShowLoadProgress(const TreeLoadProgress& progress) override;
    void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) override;
    void CloseTreeWindow() override;
    void ShowTreeWindow(bool show) override;
    void ApplicationsChanged(const std::vector<AppEntry>& apps) override;
    void OfferPasswordChange() override;
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             NodeKey instance, const TreeItemDetails& details) override;
    void OfferComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                              NodeKey instance, const TreeItemDetails& details) override;
    void OpenEventsChanged(const std::vector<EventRecord>& events) override;
    void ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal, bool ok,
                               const std::string& text) override;
    void ReloadChart(const std::string& key) override;
    void CloseChart(const std::string& key) override;
    bool UpdateChart(std::shared_ptr<const ChartReply> reply) override;
    void OpenChart(const std::string& key, NodeKey node, const std::string& day) override;
    void PostCommandRequest(std::shared_ptr<CCommandRequest> request) override;
    void ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                             const std::string& reply) override;
    void ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                         const std::vector<StickyNoteRecord>& notes) override;
    void ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) override;
    void ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) override;
    void CommandFinished(const CommandOutcome& outcome) override;
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override;
    void OpenSettings() override;
    void CleanUpShortcuts() override;

  private:
    // Queues `f` for the UI thread. The calls wait in a queue of our own, under our own mutex,
    // and one queued Qt call drains it: the hand-over is visible to the thread sanitizer, and a
    // burst of calls costs one event.
    void Post(std::function<void(const DesktopHostHandlers&)> f);
    // Post for a request, which is tracked from then on (cancelled on quit).
    void PostRequest(std::shared_ptr<CHostRequest> request,
                     std::function<void(const DesktopHostHandlers&)> f);
    Q_INVOKABLE void Drain();
    void Track(const std::shared_ptr<CHostRequest>& request);

    DesktopHostHandlers handlers_;
    bool attached_ = true;  // UI thread
    std::mutex mu_;
    std::deque<std::function<void(const DesktopHostHandlers&)>> pending_;
    bool drainQueued_ = false;
    std::set<std::string> chartKeys_;  // under mu_
    // Requests posted and not yet known to be closed (UI thread only).
    std::vector<std::weak_ptr<CHostRequest>> requests_;
};

}  // namespace torvin
