#include "connection/connection_thread.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "app/settings_table.h"
#include "common/trace.h"
#include "connection/commands/command_table.h"
#include "connection/commands/user_commands.h"

namespace torvin {
namespace {

using C = ConnectionCommand;
using Tray = IConnectionHost::TrayImage;

const char* Name(ConnectionCommand c) {
    return ConnectionCommandName(c).data();
}

bool IsTreeLoad(ConnectionCommand c) {
    return c == C::LOADGROUPS || c == C::LOADDEVICES || c == C::LOADOBJECTS ||
           c == C::LOADINSTANCES || c == C::REFRESHTREE;
}

// The states a session passes through on its way to AUTHENTICATED; a reconnect or a
// disconnect makes those queued for the old session meaningless.
bool IsSessionStep(ConnectionCommand c) {
    return c == C::IDLE || c == C::CONNECT || c == C::CONNECTED || c == C::RECONNECT ||
           c == C::AUTHENTICATED || c == C::PROMPTLOGON || c == C::PASSWORD_EXPIRED ||
           c == C::CHANGE_PASSWORD;
}

}  // namespace

CTorvinConnectionThread::CTorvinConnectionThread(IConnectionHost& host,
                                                 std::shared_ptr<ISettingsBackend> settings,
                                                 std::shared_ptr<ICredentialStore> credentials,
                                                 ConnectionThreadOptions options)
    : host_(host),
      backend_(std::move(settings)),
      credentials_(std::move(credentials)),
      options_(std::move(options)),
      link_(std::make_unique<CTmsLink>(static_cast<ILineHost&>(*this), options_.link)),
      loader_(static_cast<ITreeLoadHost&>(*this), store_),
      view_(store_, static_cast<ITreeViewOwner&>(*this), [&] {
          TreeViewOptions o;
          o.tooltips = options_.treeTooltips;
          o.listLimit = options_.treeListLimit;
          return o;
      }()) {
    // A node the tree view removes (or the store frees) must not stay behind in the queue or
    // in the view's items.
    store_.SetRemoveListener([this](const CMonitorNode* node) {
        ForgetNode(node);
        view_.OnNodeDestroyed(node);
    });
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
    std::vector<std::shared_ptr<CHostRequest>> open;
    {
        std::lock_guard lock(queueMutex_);
        stop_ = true;
        open.swap(openRequests_);
    }
    // Outside the queue lock: a request's own lock is never taken inside it.
    for (const auto& r : open) r->Cancel();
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
    // The chart windows close from this thread too, not from the one that destroys it.
    CloseAllCharts();
    Trace("Ending Thread");
    running_ = false;
}

void CTorvinConnectionThread::Step() {
    std::string().swap(lastReply_);  // no reply, however large, outlives its step
    FlushNotices();
    RunDueTimers();
    RunViewRequests();
    RunJournalRequests();
    std::optional<QueuedCommand> entry;
    {
        std::lock_guard lock(queueMutex_);
        entry = queue_.Take();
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
    FlushNotices();
}

void CTorvinConnectionThread::Dispatch() {
    if (freeNodesPending_.exchange(false)) FreeNodesAndTree();
    if (auto handler = ConnectionCommandTable::Find(state_.load())) (this->*handler)();
}

void CTorvinConnectionThread::Wake() {
    {
        std::lock_guard lock(queueMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::WaitForWork() {
    // Logged in and idle, the next thing due is often the reload: sleep until then.
    std::optional<Clock::time_point> due = refreshCountdown_.Due(Clock::now());
    for (const auto& [id, t] : timers_)
        if (!due || t.due < *due) due = t.due;
    std::unique_lock lock(queueMutex_);
    auto ready = [this] {
        return stop_ || wake_ || !queue_.Empty() || !expansions_.empty() || snapshotRequested_ ||
               windowOpen_.has_value() || (!journalRequests_.empty() && CanLoadChildren());
    };
    if (due)
        wakeCv_.wait_until(lock, *due, ready);
    else
        wakeCv_.wait(lock, ready);
    wake_ = false;
    ++idleWakeups_;
}

bool CTorvinConnectionThread::StopAwareWait(std::chrono::milliseconds d) {
    std::unique_lock lock(queueMutex_);
    return !wakeCv_.wait_for(lock, d, [this] { return stop_.load(); });
}

// ---------------------------------------------------------------------------------------------
// Timers

void CTorvinConnectionThread::StartTimer(int id, std::chrono::milliseconds delay, bool periodic) {
    timers_[id] = Timer{Clock::now() + delay, delay, periodic};
}

void CTorvinConnectionThread::StopTimer(int id) {
    timers_.erase(id);
}

void CTorvinConnectionThread::RunDueTimers() {
    const auto now = Clock::now();
    std::vector<int> due;
    for (auto& [id, t] : timers_)
        if (t.due <= now) due.push_back(id);
    for (int id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        if (it->second.periodic) {
            // One firing for a timer that fell far behind (a suspended machine), not a burst.
            it->second.due = std::max(it->second.due + it->second.interval, now);
        } else {
            timers_.erase(it);
        }
        OnTimer(id);
    }
}

void CTorvinConnectionThread::OnTimer(int id) {
    if (id == kRecoveryTimerId) {
        StopTimer(kRecoveryTimerId);
        Recover(false);         // the pause is over: reconnect (no call failed just now)
        reconnectDue_.reset();  // the pause was the wait
    } else if (id == kReconnectTimerId) {
        reconnectDue_.reset();
        QueueCommand(C::CONNECT);
    } else if (id == kConnectTimerId) {
        QueueCommand(C::CONNECT);
    } else if (id == kExpansionTimerId) {
        StopTimer(kExpansionTimerId);
        TreeChangeList changes;
        {
            auto lock = store_.Lock();
            view_.OnRetryTimer(changes);
        }
        PublishTreeChanges(changes);
    }
}

// ---------------------------------------------------------------------------------------------
// Requests and notices

template <typename R>
bool CTorvinConnectionThread::Ask(const std::shared_ptr<R>& request,
                                  void (IConnectionHost::*post)(std::shared_ptr<R>)) {
    {
        std::lock_guard lock(queueMutex_);
        if (stop_) return false;
        openRequests_.push_back(request);
    }
    (host_.*post)(request);
    const bool answered = request->Wait();
    std::lock_guard lock(queueMutex_);
    std::erase(openRequests_, request);
    return answered && !stop_;
}

// The command dialog is asked from commands/device_commands.cpp.
template bool CTorvinConnectionThread::Ask<CCommandRequest>(
    const std::shared_ptr<CCommandRequest>&,
    void (IConnectionHost::*)(std::shared_ptr<CCommandRequest>));

std::optional<LoginPrompt> CTorvinConnectionThread::AskLogin(LoginPrompt prompt) {
    auto r = std::make_shared<CLoginRequest>(std::move(prompt));
    if (!Ask(r, &IConnectionHost::PostLoginRequest)) return std::nullopt;
    return r->Answered();
}

std::optional<std::string> CTorvinConnectionThread::AskNewPassword(const std::string& message,
                                                                   const LoginSettings& policy) {
    auto r = std::make_shared<CChangePasswordRequest>(message, policy, settings_.login);
    if (!Ask(r, &IConnectionHost::PostChangePasswordRequest)) return std::nullopt;
    return r->Answered();
}

void CTorvinConnectionThread::Notify(const std::string& text, MessageIcon icon,
                                     const char* caption) {
    host_.ShowNotification({text, caption, icon, MessageButtons::Ok});
}

void CTorvinConnectionThread::Report(ConnectionProblem::Kind kind, std::string text,
                                     std::string command) {
    host_.ReportProblem({kind, std::move(text), std::move(command)});
}

void CTorvinConnectionThread::ShowOversizedCommandWarning(std::size_t length, std::size_t limit) {
    // Called inside the call primitive (under its mutex, on any calling thread): the message
    // is shown by the connection thread once the call is over.
    HostMessage m;
    m.text = "Output buffer length: " + std::to_string(length) +
             "\r\nexceeds TMS input buffer capacity: " + std::to_string(limit);
    m.icon = MessageIcon::Warning;
    {
        std::lock_guard lock(noticeMutex_);
        notices_.push_back(std::move(m));
    }
    Wake();
}

void CTorvinConnectionThread::FlushNotices() {
    std::vector<HostMessage> notices;
    {
        std::lock_guard lock(noticeMutex_);
        notices.swap(notices_);
    }
    for (const HostMessage& m : notices) host_.ShowNotification(m);
}

void CTorvinConnectionThread::OnConnectFailed() {
    host_.SetTrayIcon(Tray::NotConnected, 0);
    host_.SetTrayTip("Torvin™ tries to connect every 10 seconds");
}

// ---------------------------------------------------------------------------------------------
// Command queue

void CTorvinConnectionThread::Append(QueuedCommand entry) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.Push(std::move(entry));
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(ConnectionCommand command) {
    {
        std::lock_guard lock(queueMutex_);
        if (!queue_.PushUnique({command, nullptr, kNoNodeKey, nullptr})) {
            TraceF("Identical Command (%s) Already Queued", Name(command));
            return;
        }
        TraceF("Queueing Command (%s)\r\n", Name(command));
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(CMonitorNode* node, ConnectionCommand command) {
    if (!node) return QueueCommand(command);
    {
        std::lock_guard lock(queueMutex_);
        if (!queue_.PushUnique({command, node, kNoNodeKey, nullptr})) {
            TraceF("Identical Command (%d)(%s)(%p) Already Queued", static_cast<int>(command),
                   Name(command), static_cast<const void*>(node));
            return;
        }
        TraceF("Queueing Command (%s)\r\n", Name(command));
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::QueueCommand(ConnectionCommand command, CMonitorNode* node) {
    QueueCommand(node, command);
}

CommandToken CTorvinConnectionThread::Queue(ConnectionCommand command, NodeKey node) {
    CommandToken token = kNoCommandToken;
    {
        std::lock_guard lock(queueMutex_);
        QueuedCommand entry{command, nullptr, node, nullptr};
        entry.token = lastToken_ + 1;
        if (!queue_.PushUnique(std::move(entry))) {
            TraceF("Identical Command (%s) Already Queued", Name(command));
            return kNoCommandToken;
        }
        token = ++lastToken_;
        TraceF("Queueing Command (%s)\r\n", Name(command));
    }
    wakeCv_.notify_all();
    return token;
}

CommandToken CTorvinConnectionThread::Queue(ConnectionCommand command, NodeKey node,
                                            std::shared_ptr<CommandParam> param) {
    TraceF("Queueing Command (%s)\r\n", Name(command));
    QueuedCommand entry{command, nullptr, node, std::move(param)};
    CommandToken token = kNoCommandToken;
    {
        std::lock_guard lock(queueMutex_);
        token = entry.token = ++lastToken_;
        queue_.Push(std::move(entry));
    }
    wakeCv_.notify_all();
    return token;
}

void CTorvinConnectionThread::ForgetNode(const CMonitorNode* node) {
    std::lock_guard lock(queueMutex_);
    queue_.ForgetNode(node);
}

std::vector<QueuedCommand> CTorvinConnectionThread::QueuedCommands() const {
    std::lock_guard lock(queueMutex_);
    return queue_.Entries();
}

bool CTorvinConnectionThread::TreeLoadsPending() const {
    std::lock_guard lock(queueMutex_);
    if (!expansions_.empty()) return true;
    for (const C c :
         {C::LOADGROUPS, C::LOADDEVICES, C::LOADOBJECTS, C::LOADINSTANCES, C::REFRESHTREE})
        if (queue_.CountOf(c) != 0) return true;
    return false;
}

void CTorvinConnectionThread::ClearQueue() {
    std::lock_guard lock(queueMutex_);
    queue_.Clear();
}

void CTorvinConnectionThread::DropSessionCommands() {
    std::vector<QueuedCommand> lost;
    {
        std::lock_guard lock(queueMutex_);
        const std::size_t dropped = queue_.DropIf([&](const QueuedCommand& e) {
            const bool drop =
                IsTreeLoad(e.command) || IsSessionStep(e.command) || e.node || e.key != kNoNodeKey;
            if (!drop) return false;
            // A change the user made waits for the next session instead of being lost; a
            // command that only reads is not repeated, and its sender hears so.
            if (KeepsUserChange(e.command) && e.attempt == 0)
                kept_.emplace_back(e, sessionSerial_);
            else if (e.token != kNoCommandToken)
                lost.push_back(e);
            return true;
        });
        if (dropped != 0) TraceF("Dropped %zu commands of the old session", dropped);
    }
    for (const QueuedCommand& e : lost) {
        CommandOutcome o;
        o.token = e.token;
        o.command = e.command;
        o.node = e.key;
        o.reply = "the connection to the server was lost before it was sent";
        if (KeepsUserChange(e.command) && e.mayHaveArrived) {
            // Its first sending failed after it went out, and the copy never went: the server
            // may hold it.
            o.result = CommandOutcome::Result::MaybeSaved;
            o.reply = MaybeSavedText(e.command);
            o.unsaved = UnsavedDescription(e.command, NodeFacts{}, e.param.get());
            o.retryParam = e.param;
            Notify("The connection to the server failed after this was sent, so it " + o.reply +
                       ":\r\n\r\n" + o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
                   MessageIcon::Warning);
        } else if (KeepsUserChange(e.command)) {
            // Sent again after one failed connection, and this one failed too.
            o.result = CommandOutcome::Result::NotSaved;
            o.unsaved = UnsavedDescription(e.command, NodeFacts{}, e.param.get());
            o.retryParam = e.param;
            Notify("The connection to the server failed twice, so this was not saved:\r\n\r\n" +
                       o.unsaved + "\r\n\r\nIt is kept so that you can try again.",
                   MessageIcon::Error);
        } else {
            o.result = CommandOutcome::Result::NothingSent;
        }
        host_.CommandFinished(o);
    }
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
    // The refresh countdown goes down once a second while logged in.
    if (state == C::AUTHENTICATED)
        refreshCountdown_.Run(Clock::now());
    else
        refreshCountdown_.Hold(Clock::now());
    host_.SetAuthenticated(state == C::AUTHENTICATED);
}

void CTorvinConnectionThread::SetRefreshEnabled(bool enabled) {
    refreshEnabled_ = enabled;
    if (enabled) Wake();
}

void CTorvinConnectionThread::RefreshNow() {
    chartRefreshCounter_ = 0;
    SetRefreshCountdown(0);
}

void CTorvinConnectionThread::SetRefreshCountdown(std::int32_t seconds) {
    if (seconds <= 0) {
        // A command changed the server's data, or the user asked: the next reload starts at
        // once and shows the change.
        reloadAsked_ = true;
    } else if (reloadAsked_) {
        // The end of a load that started before the request (an expansion's, say) must not
        // put the asked-for reload off by a whole minute.
        seconds = 0;
    }
    refreshCountdown_.Set(std::max(0, seconds), Clock::now());
    if (seconds <= 0) Wake();
}

int CTorvinConnectionThread::TrayAlertLevel() const {
    int e = OverallEventSeverity();
    return e != 0 ? e : OverallSeverity();
}

// ---------------------------------------------------------------------------------------------
// Recovery

void CTorvinConnectionThread::RecoverFromTMSError() {
    // The fallback to one request at a time is no server error for the user.
    Recover(!std::exchange(pipelineFallback_, false));
}

std::chrono::milliseconds ReconnectDelay(int recovery, std::chrono::milliseconds first,
                                         std::chrono::milliseconds cap, double jitter) {
    std::chrono::milliseconds d = first;
    for (int i = 1; i < recovery && d < cap; ++i) d *= 2;
    d = std::min(d, cap);
    jitter = std::clamp(jitter, 0.0, 1.0);
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(d.count()) * (0.75 + jitter / 2)));
}

void CTorvinConnectionThread::LoginSequenceFailed() {
    StartTimer(kConnectTimerId, options_.connectRetry, true);
    QueueCommand(C::DISCONNECT);
}

void CTorvinConnectionThread::Recover(bool failedCall) {
    int iteration;
    {
        std::lock_guard lock(queueMutex_);
        iteration = ++recoveryCount_;
        if (recoveryCount_ >= 10) recoveryCount_ = 0;
    }
    ++recoveriesStarted_;
    healthyRefreshes_ = 0;
    if (iteration < 10) {
        // Spaced: a server that fails every session is not met with a burst of connections.
        double jitter;
        if (options_.reconnectJitter) {
            jitter = options_.reconnectJitter();
        } else {
            static thread_local std::minstd_rand random{std::random_device{}()};
            jitter = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        }
        reconnectDue_ = Clock::now() + ReconnectDelay(iteration, options_.firstReconnectDelay,
                                                      options_.recoveryPause, jitter);
    } else {
        reconnectDue_.reset();
    }
    const LinkFailure link = link_->LastFailure();
    // The cause in one line: what the link saw, or the server's own refusal. A reply that
    // failed on its way (half a record list, ciphertext) is no message for the user.
    const bool refused = link.kind == LinkFailureKind::Negative;
    std::string text = !lastCallOk_ && refused && !lastReply_.empty() ? lastReply_
                       : !lastCallOk_ && !link.text.empty()           ? link.text
                       : !lastCallOk_ && !lastReply_.empty()          ? lastReply_
                       : lastCallOk_ ? "the reply to " + lastCommand_ + " could not be read"
                                     : "no reply to " + lastCommand_;
    // A greeting that fails is the connect step's to report, with the link's own words.
    if (failedCall && state_ != C::CONNECT)
        Report(ConnectionProblem::Kind::ServerError, text, lastCommand_);
    // The loads queued for this session would each fail on the closed socket and count as
    // recoveries of their own.
    DropSessionCommands();
    if (iteration >= 10) {
        StopTimer(kConnectTimerId);
        StartTimer(kRecoveryTimerId, options_.recoveryPause);
        Report(ConnectionProblem::Kind::RecoveryPause,
               "ten failed calls: waiting a minute before reconnecting");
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

// ---------------------------------------------------------------------------------------------
// Main-frame entry points and chart windows

void CTorvinConnectionThread::Logout() {
    logonPromptRequested_ = true;
    QueueCommand(C::RECONNECT);
}

bool CTorvinConnectionThread::RequestPasswordChange() {
    if (!IsLoggedIn()) return false;
    passwordChangeAsked_ = true;
    QueueCommand(C::PASSWORD_EXPIRED);
    return true;
}

bool CTorvinConnectionThread::ConnectNow(bool serverSettingsChanged) {
    if (state_ != C::DISCONNECTED) return false;
    connectNowAsked_ = true;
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
    chartKeys_.try_emplace(key);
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
    std::vector<std::string> keys;
    keys.reserve(chartKeys_.size());
    for (const auto& [k, range] : chartKeys_) keys.push_back(k);
    return keys;
}

void CTorvinConnectionThread::CloseAllCharts() {
    std::map<std::string, ChartRange> keys;
    {
        std::lock_guard lock(chartMutex_);
        keys.swap(chartKeys_);
    }
    for (const auto& [k, range] : keys) host_.CloseChart(k);
}

void CTorvinConnectionThread::ReloadAllCharts() {
    for (const std::string& k : ChartWindowKeys()) {
        Trace("RELOADING CHART!!!!!!!");
        host_.ReloadChart(k);
    }
}

int CTorvinConnectionThread::ChartRefreshMinutes() const {
    return std::atoi(SettingString(key_, "ChartAutoRefreshMinutes").c_str());
}

// ---------------------------------------------------------------------------------------------
// The tree and its view

void CTorvinConnectionThread::SetItemExpanded(NodeKey node, bool expanded) {
    {
        std::lock_guard lock(queueMutex_);
        expansions_.emplace_back(node, expanded);
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::RequestTreeSnapshot() {
    {
        std::lock_guard lock(queueMutex_);
        snapshotRequested_ = true;
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::SetTreeWindowOpen(bool open) {
    {
        std::lock_guard lock(queueMutex_);
        windowOpen_ = open;
    }
    wakeCv_.notify_all();
}

void CTorvinConnectionThread::RunViewRequests() {
    std::vector<std::pair<NodeKey, bool>> expansions;
    bool snapshot;
    std::optional<bool> open;
    {
        std::lock_guard lock(queueMutex_);
        expansions.swap(expansions_);
        snapshot = std::exchange(snapshotRequested_, false);
        open = std::exchange(windowOpen_, std::nullopt);
    }
    if (expansions.empty() && !snapshot && !open) return;
    TreeChangeList changes;
    {
        auto lock = store_.Lock();
        if (open) {
            const bool wasOpen = view_.WindowOpen();
            view_.SetWindowOpen(*open);
            // A refresh while the window was closed inserted no items: the window that opens
            // gets the tree as it stands now, not at the next periodic reload.
            if (*open && !wasOpen) view_.Refresh(changes, {});
        }
        // Parts go out as they fill, as a refresh's do: expanding a large tree level by level
        // asks for one expansion per item, and one list of them all would be held at once.
        const std::size_t limit = view_.Options().listLimit;
        for (const auto& [key, expand] : expansions) {
            view_.SetExpanded(key, expand, changes);
            if (!snapshot && limit != 0 && changes.changes.size() >= limit) {
                PublishTreeChanges(changes);
                changes = TreeChangeList{};
            }
        }
        if (snapshot) {
            // The snapshot shows the expansions above too: it stands alone.
            changes = TreeChangeList{};
            view_.Snapshot(changes);
        }
    }
    if (!changes.Empty() || snapshot) PublishTreeChanges(changes);
}

void CTorvinConnectionThread::PublishTreeChanges(TreeChangeList& changes) {
    changes.serial = ++treeSerial_;
    changes.loadsPending = TreeLoadsPending();
    host_.ApplyTreeChanges(std::make_shared<const TreeChangeList>(std::move(changes)));
}

bool CTorvinConnectionThread::RefreshTreeView() {
    TreeChangeList changes;
    bool deleted;
    {
        auto lock = store_.Lock();
        // Parts go out as they fill (under the lock, as the whole list would have been built).
        deleted =
            view_.Refresh(changes, [this](TreeChangeList& part) { PublishTreeChanges(part); });
    }
    changes.refresh = true;
    PublishTreeChanges(changes);
    return deleted;
}

bool CTorvinConnectionThread::IsLoggedIn() const {
    // Logged in: the idle state or a load or command after it.
    switch (state_.load()) {
        case C::IDLE:
        case C::CONNECT:
        case C::CONNECTED:
        case C::DISCONNECT:
        case C::DISCONNECTED:
        case C::RECONNECT:
        case C::PROMPTLOGON:
        case C::PASSWORD_EXPIRED:
        case C::CHANGE_PASSWORD:
            return false;
        default:
            return true;
    }
}

bool CTorvinConnectionThread::CanLoadChildren() const {
    // Any step of a logged-in session: an expansion asked while a load or a command runs is
    // queued behind it rather than refused.
    return IsLoggedIn();
}

void CTorvinConnectionThread::QueueChildLoad(CMonitorNode& node) {
    switch (node.GetKind()) {
        case NodeKind::Group:
            return QueueCommand(&node, C::LOADDEVICES);
        case NodeKind::Device:
            return QueueCommand(&node, C::LOADOBJECTS);
        case NodeKind::Object:
            return QueueCommand(&node, C::LOADINSTANCES);
        default:
            return;
    }
}

void CTorvinConnectionThread::ScheduleRetry(std::chrono::milliseconds delay) {
    StartTimer(kExpansionTimerId, delay);
}

void CTorvinConnectionThread::CancelRetry() {
    StopTimer(kExpansionTimerId);
}

CMonitorNode* CTorvinConnectionThread::CurrentNode() {
    if (current_.node || current_.key == kNoNodeKey) return current_.node;
    auto lock = store_.Lock();
    return view_.Resolve(current_.key);
}

void CTorvinConnectionThread::TorvinNodesFreeAll() {
    auto lock = store_.Lock();
    TraceF("TorvinNodesFreeAll executing, m_pNodes = %p\r\n",
           static_cast<const void*>(store_.Head()));
    // The store's remove listener drops the queued commands of each node; commands without a
    // node (a pending DISCONNECT, say) stay queued.
    store_.TorvinNodesFreeAll();
}

void CTorvinConnectionThread::FreeNodesAndTree() {
    TreeChangeList changes;
    {
        // The view's items go before the nodes they name.
        auto lock = store_.Lock();
        view_.Clear(changes);
        store_.TorvinNodesFreeAll();
    }
    PublishTreeChanges(changes);
}

// ---------------------------------------------------------------------------------------------
// What the tree loads need

bool CTorvinConnectionThread::Call(const std::string& command, std::string& reply) {
    lastCommand_ = command.substr(0, command.find_first_of(" \r\n"));
    bool ok = link_->MakeTMSCall(command, reply);
    lastCallOk_ = ok;
    // The loads keep their own reply: only a failure's text (bounded by the link) is kept for
    // the report, since a copy of a successful load would double the largest replies.
    if (&reply != &lastReply_) {
        if (ok)
            std::string().swap(lastReply_);
        else
            lastReply_ = reply;
    }
    FlushNotices();
    return ok;
}

bool CTorvinConnectionThread::Calls(const std::vector<std::string>& commands,
                                    std::vector<TmsCallResult>& results) {
    const bool ok = link_->MakeTMSCalls(commands, results, ReplyShape::Records);
    // A reply comes with the room the link reserved for reading it (kilobytes for a line of
    // text); a batch of them is held until the caller is done with the whole batch, which
    // for a large tree is while its view is refreshed.
    for (TmsCallResult& r : results)
        if (r.reply.capacity() > 2 * r.reply.size() + 256) r.reply.shrink_to_fit();
    // What a failure report names: the first command not answered positively, as its single
    // call would have.
    lastCallOk_ = true;
    std::string().swap(lastReply_);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i < results.size() && results[i].positive) continue;
        lastCommand_ = commands[i].substr(0, commands[i].find_first_of(" \r\n"));
        lastCallOk_ = false;
        if (i < results.size() && results[i].answered) lastReply_ = results[i].reply;
        break;
    }
    if (!ok && link_->LastFailure().kind == LinkFailureKind::NotPipelined) {
        Trace("Server does not answer pipelined requests: reconnecting, one request at a time");
        pipeliningRefused_ = true;
        pipelineFallback_ = true;
        link_->SetPipelineDepth(1);
    }
    FlushNotices();
    return ok;
}

bool CTorvinConnectionThread::Call(const std::string& command) {
    return Call(command, lastReply_);
}

bool CTorvinConnectionThread::MakeTMSCall(const std::string& command, std::string& reply) {
    return link_->MakeTMSCall(command, reply);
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

void CTorvinConnectionThread::ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind,
                                                  CInstanceNode* instance) {
    ShowEvent(event, instance, true);
}

void CTorvinConnectionThread::ShowEvent(const EventRecord& event, CInstanceNode* instance,
                                        bool offer) {
    NodeKey key = kNoNodeKey;
    TreeItemDetails details;
    {
        auto lock = store_.Lock();
        if (instance && store_.Contains(instance)) {
            key = view_.KeyOf(instance);
            details = DetailsOf(*instance);
        }
    }
    const ComplianceDialogKind dialog = ComplianceDialogFor(event.eventType);
    if (offer)
        host_.OfferComplianceEvent(event, dialog, key, details);
    else
        host_.ShowComplianceEvent(event, dialog, key, details);
}

void CTorvinConnectionThread::OpenEventsLoaded(const std::vector<EventRecord>& events) {
    host_.OpenEventsChanged(events);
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

SignInInfo CTorvinConnectionThread::SignIn() const {
    std::lock_guard lock(dataMutex_);
    SignInInfo info;
    info.host = settings_.server;
    info.port = settings_.port > 0 && settings_.port <= 0xffff
                    ? static_cast<std::uint16_t>(settings_.port)
                    : std::uint16_t{0};
    info.spid = settings_.spid;
    info.encipheredLogin = enciphered_.login;
    info.encipheredPassword = enciphered_.password;
    return info;
}

MenuContext CTorvinConnectionThread::MenuFacts() const {
    std::lock_guard lock(dataMutex_);
    MenuContext c = menuFacts_;
    c.login = settings_.login;
    c.spid = settings_.spid;
    return c;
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

std::map<int, std::chrono::milliseconds> CConnectionThreadTestAccess::Timers() const {
    std::map<int, std::chrono::milliseconds> out;
    for (const auto& [id, t] : t_.timers_) out[id] = t.interval;
    return out;
}

bool CConnectionThreadTestAccess::Authenticate() {
    return t_.AuthenticateEx() == CTorvinConnectionThread::AuthResult::Ok;
}

}  // namespace torvin
