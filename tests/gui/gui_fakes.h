// Fakes for the desktop's tests: the connection thread's facade, a notifier and a sound player
// that record what they were asked, and a host wrapper that fails on a call from a thread other
// than the connection thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "connection/connection_control.h"
#include "connection/host.h"
#include "gui/tree/tree_item_model.h"
#include "platform/qt/desktop_alerts.h"
#include "platform/settings_store.h"

namespace torvin::test {

// Stands in for the connection thread's facade: each command and window or tray change it is told
// about is appended to a public field for the test to inspect, and the state queries answer from
// fields the test sets beforehand.
class FakeControl : public IConnectionControl {
  public:
    // One recorded SetItemExpanded call; `expansions` keeps them in call order, so repeated calls
    // for the same key are all kept.
    struct Expansion {
        NodeKey key;
        bool expanded;
    };
    // Every command is taken (never merged) and gets the next token.
    CommandToken Queue(ConnectionCommand command, NodeKey node) override {
        // The vectors guarded by `mu` may be appended to from the thread running the code under
        // test while the test thread reads them.
        std::lock_guard l(mu);
        queued.emplace_back(command, node);
        // Pre-increment makes the first token one past kNoCommandToken, and each later call one
        // past the previous token.
        return ++lastToken;
    }
    // A command with a parameter lands in both `params` and `queued`, but one without lands only
    // in `queued`, so indices in the two vectors do not line up.
    CommandToken Queue(ConnectionCommand command, NodeKey node,
                       std::shared_ptr<CommandParam> param) override {
        {
            std::lock_guard l(mu);
            params.push_back(std::move(param));
        }
        return Queue(command, node);
    }
    void SetItemExpanded(NodeKey node, bool expanded) override {
        std::lock_guard l(mu);
        expansions.push_back({node, expanded});
    }
    // `snapshots` is atomic, so this counter needs no lock.
    void RequestTreeSnapshot() override { ++snapshots; }
    void SetTreeWindowOpen(bool open) override { treeWindowOpen = open; }
    void SetComplianceWindowShowing(bool showing) override { complianceShowing = showing; }
    void ComplianceEventShown(std::int32_t eventId) override {
        std::lock_guard l(mu);
        shownEvents.push_back(eventId);
    }
    void RequestEventJournal(const EventRecord& event) override {
        std::lock_guard l(mu);
        journalRequests.push_back(event);
    }
    void Logout() override { ++logouts; }
    // Records the argument, then reports success only when the test has set `state` to
    // DISCONNECTED.
    bool ConnectNow(bool serverSettingsChanged) override {
        connectNow.push_back(serverSettingsChanged);
        return state == ConnectionCommand::DISCONNECTED;
    }
    void RegisterChartWindow(const std::string&) override {}
    void UnregisterChartWindow(const std::string&) override {}
    void SetRefreshEnabled(bool enabled) override { refreshEnabled = enabled; }
    void RefreshNow() override { ++refreshNowCalls; }
    // Counts the request and reports it accepted only while `state` is AUTHENTICATED.
    bool RequestPasswordChange() override {
        ++passwordChanges;
        return state == ConnectionCommand::AUTHENTICATED;
    }
    ConnectionCommand GetState() const override { return state; }
    bool IsAuthenticated() const override { return state == ConnectionCommand::AUTHENTICATED; }
    // A nonzero event severity wins over the overall one: eventSeverity 0 and severity 7 gives 7,
    // eventSeverity 2 gives 2. Both branches call load() so the conditional yields plain ints
    // rather than atomics.
    int TrayAlertLevel() const override {
        return eventSeverity != 0 ? eventSeverity.load() : severity.load();
    }
    int OverallSeverity() const override { return severity; }
    int OverallEventSeverity() const override { return eventSeverity; }
    SignInInfo SignIn() const override { return signIn; }
    MenuContext MenuFacts() const override { return menuFacts; }
    void Stop() override { stopped = true; }
    // The fake starts no thread, so there is nothing to wait for.
    void Join() override {}

    // Guards `queued`, `params`, `expansions`, `shownEvents` and `journalRequests`; a test reading
    // those while calls may still arrive should lock it too.
    std::mutex mu;
    std::vector<std::pair<ConnectionCommand, NodeKey>> queued;
    std::vector<std::shared_ptr<CommandParam>> params;
    CommandToken lastToken = kNoCommandToken;
    int refreshNowCalls = 0;
    int passwordChanges = 0;
    std::vector<Expansion> expansions;
    std::vector<bool> connectNow;
    std::atomic<int> snapshots{0};
    std::atomic<int> logouts{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> treeWindowOpen{false};
    std::atomic<bool> complianceShowing{false};
    std::atomic<bool> refreshEnabled{true};
    std::vector<std::int32_t> shownEvents;
    std::vector<EventRecord> journalRequests;
    // Tests set this to steer GetState, IsAuthenticated, ConnectNow and RequestPasswordChange.
    std::atomic<ConnectionCommand> state{ConnectionCommand::IDLE};
    std::atomic<int> severity{0};
    std::atomic<int> eventSeverity{0};
    // Set before the code under test runs.
    SignInInfo signIn;
    MenuContext menuFacts;
};

// Keeps each notification as one string and lets the test fire the activation handler as if the
// user had clicked.
class RecordingNotifier : public IDesktopNotifier {
  public:
    void Notify(const QString& title, const QString& body, bool critical) override {
        // Joins title and body with '|', adding "|!" for a critical note: Notify("A", "B", true)
        // records "A|B|!", and the non-critical form records "A|B".
        notes.push_back(title + QLatin1Char('|') + body +
                        (critical ? QStringLiteral("|!") : QString()));
    }
    // Only the most recent handler is kept; registering again replaces the previous one.
    void OnActivated(std::function<void()> handler) override { activated = std::move(handler); }
    // The user clicks the notification shown last.
    void Click() {
        // Does nothing when no handler has been registered.
        if (activated) activated();
    }
    std::vector<QString> notes;
    std::function<void()> activated;
};

// Records each played file name in call order.
class RecordingSound : public ISoundPlayer {
  public:
    void Play(const QString& file) override { played.push_back(file); }
    std::vector<QString> played;
};

// Forwards to `inner` and fails the test on a call from any thread but the one it was bound to.
class ThreadCheckingHost : public IConnectionHost {
  public:
    // Holds a reference only, so `inner` must outlive this wrapper.
    explicit ThreadCheckingHost(IConnectionHost& inner) : inner_(inner) {}
    // The connection thread calls this first.
    void BindToCurrentThread() {
        // Locked because Check reads and may set `thread_` from other threads.
        std::lock_guard l(mu_);
        thread_ = std::this_thread::get_id();
    }
    // Counts every checked call, including those from the wrong thread.
    int Calls() const { return calls_; }

    // Each override runs the same two steps: Check first, then forward unchanged to `inner_`. A
    // wrong-thread call is therefore still delivered, so the test reports the failure and goes on.
    void SetTrayIcon(TrayImage image, int level) override {
        Check("SetTrayIcon");
        inner_.SetTrayIcon(image, level);
    }
    void SetTrayTip(const std::string& tip) override {
        Check("SetTrayTip");
        inner_.SetTrayTip(tip);
    }
    void ShowNotification(const HostMessage& m) override {
        Check("ShowNotification");
        inner_.ShowNotification(m);
    }
    void PostMessageRequest(std::shared_ptr<CMessageRequest> r) override {
        Check("PostMessageRequest");
        inner_.PostMessageRequest(std::move(r));
    }
    void PostLoginRequest(std::shared_ptr<CLoginRequest> r) override {
        Check("PostLoginRequest");
        inner_.PostLoginRequest(std::move(r));
    }
    void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> r) override {
        Check("PostChangePasswordRequest");
        inner_.PostChangePasswordRequest(std::move(r));
    }
    void ReportProblem(const ConnectionProblem& p) override {
        Check("ReportProblem");
        inner_.ReportProblem(p);
    }
    void SetAuthenticated(bool a) override {
        Check("SetAuthenticated");
        inner_.SetAuthenticated(a);
    }
    void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> c) override {
        Check("ApplyTreeChanges");
        inner_.ApplyTreeChanges(std::move(c));
    }
    void CloseTreeWindow() override {
        Check("CloseTreeWindow");
        inner_.CloseTreeWindow();
    }
    void ShowTreeWindow(bool show) override {
        Check("ShowTreeWindow");
        inner_.ShowTreeWindow(show);
    }
    void ApplicationsChanged(const std::vector<AppEntry>& apps) override {
        Check("ApplicationsChanged");
        inner_.ApplicationsChanged(apps);
    }
    void OfferPasswordChange() override {
        Check("OfferPasswordChange");
        inner_.OfferPasswordChange();
    }
    void ShowComplianceEvent(const EventRecord& e, ComplianceDialogKind k, NodeKey i,
                             const TreeItemDetails& d) override {
        Check("ShowComplianceEvent");
        inner_.ShowComplianceEvent(e, k, i, d);
    }
    void OfferComplianceEvent(const EventRecord& e, ComplianceDialogKind k, NodeKey i,
                              const TreeItemDetails& d) override {
        Check("OfferComplianceEvent");
        inner_.OfferComplianceEvent(e, k, i, d);
    }
    void OpenEventsChanged(const std::vector<EventRecord>& events) override {
        Check("OpenEventsChanged");
        inner_.OpenEventsChanged(events);
    }
    void ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> j, bool ok,
                               const std::string& text) override {
        Check("ShowComplianceJournal");
        inner_.ShowComplianceJournal(std::move(j), ok, text);
    }
    // Passes back the inner host's result unchanged.
    bool UpdateChart(std::shared_ptr<const ChartReply> reply) override {
        Check("UpdateChart");
        return inner_.UpdateChart(std::move(reply));
    }
    void OpenChart(const std::string& key, NodeKey node, const std::string& day) override {
        Check("OpenChart");
        inner_.OpenChart(key, node, day);
    }
    void PostCommandRequest(std::shared_ptr<CCommandRequest> r) override {
        Check("PostCommandRequest");
        inner_.PostCommandRequest(std::move(r));
    }
    void ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                             const std::string& reply) override {
        Check("ShowThresholdEditor");
        inner_.ShowThresholdEditor(node, instanceKey, reply);
    }
    void ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                         const std::vector<StickyNoteRecord>& notes) override {
        Check("ShowStickyNotes");
        inner_.ShowStickyNotes(node, target, notes);
    }
    void ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) override {
        Check("ShowSiteMap");
        inner_.ShowSiteMap(deviceId, pairs);
    }
    void ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) override {
        Check("ShowEventJournal");
        inner_.ShowEventJournal(event, ok, text);
    }
    void CommandFinished(const CommandOutcome& outcome) override {
        Check("CommandFinished");
        inner_.CommandFinished(outcome);
    }
    void ReloadChart(const std::string& key) override {
        Check("ReloadChart");
        inner_.ReloadChart(key);
    }
    void CloseChart(const std::string& key) override {
        Check("CloseChart");
        inner_.CloseChart(key);
    }
    void PlaySound(const std::string& file) override {
        Check("PlaySound");
        inner_.PlaySound(file);
    }
    void StartUpdateCheck() override {
        Check("StartUpdateCheck");
        inner_.StartUpdateCheck();
    }
    void OpenSettings() override {
        Check("OpenSettings");
        inner_.OpenSettings();
    }
    void CleanUpShortcuts() override {
        Check("CleanUpShortcuts");
        inner_.CleanUpShortcuts();
    }

  private:
    // `calls_` is atomic, so it is bumped before taking the lock.
    void Check(const char* what) {
        ++calls_;
        std::lock_guard l(mu_);
        // If BindToCurrentThread was never called, the first checked call fixes the thread, so a
        // later call from a second thread is still caught.
        if (thread_ == std::thread::id()) thread_ = std::this_thread::get_id();
        // ADD_FAILURE records a non-fatal failure and returns, so the caller goes on to forward
        // the call.
        if (std::this_thread::get_id() != thread_)
            ADD_FAILURE() << what << " called from a thread other than the connection thread";
    }

    IConnectionHost& inner_;
    std::mutex mu_;
    std::thread::id thread_;
    std::atomic<int> calls_{0};
};

// The demo user's settings against a tms-sim listening on `port`.
inline void WriteDemoLogin(CRegistryKey& key, int port) {
    // Points the client at the loopback address, where the simulator listens.
    key.WriteString("ServiceProvider", "127.0.0.1");
    // The port is stored as an unsigned 32-bit number.
    key.WriteNumber("Port", static_cast<std::uint32_t>(port));
    key.WriteString("SPID", "demo");
    key.WriteString("Login", "demo@example.com");
}

// The item at the path of names from the group down (objects and metrics by name or
// description); kNoNodeKey when the tree does not show it (yet).
inline NodeKey ItemAtPath(const CTreeItemModel& model, const std::vector<QString>& path) {
    // A default QModelIndex is the model's root, so the search starts at the top-level rows.
    QModelIndex at;
    for (const QString& name : path) {
        QModelIndex next;
        // The row scan stops at the first match, so with duplicate names the earliest row wins.
        for (int r = 0; r < model.rowCount(at) && !next.isValid(); ++r) {
            const QModelIndex i = model.index(r, 0, at);
            // Rows without details are skipped; a step matches on either the name or the
            // description.
            const std::optional<PackedDetails> d = model.DetailsAt(i);
            if (d && (QString::fromStdString(std::string(d->Name())) == name ||
                      QString::fromStdString(std::string(d->Description())) == name))
                next = i;
        }
        // A missing step anywhere along the path ends the search at once.
        if (!next.isValid()) return kNoNodeKey;
        at = next;
    }
    // With an empty path the loop never runs and the root index is handed to KeyAt.
    return model.KeyAt(at);
}

}  // namespace torvin::test
