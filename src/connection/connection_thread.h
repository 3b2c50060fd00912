// The connection worker: one thread that owns the conversation with the monitoring server. Its
// states are also the commands the rest of the program queues; each step takes at most one
// queued command and runs the handler of the current state (commands/command_table.h).
//
// Front ends use it through IConnectionControl (any thread) and are called back through
// IConnectionHost (connection thread). The thread also keeps its own timers: the minute's pause
// after ten recoveries (133), the connect retry (134), the refresh countdown that goes down once
// a second while logged in, and the tree view's pending-expansion retry (136). It sleeps until
// the next of them is due or something is queued.
//
// Source files: connection_thread.cpp (thread, queue, timers, facade), login_flow.cpp (login and
// credentials), commands/ (the state handlers, one file per group, and the table).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chart/chart_model.h"
#include "connection/chart_window.h"
#include "connection/command_queue.h"
#include "connection/connection_command.h"
#include "connection/connection_control.h"
#include "connection/host.h"
#include "connection/login.h"
#include "connection/reload_countdown.h"
#include "connection/tms_link.h"
#include "connection/tree_load.h"
#include "events/server_call.h"
#include "hvlib/web/hv_service.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "tree/node_store.h"
#include "tree/tree_view_model.h"

namespace torvin {

// What LoadSettings reads (credentials included: the password only in memory).
struct ConnectionSettings {
    std::string homePage;
    std::string server;
    std::string spid;
    int port = 5001;
    bool rememberPassword = false;
    bool audioAlerts = false;
    bool autoOpenComplianceJournal = false;
    bool showTreeWindow = true;
    bool autoUpdate = true;
    bool hideEmptyGroups = false;
    std::string emptyGroupException = "LOGISTICS";
    std::string login;
    std::string password;
};

// A login and password given for the run (torvinctl's option or environment): used instead of
// the remembered ones and never written to the keyring or the settings.
struct RunCredentials {
    std::string login;
    std::string password;
};

struct ConnectionThreadOptions {
    TmsLinkOptions link;
    // The pause between the two login tries after a network failure.
    std::chrono::milliseconds loginRetryWait{5000};
    std::string settingsKey = "Software\\Halvane\\Torvin";
    // config.spid to read; empty: the usual places (ReadConfigSpid).
    std::string configSpidPath;
    std::optional<RunCredentials> credentials;
    // A login named at start: the login dialog offers it also when logins are not remembered
    // (a stored login wins while they are).
    std::string startLogin;
    // The pause after ten recoveries in a row.
    std::chrono::milliseconds recoveryPause{60000};
    // The connect timer: the retry after a connect or a login sequence failed.
    std::chrono::milliseconds connectRetry{10000};
    // The wait before the first reconnect of a run of recoveries; each further one waits
    // twice as long, up to the pause above, spread by the jitter.
    std::chrono::milliseconds firstReconnectDelay{1000};
    // A number in [0, 1) per reconnect that spreads its wait from 3/4 to 5/4 of the nominal
    // one, so clients that lost one server do not come back in step. Empty: random.
    std::function<double()> reconnectJitter;
    // Whether the tree change lists carry tooltips (a terminal never shows them).
    bool treeTooltips = true;
    // Changes per tree change list while refreshing (0: one list per refresh). A front end
    // that applies lists as they come holds a large tree's refresh a part at a time.
    std::size_t treeListLimit = 0;
    // The provider's web application that charts ask for their tracking overlays. Unset: the
    // one of the settings ("WebServerUrl", else https://<server>); nullopt: no overlays.
    std::function<std::optional<HvWeb::HvServiceEndpoint>()> trackingEndpoint;
    // Seconds one overlay call may take (three are made before the chart goes without).
    int trackingTimeoutSeconds = 15;
    // A source of overlays of its own instead of the web application (tests).
    OverlayFetcher overlayFetcher;
    // Overlays that failed only after this long (a web application that does not answer holds
    // up every other command while its attempts run out) are not asked again for `overlayPause`:
    // the charts go without them meanwhile.
    std::chrono::milliseconds slowOverlayFailure{2000};
    std::chrono::milliseconds overlayPause{std::chrono::minutes(5)};
};

class CConnectionThreadTestAccess;

// The wait before the reconnect of recovery `recovery` (1 to 9) of a run: `first` doubled for
// each recovery before it, at most `cap`, times 3/4 + `jitter` / 2 (`jitter` in [0, 1)).
std::chrono::milliseconds ReconnectDelay(int recovery, std::chrono::milliseconds first,
                                         std::chrono::milliseconds cap, double jitter);

// The host, settings backend and credential store must outlive the thread object; its
// destructor stops and joins the thread and closes the open chart windows through the host.
class CTorvinConnectionThread : public IConnectionControl,
                                private ILineHost,
                                private ITreeLoadHost,
                                private ITreeViewOwner,
                                private IServerCall {
  public:
    static constexpr int kRecoveryTimerId = 133;   // the minute's pause after ten recoveries
    static constexpr int kConnectTimerId = 134;    // connect retry
    static constexpr int kReconnectTimerId = 135;  // the spaced reconnect after a recovery
    static constexpr int kExpansionTimerId = 136;  // the tree's pending-expansion retry
    static constexpr const char* kKeyringService = "Torvin";

    CTorvinConnectionThread(IConnectionHost& host, std::shared_ptr<ISettingsBackend> settings,
                            std::shared_ptr<ICredentialStore> credentials,
                            ConnectionThreadOptions options = {});
    ~CTorvinConnectionThread() override;
    CTorvinConnectionThread(const CTorvinConnectionThread&) = delete;
    CTorvinConnectionThread& operator=(const CTorvinConnectionThread&) = delete;

    // Runs the thread. Stop() (any thread) cancels the open requests, ends a waiting server
    // call and the loop after the current step; Join() waits for the thread (the destructor
    // does both).
    void Start();
    bool IsRunning() const { return running_; }
    // What the line last failed with (kind None when nothing failed). Any thread.
    LinkFailure LastLinkFailure() const { return link_->LastFailure(); }

    // --- IConnectionControl (any thread) ---------------------------------------------------
    CommandToken Queue(ConnectionCommand command, NodeKey node = kNoNodeKey) override;
    CommandToken Queue(ConnectionCommand command, NodeKey node,
                       std::shared_ptr<CommandParam> param) override;
    void SetItemExpanded(NodeKey node, bool expanded) override;
    void RequestTreeSnapshot() override;
    void SetTreeWindowOpen(bool open) override;
    void SetComplianceWindowShowing(bool showing) override { complianceShowing_ = showing; }
    void ComplianceEventShown(std::int32_t eventId) override {
        loader_.MarkComplianceEventShown(eventId);
    }
    void Logout() override;
    bool ConnectNow(bool serverSettingsChanged) override;
    bool RequestPasswordChange() override;
    void RegisterChartWindow(const std::string& key) override;
    void UnregisterChartWindow(const std::string& key) override;
    void SetRefreshEnabled(bool enabled) override;
    void RefreshNow() override;
    // Loads the journal of `event` ("gnot", "GETSHIPMENTFOREVENT") on the connection thread
    // and hands it to IConnectionHost::ShowComplianceJournal. Any thread.
    void RequestEventJournal(const EventRecord& event) override;
    ConnectionCommand GetState() const override { return state_; }
    bool IsAuthenticated() const override { return state_ == ConnectionCommand::AUTHENTICATED; }
    bool IsLoggedIn() const override;
    int TrayAlertLevel() const override;
    int OverallSeverity() const override { return loader_.OverallSeverity(); }
    int OverallEventSeverity() const override { return loader_.OverallEventSeverity(); }
    SignInInfo SignIn() const override;
    MenuContext MenuFacts() const override;
    void Stop() override;
    void Join() override;

    // --- Read-outs (any thread) ------------------------------------------------------------
    ConnectionCommand GetPreviousState() const { return previousState_; }
    bool IsRefreshEnabled() const { return refreshEnabled_; }
    int RefreshCountdown() const { return refreshCountdown_.Value(Clock::now()); }
    int ChartRefreshCounter() const { return chartRefreshCounter_; }
    int RecoveryCount() const;
    bool Reconnected() const { return reconnected_; }
    bool LogonPromptRequested() const { return logonPromptRequested_; }
    bool HasChartWindow(const std::string& key) const;
    std::vector<std::string> ChartWindowKeys() const;
    std::vector<QueuedCommand> QueuedCommands() const;
    // Whether a tree load (or an expansion that leads to one) is queued.
    bool TreeLoadsPending() const;
    ConnectionSettings GetSettings() const;
    EncipheredCredentials Enciphered() const;
    std::vector<AppEntry> Applications() const;
    std::string ErrorText() const;
    std::optional<LoginSettings> Policy() const;
    std::string LoginResultCode() const;

    // The call primitive (any thread; a command over the server's limit is refused and the
    // warning shown from the connection thread afterwards).
    bool MakeTMSCall(const std::string& command, std::string& reply);

    // The node store (m_pNodes): written by the connection thread under its Lock(). Nodes it
    // destroys leave the queue and the tree view model too.
    CNodeStore& Nodes() { return store_; }
    const CTreeLoader& TreeLoader() const { return loader_; }
    CRegistryKey& SettingsKey() { return key_; }

  private:
    friend class CConnectionThreadTestAccess;
    friend struct ConnectionCommandTable;
    enum class AuthResult { Ok, Rejected, Refused, Failed, ServerError };
    using Clock = std::chrono::steady_clock;

    // --- Thread body ---
    void Run();
    void Step();
    void Dispatch();
    void SetState(ConnectionCommand state);
    void Wake();
    void WaitForWork();
    // Waits `d` unless Stop() comes first; false when stopped.
    bool StopAwareWait(std::chrono::milliseconds d);
    void RunDueTimers();
    void RunViewRequests();
    void RunJournalRequests();  // commands/journal_commands.cpp
    void FlushNotices();

    // --- Queue ---
    void Append(QueuedCommand entry);
    void QueueCommand(ConnectionCommand command);
    void QueueCommand(CMonitorNode* node, ConnectionCommand command);
    void ForgetNode(const CMonitorNode* node);
    void ClearQueue();
    // RECONNECT, DISCONNECT: what was queued for the old session goes.
    void DropSessionCommands();

    // --- Timers (connection thread) ---
    void StartTimer(int id, std::chrono::milliseconds delay, bool periodic = false);
    void StopTimer(int id);
    void OnTimer(int id);

    // --- Requests ---
    // Posts `request` through `post` and waits for the answer or Stop(); true when answered.
    template <typename R>
    bool Ask(const std::shared_ptr<R>& request, void (IConnectionHost::*post)(std::shared_ptr<R>));
    std::optional<LoginPrompt> AskLogin(LoginPrompt prompt);
    std::optional<std::string> AskNewPassword(const std::string& message,
                                              const LoginSettings& policy);
    void Notify(const std::string& text, MessageIcon icon, const char* caption = "Torvin™");
    void Report(ConnectionProblem::Kind kind, std::string text, std::string command = {});

    // --- Recovery ---
    void RecoverFromTMSError() override;
    // Counts a recovery: RECONNECT, or after ten the pause; `failedCall` reports the call.
    void Recover(bool failedCall);
    // A step of the login sequence failed on the connection: disconnect, and try again on
    // the connect timer as after a failed connect.
    void LoginSequenceFailed();

    // ILineHost
    void ShowOversizedCommandWarning(std::size_t length, std::size_t limit) override;
    void OnConnectFailed() override;

    // ITreeLoadHost, and IServerCall for the event and sticky-note requests
    bool Call(const std::string& command, std::string& reply) override;
    bool Calls(const std::vector<std::string>& commands,
               std::vector<TmsCallResult>& results) override;
    void QueueCommand(ConnectionCommand command, CMonitorNode* node) override;
    TreeLoadSettings Settings() override;
    void SetTrayLoggedIn() override;
    void PlayAlertSound(const std::string& fileName) override;
    void StartUpdateCheck() override;
    bool IsComplianceWindowShowing() override { return complianceShowing_; }
    // The automatic opening's offer (IConnectionHost::OfferComplianceEvent).
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             CInstanceNode* instance) override;
    void OpenEventsLoaded(const std::vector<EventRecord>& events) override;
    // An event the user asked for ("Edit Last Event"), or offered (`offer`).
    void ShowEvent(const EventRecord& event, CInstanceNode* instance, bool offer);
    bool RefreshTreeView() override;
    void SetRefreshCountdown(std::int32_t seconds) override;
    void SetChartRefreshCounter(std::int32_t cycles) override { chartRefreshCounter_ = cycles; }

    // ITreeViewOwner
    bool CanLoadChildren() const override;
    void QueueChildLoad(CMonitorNode& node) override;
    void ScheduleRetry(std::chrono::milliseconds delay) override;
    void CancelRetry() override;

    // --- State handlers (commands/) ---
    void HandleIdle();
    void HandleConnect();
    void HandleConnected();
    void HandlePromptLogon();
    void HandleAuthenticated();
    void HandleDisconnect();
    void HandleDisconnected();
    void HandleReconnect();
    void HandlePasswordExpired();
    void HandleChangePassword();
    void HandleSaveCredentials();
    void HandleLoadGroups();
    void HandleLoadDevices();
    void HandleLoadObjects();
    void HandleLoadInstances();
    void HandleRefreshTree();
    // The LOADDEVICES, LOADOBJECTS and LOADINSTANCES handlers: this load and, pipelined, the
    // loads of its kind queued behind it, as one batch.
    void LoadLevel();
    static constexpr std::size_t kMaxLoadBatch = 1024;
    // Tells the host how far the loads of a level have come (`loaded` more just came), and
    // that they ended.
    void NoteLoadProgress(ConnectionCommand kind, std::size_t loaded);
    void EndLoadProgress();
    static constexpr std::chrono::milliseconds kProgressEvery{250};
    TreeLoadProgress progress_;
    Clock::time_point progressShown_{};
    void HandleGetHistory();
    void HandleShowChartForEvent();

    // --- User commands (commands/*_commands.cpp) ---
    void HandleAlarmCommand();  // ack and delete-inactive, alarm_commands.cpp
    void HandleResumeAuthenticated();
    void HandleOutOfService();   // service_commands.cpp
    void HandleEditThreshold();  // threshold_commands.cpp
    void HandleSetThreshold();
    void HandleSetChartingOptions();
    void HandleShowStickyNotes();  // sticky_commands.cpp
    void HandleCreateStickyNote();
    void HandleDeleteStickyNote();
    void HandleCreateNote();  // note_commands.cpp
    void HandleUpdateEvent();
    void HandleEditLastEvent();
    void HandleShipmentProperties();
    void HandleMakeCommandRequest();  // device_commands.cpp
    void HandleSendCommandRequest();
    void HandleViewSitemap();

    // --- What the user commands share (commands/user_command_flow.cpp) ---
    enum class Ending { R, P, E };
    // P: queues the previous state (AUTHENTICATED when that was a command of its own).
    void QueuePrevious();
    // A call of the current user command; the reply is in lastReply_.
    bool UserCall(const std::string& request);
    // After a failed UserCall: a refusal is reported; a failed connection keeps the command to
    // send it again after the next login (once), or tells the user what was not saved. Then the
    // ending: R and P recover, E shows the error box of `action`. `retry` is what to queue
    // again (the current entry by default).
    // `arrived` says whether the request can have reached the server when the link's failure
    // does not tell (a read before the request, say).
    void UserCallFailed(Ending ending, const char* action,
                        std::optional<QueuedCommand> retry = std::nullopt,
                        std::optional<bool> arrived = std::nullopt);
    // What the server holds of the current command's change (commands/read_back.cpp).
    enum class Held {
        Present,   // the change is there: nothing is sent
        Absent,    // it is not: sent as the only copy
        SendCopy,  // it cannot be read, but a copy does no harm: sent, a refusal told as such
        Unknown,   // it cannot be told: the user hears it may have been saved
        Failed,    // the read itself failed
    };
    Held ReadBack();
    // At the start of a command that must not be done twice: when an earlier sending may
    // have reached the server, what the server holds is read first. True when the handler
    // goes on and sends; false when the read ended the command (it was there, it cannot be
    // told, or the read failed). `queueAuthenticated`: the handler's ending queues
    // AUTHENTICATED itself.
    bool ReadBackBeforeResend(Ending ending, bool queueAuthenticated);
    // Tells the host what became of the current command; `next` is the command it queued in
    // its place (the device command the command dialog chose).
    void FinishCommand(CommandOutcome::Result result, std::string reply = {},
                       CommandToken next = kNoCommandToken);
    // Sends the commands kept after a failed connection again (AUTHENTICATED, next session).
    void ResendKeptCommands();
    // Whether `c` changes server data the user would lose.
    static bool KeepsUserChange(ConnectionCommand c);
    // The session ended (reconnect, disconnect): what was kept is due after the next login.
    void NextSession();

    // --- Login and credentials (login_flow.cpp) ---
    bool LoadSettings();
    void SaveCredentials();
    void LoadLoginSettings();
    AuthResult AuthenticateEx();
    // Sends "checklogin"; false (and the failure handled) when the call fails.
    bool CheckLogin();
    // A login call failed with a server error (not a refused password).
    void OnLoginServerError();
    std::string KeyringAccount() const;
    void ForgetRememberedPassword();
    void NotifyNoKeyringOnce();
    std::string CredentialKey() const;
    bool Call(const std::string& command);

    // --- Tree and charts ---
    // A chart's day range as the event requests send it ("from", "to").
    struct ChartRange {
        std::string from, to;
    };
    void PublishTreeChanges(TreeChangeList& changes);
    CMonitorNode* CurrentNode();
    void CloseAllCharts();
    void ReloadAllCharts();
    void TorvinNodesFreeAll();
    void FreeNodesAndTree();
    int ChartRefreshMinutes() const;
    // Chart data (commands/chart_commands.cpp): hands one reply to the chart of `key`; false
    // (traced) when no chart takes it or it does not parse.
    // `sequence` is the chart's request as GETHISTORY sends it: the options reply tells it
    // whether the instance has tracking data, and the history reply takes the overlays and the
    // second series fetched for it.
    bool UpdateChart(const std::string& key, int requestCode, const std::string& reply,
                     CInstanceNode* instance = nullptr, ChartModel* sequence = nullptr);
    // The tracking overlays' source for the chart sequence; empty when none is configured.
    OverlayFetcher TrackingFetcher();
    // The same without the pause after a slow failure.
    OverlayFetcher WebOverlayFetcher();
    // The companion of a summary instance, loading "Stops_Summary" when the store lacks it.
    std::optional<ChartInstance> SummaryCompanion(CInstanceNode* instance);
    // The day range the chart of `key` shows (today's when it never asked for data).
    ChartRange ChartRangeOf(const std::string& key, const ChartInstance& chart) const;
    void RememberChartRange(const std::string& key, ChartRange range);
    // Fetches the events (PARSE_EVENTS, "geve2") or sticky notes (PARSE_STICKY_NOTES, "GSNU")
    // of the chart of `key` for its day range and hands them to it; false when the call failed
    // (the connection is then recovering).
    bool RefreshChartDays(const std::string& key, CInstanceNode* instance, int requestCode);

    IConnectionHost& host_;
    std::shared_ptr<ISettingsBackend> backend_;
    std::shared_ptr<ICredentialStore> credentials_;
    ConnectionThreadOptions options_;
    CRegistryKey key_;
    std::unique_ptr<CTmsLink> link_;
    CNodeStore store_;
    CTreeLoader loader_;
    CTreeViewModel view_;

    // Queue, stop flag, open requests, view requests and wake-up share one mutex so a wait
    // cannot miss a wake.
    mutable std::mutex queueMutex_;
    std::condition_variable wakeCv_;
    CCommandQueue queue_;
    std::vector<std::pair<NodeKey, bool>> expansions_;
    bool snapshotRequested_ = false;
    std::optional<bool> windowOpen_;
    std::vector<std::shared_ptr<CHostRequest>> openRequests_;
    // User commands a failed connection interrupted, with the session they failed in: sent
    // again once the next session is logged in.
    std::vector<std::pair<QueuedCommand, std::uint64_t>> kept_;
    std::vector<EventRecord> journalRequests_;
    std::uint64_t sessionSerial_ = 0;
    CommandToken lastToken_ = kNoCommandToken;
    bool wake_ = false;
    std::atomic<std::uint64_t> idleWakeups_{0};  // returns from WaitForWork (a test counts them)
    int recoveryCount_ = 0;
    std::uint64_t recoveriesStarted_ = 0;  // every recovery of the thread's life
    int healthyRefreshes_ = 0;             // tree refreshes since the last recovery
    // When the reconnect of the last recovery may connect (connection thread); a connect
    // before it waits on timer 135.
    std::optional<std::chrono::steady_clock::time_point> reconnectDue_;
    // Until when no tracking overlays are asked for, after a slow failure (connection thread).
    std::optional<std::chrono::steady_clock::time_point> overlaysPausedUntil_;
    // The user asked to connect now: the spaced reconnect's wait is skipped.
    std::atomic<bool> connectNowAsked_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;

    std::atomic<ConnectionCommand> state_{ConnectionCommand::DISCONNECTED};
    std::atomic<ConnectionCommand> previousState_{ConnectionCommand::DISCONNECTED};
    std::atomic<bool> refreshEnabled_{true};
    std::atomic<bool> logonPromptRequested_{false};
    // The user asked to change the password (the next PASSWORD_EXPIRED asks without "expired").
    std::atomic<bool> passwordChangeAsked_{false};
    std::atomic<bool> reconnected_{false};
    std::atomic<bool> freeNodesPending_{false};
    std::atomic<bool> complianceShowing_{false};
    ReloadCountdown refreshCountdown_;  // runs only while AUTHENTICATED
    // A reload was asked for (the countdown set to 0) and no reload has started since.
    std::atomic<bool> reloadAsked_{false};
    std::atomic<int> chartRefreshCounter_{0};

    // Connection-thread only.
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval;
        bool periodic = false;
    };
    std::map<int, Timer> timers_;
    QueuedCommand current_;
    std::string lastReply_;
    std::string lastCommand_;  // the command word of the last call
    bool lastCallOk_ = true;
    int connectCountdown_ = 0;
    bool autoOpenPending_ = false;
    bool firstRun_ = true;
    bool keyringNoticeShown_ = false;
    bool changingExpiredPassword_ = false;
    std::string newPassword_;
    std::uint64_t treeSerial_ = 0;
    // The server did not answer pipelined requests: one at a time for the rest of the run.
    bool pipeliningRefused_ = false;
    bool pipelineFallback_ = false;  // the recovery under way is that fallback's reconnect

    // Warnings raised inside a server call, shown once the call returned.
    std::mutex noticeMutex_;
    std::vector<HostMessage> notices_;

    // Written by the connection thread, read by others: under dataMutex_.
    mutable std::mutex dataMutex_;
    ConnectionSettings settings_;
    EncipheredCredentials enciphered_;
    // "InternalInstall" and the provider's keywords as LoadSettings read them (login and SPID
    // come from settings_).
    MenuContext menuFacts_;
    std::vector<AppEntry> apps_;
    std::string errorText_;
    std::optional<LoginSettings> policy_;
    std::string loginResultCode_;

    // The open chart windows by instance key, each with the day range its last data request
    // covered; empty until one was sent.
    mutable std::mutex chartMutex_;
    std::map<std::string, ChartRange> chartKeys_;
};

// What tests may do beyond the facade: step the thread by hand, set its state, fire its timers.
class CConnectionThreadTestAccess {
  public:
    explicit CConnectionThreadTestAccess(CTorvinConnectionThread& t) : t_(t) {}
    void Step() { t_.Step(); }
    // The tree view requests (expansions, snapshot) a step starts with, alone.
    void RunViewRequests() { t_.RunViewRequests(); }
    void Run() { t_.Run(); }
    void SetState(ConnectionCommand s) { t_.SetState(s); }
    void QueueCommand(ConnectionCommand c) { t_.QueueCommand(c); }
    void QueueCommand(CMonitorNode* node, ConnectionCommand c) { t_.QueueCommand(node, c); }
    void RecoverFromTMSError() { t_.RecoverFromTMSError(); }
    void ClearQueue() { t_.ClearQueue(); }
    // A second passes for the refresh countdown (it runs only while logged in).
    void TickRefreshCountdown() {
        t_.refreshCountdown_.Tick(CTorvinConnectionThread::Clock::now());
    }
    void SetRefreshCountdown(int s) { t_.SetRefreshCountdown(s); }
    void SetChartRefreshCounter(int c) { t_.SetChartRefreshCounter(c); }
    // Runs timer `id`'s action now, as if it came due.
    void FireTimer(int id) { t_.OnTimer(id); }
    // Runs the timers that are due now (as a step begins).
    void RunDueTimers() { t_.RunDueTimers(); }
    // The running timers and their periods (or one-shot delays as set).
    std::map<int, std::chrono::milliseconds> Timers() const;
    bool LoadSettings() { return t_.LoadSettings(); }
    void SaveCredentials() { t_.SaveCredentials(); }
    bool Authenticate();
    void LoadLoginSettings() { t_.LoadLoginSettings(); }
    void TorvinNodesFreeAll() { t_.TorvinNodesFreeAll(); }
    const std::string& LastReply() const { return t_.lastReply_; }
    CTreeViewModel& View() { return t_.view_; }
    CTmsLink& Link() { return *t_.link_; }
    // How many times the idle wait has returned since the thread began.
    std::uint64_t IdleWakeups() const { return t_.idleWakeups_; }

  private:
    CTorvinConnectionThread& t_;
};

}  // namespace torvin
