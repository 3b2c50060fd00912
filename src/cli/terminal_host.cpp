#include "cli/terminal_host.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/tree_mirror.h"
#include "connection/connection_thread.h"

namespace torvin::cli {
namespace {

// Control characters (the tips carry "\n\r") become blanks; runs of blanks one.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool blank = static_cast<unsigned char>(c) < 0x20 || c == ' ';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class StdTerminal : public ITerminal {
  public:
    bool Interactive() const override { return ::isatty(STDIN_FILENO) == 1; }

    std::optional<std::string> ReadLine(const std::string& prompt, bool echo) override {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        termios saved{};
        bool restore = false;
        if (!echo && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
        std::string line;
        bool ok = true;
        for (;;) {
            char c;
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n == 1) {
                if (c == '\n') break;
                if (c != '\r') line += c;
                continue;
            }
            // End of input, or an interrupt (the signal handler is installed without restart).
            ok = n == 0 && !line.empty();
            break;
        }
        if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        if (!ok) {
            std::fputs("\n", stderr);
            return std::nullopt;
        }
        return line;
    }

    void Error(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void Output(const std::string& line) override {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

std::unique_ptr<ITerminal> MakeStdTerminal() {
    return std::make_unique<StdTerminal>();
}

// ---------------------------------------------------------------------------------------------
// Timers

CHostTimers::CHostTimers(Fire fire) : fire_(std::move(fire)) {
    thread_ = std::thread([this] { Run(); });
}

CHostTimers::~CHostTimers() {
    Shutdown();
}

void CHostTimers::Shutdown() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CHostTimers::Start(int id, std::chrono::milliseconds period) {
    {
        std::lock_guard lock(mu_);
        timers_[id] = Timer{period, Clock::now() + period};
    }
    cv_.notify_all();
}

void CHostTimers::Stop(int id) {
    std::lock_guard lock(mu_);
    timers_.erase(id);
}

bool CHostTimers::IsRunning(int id) const {
    std::lock_guard lock(mu_);
    return timers_.count(id) != 0;
}

void CHostTimers::Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (timers_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto next = timers_.begin();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due < next->second.due) next = it;
        if (Clock::now() < next->second.due) {
            // A copy: the wait drops the lock, and Stop() may erase the timer meanwhile.
            const Clock::time_point due = next->second.due;
            cv_.wait_until(lock, due);
            continue;
        }
        int id = next->first;
        next->second.due += next->second.period;
        // A timer that fell far behind (a suspended machine) fires once, not in a burst.
        if (next->second.due < Clock::now()) next->second.due = Clock::now() + next->second.period;
        lock.unlock();
        fire_(id);
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// Host

CTerminalHost::CTerminalHost(ITerminal& terminal, TerminalHostOptions options, CTreeMirror* mirror)
    : term_(terminal), options_(std::move(options)), mirror_(mirror) {}

CTerminalHost::~CTerminalHost() {
    Detach();
}

void CTerminalHost::Attach(CTorvinConnectionThread* thread) {
    thread_ = thread;
    if (!timers_) {
        timers_ = std::make_unique<CHostTimers>([this](int id) { OnTimerFired(id); });
        timers_->Start(CHostTimers::kTickId, CHostTimers::kTickPeriod);
    }
}

void CTerminalHost::Detach() {
    if (timers_) timers_->Shutdown();
    timers_.reset();
    thread_ = nullptr;
}

void CTerminalHost::SetLoginAnsweredCallback(std::function<void(const LoginPrompt&)> f) {
    loginAnswered_ = std::move(f);
}

void CTerminalHost::OnTimerFired(int id) {
    CTorvinConnectionThread* t = thread_;
    if (!t) return;
    if (id == CHostTimers::kTickId) {
        // The desktop's 500 ms timer counts the refresh down once a second.
        tick_ = !tick_;
        if (!tick_) t->TickRefreshCountdown();
        return;
    }
    t->OnTimer(id);
}

CTerminalHost::Failure CTerminalHost::LastFailure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

std::string CTerminalHost::FailureText() const {
    std::lock_guard lock(mu_);
    return failureText_;
}

void CTerminalHost::ClearFailure() {
    std::lock_guard lock(mu_);
    failure_ = Failure::None;
    failureText_.clear();
}

std::uint64_t CTerminalHost::Generation() const {
    std::lock_guard lock(mu_);
    return generation_;
}

void CTerminalHost::Bump() {
    {
        std::lock_guard lock(mu_);
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::Poke() const {
    cv_.notify_all();
}

bool CTerminalHost::WaitUntil(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(mu_);
        std::uint64_t seen = generation_;
        cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)),
                       [&] { return generation_ != seen; });
    }
}

void CTerminalHost::Fail(Failure f, const std::string& text) {
    {
        std::lock_guard lock(mu_);
        failure_ = f;
        failureText_ = text;
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::Status(const std::string& text) {
    {
        std::lock_guard lock(mu_);
        if (text == lastStatus_) return;
        lastStatus_ = text;
    }
    if (options_.statusLines) term_.Output("status: " + text);
}

void CTerminalHost::SetTrayIcon(TrayImage, int) {
    // The tips say the same in words; the blink image has no terminal counterpart.
}

void CTerminalHost::SetTrayTip(const std::string& tip) {
    Status(OneLine(tip));
    Bump();
}

ILegacyConnectionHost::MessageAnswer CTerminalHost::ShowMessage(const Message& message) {
    std::string prefix = "torvinctl: ";
    if (message.icon == MessageIcon::Warning) prefix += "warning: ";
    if (message.icon == MessageIcon::Error) prefix += "error: ";
    term_.Error(prefix + OneLine(message.text));
    switch (message.buttons) {
        case MessageButtons::Ok:
            return MessageAnswer::Ok;
        case MessageButtons::OkCancel:
            return MessageAnswer::Cancel;
        case MessageButtons::YesNo:
            return MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

bool CTerminalHost::PromptLogin(LoginPrompt& prompt) {
    ++loginPrompts_;
    const bool first = loginPrompts_ == 1;
    auto answered = [&] {
        if (loginAnswered_) loginAnswered_(prompt);
        Bump();
        return true;
    };
    if (first && options_.answerFirstPromptFromOptions && options_.password) {
        if (!options_.login.empty()) prompt.login = options_.login;
        prompt.password = *options_.password;
        prompt.remember = options_.remember.value_or(false) && prompt.canRemember;
        return answered();
    }
    std::string why = OneLine(prompt.message);
    if (why.empty() && !(first && options_.answerFirstPromptFromOptions)) {
        std::string who = !prompt.login.empty() ? prompt.login : options_.login;
        why = "the server refused the login" + (who.empty() ? std::string() : " of " + who) +
              " (wrong login or password?)";
    }
    if (!term_.Interactive()) {
        Fail(Failure::LoginFailed,
             why.empty() ? "cannot ask for the password: standard input is not a terminal "
                           "(set TORVIN_PASSWORD)"
                         : "login failed: " + why);
        return false;
    }
    if (loginPrompts_ > options_.maxLoginPrompts) {
        Fail(Failure::LoginFailed, "login failed: " + (why.empty() ? "too many tries" : why));
        return false;
    }
    if (!why.empty()) term_.Error("torvinctl: " + why);
    std::string def = !prompt.login.empty() ? prompt.login : options_.login;
    std::optional<std::string> login =
        term_.ReadLine(def.empty() ? "Login: " : "Login [" + def + "]: ", true);
    if (!login) {
        Fail(Failure::LoginFailed, "login cancelled");
        return false;
    }
    prompt.login = login->empty() ? def : *login;
    if (prompt.login.empty()) {
        Fail(Failure::LoginFailed, "login cancelled: no login given");
        return false;
    }
    std::optional<std::string> password = term_.ReadLine("Password: ", false);
    if (!password) {
        Fail(Failure::LoginFailed, "login cancelled");
        return false;
    }
    prompt.password = *password;
    if (options_.askRemember) {
        if (!prompt.canRemember) {
            prompt.remember = false;
        } else if (options_.remember) {
            prompt.remember = *options_.remember;
        } else {
            std::optional<std::string> a =
                term_.ReadLine("Remember the password in the keyring? [y/N] ", true);
            prompt.remember = a && !a->empty() && (a->front() == 'y' || a->front() == 'Y');
        }
    }
    return answered();
}

std::optional<std::string> CTerminalHost::PromptChangePassword(const std::string& message,
                                                               const LoginSettings& policy,
                                                               const std::string& login) {
    Bump();
    if (!term_.Interactive()) {
        Fail(Failure::PasswordChange, "the server asks for a new password (" + OneLine(message) +
                                          "); run 'torvinctl login' on a terminal to change it");
        return std::nullopt;
    }
    term_.Error("torvinctl: " + OneLine(message));
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<std::string> pw = term_.ReadLine("New password: ", false);
        if (!pw || pw->empty()) break;
        std::optional<std::string> confirm = term_.ReadLine("Confirm new password: ", false);
        if (!confirm) break;
        if (std::optional<std::string> problem = CheckNewPassword(policy, *pw, *confirm, login)) {
            term_.Error("torvinctl: " + OneLine(*problem));
            continue;
        }
        return pw;
    }
    Fail(Failure::PasswordChange, "password change cancelled");
    return std::nullopt;
}

void CTerminalHost::SetAuthenticated(bool authenticated) {
    if (authenticated_.exchange(authenticated) != authenticated) Bump();
}

bool CTerminalHost::RefreshTree() {
    CTorvinConnectionThread* t = thread_;
    if (mirror_ && t) {
        mirror_->OnRefresh(*t);
    } else if (t) {
        auto lock = t->Nodes().Lock();
        t->Nodes().RemoveExpired();
    }
    Bump();
    return false;
}

void CTerminalHost::StartTimer(int id, std::chrono::milliseconds period) {
    if (timers_) timers_->Start(id, period);
    if (id == CTorvinConnectionThread::kConnectTimerId)
        Fail(Failure::ConnectFailed, "cannot connect to the server");
    if (id == CTorvinConnectionThread::kRecoveryTimerId)
        Status("ten failed calls: waiting a minute before reconnecting");
}

void CTerminalHost::StopTimer(int id) {
    if (timers_) timers_->Stop(id);
    if (id == CTorvinConnectionThread::kConnectTimerId) {
        std::lock_guard lock(mu_);
        if (failure_ == Failure::ConnectFailed) {
            failure_ = Failure::None;
            failureText_.clear();
        }
    }
}

void CTerminalHost::PlaySound(const std::string&) {
    if (!options_.bell) return;
    std::fputs("\a", stderr);
    std::fflush(stderr);
}

void CTerminalHost::OpenSettings() {
    Fail(Failure::SettingsMissing, "the settings could not be read");
}

}  // namespace torvin::cli
