#include "connection/connection_thread.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app/config_spid.h"
#include "app/settings_table.h"
#include "common/codepage.h"
#include "common/credential_cipher.h"
#include "common/trace.h"

namespace torvin {
namespace {

using C = ConnectionCommand;
using Tray = ILegacyConnectionHost::TrayImage;

const char* Name(ConnectionCommand c) {
    return ConnectionCommandName(c).data();
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

constexpr const char* kNetworkErrorText =
    "A network error has occurred.  Please try logging in again.";
constexpr const char* kNoKeyringText =
    "No system keyring is available, so your password cannot be remembered. You will be asked "
    "for it at each login.";

}  // namespace

CTorvinConnectionThread::CTorvinConnectionThread(ILegacyConnectionHost& host,
                                                 std::shared_ptr<ISettingsBackend> settings,
                                                 std::shared_ptr<ICredentialStore> credentials,
                                                 ConnectionThreadOptions options)
    : host_(host),
      backend_(std::move(settings)),
      credentials_(std::move(credentials)),
      options_(std::move(options)),
      link_(std::make_unique<CTmsLink>(static_cast<ILineHost&>(*this), options_.link)),
      loader_(static_cast<ITreeLoadHost&>(*this), store_) {
    // A node the tree window removes must not stay behind in the queue.
    store_.SetRemoveListener([this](const CMonitorNode* node) { ForgetNode(node); });
}

CTorvinConnectionThread::~CTorvinConnectionThread() {
    Stop();
    Join();
    CloseAllCharts();
    ClearQueue();
    auto lock = store_.Lock();
    store_.SetRemoveListener(nullptr);
    store_.TorvinNodesFreeAll();
}

// ---------------------------------------------------------------------------------------------
// Thread control

void CTorvinConnectionThread::Start() {
    if (thread_.joinable()) return;
    stop_ = false;
    link_->ResetStop();
    thread_ = std::thread([this] { Run(); });
}

void CTorvinConnectionThread::Stop() {
    Trace("Stopping Thread");
    {
        std::lock_guard lock(queueMutex_);
        stop_ = true;
    }
    link_->Stop();
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CTorvinConnectionThread::Run() {
    SetState(C::IDLE);
    running_ = true;
    Trace("Starting Thread");
    while (!stop_) {
        Step();
        if (stop_) break;
        // PROMPTLOGON shows its dialog again at once; every other state sleeps while idle.
        if (state_ != C::PROMPTLOGON) WaitForWork();
    }
    Trace("Ending Thread");
    running_ = false;
}

void CTorvinConnectionThread::Step() {
    lastReply_.clear();
    std::optional<QueuedCommand> entry;
    {
        std::lock_guard lock(queueMutex_);
        if (!queue_.empty()) {
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    if (entry) {
        current_ = std::move(*entry);
        TraceF("Next Action %s", Name(current_.command));
        SetState(current_.command);
    }
    try {
        Dispatch();
    } catch (...) {
        TraceF("ERROR: Uncaught exception in TorvinStateMachine processing command %s\n",
               Name(current_.command));
    }
}

void CTorvinConnectionThread::Dispatch() {
    if (freeNodesPending_.exchange(false)) FreeNodesAndTree();
    switch (state_.load()) {
        case C::IDLE:
            return HandleIdle();
        case C::CONNECT:
            return HandleConnect();
        case C::CONNECTED:
            return HandleConnected();
        case C::PROMPTLOGON:
            return HandlePromptLogon();
        case C::AUTHENTICATED:
            return HandleAuthenticated();
        case C::DISCONNECT:
            return HandleDisconnect();
        case C::DISCONNECTED:
            return HandleDisconnected();
        case C::RECONNECT:
            return HandleReconnect();
        case C::PASSWORD_EXPIRED:
            return HandlePasswordExpired();
        case C::CHANGE_PASSWORD:
            return HandleChangePassword();
        case C::SAVECREDENTIALS:
            return HandleSaveCredentials();
        case C::LOADGROUPS:
            return loader_.LoadGroups();
        case C::LOADDEVICES:
            return loader_.LoadDevices(current_.node);
        case C::LOADOBJECTS:
            return loader_.LoadObjects(current_.node);
        case C::LOADINSTANCES:
            return loader_.LoadInstances(current_.node);
        case C::REFRESHTREE:
            return loader_.RefreshTree();
        default:
            return;  // no handler: the step does nothing
    }
}

void CTorvinConnectionThread::Wake() {
    {
        std::lock_guard lock(queueMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::WaitForWork() {
    std::unique_lock lock(queueMutex_);
    wakeCv_.wait_for(lock, options_.idleWaitLimit,
                     [this] { return stop_ || wake_ || !queue_.empty(); });
    wake_ = false;
}

bool CTorvinConnectionThread::StopAwareWait(std::chrono::milliseconds d) {
    std::unique_lock lock(queueMutex_);
    return !wakeCv_.wait_for(lock, d, [this] { return stop_.load(); });
}

// ---------------------------------------------------------------------------------------------
// Command queue

void CTorvinConnectionThread::Append(QueuedCommand entry) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(entry));
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(ConnectionCommand command) {
    {
        std::lock_guard lock(queueMutex_);
        bool queued = std::any_of(queue_.begin(), queue_.end(),
                                  [&](const QueuedCommand& e) { return e.command == command; });
        if (queued) {
            TraceF("Identical Command (%s) Already Queued", Name(command));
            return;
        }
        TraceF("Queueing Command (%s)\r\n", Name(command));
        queue_.push_back({command, nullptr, nullptr});
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(CMonitorNode* node, ConnectionCommand command) {
    if (!node) throw std::invalid_argument("QueueCommand: null node");
    {
        std::lock_guard lock(queueMutex_);
        bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const QueuedCommand& e) {
            return e.node == node && e.command == command;
        });
        if (queued) {
            TraceF("Identical Command (%d)(%s)(%p) Already Queued", static_cast<int>(command),
                   Name(command), static_cast<const void*>(node));
            return;
        }
        TraceF("Queueing Command (%s)\r\n", Name(command));
        queue_.push_back({command, node, nullptr});
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(std::shared_ptr<CommandParam> param,
                                           ConnectionCommand command) {
    if (!param) throw std::invalid_argument("QueueCommand: null parameter");
    TraceF("Queueing Command (%s)\r\n", Name(command));
    Append({command, nullptr, std::move(param)});
}

int CTorvinConnectionThread::QueueLoadDevices(CMonitorNode* group) {
    if (state_ != C::AUTHENTICATED) return 1;
    QueueCommand(group, C::LOADDEVICES);
    return 0;
}

int CTorvinConnectionThread::QueueLoadObjects(CMonitorNode* device) {
    if (state_ != C::AUTHENTICATED) return 1;
    QueueCommand(device, C::LOADOBJECTS);
    return 0;
}

int CTorvinConnectionThread::QueueLoadInstances(CMonitorNode* object) {
    if (state_ != C::AUTHENTICATED) return 1;
    QueueCommand(object, C::LOADINSTANCES);
    return 0;
}

void CTorvinConnectionThread::ForgetNode(const CMonitorNode* node) {
    std::lock_guard lock(queueMutex_);
    std::erase_if(queue_, [&](const QueuedCommand& e) { return e.node == node; });
}

std::vector<QueuedCommand> CTorvinConnectionThread::QueuedCommands() const {
    std::lock_guard lock(queueMutex_);
    return {queue_.begin(), queue_.end()};
}

void CTorvinConnectionThread::ClearQueue() {
    std::lock_guard lock(queueMutex_);
    queue_.clear();
}

// ---------------------------------------------------------------------------------------------
// State and counters

void CTorvinConnectionThread::SetState(ConnectionCommand state) {
    ConnectionCommand old = state_;
    if (state != old) {
        TraceF("STATE : Changed from %s to %s", Name(old), Name(state));
        previousState_ = old;
        state_ = state;
    } else {
        TraceF("STATE : Already in %s state", Name(state));
    }
    host_.SetAuthenticated(state == C::AUTHENTICATED);
}

void CTorvinConnectionThread::SetRefreshEnabled(bool enabled) {
    refreshEnabled_ = enabled;
    if (enabled) Wake();
}

void CTorvinConnectionThread::SetRefreshCountdown(std::int32_t seconds) {
    refreshCountdown_ = std::max(0, seconds);
    if (seconds <= 0) Wake();
}

void CTorvinConnectionThread::TickRefreshCountdown() {
    if (state_ != C::AUTHENTICATED) return;
    int v = refreshCountdown_.load();
    while (v > 0 && !refreshCountdown_.compare_exchange_weak(v, v - 1)) {
    }
    if (v == 1) Wake();
}

int CTorvinConnectionThread::TrayAlertLevel() const {
    int e = OverallEventSeverity();
    return e != 0 ? e : OverallSeverity();
}

// ---------------------------------------------------------------------------------------------
// Recovery and timers

void CTorvinConnectionThread::RecoverFromTMSError() {
    int iteration;
    {
        std::lock_guard lock(queueMutex_);
        iteration = ++recoveryCount_;
        if (recoveryCount_ >= 10) recoveryCount_ = 0;
    }
    if (iteration >= 10) {
        host_.StartTimer(kRecoveryTimerId, std::chrono::milliseconds(60000));
        QueueCommand(C::DISCONNECT);
    } else {
        TraceF("ERROR: RecoverFromTMSError invoked iteration: %d", iteration);
        QueueCommand(C::RECONNECT);
    }
}

int CTorvinConnectionThread::RecoveryCount() const {
    std::lock_guard lock(queueMutex_);
    return recoveryCount_;
}

void CTorvinConnectionThread::OnTimer(int id) {
    if (id == kRecoveryTimerId) {
        host_.StopTimer(kRecoveryTimerId);
        RecoverFromTMSError();
    } else if (id == kConnectTimerId) {
        QueueCommand(C::CONNECT);
    }
}

void CTorvinConnectionThread::ShowOversizedCommandWarning(std::size_t length, std::size_t limit) {
    ILegacyConnectionHost::Message m;
    m.text = "Output buffer length: " + std::to_string(length) +
             "\r\nexceeds TMS input buffer capacity: " + std::to_string(limit);
    m.icon = ILegacyConnectionHost::MessageIcon::Warning;
    host_.ShowMessage(m);
}

void CTorvinConnectionThread::OnConnectFailed() {
    host_.SetTrayIcon(Tray::NotConnected, 0);
    host_.SetTrayTip("Torvin™ tries to connect every 10 seconds");
}

// ---------------------------------------------------------------------------------------------
// Main-frame entry points and chart windows

void CTorvinConnectionThread::Logout() {
    logonPromptRequested_ = true;
    QueueCommand(C::RECONNECT);
}

bool CTorvinConnectionThread::ConnectNow(bool serverSettingsChanged) {
    if (state_ != C::DISCONNECTED) return false;
    if (serverSettingsChanged) {
        // The store belongs to the connection thread: it empties it at its next step.
        freeNodesPending_ = true;
        QueueCommand(C::RECONNECT);
    } else {
        QueueCommand(C::CONNECT);
    }
    return true;
}

void CTorvinConnectionThread::RegisterChartWindow(const std::string& key) {
    std::lock_guard lock(chartMutex_);
    chartKeys_.insert(key);
}

void CTorvinConnectionThread::UnregisterChartWindow(const std::string& key) {
    std::lock_guard lock(chartMutex_);
    chartKeys_.erase(key);
}

bool CTorvinConnectionThread::HasChartWindow(const std::string& key) const {
    std::lock_guard lock(chartMutex_);
    return chartKeys_.count(key) != 0;
}

std::vector<std::string> CTorvinConnectionThread::ChartWindowKeys() const {
    std::lock_guard lock(chartMutex_);
    return {chartKeys_.begin(), chartKeys_.end()};
}

void CTorvinConnectionThread::CloseAllCharts() {
    std::set<std::string> keys;
    {
        std::lock_guard lock(chartMutex_);
        keys.swap(chartKeys_);
    }
    for (const std::string& k : keys) host_.CloseChart(k);
}

void CTorvinConnectionThread::ReloadAllCharts() {
    for (const std::string& k : ChartWindowKeys()) {
        Trace("RELOADING CHART!!!!!!!");
        host_.ReloadChart(k);
    }
}

void CTorvinConnectionThread::TorvinNodesFreeAll() {
    {
        auto lock = store_.Lock();
        TraceF("TorvinNodesFreeAll executing, m_pNodes = %p\r\n",
               static_cast<const void*>(store_.Head()));
        // The store's remove listener drops the queued commands of each node; commands
        // without a node (a pending DISCONNECT, say) stay queued.
        store_.TorvinNodesFreeAll();
    }
}

void CTorvinConnectionThread::FreeNodesAndTree() {
    TorvinNodesFreeAll();
    host_.ClearTreeView();
}

int CTorvinConnectionThread::ChartRefreshMinutes() const {
    return std::atoi(SettingString(key_, "ChartAutoRefreshMinutes").c_str());
}

// ---------------------------------------------------------------------------------------------
// What the tree loads need

bool CTorvinConnectionThread::Call(const std::string& command, std::string& reply) {
    bool ok = link_->MakeTMSCall(command, reply);
    lastReply_ = reply;
    return ok;
}

void CTorvinConnectionThread::QueueCommand(ConnectionCommand command, CMonitorNode* node) {
    if (node)
        QueueCommand(node, command);
    else
        QueueCommand(command);
}

TreeLoadSettings CTorvinConnectionThread::Settings() {
    TreeLoadSettings t;
    t.audioAlerts = settings_.audioAlerts;
    t.hideEmptyGroups = settings_.hideEmptyGroups;
    t.emptyGroupException = settings_.emptyGroupException;
    t.autoExpand = static_cast<std::int32_t>(SettingNumber(key_, "AutoExpand"));
    t.autoOpenComplianceJournal = settings_.autoOpenComplianceJournal;
    t.autoUpdate = settings_.autoUpdate;
    return t;
}

void CTorvinConnectionThread::SetTrayLoggedIn() {
    host_.SetTrayIcon(Tray::LoggedIn, 0);
}

void CTorvinConnectionThread::PlayAlertSound(const std::string& fileName) {
    host_.PlaySound(fileName);
}

void CTorvinConnectionThread::StartUpdateCheck() {
    host_.StartUpdateCheck();
}

bool CTorvinConnectionThread::IsComplianceWindowShowing() {
    return host_.IsComplianceWindowShowing();
}

void CTorvinConnectionThread::ShowComplianceEvent(const EventRecord& event,
                                                  ComplianceDialogKind dialog,
                                                  CInstanceNode* instance) {
    host_.ShowComplianceEvent(event, dialog, instance);
}

bool CTorvinConnectionThread::RefreshTreeView() {
    return host_.RefreshTree();
}

// ---------------------------------------------------------------------------------------------
// Server calls

bool CTorvinConnectionThread::MakeTMSCall(const std::string& command, std::string& reply) {
    return link_->MakeTMSCall(command, reply);
}

bool CTorvinConnectionThread::Call(const std::string& command) {
    return link_->MakeTMSCall(command, lastReply_);
}

// ---------------------------------------------------------------------------------------------
// Connection states

void CTorvinConnectionThread::HandleIdle() {
    host_.CleanUpShortcuts();
    if (LoadSettings()) {
        QueueCommand(C::CONNECT);
    } else {
        QueueCommand(C::DISCONNECTED);
        host_.OpenSettings();
    }
}

void CTorvinConnectionThread::HandleConnect() {
    --connectCountdown_;
    host_.SetTrayTip("Torvin™ is trying to connect now...");
    autoOpenPending_ = reconnected_ ? logonPromptRequested_.load() : true;
    if (connectCountdown_ >= 1) return;
    connectCountdown_ = 10;
    if (!link_->ConnectToServer(settings_.server, settings_.port)) {
        host_.StartTimer(kConnectTimerId, std::chrono::milliseconds(10000));
        QueueCommand(C::DISCONNECTED);
        return;
    }
    host_.StopTimer(kConnectTimerId);
    connectCountdown_ = 0;
    host_.SetTrayIcon(Tray::Connected, 0);
    {
        std::lock_guard lock(dataMutex_);
        policy_.reset();  // fetched once per connection
    }
    if (!reconnected_) FreeNodesAndTree();
    QueueCommand(C::CONNECTED);
}

bool CTorvinConnectionThread::CheckLogin() {
    bool ok = Call("checklogin\r\n");
    std::string code = lastReply_.size() > 4 ? Trim(lastReply_.substr(4)) : std::string();
    {
        std::lock_guard lock(dataMutex_);
        loginResultCode_ = code;
    }
    if (!ok) QueueCommand(C::DISCONNECT);
    return ok;
}

void CTorvinConnectionThread::HandleConnected() {
    connectCountdown_ = 0;
    host_.SetTrayTip("Torvin™ is connected to the server.\n\rNow attempting to logon...");
    if (!IsSafeCommandArgument(settings_.spid)) {
        Trace("ERROR: the SPID cannot be sent on a command line");
        QueueCommand(C::DISCONNECT);
        host_.ShowMessage({std::string(kSpidRefusedText), "Torvin™",
                           ILegacyConnectionHost::MessageIcon::Error,
                           ILegacyConnectionHost::MessageButtons::Ok});
        return;
    }
    if (!Call("spid " + settings_.spid + "\r\n")) QueueCommand(C::DISCONNECT);

    std::string refusal;
    if (!logonPromptRequested_) {
        AuthResult r = AuthenticateEx();
        if (r == AuthResult::Ok) {
            host_.SetTrayTip("Torvin™ is connected");
            SetRefreshCountdown(0);
            if (!CheckLogin()) return;
            QueueCommand(LoginResultCode() == "0" ? C::AUTHENTICATED : C::PASSWORD_EXPIRED);
            return;
        }
        // The remembered password was refused: it is of no use any more.
        if (r == AuthResult::Rejected) ForgetRememberedPassword();
        if (r == AuthResult::Refused) refusal = ErrorText();
    }
    logonPromptRequested_ = false;
    CloseAllCharts();
    FreeNodesAndTree();
    {
        std::lock_guard lock(dataMutex_);
        errorText_ = refusal;
    }
    SetRefreshEnabled(true);
    QueueCommand(C::PROMPTLOGON);
}

void CTorvinConnectionThread::HandlePromptLogon() {
    SetRefreshCountdown(0);
    ILegacyConnectionHost::LoginPrompt prompt;
    prompt.message = ErrorText();
    prompt.login = settings_.login;
    prompt.password = settings_.password;
    prompt.remember = settings_.rememberPassword;
    prompt.canRemember = !keyringNoticeShown_;
    if (!host_.PromptLogin(prompt)) {
        QueueCommand(C::DISCONNECT);
        return;
    }
    {
        std::lock_guard lock(dataMutex_);
        settings_.login = prompt.login;
        settings_.password = prompt.password;
        settings_.rememberPassword = prompt.remember;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        AuthResult r = AuthenticateEx();
        if (r == AuthResult::Ok) {
            if (!CheckLogin()) return;
            if (LoginResultCode() != "0") {
                QueueCommand(C::PASSWORD_EXPIRED);
                return;
            }
            SaveCredentials();
            QueueCommand(C::AUTHENTICATED);
            host_.ShowTreeWindow(settings_.showTreeWindow);
            lastReply_.clear();
            return;
        }
        std::string err = ErrorText();
        if (r == AuthResult::Refused) return;
        if (r == AuthResult::Rejected) {
            TraceF("Login failure.  Try = %d.  Result = %s", attempt, err.c_str());
            if (err.size() > 4) {
                std::lock_guard lock(dataMutex_);
                errorText_ = err.substr(4);
            }
            ForgetRememberedPassword();
            return;  // the dialog comes back at the next step with the server's text
        }
        TraceF("Login failure - timeout issue.  Try = %d.  Result = %s", attempt, err.c_str());
        {
            std::lock_guard lock(dataMutex_);
            errorText_ = kNetworkErrorText;
        }
        if (attempt == 1 && !StopAwareWait(options_.loginRetryWait)) return;
    }
    QueueCommand(C::RECONNECT);
    Trace("max retries reached trying to log in");
}

void CTorvinConnectionThread::HandleAuthenticated() {
    if (refreshCountdown_ == 0 && refreshEnabled_) {
        host_.SetTrayTip("Torvin™ is connected and logged in");
        QueueCommand(C::LOADGROUPS);
        if (chartRefreshCounter_ < 1) {
            if (SettingNumber(key_, "ChartAutoRefresh") != 0) ReloadAllCharts();
            chartRefreshCounter_ = ChartRefreshMinutes() - 1;
        } else {
            --chartRefreshCounter_;
        }
        refreshCountdown_ = 60;
    } else if (reconnected_) {
        ReloadAllCharts();
        reconnected_ = false;
    }
    if ((firstRun_ && SettingNumber(key_, "AutoOpen") == 1) || autoOpenPending_) {
        firstRun_ = false;
        autoOpenPending_ = false;
        if (settings_.showTreeWindow) {
            host_.ShowTreeWindow(true);
            chartRefreshCounter_ = ChartRefreshMinutes() - 1;
        }
    }
}

void CTorvinConnectionThread::HandleDisconnect() {
    connectCountdown_ = 0;
    host_.CloseTreeWindow();
    host_.SetTrayIcon(Tray::NotConnected, 0);
    host_.SetTrayTip("Torvin™ is not connected");
    link_->CloseSocket();
    QueueCommand(C::DISCONNECTED);
}

void CTorvinConnectionThread::HandleDisconnected() {
    connectCountdown_ = 0;
}

void CTorvinConnectionThread::HandleReconnect() {
    connectCountdown_ = 0;
    reconnected_ = true;
    refreshCountdown_ = 60;
    chartRefreshCounter_ = ChartRefreshMinutes() - 1;
    loader_.ResetOverallSeverities();
    host_.SetTrayIcon(Tray::NotConnected, 0);
    link_->CloseSocket();
    QueueCommand(C::IDLE);
}

void CTorvinConnectionThread::HandlePasswordExpired() {
    LoadLoginSettings();
    std::string message = PasswordExpiredMessage(LoginResultCode());
    std::optional<std::string> newPassword =
        host_.PromptChangePassword(message, Policy().value_or(LoginSettings{}), settings_.login);
    if (!newPassword) {
        QueueCommand(C::DISCONNECT);
        return;
    }
    newPassword_ = *newPassword;
    QueueCommand(C::CHANGE_PASSWORD);
}

void CTorvinConnectionThread::HandleChangePassword() {
    using Icon = ILegacyConnectionHost::MessageIcon;
    host_.SetTrayIcon(Tray::LoggedIn, 0);
    LoadLoginSettings();
    // Both passwords travel as plain arguments: refuse what would split the command.
    if (!IsSafeCommandArgument(newPassword_) || newPassword_.empty()) {
        host_.ShowMessage({std::string(kPasswordBlankText), "Torvin™", Icon::Warning,
                           ILegacyConnectionHost::MessageButtons::Ok});
        QueueCommand(C::PASSWORD_EXPIRED);
        return;
    }
    if (!IsSafeCommandArgument(settings_.password)) {
        host_.ShowMessage({std::string(kCurrentPasswordBlankText), "Torvin™", Icon::Error,
                           ILegacyConnectionHost::MessageButtons::Ok});
        QueueCommand(C::DISCONNECT);
        return;
    }
    bool ok = Call("CHANGEPASSWORD2 " + newPassword_ + " " + settings_.password + "\r\n");
    if (!ok) {
        host_.ShowMessage({"The server encountered an error trying 'Change Password'", "ERROR",
                           Icon::Error, ILegacyConnectionHost::MessageButtons::Ok});
        // Not left in this state, which would send the change again at every step.
        host_.OfferPasswordChange();
        QueueCommand(C::AUTHENTICATED);
        return;
    }
    if (lastReply_.rfind("+OK", 0) == 0) {
        std::size_t nl = lastReply_.find('\n');
        bool recentlyUsed =
            nl != std::string::npos && nl + 1 < lastReply_.size() && lastReply_[nl + 1] == '1';
        if (recentlyUsed) {
            {
                std::lock_guard lock(dataMutex_);
                loginResultCode_ = "5";
            }
            QueueCommand(C::PASSWORD_EXPIRED);
            QueueCommand(C::AUTHENTICATED);
            return;
        }
        if (settings_.rememberPassword) {
            ForgetRememberedPassword();
            std::lock_guard lock(dataMutex_);
            settings_.password.clear();
        }
        newPassword_.clear();
        host_.ShowMessage({"Your password has been changed. Please login with your new password.",
                           "Torvin™", Icon::Information,
                           ILegacyConnectionHost::MessageButtons::Ok});
        Logout();
        QueueCommand(C::AUTHENTICATED);
        return;
    }
    host_.ShowMessage({"Password could not be changed. Please try again.", "Torvin™", Icon::Error,
                       ILegacyConnectionHost::MessageButtons::Ok});
    host_.OfferPasswordChange();
    QueueCommand(C::AUTHENTICATED);
}

void CTorvinConnectionThread::HandleSaveCredentials() {
    SaveCredentials();
    QueueCommand(previousState_);
}

// ---------------------------------------------------------------------------------------------
// Login

bool CTorvinConnectionThread::Authenticate() {
    return AuthenticateEx() == AuthResult::Ok;
}

CTorvinConnectionThread::AuthResult CTorvinConnectionThread::AuthenticateEx() {
    auto fail = [this](std::string text, AuthResult r) {
        std::lock_guard lock(dataMutex_);
        errorText_ = std::move(text);
        return r;
    };
    // The login travels unencoded: a blank or line break would split or inject commands.
    if (!IsSafeCommandArgument(settings_.login))
        return fail(std::string(kLoginRefusedText), AuthResult::Refused);
    auto failedCall = [&] {
        return fail(lastReply_,
                    lastReply_.rfind("-ERR", 0) == 0 ? AuthResult::Rejected : AuthResult::Failed);
    };
    if (!Call("auth " + settings_.login + "\r\n")) return failedCall();
    std::optional<std::string> response = ChallengeResponse(lastReply_, settings_.password);
    if (!response) return fail(lastReply_, AuthResult::Failed);
    TraceF("Challenge = [%s]", lastReply_.c_str() + 2);
    TraceF("Response  = [%s]", response->c_str());
    if (!Call("resp " + *response + "\r\n")) return failedCall();
    link_->SetReplyKey(settings_.password);
    EncipheredCredentials enc =
        EncipherCredentials(settings_.login, settings_.password, CredentialKey());
    {
        std::lock_guard lock(dataMutex_);
        enciphered_ = std::move(enc);
    }
    if (!Call("GET_APPS\r\n")) return failedCall();
    std::vector<AppEntry> apps = ParseApps(lastReply_);
    {
        std::lock_guard lock(dataMutex_);
        apps_ = apps;
    }
    host_.ApplicationsChanged(apps);
    return AuthResult::Ok;
}

void CTorvinConnectionThread::LoadLoginSettings() {
    if (Policy()) return;
    if (Call("loginsettings\r\n")) {
        std::optional<LoginSettings> p = ParseLoginSettings(lastReply_);
        std::lock_guard lock(dataMutex_);
        policy_ = p;
    } else {
        std::lock_guard lock(dataMutex_);
        errorText_ = lastReply_;
    }
}

std::string CTorvinConnectionThread::CredentialKey() const {
    std::string k = SettingString(key_, "CredentialKey");
    return k.empty() || k.size() > 56 ? std::string(kDefaultCredentialKey) : k;
}

std::string CTorvinConnectionThread::KeyringAccount() const {
    return settings_.login + "@" + settings_.server;
}

void CTorvinConnectionThread::ForgetRememberedPassword() {
    if (settings_.login.empty()) return;
    if (credentials_->Remove(kKeyringService, KeyringAccount()) ==
        ICredentialStore::Status::Unavailable)
        Trace("Keyring unavailable: nothing to forget");
}

void CTorvinConnectionThread::NotifyNoKeyringOnce() {
    if (keyringNoticeShown_) return;
    keyringNoticeShown_ = true;
    host_.ShowMessage({kNoKeyringText, "Torvin™", ILegacyConnectionHost::MessageIcon::Warning,
                       ILegacyConnectionHost::MessageButtons::Ok});
}

bool CTorvinConnectionThread::LoadSettings() {
    ConfigRecord config;
    bool haveConfig = options_.configSpidPath.empty()
                          ? ReadConfigSpid(config, false, nullptr)
                          : ReadConfigSpidFile(options_.configSpidPath, config, false, nullptr);
    if (!key_.Open(backend_, options_.settingsKey, true)) {
        if (!haveConfig) {
            host_.ShowMessage(
                {"Unable to load default SPID values\nPlease, enter SPID info in the "
                 "settings dialog.",
                 "Torvin™", ILegacyConnectionHost::MessageIcon::Warning,
                 ILegacyConnectionHost::MessageButtons::Ok});
        }
        return false;
    }
    auto number = [&](std::string_view name) { return SettingNumber(key_, name, &config); };
    auto text = [&](std::string_view name) { return SettingString(key_, name, &config); };
    ConnectionSettings s;
    s.homePage = text("HomePage");
    s.server = Trim(text("ServiceProvider"));
    s.spid = Lower(Trim(text("SPID")));
    s.port = static_cast<int>(number("Port"));
    s.rememberPassword = number("RememberPassword") != 0;
    s.audioAlerts = number("AudioAlerts") != 0;
    s.autoOpenComplianceJournal = number("AutoOpenComplianceJournal") != 0;
    s.showTreeWindow = number("ShowTorvinDialogWindow") != 0;
    s.autoUpdate = number("AutoUpdate") != 0;
    // Read for every provider (the keyword that enabled it for one provider is not kept).
    s.hideEmptyGroups = number("HideEmptyGroups") != 0;
    s.emptyGroupException = text("EmptyGroupException");
    std::string codePage = text("CodePage");
    if (!codePage.empty() && !SetWireCodePage(codePage))
        TraceF("ERROR: unknown code page %s", codePage.c_str());

    std::string login = text("Login");
    if (!s.rememberPassword) {
        // Forget: nothing of the credentials stays behind, in the settings or the keyring.
        if (key_.Exists("Login") && !login.empty())
            credentials_->Remove(kKeyringService, login + "@" + s.server);
        key_.Delete("Login");
    } else if (!login.empty()) {
        s.login = login;
        std::string account = s.login + "@" + s.server;
        std::string secret;
        ICredentialStore::Status st = credentials_->Read(kKeyringService, account, secret);
        if (st == ICredentialStore::Status::Ok) {
            s.password = secret;
        } else {
            // A password kept the old way (enciphered in the settings, or the config.spid
            // default) moves to the keyring once.
            std::optional<std::string> legacy;
            std::string stored = text("Pass");
            if (!stored.empty()) legacy = DecipherStoredPassword(stored, CredentialKey());
            if (!stored.empty() && !legacy) Trace("ERROR: the stored password cannot be read");
            if (legacy) s.password = *legacy;
            if (legacy && !legacy->empty() && st == ICredentialStore::Status::NotFound)
                st = credentials_->Write(kKeyringService, account, *legacy);
            if (st == ICredentialStore::Status::Unavailable) NotifyNoKeyringOnce();
        }
    }
    key_.Delete("Pass");  // the password is never kept in the settings
    std::lock_guard lock(dataMutex_);
    settings_ = std::move(s);
    return true;
}

void CTorvinConnectionThread::SaveCredentials() {
    const ConnectionSettings s = GetSettings();
    key_.WriteString("ServiceProvider", s.server);
    key_.WriteString("SPID", s.spid);
    key_.WriteNumber("Port", static_cast<std::uint32_t>(s.port));
    if (s.rememberPassword) {
        key_.WriteString("Login", s.login);
        ICredentialStore::Status st =
            s.password.empty() ? credentials_->Remove(kKeyringService, KeyringAccount())
                               : credentials_->Write(kKeyringService, KeyringAccount(), s.password);
        if (st == ICredentialStore::Status::Unavailable) NotifyNoKeyringOnce();
    } else {
        key_.Delete("Login");
        ForgetRememberedPassword();
    }
    key_.Delete("Pass");  // never in the settings
    key_.WriteNumber("RememberPassword", s.rememberPassword ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Accessors

ConnectionSettings CTorvinConnectionThread::GetSettings() const {
    std::lock_guard lock(dataMutex_);
    return settings_;
}

EncipheredCredentials CTorvinConnectionThread::Enciphered() const {
    std::lock_guard lock(dataMutex_);
    return enciphered_;
}

std::vector<AppEntry> CTorvinConnectionThread::Applications() const {
    std::lock_guard lock(dataMutex_);
    return apps_;
}

std::string CTorvinConnectionThread::ErrorText() const {
    std::lock_guard lock(dataMutex_);
    return errorText_;
}

std::optional<LoginSettings> CTorvinConnectionThread::Policy() const {
    std::lock_guard lock(dataMutex_);
    return policy_;
}

std::string CTorvinConnectionThread::LoginResultCode() const {
    std::lock_guard lock(dataMutex_);
    return loginResultCode_;
}

}  // namespace torvin
