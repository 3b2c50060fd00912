// The connection thread's host on a terminal: messages and warnings on stderr, the login and
// change-password dialogs as prompts (passwords without echo), the tray as status lines, and
// the owner's timers (133, 134 and the 500 ms tick) on a small timer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection/legacy_host.h"

namespace torvin {
class CTorvinConnectionThread;
}

namespace torvin::cli {

class CTreeMirror;

// The terminal the host talks to; a script in tests.
class ITerminal {
  public:
    virtual ~ITerminal() = default;
    // Whether prompts can be answered (stdin is a terminal).
    virtual bool Interactive() const = 0;
    // Shows `prompt` on stderr and reads one line (without its line end); nullopt at the end of
    // input or on an interrupt. `echo` false: the typed text is not shown.
    virtual std::optional<std::string> ReadLine(const std::string& prompt, bool echo) = 0;
    virtual void Error(const std::string& line) = 0;   // one line to stderr
    virtual void Output(const std::string& line) = 0;  // one line to stdout
};

// stdin/stdout/stderr; passwords read with echo off through termios.
std::unique_ptr<ITerminal> MakeStdTerminal();

// Runs the owner's timers: the one-shot/periodic timers the thread starts (133, 134) and the
// 500 ms tick. Callbacks run on the timer thread, never under its lock.
class CHostTimers {
  public:
    using Fire = std::function<void(int id)>;
    static constexpr int kTickId = 1;
    static constexpr std::chrono::milliseconds kTickPeriod{500};

    explicit CHostTimers(Fire fire);
    ~CHostTimers();
    CHostTimers(const CHostTimers&) = delete;
    CHostTimers& operator=(const CHostTimers&) = delete;

    void Start(int id, std::chrono::milliseconds period);
    void Stop(int id);
    bool IsRunning(int id) const;
    void Shutdown();

  private:
    void Run();
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    Fire fire_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, Timer> timers_;
    bool stop_ = false;
    std::thread thread_;
};

struct TerminalHostOptions {
    // Print tray and tip changes as status lines on stdout (watch).
    bool statusLines = false;
    // Ring the terminal bell where the desktop would play an alert sound.
    bool bell = false;
    // The login the prompts offer, and a password given for the run.
    std::string login;
    std::optional<std::string> password;
    // The first login prompt of the run is answered with `login` and `password` (the login
    // command); otherwise a prompt means the remembered or given password was refused.
    bool answerFirstPromptFromOptions = false;
    // Ask whether to remember the password (the login command); `remember` answers it without
    // asking.
    bool askRemember = false;
    std::optional<bool> remember;
    int maxLoginPrompts = 3;
};

class CTerminalHost : public ILegacyConnectionHost {
  public:
    enum class Failure {
        None,
        ConnectFailed,    // the server could not be reached
        LoginFailed,      // refused, cancelled, or no way to ask for the password
        PasswordChange,   // the server asks for a new password and none was given
        SettingsMissing,  // the thread could not read its settings
    };

    CTerminalHost(ITerminal& terminal, TerminalHostOptions options, CTreeMirror* mirror = nullptr);
    ~CTerminalHost() override;

    // Starts the timers for `thread` (which calls back into this host); Detach stops them.
    void Attach(CTorvinConnectionThread* thread);
    void Detach();
    // Called after the user answered a login prompt (before the login is tried).
    void SetLoginAnsweredCallback(std::function<void(const LoginPrompt&)> f);

    bool IsAuthenticated() const { return authenticated_; }
    Failure LastFailure() const;
    std::string FailureText() const;
    void ClearFailure();
    // Counts every host call that changes what WaitForChange callers look at.
    std::uint64_t Generation() const;
    // Waits until `pred()` holds (tested after every host event and every 100 ms) or the time
    // passes; returns pred's last value.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    // Wakes WaitUntil callers (an interrupt, say).
    void Poke() const;

    // --- ILegacyConnectionHost
    // --------------------------------------------------------------------
    void SetTrayIcon(TrayImage image, int alertLevel) override;
    void SetTrayTip(const std::string& tip) override;
    MessageAnswer ShowMessage(const Message& message) override;
    bool PromptLogin(LoginPrompt& prompt) override;
    std::optional<std::string> PromptChangePassword(const std::string& message,
                                                    const LoginSettings& policy,
                                                    const std::string& login) override;
    void SetAuthenticated(bool authenticated) override;
    bool RefreshTree() override;
    void ClearTreeView() override {}
    void CloseTreeWindow() override {}
    void ShowTreeWindow(bool) override {}
    void ApplicationsChanged(const std::vector<AppEntry>&) override {}
    void OfferPasswordChange() override {}
    bool IsComplianceWindowShowing() override { return false; }
    void ShowComplianceEvent(const EventRecord&, ComplianceDialogKind, CInstanceNode*) override {}
    void ReloadChart(const std::string&) override {}
    void CloseChart(const std::string&) override {}
    void StartTimer(int id, std::chrono::milliseconds period) override;
    void StopTimer(int id) override;
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override {}
    void OpenSettings() override;
    void CleanUpShortcuts() override {}

  private:
    void Fail(Failure f, const std::string& text);
    void Bump();
    void Status(const std::string& text);
    void OnTimerFired(int id);

    ITerminal& term_;
    TerminalHostOptions options_;
    CTreeMirror* mirror_;
    std::atomic<CTorvinConnectionThread*> thread_{nullptr};
    std::unique_ptr<CHostTimers> timers_;
    std::function<void(const LoginPrompt&)> loginAnswered_;

    std::atomic<bool> authenticated_{false};
    int loginPrompts_ = 0;  // connection thread only
    bool tick_ = false;     // timer thread only

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::uint64_t generation_ = 0;
    Failure failure_ = Failure::None;
    std::string failureText_;
    std::string lastStatus_;
};

}  // namespace torvin::cli
