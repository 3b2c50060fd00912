// The connection thread's host on a terminal: messages and warnings on stderr, the login and
// change-password dialogs as prompts (passwords without echo), the tray as status lines, and
// the tree's change lists handed to a CTreeMirror.
//
// The connection thread's requests are answered on the thread that waits in WaitUntil (or
// calls ServeRequests): torvinctl's main thread, which plays the part of a GUI's event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection/host.h"
#include "events/compliance_journal.h"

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
    // How far a long step has come, on a line of its own that the next one replaces; empty
    // clears it. Only where someone watches: the standard terminal writes it to stderr when
    // that is a terminal, and nothing otherwise (a script reads no progress).
    virtual void Progress(const std::string& text) { (void)text; }
};

// stdin/stdout/stderr; passwords read with echo off through termios.
std::unique_ptr<ITerminal> MakeStdTerminal();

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
    // The new password of the passwd command without a terminal (TORVIN_NEW_PASSWORD): it
    // answers the first change prompt only (a refused one is not sent again).
    std::optional<std::string> newPassword;
    // A one-shot command: the first failed server call ends the run with the server's text.
    // Off for watch, which rides out failures as the desktop does.
    bool failOnServerError = false;
};

class CTerminalHost : public IConnectionHost {
  public:
    enum class Failure {
        None,
        ConnectFailed,    // the server could not be reached
        LoginFailed,      // refused, cancelled, or no way to ask for the password
        PasswordChange,   // the server asks for a new password and none was given
        SettingsMissing,  // the thread could not read its settings
        ServerError,      // a call failed (one-shot commands only)
    };

    CTerminalHost(ITerminal& terminal, TerminalHostOptions options, CTreeMirror* mirror = nullptr);
    ~CTerminalHost() override;

    // The thread this host serves (its tree and expansions); Detach forgets it and cancels the
    // requests still waiting.
    void Attach(CTorvinConnectionThread* thread);
    void Detach();
    // Answers the requests the connection thread posted (on the calling thread).
    void ServeRequests();
    // The prompts themselves, synchronous (ServeRequests uses them; tests call them directly).
    bool AnswerLogin(LoginPrompt& prompt);
    std::optional<std::string> AnswerNewPassword(const std::string& message,
                                                 const LoginSettings& policy,
                                                 const std::string& login);
    // Called after the user answered a login prompt (before the login is tried).
    void SetLoginAnsweredCallback(std::function<void(const LoginPrompt&)> f);

    bool IsAuthenticated() const { return authenticated_; }
    Failure LastFailure() const;
    std::string FailureText() const;
    void ClearFailure();
    // Counts every host call that changes what WaitForChange callers look at.
    std::uint64_t Generation() const;
    // Waits until `pred()` holds (tested after every host event and Poke, never on a clock) or
    // the time passes, answering requests meanwhile; returns pred's last value.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Wakes WaitUntil callers so they test their predicate again (an interrupt, say).
    void Poke() const;

    // --- IConnectionHost ---------------------------------------------------------------------
    void SetTrayIcon(TrayImage image, int alertLevel) override;
    void SetTrayTip(const std::string& tip) override;
    void ShowNotification(const HostMessage& message) override;
    void PostMessageRequest(std::shared_ptr<CMessageRequest> request) override;
    void PostLoginRequest(std::shared_ptr<CLoginRequest> request) override;
    void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override;
    void ReportProblem(const ConnectionProblem& problem) override;
    void SetAuthenticated(bool authenticated) override;
    void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) override;
    void ShowLoadProgress(const TreeLoadProgress& progress) override;
    void CloseTreeWindow() override {}
    void ShowTreeWindow(bool) override {}
    void ApplicationsChanged(const std::vector<AppEntry>&) override {}
    void OfferPasswordChange() override {}
    void ShowComplianceEvent(const EventRecord&, ComplianceDialogKind, NodeKey,
                             const TreeItemDetails&) override {}
    // A terminal opens no journal window by itself.
    void OfferComplianceEvent(const EventRecord&, ComplianceDialogKind, NodeKey,
                              const TreeItemDetails&) override {}
    void OpenEventsChanged(const std::vector<EventRecord>&) override {}
    void ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal, bool ok,
                               const std::string& text) override {
        ShowEventJournal(journal->event, ok, text);
    }
    void ReloadChart(const std::string&) override {}
    void CloseChart(const std::string&) override {}
    // Chart replies go to the sink (torvinctl chart's window); without one none is taken.
    bool UpdateChart(std::shared_ptr<const ChartReply> reply) override;
    void SetChartSink(std::function<bool(std::shared_ptr<const ChartReply>)> sink);
    // No chart window to open: `torvinctl chart` asks for an instance's data itself.
    void OpenChart(const std::string&, NodeKey, const std::string&) override {}
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override {}
    void OpenSettings() override;
    void CleanUpShortcuts() override {}
    // The command dialog is not asked: `torvinctl command` sends its On or Off directly.
    void PostCommandRequest(std::shared_ptr<CCommandRequest> request) override;
    void ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                             const std::string& reply) override;
    void ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                         const std::vector<StickyNoteRecord>& notes) override;
    void ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) override;
    void ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) override;
    void CommandFinished(const CommandOutcome& outcome) override;

    // What the user commands left (torvinctl waits for them with WaitUntil).
    struct CommandResults {
        std::vector<CommandOutcome> outcomes;
        std::vector<std::string> thresholdReplies;
        std::vector<std::vector<StickyNoteRecord>> stickyNotes;
        std::vector<SiteMapPairs> siteMaps;
        std::vector<std::pair<bool, std::string>> journals;
        std::vector<std::string> messages;  // notifications shown
    };
    CommandResults Results() const;

  private:
    void Fail(Failure f, const std::string& text);
    void Bump();
    void Status(const std::string& text);
    void Post(std::shared_ptr<CHostRequest> request);

    ITerminal& term_;
    TerminalHostOptions options_;
    CTreeMirror* mirror_;
    std::atomic<CTorvinConnectionThread*> thread_{nullptr};
    std::function<void(const LoginPrompt&)> loginAnswered_;
    std::mutex chartMu_;
    std::function<bool(std::shared_ptr<const ChartReply>)> chartSink_;

    std::atomic<bool> authenticated_{false};
    int loginPrompts_ = 0;  // the answering thread only

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable std::uint64_t generation_ = 0;  // Poke counts too
    Failure failure_ = Failure::None;
    std::string failureText_;
    std::string lastStatus_;
    std::string lastRefusal_;  // the server's text of the last refused login
    std::deque<std::shared_ptr<CHostRequest>> requests_;
    CommandResults results_;
};

}  // namespace torvin::cli
