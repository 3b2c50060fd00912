// The connection worker: one thread that owns the conversation with the monitoring server. Its
// states are also the commands the rest of the program queues; each Step takes at most one
// queued command and runs the handler of the current state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection_command.h"
#include "connection/connection_control.h"
#include "connection/legacy_host.h"
#include "connection/login.h"
#include "connection/tms_link.h"
#include "connection/tree_load.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "tree/node_store.h"

namespace torvin {

struct QueuedCommand {
    ConnectionCommand command = ConnectionCommand::IDLE;
    CMonitorNode* node = nullptr;  // belongs to the node store
    std::shared_ptr<CommandParam> param;
};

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
    bool hideEmptyGroups = true;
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
    // Run() sleeps while nothing is queued and wakes at once on a queued command, Stop(), the
    // refresh countdown reaching 0 and refresh being enabled again; this bounds the sleep.
    std::chrono::milliseconds idleWaitLimit{1000};
    std::string settingsKey = "Software\\Halvane\\Torvin";
    // config.spid to read; empty: the usual places (ReadConfigSpid).
    std::string configSpidPath;
    std::optional<RunCredentials> credentials;
};

// The host, settings backend and credential store must outlive the thread object; its
// destructor stops and joins the thread and closes the open chart windows through the host.
class CTorvinConnectionThread : private ILineHost, private ITreeLoadHost {
  public:
    static constexpr int kRecoveryTimerId = 133;  // the minute's pause after ten recoveries
    static constexpr int kConnectTimerId = 134;   // connect retry
    static constexpr const char* kKeyringService = "Torvin";

    CTorvinConnectionThread(ILegacyConnectionHost& host, std::shared_ptr<ISettingsBackend> settings,
                            std::shared_ptr<ICredentialStore> credentials,
                            ConnectionThreadOptions options = {});
    ~CTorvinConnectionThread() override;
    CTorvinConnectionThread(const CTorvinConnectionThread&) = delete;
    CTorvinConnectionThread& operator=(const CTorvinConnectionThread&) = delete;

    // --- Thread control ----------------------------------------------------------------------
    // Runs Run() on a std::thread. Stop() asks the loop to end after the current step and ends a
    // waiting server call at once; Join() waits for the thread (the destructor does both).
    void Start();
    void Stop();
    void Join();
    bool IsRunning() const { return running_; }
    // The thread body: SetState(IDLE), then Step() until stopped, sleeping while idle.
    void Run();
    // One step: take the queue head (if any) as the state, run the state's handler.
    void Step();

    // --- Command queue (any thread) ----------------------------------------------------------
    // Node-less: dropped when the same command is queued for any node.
    void QueueCommand(ConnectionCommand command);
    // With a node: dropped when the same node and command are queued. A null node throws
    // std::invalid_argument.
    void QueueCommand(CMonitorNode* node, ConnectionCommand command);
    // With a parameter object the entry owns (never de-duplicated). A null param throws.
    void QueueCommand(std::shared_ptr<CommandParam> param, ConnectionCommand command);
    // 0 and queued when AUTHENTICATED; 1 and nothing queued otherwise.
    int QueueLoadDevices(CMonitorNode* group);
    int QueueLoadObjects(CMonitorNode* device);
    int QueueLoadInstances(CMonitorNode* object);
    // Drops queued entries for a node that is about to be destroyed.
    void ForgetNode(const CMonitorNode* node);
    std::vector<QueuedCommand> QueuedCommands() const;
    void ClearQueue();

    // --- State -------------------------------------------------------------------------------
    void SetState(ConnectionCommand state);
    ConnectionCommand GetState() const { return state_; }
    ConnectionCommand GetPreviousState() const { return previousState_; }
    bool IsRefreshEnabled() const { return refreshEnabled_; }
    void SetRefreshEnabled(bool enabled);

    // --- Recovery and timers (any thread) ----------------------------------------------------
    void RecoverFromTMSError() override;
    int RecoveryCount() const;
    // The host's timers 133 and 134 expired.
    void OnTimer(int id);

    // --- Counters the owner's timer drives (any thread) --------------------------------------
    // Call once a second (every second tick of the 500 ms timer): while AUTHENTICATED the
    // refresh countdown goes down by one, never below 0.
    void TickRefreshCountdown();
    int RefreshCountdown() const { return refreshCountdown_; }
    // (also ITreeLoadHost) A value of 0 wakes the idle loop at once.
    void SetRefreshCountdown(std::int32_t seconds) override;
    int ChartRefreshCounter() const { return chartRefreshCounter_; }
    void SetChartRefreshCounter(std::int32_t cycles) override { chartRefreshCounter_ = cycles; }
    int OverallSeverity() const { return loader_.OverallSeverity(); }
    int OverallEventSeverity() const { return loader_.OverallEventSeverity(); }
    // The level of the blink image: the overall event severity, else the overall severity.
    int TrayAlertLevel() const;
    bool Reconnected() const { return reconnected_; }

    // --- Main-frame entry points (UI thread) -------------------------------------------------
    // Logout (and server settings changed): the next CONNECTED goes through PROMPTLOGON.
    void Logout();
    // The connect-now command: acts only while DISCONNECTED and then returns true (the host
    // shows "Torvin™ is attempting connection to server now").
    bool ConnectNow(bool serverSettingsChanged);

    // --- Chart windows, by instance key (any thread) -----------------------------------------
    void RegisterChartWindow(const std::string& key);
    void UnregisterChartWindow(const std::string& key);
    bool HasChartWindow(const std::string& key) const;
    std::vector<std::string> ChartWindowKeys() const;

    // --- Server calls and login --------------------------------------------------------------
    // The call primitive (any thread).
    bool MakeTMSCall(const std::string& command, std::string& reply);
    CTmsLink& Link() { return *link_; }
    // The reply of the last state-machine call (connection thread only).
    const std::string& LastReply() const { return lastReply_; }

    bool LoadSettings();
    bool Authenticate();
    void SaveCredentials();
    void LoadLoginSettings();
    ConnectionSettings GetSettings() const;
    EncipheredCredentials Enciphered() const;
    std::vector<AppEntry> Applications() const;
    std::string ErrorText() const;
    std::optional<LoginSettings> Policy() const;
    std::string LoginResultCode() const;
    bool LogonPromptRequested() const { return logonPromptRequested_; }

    // The node store (m_pNodes): written by this thread under its Lock(); the tree window reads
    // it under the same lock. Nodes it destroys leave the queue too.
    CNodeStore& Nodes() { return store_; }
    const CTreeLoader& TreeLoader() const { return loader_; }
    // Destroys every node and the queued commands that point at one (connection thread).
    void TorvinNodesFreeAll();

    ILegacyConnectionHost& Host() { return host_; }
    CRegistryKey& SettingsKey() { return key_; }

  private:
    enum class AuthResult { Ok, Rejected, Refused, Failed };

    // ILineHost
    void ShowOversizedCommandWarning(std::size_t length, std::size_t limit) override;
    void OnConnectFailed() override;

    // ITreeLoadHost
    bool Call(const std::string& command, std::string& reply) override;
    void QueueCommand(ConnectionCommand command, CMonitorNode* node) override;
    TreeLoadSettings Settings() override;
    void SetTrayLoggedIn() override;
    void PlayAlertSound(const std::string& fileName) override;
    void StartUpdateCheck() override;
    bool IsComplianceWindowShowing() override;
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             CInstanceNode* instance) override;
    bool RefreshTreeView() override;

    void Dispatch();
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

    bool Call(const std::string& command);
    AuthResult AuthenticateEx();
    // Sends "checklogin"; false (and DISCONNECT queued) when the call fails.
    bool CheckLogin();
    void Append(QueuedCommand entry);
    void Wake();
    void WaitForWork();
    // Waits `d` unless Stop() comes first; false when stopped.
    bool StopAwareWait(std::chrono::milliseconds d);
    void CloseAllCharts();
    void ReloadAllCharts();
    void FreeNodesAndTree();
    int ChartRefreshMinutes() const;

    // Keyring helpers: the account is "<login>@<server>".
    std::string KeyringAccount() const;
    void ForgetRememberedPassword();
    void NotifyNoKeyringOnce();
    std::string CredentialKey() const;

    ILegacyConnectionHost& host_;
    std::shared_ptr<ISettingsBackend> backend_;
    std::shared_ptr<ICredentialStore> credentials_;
    ConnectionThreadOptions options_;
    CRegistryKey key_;
    std::unique_ptr<CTmsLink> link_;
    CNodeStore store_;
    CTreeLoader loader_;

    // Queue, stop flag and wake-up share one mutex so a wait cannot miss a wake.
    mutable std::mutex queueMutex_;
    std::condition_variable wakeCv_;
    std::deque<QueuedCommand> queue_;
    bool wake_ = false;
    int recoveryCount_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;

    std::atomic<ConnectionCommand> state_{ConnectionCommand::DISCONNECTED};
    std::atomic<ConnectionCommand> previousState_{ConnectionCommand::DISCONNECTED};
    std::atomic<bool> refreshEnabled_{true};
    std::atomic<bool> logonPromptRequested_{false};
    std::atomic<bool> reconnected_{false};
    std::atomic<bool> freeNodesPending_{false};
    std::atomic<int> refreshCountdown_{0};
    std::atomic<int> chartRefreshCounter_{0};

    // Connection-thread only.
    QueuedCommand current_;
    std::string lastReply_;
    int connectCountdown_ = 0;
    bool autoOpenPending_ = false;
    bool firstRun_ = true;
    bool keyringNoticeShown_ = false;
    std::string newPassword_;

    // Written by the connection thread, read by others: under dataMutex_.
    mutable std::mutex dataMutex_;
    ConnectionSettings settings_;
    EncipheredCredentials enciphered_;
    std::vector<AppEntry> apps_;
    std::string errorText_;
    std::optional<LoginSettings> policy_;
    std::string loginResultCode_;

    mutable std::mutex chartMutex_;
    std::set<std::string> chartKeys_;
};

}  // namespace torvin
