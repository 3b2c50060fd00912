// The session states: reading the settings, connecting, the logged-in idle state with its
// periodic reload, and the ways out (disconnect, reconnect).
#include "app/settings_table.h"
#include "common/trace.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using Tray = IConnectionHost::TrayImage;
}  // namespace

void CTorvinConnectionThread::HandleIdle() {
    host_.CleanUpShortcuts();
    if (!LoadSettings()) {
        QueueCommand(C::DISCONNECTED);
        Report(ConnectionProblem::Kind::SettingsMissing, "the settings could not be read");
        host_.OpenSettings();
        return;
    }
    // The first run: nothing says where to connect, so the user is asked in the settings
    // instead of retrying an empty address every ten seconds.
    if (settings_.server.empty() || settings_.spid.empty()) {
        QueueCommand(C::DISCONNECTED);
        Report(ConnectionProblem::Kind::SettingsMissing, "no server or SPID is set");
        host_.OpenSettings();
        return;
    }
    QueueCommand(C::CONNECT);
}

void CTorvinConnectionThread::HandleConnect() {
    if (connectNowAsked_.exchange(false)) reconnectDue_.reset();
    if (reconnectDue_) {
        const auto now = Clock::now();
        if (now < *reconnectDue_) {
            // The reconnect of a recovery waits its turn (timer 135 queues CONNECT).
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*reconnectDue_ - now);
            StartTimer(kReconnectTimerId, left);
            host_.SetTrayIcon(Tray::NotConnected, 0);
            host_.SetTrayTip("Torvin™ reconnects in " +
                             std::to_string((left.count() + 999) / 1000) + " seconds");
            QueueCommand(C::DISCONNECTED);
            return;
        }
        reconnectDue_.reset();
    }
    StopTimer(kReconnectTimerId);
    --connectCountdown_;
    host_.SetTrayTip("Torvin™ is trying to connect now...");
    autoOpenPending_ = reconnected_ ? logonPromptRequested_.load() : true;
    if (connectCountdown_ >= 1) return;
    connectCountdown_ = 10;
    if (!link_->ConnectToServer(settings_.server, settings_.port)) {
        StartTimer(kConnectTimerId, options_.connectRetry, true);
        // Says what failed: the TCP connection, or the greeting after it.
        const LinkFailure failure = link_->LastFailure();
        Report(ConnectionProblem::Kind::ConnectFailed,
               failure.text.empty()
                   ? "cannot connect to " + settings_.server + ":" + std::to_string(settings_.port)
                   : failure.text);
        QueueCommand(C::DISCONNECTED);
        return;
    }
    StopTimer(kConnectTimerId);
    connectCountdown_ = 0;
    host_.SetTrayIcon(Tray::Connected, 0);
    {
        std::lock_guard lock(dataMutex_);
        policy_.reset();  // fetched once per connection
    }
    if (!reconnected_) FreeNodesAndTree();
    QueueCommand(C::CONNECTED);
}

void CTorvinConnectionThread::HandleAuthenticated() {
    ResendKeptCommands();
    if (RefreshCountdown() == 0 && refreshEnabled_) {
        host_.SetTrayTip("Torvin™ is connected and logged in");
        // This reload serves every request made until now.
        reloadAsked_ = false;
        QueueCommand(C::LOADGROUPS);
        if (chartRefreshCounter_ < 1) {
            if (SettingNumber(key_, "ChartAutoRefresh") != 0) ReloadAllCharts();
            chartRefreshCounter_ = ChartRefreshMinutes() - 1;
        } else {
            --chartRefreshCounter_;
        }
        refreshCountdown_.Set(60, Clock::now());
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
    DropSessionCommands();
    connectCountdown_ = 0;
    changingExpiredPassword_ = false;
    host_.CloseTreeWindow();
    host_.SetTrayIcon(Tray::NotConnected, 0);
    host_.SetTrayTip("Torvin™ is not connected");
    link_->CloseSocket();
    NextSession();
    QueueCommand(C::DISCONNECTED);
}

void CTorvinConnectionThread::HandleDisconnected() {
    connectCountdown_ = 0;
}

void CTorvinConnectionThread::HandleReconnect() {
    DropSessionCommands();
    connectCountdown_ = 0;
    changingExpiredPassword_ = false;
    reconnected_ = true;
    refreshCountdown_.Set(60, Clock::now());
    reloadAsked_ = false;  // the login's load reloads everything
    chartRefreshCounter_ = ChartRefreshMinutes() - 1;
    loader_.ResetOverallSeverities();
    host_.SetTrayIcon(Tray::NotConnected, 0);
    link_->CloseSocket();
    NextSession();
    QueueCommand(C::IDLE);
}

}  // namespace torvin
