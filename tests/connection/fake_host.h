// A scripted host for the connection thread: records what the thread shows, answers its
// requests from queues filled by the test (or leaves them open), applies the tree change lists
// to a plain view, and checks that every call comes from one thread: the connection thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/host.h"
#include "events/compliance_journal.h"
#include "tree/tree_view_state.h"

namespace torvin::test {

class FakeHost : public IConnectionHost {
  public:
    // --- Script ------------------------------------------------------------------------------
    // Answers of the login dialog in order; nullopt (or an empty script) means Cancel.
    void AddLoginAnswer(std::optional<LoginPrompt> answer);
    // Answers of the change-password dialog in order; nullopt (or none left) means Cancel.
    void AddChangeAnswer(std::optional<std::string> newPassword);
    // Answers of the command dialog in order; nullopt (or none left) means Cancel.
    void AddCommandAnswer(std::optional<std::string> command);
    // Leave login requests open (the test answers or cancels them) instead of answering.
    void HoldLoginRequests(bool hold);
    // The calls must come from `id`; without it, from the thread of the first call.
    void ExpectThread(std::thread::id id);

    // --- What happened -----------------------------------------------------------------------
    std::vector<std::string> Events() const;  // "tip:...", "message:...", "problem:2:..."
    std::vector<std::string> Messages() const;
    std::vector<LoginPrompt> LoginPrompts() const;   // as shown
    std::vector<std::string> ChangePrompts() const;  // the messages shown
    std::vector<AppEntry> Apps() const;
    std::vector<ConnectionProblem> Problems() const;
    int CountEvents(const std::string& prefix) const;
    TrayImage LastTray() const;
    std::vector<std::shared_ptr<CLoginRequest>> HeldLoginRequests() const;
    // The tree as the change lists built it; false in `consistent` once a list did not fit.
    CTreeViewState View() const;
    bool ViewConsistent() const;
    int TreeLists() const;
    // User commands: what became of each, the dialogs and windows asked for.
    std::vector<CommandOutcome> Outcomes() const;
    std::vector<std::string> CommandDialogReplies() const;  // ServerReply() of each dialog
    std::vector<std::string> ThresholdEditors() const;      // "key|reply"
    std::vector<std::vector<StickyNoteRecord>> StickyNoteLists() const;
    std::vector<SiteMapPairs> SiteMaps() const;
    std::vector<std::string> ReloadedCharts() const;
    // Replies handed to chart windows, "key:code" each; every one is taken.
    std::vector<std::string> ChartUpdates() const;
    std::vector<std::string> OpenedCharts() const;  // "key@day"
    std::vector<EventRecord> ComplianceEvents() const;
    std::vector<std::pair<bool, std::string>> Journals() const;
    // Calls from another thread than the expected one ("Method" each).
    std::vector<std::string> WrongThreadCalls() const;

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
    void CloseTreeWindow() override;
    void ShowTreeWindow(bool show) override;
    void ApplicationsChanged(const std::vector<AppEntry>& apps) override;
    void OfferPasswordChange() override;
    void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                             NodeKey instance, const TreeItemDetails& details) override;
    // An offer is recorded as a showing (the tests of the automatic opening read those).
    void OfferComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                              NodeKey instance, const TreeItemDetails& details) override {
        ShowComplianceEvent(event, dialog, instance, details);
    }
    void OpenEventsChanged(const std::vector<EventRecord>&) override {}
    void ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal, bool ok,
                               const std::string& text) override {
        ShowEventJournal(journal->event, ok, text);
    }
    void ReloadChart(const std::string& key) override;
    bool UpdateChart(std::shared_ptr<const ChartReply> reply) override;
    void OpenChart(const std::string& key, NodeKey node, const std::string& day) override;
    void CloseChart(const std::string& key) override;
    void PlaySound(const std::string& file) override;
    void StartUpdateCheck() override;
    void OpenSettings() override;
    void CleanUpShortcuts() override;
    void PostCommandRequest(std::shared_ptr<CCommandRequest> request) override;
    void ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                             const std::string& reply) override;
    void ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                         const std::vector<StickyNoteRecord>& notes) override;
    void ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) override;
    void CommandFinished(const CommandOutcome& outcome) override;
    void ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) override;

  private:
    // Records `event` after checking the calling thread (caller holds mu_).
    void RecordLocked(const char* method, std::string event);
    void Record(const char* method, std::string event);

    mutable std::mutex mu_;
    std::optional<std::thread::id> expected_;
    std::vector<std::string> wrongThread_;
    std::deque<std::optional<LoginPrompt>> loginAnswers_;
    std::deque<std::optional<std::string>> changeAnswers_;
    std::deque<std::optional<std::string>> commandAnswers_;
    std::vector<CommandOutcome> outcomes_;
    std::vector<std::string> commandDialogs_;
    std::vector<std::string> thresholdEditors_;
    std::vector<std::vector<StickyNoteRecord>> stickyLists_;
    std::vector<SiteMapPairs> siteMaps_;
    std::vector<std::string> reloadedCharts_;
    std::vector<std::string> chartUpdates_;
    std::vector<std::string> openedCharts_;
    std::vector<EventRecord> complianceEvents_;
    std::vector<std::pair<bool, std::string>> journals_;
    bool holdLogin_ = false;
    std::vector<std::shared_ptr<CLoginRequest>> held_;
    std::vector<std::string> events_;
    std::vector<std::string> messages_;
    std::vector<LoginPrompt> loginPrompts_;
    std::vector<std::string> changePrompts_;
    std::vector<AppEntry> apps_;
    std::vector<ConnectionProblem> problems_;
    CTreeViewState view_;
    bool viewConsistent_ = true;
    int treeLists_ = 0;
    TrayImage tray_ = TrayImage::NotConnected;
};

}  // namespace torvin::test
