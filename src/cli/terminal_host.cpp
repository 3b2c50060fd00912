/*
 * Serves the connection thread on a terminal. The thread calls the host methods from its own
 * thread. Failures, results, statuses and posted requests are kept under mu_, and each change
 * raises generation_ and notifies cv_. torvinctl's main thread waits in WaitUntil, which runs
 * ServeRequests to answer queued login and change-password requests with prompts through an
 * ITerminal. StdTerminal is that terminal on stdin, stdout and stderr, using termios for unechoed
 * input and a single erasable progress line on stderr.
 */
#include "cli/terminal_host.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "cli/tree_mirror.h"
#include "connection/connection_thread.h"

namespace torvin::cli {
namespace {

// Control characters (the tips carry "\n\r") become blanks; runs of blanks one.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Tab, CR, LF and every other byte below 0x20 count as blanks. Leading blanks are dropped
        // because out is still empty, so "\n\r  a\tb " gives "a b".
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
        // If tcgetattr fails, stdin is read with its settings unchanged. TCSAFLUSH discards input
        // typed before the prompt.
        if (!echo && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // ECHONL still shows the newline of Enter, so the next output starts on its own line.
            quiet.c_lflag |= ECHONL;
            // The saved settings are restored only if this change succeeded.
            restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
        std::string line;
        bool ok = true;
        for (;;) {
            char c;
            // Single-byte read(2) calls take nothing from stdin beyond the line's end.
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n == 1) {
                if (c == '\n') break;
                // Dropping '\r' gives "abc" for CRLF input "abc\r\n".
                if (c != '\r') line += c;
                continue;
            }
            // End of input, or an interrupt (the signal handler is installed without restart).
            ok = n == 0 && !line.empty();
            break;
        }
        if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        if (!ok) {
            // The prompt line was left open, so a newline ends it before later output.
            std::fputs("\n", stderr);
            return std::nullopt;
        }
        return line;
    }

    void Error(const std::string& line) override {
        std::lock_guard lock(mu_);
        // The progress line is erased first so the message does not run on after it.
        ClearProgress();
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void Progress(const std::string& text) override {
        // Not a terminal: no progress text at all, and nothing to clear, because progressShown_ is
        // never set.
        if (!errIsTerminal_) return;
        std::lock_guard lock(mu_);
        ClearProgress();
        // Empty text only clears the line.
        if (text.empty()) return;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        progressShown_ = true;
    }
    void Output(const std::string& line) override {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

  private:
    // (mu_ held.) Back to the start of the progress line and erase it.
    void ClearProgress() {
        if (!progressShown_) return;
        // CR goes back to the line's start, and ESC[K erases to its end.
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }

    // Evaluated once, when the terminal is made.
    const bool errIsTerminal_ = ::isatty(STDERR_FILENO) == 1;
    std::mutex mu_;
    bool progressShown_ = false;
};

}  // namespace

std::unique_ptr<ITerminal> MakeStdTerminal() {
    return std::make_unique<StdTerminal>();
}

// ---------------------------------------------------------------------------------------------
// Host

CTerminalHost::CTerminalHost(ITerminal& terminal, TerminalHostOptions options, CTreeMirror* mirror)
    : term_(terminal), options_(std::move(options)), mirror_(mirror) {}

CTerminalHost::~CTerminalHost() {
    // Detach cancels every request still queued.
    Detach();
}

void CTerminalHost::Attach(CTorvinConnectionThread* thread) {
    thread_ = thread;
}

void CTerminalHost::Detach() {
    // thread_ is cleared first. The queue is swapped out under mu_, and Cancel runs with mu_
    // released.
    thread_ = nullptr;
    std::deque<std::shared_ptr<CHostRequest>> open;
    {
        std::lock_guard lock(mu_);
        open.swap(requests_);
    }
    for (const auto& r : open) r->Cancel();
}

void CTerminalHost::SetLoginAnsweredCallback(std::function<void(const LoginPrompt&)> f) {
    loginAnswered_ = std::move(f);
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

// Same as Bump, but const, through the mutable mu_, cv_ and generation_.
void CTerminalHost::Poke() const {
    {
        std::lock_guard lock(mu_);
        ++generation_;
    }
    cv_.notify_all();
}

bool CTerminalHost::WaitUntil(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) {
    // With a zero timeout, requests are served once and pred is tested once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Taken before the predicate: whatever changes after it wakes the wait below.
        const std::uint64_t seen = Generation();
        ServeRequests();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mu_);
        // The wait also ends when a request is queued, and at the deadline. The loop then serves
        // requests and tests pred once more before it can give up.
        cv_.wait_until(lock, deadline, [&] { return generation_ != seen || !requests_.empty(); });
    }
}

void CTerminalHost::Fail(Failure f, const std::string& text) {
    {
        std::lock_guard lock(mu_);
        // The first failure says what went wrong; what follows from it does not replace it.
        if (failure_ == Failure::None || failure_ == Failure::ConnectFailed) {
            failure_ = f;
            failureText_ = text;
        }
        // The generation rises even when the failure is not recorded.
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::Status(const std::string& text) {
    {
        std::lock_guard lock(mu_);
        // Repeated texts are dropped even when statusLines is off. The terminal call is made
        // outside mu_.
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
    // Bumped even when the tip repeats the last status.
    Bump();
}

void CTerminalHost::ShowNotification(const HostMessage& message) {
    {
        std::lock_guard lock(mu_);
        // Recorded for Results before the line is written.
        results_.messages.push_back(message.text);
        ++generation_;
    }
    cv_.notify_all();
    std::string prefix = "torvinctl: ";
    if (message.icon == MessageIcon::Warning) prefix += "warning: ";
    if (message.icon == MessageIcon::Error) prefix += "error: ";
    term_.Error(prefix + OneLine(message.text));
}

void CTerminalHost::Post(std::shared_ptr<CHostRequest> request) {
    {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(request));
        ++generation_;
    }
    cv_.notify_all();
    // The mirror is poked as well, when there is one.
    if (mirror_) mirror_->Poke();
}

void CTerminalHost::PostMessageRequest(std::shared_ptr<CMessageRequest> request) {
    // A terminal has no buttons: the message is shown and the safe choice taken.
    ShowNotification(request->Message());
    request->Cancel();
}

void CTerminalHost::PostLoginRequest(std::shared_ptr<CLoginRequest> request) {
    Post(std::move(request));
}

void CTerminalHost::PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
    Post(std::move(request));
}

void CTerminalHost::ServeRequests() {
    for (;;) {
        std::shared_ptr<CHostRequest> r;
        {
            std::lock_guard lock(mu_);
            // One request is taken per pass, and mu_ is released before answering, so the
            // connection thread can post while a prompt blocks.
            if (requests_.empty()) return;
            r = std::move(requests_.front());
            requests_.pop_front();
        }
        if (!r->IsOpen()) continue;  // cancelled meanwhile (the thread stopped)
        if (auto* login = dynamic_cast<CLoginRequest*>(r.get())) {
            LoginPrompt p = login->Prompt();
            if (AnswerLogin(p))
                login->Answer(std::move(p));
            else
                login->Cancel();
        } else if (auto* change = dynamic_cast<CChangePasswordRequest*>(r.get())) {
            std::optional<std::string> pw =
                AnswerNewPassword(change->Message(), change->Policy(), change->Login());
            if (pw)
                change->Answer(std::move(*pw));
            else
                change->Cancel();
        } else {
            // A request of any other kind is cancelled.
            r->Cancel();
        }
    }
}

void CTerminalHost::ReportProblem(const ConnectionProblem& problem) {
    using K = ConnectionProblem::Kind;
    switch (problem.kind) {
        case K::ConnectFailed:
            Fail(Failure::ConnectFailed, problem.text);
            // Watching, the connection is tried again: each new reason gets its line.
            Status(OneLine(problem.text));
            return;
        case K::LoginRefused: {
            std::lock_guard lock(mu_);
            // Only kept: the next login prompt without its own message shows it.
            lastRefusal_ = OneLine(problem.text);
            return;
        }
        case K::ServerError: {
            std::string text = OneLine(problem.text);
            // For command "ack" with text "timeout" this gives "the server failed 'ack': timeout".
            // An empty text becomes "no reply".
            if (text.empty()) text = "no reply";
            std::string what = problem.command.empty()
                                   ? "the server failed: " + text
                                   : "the server failed '" + problem.command + "': " + text;
            if (options_.failOnServerError) {
                Fail(Failure::ServerError, what);
                // The run ends on it: the thread is not to reconnect and log in again
                // meanwhile.
                if (CTorvinConnectionThread* t = thread_) t->Stop();
            } else {
                Status(what);
            }
            return;
        }
        case K::RecoveryPause:
            Status(OneLine(problem.text));
            return;
        case K::SettingsMissing:
            Fail(Failure::SettingsMissing, problem.text);
            return;
    }
}

bool CTerminalHost::AnswerLogin(LoginPrompt& prompt) {
    // Every prompt counts, including the first one answered from the options.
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
        // The password is remembered only if both the option and the prompt allow it, and the
        // option defaults to false.
        prompt.remember = options_.remember.value_or(false) && prompt.canRemember;
        return answered();
    }
    std::string why = OneLine(prompt.message);
    if (why.empty()) {
        std::lock_guard lock(mu_);
        why = lastRefusal_;
    }
    // In the login command the first prompt is not a refusal, so no refusal text is made up for
    // it.
    if (why.empty() && !(first && options_.answerFirstPromptFromOptions)) {
        std::string who = !prompt.login.empty() ? prompt.login : options_.login;
        why = "the server refused the login" + (who.empty() ? std::string() : " of " + who) +
              " (wrong login or password?)";
    }
    // Without a terminal, the reason (or the TORVIN_PASSWORD hint) becomes the failure.
    if (!term_.Interactive()) {
        Fail(Failure::LoginFailed,
             why.empty() ? "cannot ask for the password: standard input is not a terminal "
                           "(set TORVIN_PASSWORD)"
                         : "login failed: " + why);
        return false;
    }
    // Checked after the terminal test. With maxLoginPrompts 3, the fourth prompt fails without
    // asking.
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
    // An empty answer takes the offered login. With none offered, the login is cancelled below.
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
    // Without askRemember, prompt.remember stays as the request gave it. Otherwise canRemember,
    // then the option, then the user's answer decides. Only an answer starting with y or Y means
    // yes.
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

std::optional<std::string> CTerminalHost::AnswerNewPassword(const std::string& message,
                                                            const LoginSettings& policy,
                                                            const std::string& login) {
    // Waiting callers are woken before any prompt.
    Bump();
    if (options_.newPassword) {
        // exchange uses up the given password, so a second change prompt in the run does not send
        // it again.
        const std::string pw = *std::exchange(options_.newPassword, std::nullopt);
        // The given password serves as its own confirmation. A policy problem ends the change
        // without a second try.
        if (std::optional<std::string> problem = CheckNewPassword(policy, pw, pw, login)) {
            Fail(Failure::PasswordChange, OneLine(*problem));
            return std::nullopt;
        }
        return pw;
    }
    if (!term_.Interactive()) {
        Fail(Failure::PasswordChange, "the server asks for a new password (" + OneLine(message) +
                                          "); run 'torvinctl login' on a terminal to change it");
        return std::nullopt;
    }
    term_.Error("torvinctl: " + OneLine(message));
    // At most three tries. An empty or missing new password, or a missing confirmation, ends the
    // loop at once. A policy problem uses up a try.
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
    // Bumped only when the value changes.
    if (authenticated_.exchange(authenticated) != authenticated) Bump();
}

void CTerminalHost::ShowLoadProgress(const TreeLoadProgress& progress) {
    term_.Progress(TreeLoadProgressText(progress));
}

void CTerminalHost::ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    // thread_ is read once. Without a mirror or a thread the changes are dropped, but waiters are
    // still woken.
    CTorvinConnectionThread* t = thread_;
    if (mirror_ && t) mirror_->OnTreeChanges(std::move(changes), *t);
    Bump();
}

bool CTerminalHost::UpdateChart(std::shared_ptr<const ChartReply> reply) {
    // chartMu_ stays held while the sink runs. Without a sink this returns false.
    std::lock_guard lock(chartMu_);
    return chartSink_ && chartSink_(std::move(reply));
}

void CTerminalHost::SetChartSink(std::function<bool(std::shared_ptr<const ChartReply>)> sink) {
    std::lock_guard lock(chartMu_);
    chartSink_ = std::move(sink);
}

void CTerminalHost::PlaySound(const std::string&) {
    // The file name is not used. The bell is BEL on stderr.
    if (!options_.bell) return;
    std::fputs("\a", stderr);
    std::fflush(stderr);
}

void CTerminalHost::OpenSettings() {
    Fail(Failure::SettingsMissing, "the settings could not be read");
}

void CTerminalHost::PostCommandRequest(std::shared_ptr<CCommandRequest> request) {
    // Cancelled without asking.
    request->Cancel();
}

void CTerminalHost::ShowThresholdEditor(NodeKey, const std::string&, const std::string& reply) {
    {
        std::lock_guard lock(mu_);
        results_.thresholdReplies.push_back(reply);
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::ShowStickyNotes(NodeKey, StickyNoteTarget,
                                    const std::vector<StickyNoteRecord>& notes) {
    {
        std::lock_guard lock(mu_);
        results_.stickyNotes.push_back(notes);
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::ShowSiteMap(const std::string&, const SiteMapPairs& pairs) {
    {
        std::lock_guard lock(mu_);
        results_.siteMaps.push_back(pairs);
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::ShowEventJournal(const EventRecord&, bool ok, const std::string& text) {
    {
        std::lock_guard lock(mu_);
        results_.journals.emplace_back(ok, text);
        ++generation_;
    }
    cv_.notify_all();
}

void CTerminalHost::CommandFinished(const CommandOutcome& outcome) {
    // A WillRetry outcome adds a status line and is still recorded below.
    if (outcome.result == CommandOutcome::Result::WillRetry)
        Status("the connection failed under " +
               std::string(ConnectionCommandName(outcome.command)) +
               ": it is sent again after the next login");
    {
        std::lock_guard lock(mu_);
        results_.outcomes.push_back(outcome);
        ++generation_;
    }
    cv_.notify_all();
}

CTerminalHost::CommandResults CTerminalHost::Results() const {
    std::lock_guard lock(mu_);
    // A copy taken under mu_, so callers read it without the lock.
    return results_;
}

}  // namespace torvin::cli
